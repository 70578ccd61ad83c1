#include "pford/pack.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "pford/pfordelta.h"
#include "pford/unpack.h"

namespace {

constexpr unsigned int GARBAGE = 0xDEADBEEFu;
constexpr int GUARD = 40;

// Bit k of a packed stream, counted from the most significant bit of word 0.
unsigned int stream_bit(const std::vector<unsigned int>& w, size_t k) { return (w[k / 32] >> (31 - k % 32)) & 1u; }

// Every width the codec uses, by table entry (width index + 1; entry 0 is width 0), over block
// sizes with and without a whole number of 32-value groups.
class PackUnpack : public testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(PackUnpack, MatchesABitByBitLayoutAndReadsItBack) {
  const auto [entry, bs] = GetParam();
  const unsigned int b = entry == 0 ? 0u : unsigned(pfor_cnum[entry - 1]);
  const int groups = (bs + 31) / 32;
  std::mt19937 rng(unsigned(entry * 1000 + bs));
  std::vector<unsigned int> values(size_t(groups) * 32);
  for (unsigned int& v : values) v = b == 0 ? 0u : b == 32 ? unsigned(rng()) : unsigned(rng()) & ((1u << b) - 1);

  std::vector<unsigned int> words(size_t(groups) * b + 1, 0);
  if (b > 0) {
    pack(values.data(), b, unsigned(bs), words.data());
    for (size_t i = 0; i < size_t(bs); ++i)
      for (unsigned int bit = 0; bit < b; ++bit)
        ASSERT_EQ(stream_bit(words, i * b + bit), (values[i] >> (b - 1 - bit)) & 1u) << "value " << i << " bit " << bit;
    for (size_t k = size_t(bs) * b; k < words.size() * 32; ++k) ASSERT_EQ(stream_bit(words, k), 0u) << k;
  }
  // Past BS the words are zero, so the rest of the last group unpacks to zeros.
  for (size_t i = size_t(bs); i < values.size(); ++i) values[i] = 0;

  std::vector<unsigned int> out(values.size() + GUARD, GARBAGE);
  unpack[entry](out.data(), words.data(), bs);
  EXPECT_EQ(std::vector<unsigned int>(out.begin(), out.begin() + long(values.size())), values);
  EXPECT_EQ(out[values.size()], GARBAGE) << "wrote past the last group of 32";

  if ((bs & (bs - 1)) == 0) {  // the extractors need a power of two
    for (int pos = 0; pos < bs; ++pos) {
      unsigned int got = GARBAGE, wrapped = GARBAGE;
      unpack_pos[entry](&got, words.data(), pos, bs);
      unpack_pos[entry](&wrapped, words.data(), pos + 3 * bs, bs);
      ASSERT_EQ(got, values[size_t(pos)]) << pos;
      ASSERT_EQ(wrapped, got) << "position taken modulo the block size";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllWidths, PackUnpack,
                         testing::Combine(testing::Range(0, 17), testing::Values(32, 40, 64, 128, 256)),
                         [](const testing::TestParamInfo<std::tuple<int, int>>& p) {
                           const int entry = std::get<0>(p.param);
                           return "Width" + std::to_string(entry == 0 ? 0 : pfor_cnum[entry - 1]) + "_Block" +
                                  std::to_string(std::get<1>(p.param));
                         });

TEST(Unpack, ReadsFromTheMostSignificantBitDown) {
  // Width 3: values 0-9 from word 0, value 10 from its lowest 2 bits and the top bit of word 1.
  std::vector<unsigned int> three = {0x20000002u, 0x80000000u, 0, 0, 0};
  std::vector<unsigned int> out(32, GARBAGE);
  unpack3(out.data(), three.data(), 32);
  EXPECT_EQ(out[0], 1u);
  EXPECT_EQ(out[10], 5u);
  EXPECT_EQ(out[11], 0u);
  // Width 16: the upper half of each word first.
  const std::vector<unsigned int> sixteen = {0x12345678u, 0x9ABCDEF0u};
  std::vector<unsigned int> halves(32 * 16, 0);
  halves[0] = sixteen[0];
  halves[1] = sixteen[1];
  unpack16(out.data(), halves.data(), 32);
  EXPECT_EQ(std::vector<unsigned int>(out.begin(), out.begin() + 4),
            (std::vector<unsigned int>{0x1234u, 0x5678u, 0x9ABCu, 0xDEF0u}));
}

}  // namespace

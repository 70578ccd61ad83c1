#include "pford/pfordelta.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr unsigned int GARBAGE = 0xDEADBEEFu;
constexpr int GUARD = 16;

unsigned int header(unsigned int exception_words, unsigned int slot_words, unsigned int index, unsigned int t,
                    unsigned int start) {
  return exception_words << 24 | slot_words << 16 | index << 12 | t << 10 | start;
}

std::vector<unsigned int> block_of(int size, unsigned int fill, std::vector<std::pair<int, unsigned int>> set) {
  std::vector<unsigned int> v(size_t(size), fill);
  for (const auto& [pos, value] : set) v[size_t(pos)] = value;
  return v;
}

std::vector<std::pair<int, unsigned int>> run(int from, int count, unsigned int value) {
  std::vector<std::pair<int, unsigned int>> set;
  for (int i = 0; i < count; ++i) set.emplace_back(from + i, value);
  return set;
}

struct BlockCase {
  const char* name;
  std::vector<unsigned int> block;
  unsigned int header;
  int words;  // header included
};

// pfor_compress picks the smallest admissible width; each case pins the header it must write, the
// block's size, and that pfor_decompress gives the block back from exactly those words.
void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.name; }

class PforBlock : public testing::TestWithParam<BlockCase> {};

TEST_P(PforBlock, ChoosesThisWidthAndDecodesBack) {
  const BlockCase& c = GetParam();
  const int bs = int(c.block.size());
  std::vector<unsigned int> coded(size_t(bs) + 1 + GUARD, GARBAGE);
  ASSERT_EQ(pfor_compress(c.block.data(), coded.data(), bs), c.words);
  EXPECT_EQ(coded[0], c.header) << std::hex << "got " << coded[0] << " want " << c.header;
  EXPECT_EQ(coded[size_t(c.words)], GARBAGE);

  std::vector<unsigned int> out(size_t(bs) + GUARD, GARBAGE);
  EXPECT_EQ(pfor_decompress(coded.data(), out.data(), bs, 0), c.words);
  EXPECT_EQ(std::vector<unsigned int>(out.begin(), out.begin() + bs), c.block);
  EXPECT_EQ(out[size_t(bs)], GARBAGE);
}

INSTANTIATE_TEST_SUITE_P(
    PinnedBlocks, PforBlock,
    testing::Values(
        BlockCase{"ZerosWidth1NoExceptions", block_of(128, 0, {}), header(0, 4, 0, 0, 128), 5},
        BlockCase{"SevensWith12Exceptions", block_of(128, 7, run(116, 12, 1000)), header(6, 12, 2, 1, 116), 19},
        BlockCase{"SevensWith13ExceptionsTakeWidth10", block_of(128, 7, run(115, 13, 1000)), header(0, 40, 9, 1, 128),
                  41},
        BlockCase{"TwoToThe21IsStoredRaw", block_of(128, 1u << 21, {}), (15u << 12) + (2u << 10) + 128, 129},
        BlockCase{"EarlyPairFiveApartRejectsWidth1", block_of(128, 0, {{10, 3}, {15, 3}}), header(0, 8, 1, 0, 128), 9},
        BlockCase{"Largest255Gives8BitExceptions", block_of(128, 0, {{127, 255}}), header(1, 4, 0, 0, 127), 6},
        BlockCase{"Largest256Gives16BitExceptions", block_of(128, 0, {{127, 256}}), header(1, 4, 0, 1, 127), 6},
        BlockCase{"Largest65536Gives32BitExceptions", block_of(128, 0, {{127, 65536}}), header(1, 4, 0, 2, 127), 6},
        BlockCase{"Block32Width20", block_of(32, 1u << 19, {}), header(0, 20, 14, 2, 32), 21}),
    [](const testing::TestParamInfo<BlockCase>& p) { return std::string(p.param.name); });

TEST(PforEncode, GapOfTwoToTheBForcesExceptionsAtWidth1) {
  // Real exceptions at 118 and 123 (value 3). With 1-bit slots a chain link spans at most 2, so
  // 120, 122, 125 and 127 become exceptions too: six in all, still admissible.
  const std::vector<unsigned int> block = block_of(128, 0, {{118, 3}, {123, 3}});
  std::vector<unsigned int> coded(129 + GUARD, GARBAGE);
  unsigned int* w = coded.data();
  EXPECT_EQ(pfor_encode(&w, block.data(), 0, 128), int(header(2, 4, 0, 0, 118)));
  ASSERT_EQ(w - coded.data(), 6);
  // Slots 96-127: links 118->120, 120->122, 123->125, 125->127 hold 1, 122->123 holds 0, the last 2^1 - 1.
  EXPECT_EQ(std::vector<unsigned int>(coded.begin(), coded.begin() + 6),
            (std::vector<unsigned int>{0, 0, 0, (1u << 9) | (1u << 7) | (1u << 4) | (1u << 2) | 1u, 0x03000003u, 0}));
  EXPECT_EQ(coded[6], GARBAGE);

  // The same pair early in the block drags a chain of forced exceptions to its end.
  const std::vector<unsigned int> early = block_of(128, 0, {{10, 3}, {15, 3}});
  w = coded.data();
  EXPECT_EQ(pfor_encode(&w, early.data(), 0, 128), -1);
  EXPECT_EQ(w, coded.data());
}

TEST(PforEncode, AdmitsAtMostATenthOfTheBlockAsExceptions) {
  const struct { int bs, admitted; } limits[] = {{32, 3}, {64, 6}, {128, 12}, {256, 25}};
  for (const auto& l : limits) {
    for (int count : {l.admitted, l.admitted + 1}) {
      // Consecutive exceptions at the end of the block: no forced ones.
      const std::vector<unsigned int> block = block_of(l.bs, 1, run(l.bs - count, count, 2));
      std::vector<unsigned int> coded(size_t(l.bs) + 1, GARBAGE);
      unsigned int* w = coded.data();
      EXPECT_EQ(pfor_encode(&w, block.data(), 0, l.bs) >= 0, count == l.admitted)
          << "block size " << l.bs << ", " << count << " exceptions";
    }
  }
}

// Hand-built blocks of 32 one-bit slots whose exceptions close the block: the exception values must
// come out of each word from its most significant end.
TEST(PforDecode, ReadsExceptionsFromTheMostSignificantEnd) {
  const struct {
    const char* name;
    unsigned int t, packed;
    std::vector<unsigned int> values;
  } cases[] = {{"8-bit", 0, 0xAABBCCDDu, {0xAA, 0xBB, 0xCC, 0xDD}},
               {"16-bit", 1, 0xAAAABBBBu, {0xAAAA, 0xBBBB}},
               {"32-bit", 2, 0xAABBCCDDu, {0xAABBCCDDu}}};
  for (const auto& c : cases) {
    // Exceptions at 32 - count .. 31: their links hold 0 (adjacent), the last one 2^1 - 1.
    const unsigned int first = 32 - unsigned(c.values.size());
    const unsigned int block[] = {header(1, 1, 0, c.t, first), 1u, c.packed, GARBAGE};
    std::vector<unsigned int> out(32 + GUARD, GARBAGE);
    EXPECT_EQ(pfor_decompress(block, out.data(), 32, 0), 3) << c.name;
    std::vector<unsigned int> expected(32, 0);
    std::copy(c.values.begin(), c.values.end(), expected.begin() + first);
    EXPECT_EQ(std::vector<unsigned int>(out.begin(), out.begin() + 32), expected) << c.name;
  }
}

}  // namespace

// Tests of the rank/select bitmap against running counts over crafted and random bitmaps.
#include "dacs/bitrankw32int.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Builds bit arrays in known patterns, wraps each in a bitRankW32Int record and checks its rank,
// select and prev answers against counts taken bit by bit from the same words. The BitmapQueries
// fixture does this over a grid of lengths, patterns and factors, creating the record before each
// test and destroying it after. Further tests use small hand-made bitmaps whose answers can be
// worked out on paper. The stream tests start from one saved 700-bit map, cut it or alter its
// bytes, and check the status that load or the validator returns.
enum class Pattern { Random, Zeros, Ones, Sparse, EveryKth, Dense };

const char* pattern_name(Pattern p);
// GoogleTest finds this overload by argument lookup and uses it to show a pattern by name in
// failure output.
void PrintTo(Pattern p, std::ostream* os) { *os << pattern_name(p); }

const char* pattern_name(Pattern p) {
  switch (p) {
    case Pattern::Random:
      return "Random";
    case Pattern::Zeros:
      return "Zeros";
    case Pattern::Ones:
      return "Ones";
    case Pattern::Sparse:
      return "Sparse";
    case Pattern::EveryKth:
      return "EveryKth";
    case Pattern::Dense:
      return "Dense";
  }
  return "?";
}

// n bits of the pattern, in n / 32 + 1 words with the bits past n zero, as the bitmap requires.
std::vector<uint> make_bits(uint n, Pattern pattern, uint seed) {
  // The fixed seed makes each run produce the same bits, so a failing shape can be repeated.
  std::mt19937 gen(seed);
  std::vector<uint> words(n / 32 + 1, 0);
  for (uint i = 0; i < n; ++i) {
    bool on = false;
    switch (pattern) {
      case Pattern::Random:
        on = gen() & 1u;
        break;
      case Pattern::Zeros:
        on = false;
        break;
      case Pattern::Ones:
        on = true;
        break;
      case Pattern::Sparse:
        on = gen() % 50 == 0;
        break;
      case Pattern::EveryKth:
        on = i % 7 == 3;
        break;
      case Pattern::Dense:
        on = gen() % 50 != 0;
        break;
    }
    // Bit 0 is the lowest bit of word 0, so position 40 is bit 8 of word 1.
    if (on) words[i / 32] |= 1u << (i % 32);
  }
  return words;
}

// Reads the raw words directly, so expected values do not depend on the code under test.
bool bit(const std::vector<uint>& words, uint i) { return (words[i / 32] >> (i % 32)) & 1u; }

// (length in bits, pattern, factor; 0 asks for the default).
using Shape = std::tuple<uint, Pattern, uint>;

class BitmapQueries : public testing::TestWithParam<Shape> {
 protected:
  void SetUp() override {
    std::tie(n_, pattern_, factor_) = GetParam();
    // The words must be in place before the record is created, because it is built over this
    // array.
    words_ = make_bits(n_, pattern_, n_ * 31 + factor_);
    // owner 0: the bitmap must leave our array alone, and destroying it must not free it.
    br_ = createBitRankW32Int(words_.data(), n_, 0, factor_);
  }
  // Runs while words_ still exists, as fixture members are destroyed only after TearDown.
  void TearDown() override { destroyBitRankW32Int(br_); }

  uint n_ = 0, factor_ = 0;
  Pattern pattern_ = Pattern::Random;
  std::vector<uint> words_;
  bitRankW32Int* br_ = nullptr;
};

TEST_P(BitmapQueries, RankCountsPositionsUpToAndIncludingI) {
  // ~0u is what i - 1 gives for an unsigned i of 0, so the count before the first position must be
  // 0.
  EXPECT_EQ(rank(br_, ~0u), 0u);
  uint ones = 0;
  for (uint i = 0; i < n_; ++i) {
    // The bit is added before the comparison because rank includes position i: with EveryKth,
    // rank(2) is 0 and rank(3) is 1.
    ones += bit(words_, i);
    ASSERT_EQ(rank(br_, i), ones) << "i " << i;
    ASSERT_EQ(isBitSet(br_, i) != 0, bit(words_, i)) << "i " << i;
  }
}

// The compile-time-factor rank agrees with rank wherever the record has that factor.
TEST_P(BitmapQueries, RankWithAConstantFactorAgrees) {
  uint ones = 0;
  for (uint i = 0; i < n_; ++i) {
    ones += bit(words_, i);
    // A template argument must be a constant, so the factor held in the record is matched case by
    // case. For another factor, such as 3, the expression yields ones itself and no rank is
    // computed.
    const uint with_factor = br_->factor == 1    ? rankWithFactor<1>(br_, i)
                             : br_->factor == 2  ? rankWithFactor<2>(br_, i)
                             : br_->factor == 20 ? rankWithFactor<20>(br_, i)
                                                 : ones;
    ASSERT_EQ(with_factor, ones) << "i " << i;
  }
}

TEST_P(BitmapQueries, SelectFindsTheXthBitOrN) {
  std::vector<uint> onesAt, zerosAt;
  for (uint i = 0; i < n_; ++i) (bit(words_, i) ? onesAt : zerosAt).push_back(i);
  EXPECT_EQ(bselect(br_, 0), 0u);
  // Runs one step past the number of ones, where the answer must be n. With EveryKth and n = 33
  // the ones are at 3, 10, 17, 24 and 31, so x = 5 gives 31 and x = 6 gives 33. With no ones at
  // all, x = 1 already gives n.
  for (uint x = 1; x <= onesAt.size() + 1; ++x) {
    const uint expected = x <= onesAt.size() ? onesAt[x - 1] : n_;
    ASSERT_EQ(bselect(br_, x), expected) << "x " << x;
    ASSERT_EQ(select1(br_, x), expected) << "x " << x;
  }
  for (uint x = 1; x <= zerosAt.size() + 1; ++x)
    ASSERT_EQ(select0(br_, x), x <= zerosAt.size() ? zerosAt[x - 1] : n_) << "x " << x;
}

TEST_P(BitmapQueries, PrevFindsTheLastOneAtOrBeforeStart) {
  long last = -1;
  for (uint i = 0; i < n_; ++i) {
    if (bit(words_, i)) last = i;
    // Before the first one there is no position to expect, so prev is not called there.
    if (last >= 0) {
      ASSERT_EQ(prev(br_, i), static_cast<uint>(last)) << "start " << i;
    }
  }
}

TEST_P(BitmapQueries, SaveThenLoadGivesTheSameAnswers) {
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(save(br_, f), BITRANK_OK);
  // Eight header bytes, then the words, then one directory entry per started block of s bits. For
  // n = 641 and s = 640 that is 8 + 4 * 21 + 4 * 2 = 100.
  EXPECT_EQ(ftell(f), static_cast<long>(8 + 4 * (n_ / 32 + 1) + 4 * (n_ / br_->s + 1)));
  rewind(f);
  int error = -1;
  bitRankW32Int* loaded = createBitRankW32IntFile(f, &error);
  // Closed before the queries, so the loaded record has to answer from its own memory.
  fclose(f);
  ASSERT_EQ(error, BITRANK_OK);
  ASSERT_NE(loaded, nullptr);
  // A loaded record owns its arrays, unlike br_, so destroying it releases them too.
  EXPECT_EQ(loaded->owner, 1);
  EXPECT_EQ(lenght_in_bits(loaded), n_);
  EXPECT_EQ(validateBitRankW32Int(loaded), 0);
  for (uint i = 0; i < n_; ++i) ASSERT_EQ(rank(loaded, i), rank(br_, i)) << "i " << i;
  destroyBitRankW32Int(loaded);
}

// Test names must be unique and free of punctuation; a shape becomes, for example,
// n640_Random_f20.
std::string shape_name(const testing::TestParamInfo<Shape>& p) {
  return "n" + std::to_string(std::get<0>(p.param)) + "_" + pattern_name(std::get<1>(p.param)) + "_f" +
         std::to_string(std::get<2>(p.param));
}

// Sizes around word (32) and sample-block (640 bits with factor 20) boundaries.
INSTANTIATE_TEST_SUITE_P(EdgeSizes, BitmapQueries,
                         testing::Combine(testing::Values(1u, 7u, 31u, 32u, 33u, 63u, 64u, 65u, 639u, 640u, 641u, 1285u,
                                                          3001u),
                                          testing::Values(Pattern::Random, Pattern::Zeros, Pattern::Ones,
                                                          Pattern::Sparse, Pattern::EveryKth, Pattern::Dense),
                                          testing::Values(0u, 1u, 2u, 3u, 20u)),
                         shape_name);

// rank counts words with popcountWord rather than the byte table; the two must agree.
TEST(WordCount, AgreesWithTheTableCount) {
  std::mt19937 gen(8);
  std::vector<uint> words = {0u, 1u, 0x80000000u, 0xFFFFFFFFu, 0x55555555u, 0xAAAAAAAAu, 0x0F0F0F0Fu, 0x7FFFFFFFu};
  for (int i = 0; i < 100000; ++i) words.push_back(gen());
  // Adds words with 0 to 31 low bits set. A shift by 32 would be undefined, so the all-ones word
  // is in the list above instead.
  for (uint bitsOn = 0; bitsOn < 32; ++bitsOn) words.push_back((1u << bitsOn) - 1u);
  for (uint w : words) ASSERT_EQ(popcountWord(w), static_cast<uint>(popcount(static_cast<int>(w)))) << w;
}

TEST(BitmapCases, OnesAtThreeAndForty) {
  std::vector<uint> words(3, 0);
  // Position 3 is in word 0, and position 40 is 32 + 8, hence bit 8 of word 1. The 70 bits need 70
  // / 32 + 1 = 3 words.
  words[0] = 1u << 3;
  words[1] = 1u << 8;
  bitRankW32Int* br = createBitRankW32Int(words.data(), 70, 0, 20);
  EXPECT_EQ(bselect(br, 1), 3u);
  EXPECT_EQ(bselect(br, 2), 40u);
  EXPECT_EQ(bselect(br, 3), 70u);
  EXPECT_EQ(select0(br, 1), 0u);
  // The zeros begin 0, 1, 2, 4, because position 3 is a one, so the fourth is at 4.
  EXPECT_EQ(select0(br, 4), 4u);
  EXPECT_EQ(prev(br, 39), 3u);
  EXPECT_EQ(prev(br, 40), 40u);
  EXPECT_EQ(prev(br, 69), 40u);
  destroyBitRankW32Int(br);
}

TEST(BitmapCases, DefaultFactorOfAOneBitMapIsOne) {
  std::vector<uint> words = {1u};
  bitRankW32Int* br = createBitRankW32Int(words.data(), 1, 0, 0);
  EXPECT_EQ(br->factor, 1u);
  // A directory entry counts the ones before its block, so the first is 0 even though bit 0 is
  // set.
  EXPECT_EQ(br->Rs[0], 0u);
  EXPECT_EQ(rank(br, 0), 1u);
  destroyBitRankW32Int(br);
}

TEST(BitmapCases, DefaultFactorIsBitsOfNMinusOne) {
  std::vector<uint> words(1000 / 32 + 1, 0);
  bitRankW32Int* br = createBitRankW32Int(words.data(), 1000, 0, 0);
  // 999 lies between 512 and 1023 and so takes 10 bits; a block is then 10 words, or 320 bits.
  EXPECT_EQ(br->factor, 10u);
  EXPECT_EQ(br->s, 320u);
  destroyBitRankW32Int(br);
}

TEST(BitmapCases, OwnedArrayIsFreedWithTheRecord) {
  // Under the sanitizer build a leak or a double free here fails the test.
  uint* words = static_cast<uint*>(Malloc(2 * sizeof(uint)));
  words[0] = 0xFFu;
  words[1] = 0;
  // Owner 1 hands the array to the record, so the test must not free or use it after the destroy.
  bitRankW32Int* br = createBitRankW32Int(words, 40, 1, 20);
  EXPECT_EQ(rank(br, 39), 8u);
  destroyBitRankW32Int(br);
  // Destroying a null record must be harmless.
  destroyBitRankW32Int(nullptr);
}

// The stream of a 700-bit map with factor 20: 8 + 4 * 22 + 4 * 2 = 104 bytes.
std::vector<unsigned char> saved_stream(bitRankW32Int** out) {
  // Static because the record borrows this array and outlives the call; a local vector would leave
  // it pointing at freed memory. The caller destroys the record.
  static std::vector<uint> words = make_bits(700, Pattern::Random, 5);
  *out = createBitRankW32Int(words.data(), 700, 0, 20);
  FILE* f = tmpfile();
  EXPECT_EQ(save(*out, f), BITRANK_OK);
  // The position after saving is the stream's length, so it is read before the rewind.
  std::vector<unsigned char> bytes(static_cast<size_t>(ftell(f)));
  rewind(f);
  EXPECT_EQ(fread(bytes.data(), 1, bytes.size(), f), bytes.size());
  fclose(f);
  return bytes;
}

// Gives a temporary stream holding the first length bytes, positioned at its start; the caller
// closes it.
FILE* stream_of(const std::vector<unsigned char>& bytes, size_t length) {
  FILE* f = tmpfile();
  if (length) fwrite(bytes.data(), 1, length, f);
  rewind(f);
  return f;
}

TEST(BitmapStream, EveryTruncationIsAShortRead) {
  bitRankW32Int* br = nullptr;
  const std::vector<unsigned char> bytes = saved_stream(&br);
  ASSERT_EQ(bytes.size(), 104u);
  for (size_t length = 0; length < bytes.size(); ++length) {
    FILE* f = stream_of(bytes, length);
    bitRankW32Int loaded{};
    EXPECT_EQ(load(&loaded, f), BITRANK_SHORT_READ) << "length " << length;
    // A failed load must leave no array behind, as nothing here would free it. A cut to 100 bytes
    // holds the header, all 22 words and one of the two directory entries, and still must end with
    // both pointers null.
    EXPECT_EQ(loaded.data, nullptr);
    EXPECT_EQ(loaded.Rs, nullptr);
    fclose(f);
  }
  destroyBitRankW32Int(br);
}

TEST(BitmapStream, BadHeadersAndMissingStreams) {
  bitRankW32Int* br = nullptr;
  std::vector<unsigned char> bytes = saved_stream(&br);
  EXPECT_EQ(save(br, nullptr), BITRANK_NO_OUTPUT);
  // Writes to this Linux device fail as if the disk were full; where it cannot be opened, the
  // check is skipped.
  if (FILE* full = fopen("/dev/full", "wb")) {
    setvbuf(full, nullptr, _IONBF, 0);  // unbuffered, so the first write already fails
    EXPECT_EQ(save(br, full), BITRANK_SHORT_WRITE);
    fclose(full);
  }
  bitRankW32Int loaded{};
  EXPECT_EQ(load(&loaded, nullptr), BITRANK_NO_INPUT);
  int error = 0;
  EXPECT_EQ(createBitRankW32IntFile(nullptr, &error), nullptr);
  EXPECT_EQ(error, BITRANK_NO_INPUT);

  struct Case {
    const char* what;
    size_t offset;
    uint value;
    int status;
  };
  // In the header n is at offset 0 and the factor at 4. A factor of 0x08000000 times 32 bits is 2
  // to the power 32, which wraps to 0 in a uint.
  const Case cases[] = {
      {"factor 0", 4, 0u, BITRANK_BAD_HEADER},
      {"factor whose block overflows", 4, 0x08000000u, BITRANK_BAD_HEADER},
      {"n larger than the stream", 0, 0xFFFFFFFFu, BITRANK_SHORT_READ},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> bad = bytes;
    memcpy(bad.data() + c.offset, &c.value, 4);
    FILE* f = stream_of(bad, bad.size());
    EXPECT_EQ(load(&loaded, f), c.status) << c.what;
    fclose(f);
  }
  destroyBitRankW32Int(br);
}

TEST(BitmapStream, ValidationCatchesAWrongDirectoryOrStrayBits) {
  bitRankW32Int* br = nullptr;
  const std::vector<unsigned char> bytes = saved_stream(&br);
  struct Case {
    const char* what;
    size_t offset;  // byte whose value is changed
    unsigned char xorMask;
  };
  // The directory's two entries are the last 8 bytes. Byte 95 is the top byte of word 21 on a
  // little-endian machine, so mask 0x80 flips position 21 * 32 + 31 = 703, beyond the 700 bits.
  const Case cases[] = {
      {"directory entry 1", 104 - 4, 0x01},
      {"directory entry 0", 104 - 8, 0x01},
      {"bit past n in the last word", 8 + 4 * 21 + 3, 0x80},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> bad = bytes;
    bad[c.offset] ^= c.xorMask;
    FILE* f = stream_of(bad, bad.size());
    bitRankW32Int loaded{};
    // load accepts these streams because their header and length are right; only the validator
    // compares the contents.
    ASSERT_EQ(load(&loaded, f), BITRANK_OK) << c.what;
    EXPECT_EQ(validateBitRankW32Int(&loaded), 1) << c.what;
    // The record itself is on the stack, so its two arrays are freed one by one instead of through
    // destroyBitRankW32Int.
    free(loaded.data);
    free(loaded.Rs);
    fclose(f);
  }
  destroyBitRankW32Int(br);
}

}  // namespace

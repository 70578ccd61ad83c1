// Rank lines against a running count: every position of bitmaps of edge sizes (around the word,
// pair and line boundaries) in crafted patterns, with both bit counts.
#include "dacs/ranklines.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// The first wrapper counts the ones up to and including p, the second those before p. Call them
// only when cpuHasPopcount() is true.
DACS_POPCOUNT_TARGET uint32_t rank_hw(const uint64_t* lines, uint32_t p) { return rankOfLines<true>(lines, p); }
DACS_POPCOUNT_TARGET uint32_t rank_before_hw(const uint64_t* lines, uint32_t p) {
  return rankBeforeOfLines<true>(lines, p);
}

enum class Fill { ZEROS, ONES, SPARSE, EVERY_THIRD, RANDOM };

// Bit p is bit p % 32 of word p / 32, lowest first. The extra word stays zero when n is a multiple
// of 32: n = 64 gives three words, the last unused.
std::vector<uint32_t> make_bits(uint32_t n, Fill fill) {
  std::vector<uint32_t> words(n / 32 + 1, 0);
  // Seeding from n and the fill makes each bitmap the same on every run, so a failing case can be
  // repeated from its trace.
  std::mt19937 gen(n * 7 + static_cast<uint32_t>(fill));
  for (uint32_t p = 0; p < n; ++p) {
    bool one = false;
    switch (fill) {
      case Fill::ZEROS:
        break;
      case Fill::ONES:
        one = true;
        break;
      case Fill::SPARSE:
        one = gen() % 97 == 0;
        break;
      case Fill::EVERY_THIRD:
        one = p % 3 == 0;
        break;
      case Fill::RANDOM:
        one = (gen() & 1u) != 0;
        break;
    }
    if (one) words[p / 32] |= 1u << (p % 32);
  }
  // Garbage past n in the last word must not reach the lines.
  if (n % 32 != 0) words[n / 32] |= ~0u << (n % 32);
  return words;
}

TEST(RankLines, RankAndBitAgreeWithARunningCount) {
  const uint32_t sizes[] = {1,   7,   31,  32,  33,  63,  64,  65,  127, 128, 129,  255,  256,
                            257, 383, 384, 385, 447, 448, 449, 895, 896, 897, 4000, 10000};
  const Fill fills[] = {Fill::ZEROS, Fill::ONES, Fill::SPARSE, Fill::EVERY_THIRD, Fill::RANDOM};
  const bool hw = cpuHasPopcount();
  for (uint32_t n : sizes) {
    for (Fill fill : fills) {
      SCOPED_TRACE("n " + std::to_string(n) + ", fill " + std::to_string(static_cast<int>(fill)));
      const std::vector<uint32_t> words = make_bits(n, fill);
      uint64_t* lines = createRankLines(words.data(), n);
      ASSERT_NE(lines, nullptr);
      // Holds the ones before p until bit p is added below, so the order of the checks matters:
      // rankBeforeOfLines is compared first, rankOfLines after. With EVERY_THIRD at p = 3 the two
      // expect 1 and 2.
      uint32_t ones = 0;
      for (uint32_t p = 0; p < n; ++p) {
        const uint32_t bit = (words[p / 32] >> (p % 32)) & 1u;
        ASSERT_EQ(rankBeforeOfLines<false>(lines, p), ones) << p;
        if (hw) {
          ASSERT_EQ(rank_before_hw(lines, p), ones) << p;
        }
        ones += bit;
        ASSERT_EQ(bitOfLines(lines, p), bit) << p;
        ASSERT_EQ(rankOfLines<false>(lines, p), ones) << p;
        if (hw) {
          ASSERT_EQ(rank_hw(lines, p), ones) << p;
        }
      }
      // Position n is a valid argument even when n ends a line, so the lines must reach one
      // position past the last bit.
      ASSERT_EQ(rankBeforeOfLines<false>(lines, n), ones);  // n itself: every bit counted
      destroyRankLines(lines);
    }
  }
}

// The word is all ones, so the null result must come from the length of 0 and not from the bits.
// The size function still reports one 64-byte line for 0 bits, and 448 bits already need a second.
TEST(RankLines, NoLinesForAnEmptyBitmap) {
  const uint32_t word = 0xFFFFFFFFu;
  EXPECT_EQ(createRankLines(&word, 0), nullptr);
  destroyRankLines(nullptr);
  EXPECT_EQ(rankLinesBytes(0), 64u);
  EXPECT_EQ(rankLinesBytes(448), 128u);
}

}  // namespace

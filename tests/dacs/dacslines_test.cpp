// The line layout of a list against the list itself: every index of lists of every shape and of
// lengths around a line's group sizes, read with both bit counts, gives the values of the source;
// the layout's two levels are split where 9 in 10 values end in the first.
#include "dacs/dacslines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/list_shapes.h"

namespace {

DACS_POPCOUNT_TARGET uint32_t read_hw(const DACsLines* d, uint32_t i) { return accessDACsLines<true>(d, i); }

TEST(DACsLines, EveryIndexReadsAsTheList) {
  using codec_test::Shape;
  const Shape shapes[] = {codec_test::ZEROS,    codec_test::ONES,       codec_test::SMALL,       codec_test::BAND_LIKE,
                          codec_test::OUTLIERS, codec_test::NEAR_LIMIT, codec_test::MIXED_WIDTHS};
  // Groups hold 224 one-bit chunks, 149 two-bit, 89 four-bit, 13 of 32 bits; a list is decoded
  // 1024 values at a time while its lines are laid out.
  const uint32_t lengths[] = {1,   2,   13,  14,  88,   89,   90,   148,  149,  150,
                              223, 224, 225, 449, 1000, 1023, 1024, 1025, 20000};
  const bool hw = cpuHasPopcount();
  for (Shape shape : shapes) {
    for (uint32_t n : lengths) {
      SCOPED_TRACE(std::string(codec_test::shape_name(shape)) + ", " + std::to_string(n) + " values");
      std::vector<uint32_t> values = codec_test::make_list(shape, n, n + 3, 0xFFFFFFFFu);
      FTRep* rep = createFT(values.data(), n);
      DACsLines* d = createDACsLines(rep);
      ASSERT_NE(d, nullptr);
      // At most two levels, the first the narrowest in which 9 in 10 values end.
      ASSERT_LE(d->last, 1u);
      uint32_t ending = 0, ending_narrower = 0;
      for (uint32_t v : values) {
        const uint64_t x = v;
        ending += x >> d->level[0].width == 0 ? 1 : 0;
        ending_narrower += x >> (d->level[0].width - 1) == 0 ? 1 : 0;
      }
      if (d->last == 1) {
        EXPECT_GE(10ull * ending, 9ull * n);
      }
      if (d->level[0].width > 1) {
        EXPECT_LT(10ull * ending_narrower, 9ull * n);
      }
      for (uint32_t i = 0; i < n; ++i) {
        ASSERT_EQ(accessDACsLines<false>(d, i), values[i]) << i;
        if (hw) {
          ASSERT_EQ(read_hw(d, i), values[i]) << i;
        }
      }
      destroyDACsLines(d);
      destroyFT(rep);
    }
  }
}

// The division by a line's group is a multiplication: exact for every 32-bit index.
TEST(DACsLines, GroupOfEveryIndexAtTheEdges) {
  for (uint32_t width = 1; width <= 32; ++width) {
    DACsLevel l{};
    l.group = DACS_LINE_DATA_BITS / (width + 1);
    l.magic = ((1ull << 41) + l.group - 1) / l.group;
    const uint32_t probes[] = {0u, 1u, l.group - 1, l.group, l.group + 1, 0x7FFFFFFFu, 0xFFFFFFFEu, 0xFFFFFFFFu};
    for (uint32_t i : probes) {
      uint32_t within = 0;
      const uint64_t* line = dacsLine(l, i, &within);
      EXPECT_EQ(within, i % l.group) << width << " " << i;
      EXPECT_EQ(static_cast<uint64_t>(line - l.lines), static_cast<uint64_t>(i / l.group) * DACS_LINE_WORDS);
    }
    for (uint32_t i = 0xFFFFFFFFu - 100000; i != 0; ++i) {
      uint32_t within = 0;
      dacsLine(l, i, &within);
      ASSERT_EQ(within, i % l.group) << width << " " << i;
    }
  }
}

TEST(DACsLines, NoRecordWithoutAList) { EXPECT_EQ(createDACsLines(nullptr), nullptr); }

}  // namespace

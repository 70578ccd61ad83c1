// Histogram and entropy of a band's samples.
#include <gtest/gtest.h>

#include <vector>

#include "programs/vexil_program/utils.h"

namespace {

TEST(ComputeEntropy, CountsBitsPerSampleOfTheLow16Bits) {
  const std::vector<int32_t> two_values = {7, 7, 9, 9};
  // Each value has a share of 1/2, which gives 1 bit per sample.
  EXPECT_DOUBLE_EQ(compute_entropy(two_values.data(), 4, 0), 1.0);
  const std::vector<int32_t> constant = {5, 5, 5, 5, 5};
  EXPECT_DOUBLE_EQ(compute_entropy(constant.data(), 5, 0), 0.0);
  const std::vector<int32_t> four_values = {1, 2, 3, 4};
  EXPECT_DOUBLE_EQ(compute_entropy(four_values.data(), 4, 0), 2.0);
  // 65536 + 7 has the low 16 bits of 7.
  const std::vector<int32_t> wrapped = {7, 65536 + 7, 9, 9};
  // Compared in full, the samples would be three values with shares 1/4, 1/4 and 1/2, or 1.5 bits;
  // 1.0 shows the first two counted as one.
  EXPECT_DOUBLE_EQ(compute_entropy(wrapped.data(), 4, 0), 1.0);
}

TEST(MakeHist, GivesSlotsInOrderOfFirstAppearance) {
  const std::vector<int32_t> samples = {9, 7, 9, 3, 7, 9};
  std::vector<int32_t> hist(HISTOGRAM_SLOTS, 0);
  // The result is the number of distinct values: 9, 7 and 3 take slots 0, 1 and 2.
  EXPECT_EQ(makehist(samples.data(), hist.data(), 6), 3);
  EXPECT_EQ(hist[0], 3);
  EXPECT_EQ(hist[1], 2);
  EXPECT_EQ(hist[2], 1);
  // A second argument of 0 gives exactly 0.0, although hist holds the counts of six samples.
  EXPECT_EQ(entropy(hist.data(), 0, 6), 0.0);
}

}  // namespace

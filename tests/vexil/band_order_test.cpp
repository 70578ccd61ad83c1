// Band order: the shuffle, the comparator of measure-based orders, and the order file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "tree/build_stages.h"
#include "tree/tree.h"
#include "support/tree_support.h"

namespace {

// Sorting the shuffled list and comparing it with 0 ... nz - 1 shows that each band number occurs
// exactly once. nz 1 is the edge where just one order exists.
TEST(ShuffleArray, GivesAPermutationThatRepeatsForTheSameSeed) {
  for (int32_t nz : {1, 2, 7, 300}) {
    std::vector<uint16_t> first;
    std::vector<uint16_t> again;
    EXPECT_EQ(shuffle_array_seeded(nz, first, 1234), 0);
    shuffle_array_seeded(nz, again, 1234);
    EXPECT_EQ(first, again);
    std::vector<uint16_t> sorted = first;
    std::sort(sorted.begin(), sorted.end());
    std::vector<uint16_t> natural(static_cast<size_t>(nz));
    std::iota(natural.begin(), natural.end(), 0);
    EXPECT_EQ(sorted, natural) << "nz " << nz;
  }
  // Fixed seeds make this comparison repeatable. 300 entries leave room for the two orders to
  // differ, which a list of one could not show.
  std::vector<uint16_t> a, b;
  shuffle_array_seeded(300, a, 1);
  shuffle_array_seeded(300, b, 2);
  EXPECT_NE(a, b);
}

// Bands 0 and 3 tie at 1.5, so the stable sort keeps them in input order and the result is 2, 0,
// 3, 1. A NaN compares false on either side.
TEST(SortBands, OrdersByDecreasingDataAndIsFalseForNan) {
  std::vector<reorder> bands = {{0, 1.5}, {1, -2.0}, {2, 7.25}, {3, 1.5}};
  std::stable_sort(bands.begin(), bands.end(), sort_bands);
  std::vector<uint32_t> order;
  for (const reorder& r : bands) order.push_back(r.index);
  EXPECT_EQ(order, (std::vector<uint32_t>{2, 0, 3, 1}));
  const reorder nan_band{4, std::nan("")};
  EXPECT_FALSE(sort_bands(nan_band, bands[0]));
  EXPECT_FALSE(sort_bands(bands[0], nan_band));
}

// Each number takes two bytes, low byte first: 258 is 0x0102 and is stored as 2, 1. A path whose
// directory does not exist returns 1.
TEST(BandOrderFile, HoldsLittleEndianBandNumbersInOrder) {
  vexil_test::ScopedWorkDir wd;
  ASSERT_TRUE(wd.ok());
  ASSERT_EQ(write_band_order("order.dat", {3, 0, 258}), 0);
  EXPECT_EQ(vexil_test::read_file("order.dat"), (std::vector<unsigned char>{3, 0, 0, 0, 2, 1}));
  EXPECT_EQ(write_band_order("missing_dir/order.dat", {1}), 1);
}

}  // namespace

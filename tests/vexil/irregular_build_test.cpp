// Finding a band's reference snapshot in the band order.
#include <gtest/gtest.h>

#include <vector>

#include "tree/build_stages.h"
#include "tree/tree.h"

namespace {

// Bands are given by number: order lists them in processing order, snapshot is indexed by band
// number rather than by position, and expected is a band number, or -1 for none.
struct prev_case {
  const char* name;
  std::vector<uint16_t> order;
  std::vector<uint8_t> snapshot;  // flag by band number
  int32_t band;
  // With 1 the answer is the band one position earlier in the order, snapshot or not; with 0 it is
  // the nearest earlier band flagged as a snapshot.
  int8_t prev_index;
  int32_t expected;
};

class PrevSnapshotRandom : public ::testing::TestWithParam<prev_case> {};

TEST_P(PrevSnapshotRandom, FollowsTheProcessingOrder) {
  const prev_case& c = GetParam();
  std::vector<sB_data> sB(c.snapshot.size());
  for (size_t b = 0; b < sB.size(); b++) sB[b].snapshot = c.snapshot[b];
  EXPECT_EQ(get_prev_snapshot_random(sB.data(), c.order, static_cast<uint16_t>(c.order.size()), c.band, c.prev_index),
            c.expected);
}

// In ShuffledOrderNotBandNumbers band 0 sits at position 2 of {3, 1, 0, 2}. Band 1 just before it
// is not flagged but band 3 is, so the answer is 3, although 3 is the larger number.
INSTANTIATE_TEST_SUITE_P(
    Table, PrevSnapshotRandom,
    ::testing::Values(prev_case{"FirstPositionHasNone", {0, 1, 2}, {1, 0, 0}, 0, 0, -1},
                      prev_case{"FirstPositionHasNoneEitherWay", {2, 0, 1}, {1, 1, 1}, 2, 1, -1},
                      prev_case{"BandNotInTheOrder", {0, 1, 2}, {1, 1, 1, 1}, 3, 0, -1},
                      prev_case{"PrevIndexGivesTheBandJustBefore", {0, 1, 2}, {1, 0, 0}, 2, 1, 1},
                      prev_case{"NearestSnapshotBefore", {0, 1, 2, 3}, {1, 0, 1, 0}, 3, 0, 2},
                      prev_case{"SkipsBandsStoredAgainstASnapshot", {0, 1, 2, 3}, {1, 0, 0, 0}, 3, 0, 0},
                      prev_case{"ShuffledOrderNotBandNumbers", {3, 1, 0, 2}, {1, 0, 0, 1}, 0, 0, 3},
                      prev_case{"ShuffledOrderJustBefore", {3, 1, 0, 2}, {0, 0, 0, 1}, 2, 1, 0},
                      prev_case{"NoSnapshotBefore", {1, 0, 2}, {0, 0, 0}, 2, 0, -1},
                      prev_case{"EmptyOrder", {}, {1}, 0, 0, -1}),
    [](const ::testing::TestParamInfo<prev_case>& p) { return std::string(p.param.name); });

TEST(PrevSnapshot, IsTheLargestSnapshotBandBelow) {
  std::vector<sB_data> sB(5);
  for (int b : {0, 3}) sB[b].snapshot = 1;
  // The search is strictly below the band: band 3 is itself a snapshot yet gets 0, and band 4 gets
  // 3.
  const int32_t expected[] = {-1, 0, 0, 0, 3};
  for (int32_t band = 0; band < 5; band++) EXPECT_EQ(get_prev_snapshot(sB.data(), band), expected[band]) << band;
  EXPECT_EQ(get_prev_snapshot(sB.data(), -4), -1);
}

}  // namespace

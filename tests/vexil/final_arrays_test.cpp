// Final per-band arrays: what fill_final copies from the temp copies and the slot's eqB, what
// it leaves alone, that no word of an earlier choice survives, and the band-246 trace.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/tree_support.h"
#include "tree/final_arrays.h"
#include "tree/snapshot_build.h"
#include "tree/temporal_build.h"
#include "tree/tree.h"

namespace {

using vexil_test::head;
using vexil_test::ScopedKdata;
using vexil_test::ScopedWorkDir;

class FillFinal : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    testing::internal::CaptureStdout();
    st_ = std::make_unique<ScopedKdata>(16, 16, 250, 2, 6);  // td 5: four bitmap words
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(st_->status, 0);
    ramp_ = vexil_test::make_square(16, 16, 16, [](uint32_t r, uint32_t c) { return r * 16 + c; });
    bumped_ = ramp_;
    bumped_[5 * 16 + 6] += 4;  // t = s except one cell
  }
  kdata& kd() { return st_->kd; }
  void snapshot(const std::vector<int32_t>& band, uint32_t slot) {
    testing::internal::CaptureStdout();
    build_snapshot_raster(&kd(), band.data(), slot, 0);
    testing::internal::GetCapturedStdout();
  }
  void against(const std::vector<int32_t>& s, const std::vector<int32_t>& t, uint32_t slot) {
    testing::internal::CaptureStdout();
    build_non_snapshot_raster(&kd(), s.data(), t.data(), slot, 0);
    testing::internal::GetCapturedStdout();
  }
  std::string fill(uint32_t band, uint8_t temp, uint32_t slot) {
    testing::internal::CaptureStdout();
    fill_final(&kd(), band, temp, slot);
    return testing::internal::GetCapturedStdout();
  }
  void expect_final_equals_slot(uint32_t band, uint32_t slot) {
    EXPECT_EQ(head(kd().lmax_final[band], kd().lmax_len_final[band]), head(kd().lmax[slot], kd().lmax_len[slot]));
    EXPECT_EQ(head(kd().lmin_final[band], kd().lmin_len_final[band]), head(kd().lmin[slot], kd().lmin_len[slot]));
    EXPECT_EQ(kd().t_size_final[band], kd().t_size[slot]);
    for (uint32_t w = 0; w < kd().bitmap_words; ++w) {
      EXPECT_EQ(kd().T_packed_final[band][w], kd().T_packed[slot][w]) << "word " << w;
    }
  }

  ScopedWorkDir dir_;
  std::unique_ptr<ScopedKdata> st_;
  std::vector<int32_t> ramp_;
  std::vector<int32_t> bumped_;
};

TEST_F(FillFinal, SnapshotEncodingLeavesTheEqBFields) {
  kd().eqB_counter_final[7] = 2;
  kd().eqB_packed_final[7][0] = 0xAAAAAAAAu;
  kd().eqB_packed_final[7][1] = 0x55555555u;
  snapshot(ramp_, 0);
  EXPECT_EQ(fill(7, 0, 0), "");
  expect_final_equals_slot(7, 0);
  EXPECT_EQ(kd().eqB_counter_final[7], 2u);
  EXPECT_EQ(kd().eqB_packed_final[7][0], 0xAAAAAAAAu);
  EXPECT_EQ(kd().eqB_packed_final[7][1], 0x55555555u);
}

TEST_F(FillFinal, NonSnapshotEncodingCopiesTheSlotsEqB) {
  against(ramp_, bumped_, 1);
  ASSERT_GT(kd().eqB_counter[1], 0u);
  fill(8, 1, 1);
  expect_final_equals_slot(8, 1);
  EXPECT_EQ(kd().eqB_counter_final[8], kd().eqB_counter[1]);
  for (uint32_t w = 0; w < kd().bitmap_words; ++w) EXPECT_EQ(kd().eqB_packed_final[8][w], kd().eqB_packed[1][w]);
}

TEST_F(FillFinal, EmptyEqBClearsAnEarlierOne) {
  for (uint32_t w = 0; w < kd().bitmap_words; ++w) kd().eqB_packed_final[9][w] = 0xDEADBEEFu;
  kd().eqB_counter_final[9] = 3;
  // s constant, t the ramp: a complete tree with no leaf above the cells, so no eqB words.
  against(std::vector<int32_t>(256, 0), ramp_, 3);
  ASSERT_EQ(kd().eqB_counter[3], 0u);
  fill(9, 1, 3);
  EXPECT_EQ(kd().eqB_counter_final[9], 0u);
  for (uint32_t w = 0; w < kd().bitmap_words; ++w) EXPECT_EQ(kd().eqB_packed_final[9][w], 0u) << "word " << w;
}

TEST_F(FillFinal, SmallerEncodingLeavesNoWordOfALargerOne) {
  snapshot(ramp_, 0);  // a complete tree: 85 T bits over three words
  fill(4, 0, 0);
  ASSERT_EQ(kd().T_packed_final[4][2], 0x1FFFFFu);
  snapshot(std::vector<int32_t>(256, 2), 0);  // the root alone
  fill(4, 0, 0);
  EXPECT_EQ(kd().T_packed_final[4][0], 1u);
  for (uint32_t w = 1; w < kd().bitmap_words; ++w) EXPECT_EQ(kd().T_packed_final[4][w], 0u) << "word " << w;
  EXPECT_EQ(kd().lmax_len_final[4], 1u);
}

// The irregular grouping's pair: slot 2 snapshot, then slot 3 against it; temp 0 still holds
// the slot 2 snapshot when both are copied.
TEST_F(FillFinal, PairAlternativeTakesEachKindFromItsTemp) {
  snapshot(ramp_, 2);
  against(ramp_, bumped_, 3);
  fill(20, 0, 2);
  fill(21, 1, 3);
  expect_final_equals_slot(20, 2);
  expect_final_equals_slot(21, 3);
  EXPECT_EQ(kd().eqB_counter_final[21], kd().eqB_counter[3]);
}

TEST_F(FillFinal, TracesBand246) {
  // The slot's eqB as a build would leave it; fill_final only copies and prints it.
  kd().eqB_counter[3] = 2;
  kd().eqB_packed[3][0] = 0xABCDEF01u;
  kd().eqB_packed[3][1] = 0x0000BEEFu;
  EXPECT_EQ(fill(245, 1, 3), "");
  EXPECT_EQ(fill(246, 1, 3),
            "pkdata->eqB_counter[element_index] = 2\n"
            "pkdata->eqB_packed_final[246][0] = ABCDEF01\n"
            "pkdata->eqB_packed_final[246][1] = 0000BEEF\n");
  EXPECT_EQ(fill(246, 1, 1), "pkdata->eqB_counter[element_index] = 0\n");  // empty eqB: the count only
  EXPECT_EQ(fill(246, 0, 0), "");                                          // a snapshot copy has no eqB to trace
}

}  // namespace

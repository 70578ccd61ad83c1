// The tail shared by the two band encoders, at the edge where their bitmaps differ most: a band
// of one cell, whose tree is the root alone. A snapshot still stores the root's T bit (one word
// plus its count word), a band against a snapshot stores no T and no eqB (two count words).
#include <gtest/gtest.h>

#include <vector>

#include "support/tree_support.h"
#include "tree/snapshot_build.h"
#include "tree/temporal_build.h"
#include "tree/tree.h"
#include "tree/working_state.h"

namespace {

using vexil_test::head;
using vexil_test::ScopedKdata;

TEST(BandEncoding, OneCellBandInBothForms) {
  vexil_test::ScopedWorkDir dir;
  ASSERT_TRUE(dir.ok());
  testing::internal::CaptureStdout();
  ScopedKdata st(1, 1, 2, 2, 2);
  ASSERT_EQ(st.status, 0);
  kdata& kd = st.kd;
  ASSERT_EQ(kd.td, 1);
  const std::vector<int32_t> s = {41};
  const std::vector<int32_t> t = {29};
  ASSERT_EQ(build_snapshot_raster(&kd, s.data(), 0, 0), 0);
  const sB_data snapshot = kd.sB_test[9];
  ASSERT_EQ(build_non_snapshot_raster(&kd, s.data(), t.data(), 1, 1), 0);
  const sB_data against = kd.sB_test[9];
  testing::internal::GetCapturedStdout();

  EXPECT_EQ(kd.T_packed[0][0], 1u);
  EXPECT_EQ(kd.T_counter[0], 1u);
  EXPECT_EQ(kd.t_size[0], 0u);
  EXPECT_EQ(head(kd.lmax[0], kd.lmax_len[0]), std::vector<int32_t>{41});
  EXPECT_EQ(head(kd.lmin[0], kd.lmin_len[0]), std::vector<int32_t>{41});
  EXPECT_EQ(snapshot.snapshot, 1);
  EXPECT_EQ(snapshot.t_byte_size, 8u);
  EXPECT_EQ(snapshot.lmax_byte_size, vexil_test::file_size(vexil_test::max_file(2, 0)));
  EXPECT_EQ(snapshot.total_byte_size, 8 + snapshot.lmax_byte_size + snapshot.lmin_byte_size);

  EXPECT_EQ(kd.T_counter[1], 0u);
  EXPECT_EQ(kd.eqB_counter[1], 0u);
  EXPECT_EQ(kd.t_size[1], 0u);
  EXPECT_EQ(head(kd.lmax[1], kd.lmax_len[1]), std::vector<int32_t>{static_cast<int32_t>(zigzag_encode(29 - 41))});
  EXPECT_EQ(kd.lmin_len[1], 0u);
  EXPECT_EQ(against.snapshot, 0);
  EXPECT_EQ(against.t_byte_size, 8u);
  EXPECT_EQ(against.lmin_byte_size, 0u);
  EXPECT_EQ(vexil_test::file_size(vexil_test::min_file(2, 1)), 0u);
  EXPECT_EQ(against.total_byte_size, 8 + against.lmax_byte_size);
}

}  // namespace

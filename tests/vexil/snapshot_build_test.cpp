// Snapshot subdivision and encoding: per-level arrays, T words, Lmax and Lmin lists, temp
// copies, Max and Min file bytes and the size record, on small hand-checked bands and on
// complete trees of several arities.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include <memory>
#include <string>
#include <vector>

#include "support/tree_support.h"
#include "dacs/dacs.h"
#include "programs/vexil_program/program.h"
#include "tree/snapshot_build.h"
#include "tree/tree.h"

namespace {

using vexil_test::head;
using vexil_test::ScopedKdata;
using vexil_test::ScopedWorkDir;

class SnapshotBuild : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }

  // Builds `square` (side nx_new of a band nx x ny) in slot `slot` as band `band`; stdout of the
  // set-up and of the build is swallowed unless the caller asked for it.
  static std::string build(kdata* kd, const std::vector<int32_t>& square, uint32_t slot, uint32_t band) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(build_snapshot_raster(kd, square.data(), slot, band), 0);
    return testing::internal::GetCapturedStdout();
  }
  static std::unique_ptr<ScopedKdata> make_state(uint32_t nx, uint32_t ny, uint16_t k, uint32_t nz = 1,
                                                 uint32_t tau = 1) {
    testing::internal::CaptureStdout();
    auto st = std::make_unique<ScopedKdata>(nx, ny, nz, k, tau);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(st->status, 0);
    return st;
  }

  ScopedWorkDir dir_;
};

// 4 x 4, k 2; the top-left quadrant is uniform, the other three are not.
//   5 5 | 1 2
//   5 5 | 3 4
//   ----+----
//   6 7 | 9 9
//   8 0 | 9 8
const std::vector<int32_t> QUADRANT_BAND = {5, 5, 1, 2, 5, 5, 3, 4, 6, 7, 9, 9, 8, 0, 9, 8};

TEST_F(SnapshotBuild, OneUniformQuadrant) {
  auto st = make_state(4, 4, 2);
  kdata& kd = st->kd;
  const std::string out = build(&kd, QUADRANT_BAND, 0, 0);

  EXPECT_EQ(kd.rMaxMin[0].max, 9);
  EXPECT_EQ(kd.rMaxMin[0].min, 0);
  // Level 1: four nodes, the uniform one first with t 0 and no vmin entry.
  ASSERT_EQ(kd.vmax_count[0][1], 4u);
  EXPECT_EQ(head(kd.vmax[0][1], 4), (std::vector<int32_t>{4, 5, 1, 0}));
  EXPECT_EQ(std::vector<uint8_t>(kd.t[0][1], kd.t[0][1] + 4), (std::vector<uint8_t>{0, 1, 1, 1}));
  EXPECT_EQ(kd.vmin_count[0][1], 3u);
  // Level 2: the cells of the three internal quadrants only.
  EXPECT_EQ(kd.vmax_count[0][2], 12u);
  EXPECT_EQ(kd.vmin_count[0][2], 0u);

  const std::vector<int32_t> lmax = {9, 4, 5, 1, 0, 3, 2, 1, 0, 2, 1, 0, 8, 0, 0, 0, 1};
  const std::vector<int32_t> lmin = {0, 1, 0, 8};
  EXPECT_EQ(head(kd.lmax[0], kd.lmax_len[0]), lmax);
  EXPECT_EQ(head(kd.lmin[0], kd.lmin_len[0]), lmin);
  EXPECT_EQ(kd.lmax[0][lmax.size()], 0);  // entries past the list stay zero
  EXPECT_EQ(kd.T_packed[0][0], 0x1Du);    // root 1, then 0 1 1 1
  EXPECT_EQ(kd.T_packed[0][1], 0u);
  EXPECT_EQ(kd.t_size[0], 5u);
  EXPECT_EQ(kd.T_counter[0], 1u);

  // Temp 0 mirrors the slot.
  EXPECT_EQ(head(kd.lmax_temp[0], static_cast<uint32_t>(kd.lmax_len_temp[0])), lmax);
  EXPECT_EQ(head(kd.lmin_temp[0], static_cast<uint32_t>(kd.lmin_len_temp[0])), lmin);
  EXPECT_EQ(kd.T_temp[0][0], 0x1Du);
  EXPECT_EQ(kd.t_size_temp[0], 5u);

  // Files: exactly what saveFT writes for the two lists; sizes recorded from disk.
  const std::string max_name = vexil_test::max_file(2, 0);
  const std::string min_name = vexil_test::min_file(2, 0);
  EXPECT_EQ(vexil_test::read_file(max_name), vexil_test::dacs_file_bytes(lmax));
  EXPECT_EQ(vexil_test::read_file(min_name), vexil_test::dacs_file_bytes(lmin));
  const sB_data& rec = kd.sB_test[9];
  EXPECT_EQ(rec.snapshot, 1);
  EXPECT_EQ(rec.t_byte_size, 8u);
  EXPECT_EQ(rec.lmax_byte_size, vexil_test::file_size(max_name));
  EXPECT_EQ(rec.lmin_byte_size, vexil_test::file_size(min_name));
  EXPECT_EQ(rec.total_byte_size, 8 + rec.lmax_byte_size + rec.lmin_byte_size);

  EXPECT_EQ(out,
            "rMaxMin.max = 9\trMaxMin.min = 0\t\n"
            "pkdata->T_counter[element] = 1, t_size[2] = 5\n"
            "Saving all the files \n"
            "Inside build_snapshot " +
                std::to_string(rec.lmax_byte_size) + " " + std::to_string(rec.lmin_byte_size) + "\n");
}

TEST_F(SnapshotBuild, ConstantBandIsTheRootAlone) {
  auto st = make_state(4, 4, 2);
  kdata& kd = st->kd;
  build(&kd, std::vector<int32_t>(16, 7), 0, 3);
  for (int32_t l = 0; l < kd.td; ++l) {
    EXPECT_EQ(kd.vmax_count[0][l], l == 0 ? 1u : 0u);
    EXPECT_EQ(kd.vmin_count[0][l], l == 0 ? 1u : 0u);
  }
  EXPECT_EQ(head(kd.lmax[0], kd.lmax_len[0]), std::vector<int32_t>{7});
  EXPECT_EQ(head(kd.lmin[0], kd.lmin_len[0]), std::vector<int32_t>{7});
  EXPECT_EQ(kd.lmax[0][1], 0);  // the child the query reads below a uniform root
  EXPECT_EQ(kd.T_packed[0][0], 1u);
  EXPECT_EQ(kd.t_size[0], 1u);
  EXPECT_EQ(kd.T_counter[0], 1u);
  EXPECT_EQ(kd.sB_test[9].t_byte_size, 8u);
  EXPECT_EQ(vexil_test::read_file(vexil_test::max_file(2, 3)), vexil_test::dacs_file_bytes({7}));
}

TEST_F(SnapshotBuild, ZeroBandWritesEmptyFiles) {
  auto st = make_state(4, 4, 2, 12);
  kdata& kd = st->kd;
  kd.sB_test[9] = sB_data{0, 1, 111, 222, 334};  // an earlier build's sizes must not survive
  const std::string out = build(&kd, std::vector<int32_t>(16, 0), 0, 11);
  EXPECT_NE(out.find("HAHAHA...ALL ZEROS MAX: k = 11\n"), std::string::npos) << out;
  EXPECT_NE(out.find("HAHAHA...ALL ZEROS MIN: k = 11\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Inside build_snapshot 0 0\n"), std::string::npos) << out;
  ASSERT_TRUE(vexil_test::file_exists(vexil_test::max_file(2, 11)));
  EXPECT_EQ(vexil_test::file_size(vexil_test::max_file(2, 11)), 0u);
  EXPECT_EQ(vexil_test::file_size(vexil_test::min_file(2, 11)), 0u);
  const sB_data& rec = kd.sB_test[9];
  EXPECT_EQ(rec.snapshot, 1);
  EXPECT_EQ(rec.lmax_byte_size, 0u);
  EXPECT_EQ(rec.lmin_byte_size, 0u);
  EXPECT_EQ(rec.total_byte_size, 8u);
}

TEST_F(SnapshotBuild, DepthTwoHasOnlyTheRootBit) {
  auto st = make_state(3, 3, 3);  // nx_new 3, td 2
  kdata& kd = st->kd;
  ASSERT_EQ(kd.td, 2);
  build(&kd, {1, 9, 4, 4, 0, 2, 7, 7, 3}, 0, 0);
  EXPECT_EQ(head(kd.lmax[0], kd.lmax_len[0]), (std::vector<int32_t>{9, 8, 0, 5, 5, 9, 7, 2, 2, 6}));
  EXPECT_EQ(head(kd.lmin[0], kd.lmin_len[0]), std::vector<int32_t>{0});
  EXPECT_EQ(kd.t_size[0], 1u);
  EXPECT_EQ(kd.T_packed[0][0], 1u);
}

TEST_F(SnapshotBuild, SamplesAtBothEndsOfTheRange) {
  auto st = make_state(2, 2, 2);
  kdata& kd = st->kd;
  for (uint8_t type : {2, 3}) {
    kd.data_type = type;
    build(&kd, {0, 65535, 65535, 65535}, 0, 0);
    EXPECT_EQ(kd.rMaxMin[0].max, 65535);
    EXPECT_EQ(kd.rMaxMin[0].min, 0);
    EXPECT_EQ(head(kd.lmax[0], kd.lmax_len[0]), (std::vector<int32_t>{65535, 65535, 0, 0, 0}));
    // Type 3 uses the unsigned range too: a band above 32767 is still found uniform.
    build(&kd, {40000, 40000, 40000, 40000}, 0, 0);
    EXPECT_EQ(kd.lmax_len[0], 1u);
    EXPECT_EQ(head(kd.lmin[0], kd.lmin_len[0]), std::vector<int32_t>{40000});
  }
}

struct CompleteCase {
  uint16_t k;
  uint32_t side;
  uint32_t t_size;
  std::vector<uint32_t> t_words;  // every bit of T set
  uint32_t lmax_len;
  uint32_t lmin_len;
};
void PrintTo(const CompleteCase& c, std::ostream* os) { *os << "k " << c.k << ", side " << c.side; }

class SnapshotCompleteTree : public SnapshotBuild, public testing::WithParamInterface<CompleteCase> {};

// No uniform submatrix: the tree is complete, so T is all ones and the lists have full length.
TEST_P(SnapshotCompleteTree, ShapesOfACompleteTree) {
  const CompleteCase& p = GetParam();
  auto st = make_state(p.side, p.side, p.k);
  kdata& kd = st->kd;
  ASSERT_EQ(kd.nx_new, p.side);
  // Distinct values in every k x k cell group.
  std::vector<int32_t> band(static_cast<size_t>(p.side) * p.side);
  for (size_t i = 0; i < band.size(); ++i) band[i] = static_cast<int32_t>(i % 60000);
  build(&kd, band, 0, 0);
  EXPECT_EQ(kd.t_size[0], p.t_size);
  EXPECT_EQ(kd.lmax_len[0], p.lmax_len);
  EXPECT_EQ(kd.lmin_len[0], p.lmin_len);
  EXPECT_EQ(kd.lmax_len[0], kd.num_elements);
  ASSERT_EQ(kd.T_counter[0], p.t_words.size());
  for (size_t w = 0; w < p.t_words.size(); ++w) EXPECT_EQ(kd.T_packed[0][w], p.t_words[w]) << "word " << w;
  for (uint32_t w = static_cast<uint32_t>(p.t_words.size()); w < kd.bitmap_words; ++w) {
    EXPECT_EQ(kd.T_packed[0][w], 0u);
  }
  EXPECT_EQ(kd.sB_test[9].t_byte_size, 4 * p.t_words.size() + 4);
  // Every entry below the root is relative: never negative.
  for (uint32_t i = 1; i < kd.lmax_len[0]; ++i) ASSERT_GE(kd.lmax[0][i], 0);
  for (uint32_t i = 1; i < kd.lmin_len[0]; ++i) ASSERT_GE(kd.lmin[0][i], 0);
}

INSTANTIATE_TEST_SUITE_P(Arities, SnapshotCompleteTree,
                         testing::Values(CompleteCase{2, 8, 21, {0x1FFFFFu}, 85, 21},
                                         CompleteCase{2, 16, 85, {0xFFFFFFFFu, 0xFFFFFFFFu, 0x1FFFFFu}, 341, 85},
                                         CompleteCase{3, 9, 10, {0x3FFu}, 91, 10},
                                         CompleteCase{4, 16, 17, {0x1FFFFu}, 273, 17},
                                         // 64 bits below the root: the root bit spills into a third word.
                                         CompleteCase{8, 64, 65, {0xFFFFFFFFu, 0xFFFFFFFFu, 0x1u}, 4161, 65}));

TEST_F(SnapshotBuild, LaterBuildOfTheSameBandReplacesTheFiles) {
  auto st = make_state(4, 4, 2, 1, 2);
  kdata& kd = st->kd;
  build(&kd, QUADRANT_BAND, 0, 0);
  const std::vector<int32_t> lmax_0 = head(kd.lmax[0], kd.lmax_len[0]);
  build(&kd, std::vector<int32_t>(16, 3), 2, 0);
  EXPECT_EQ(vexil_test::read_file(vexil_test::max_file(2, 0)), vexil_test::dacs_file_bytes({3}));
  // Slot 0 keeps its own build.
  EXPECT_EQ(head(kd.lmax[0], kd.lmax_len[0]), lmax_0);
  EXPECT_EQ(kd.lmax_len[2], 1u);
}

TEST_F(SnapshotBuild, RebuildInASlotLeavesNoStaleBits) {
  auto st = make_state(16, 16, 2);
  kdata& kd = st->kd;
  std::vector<int32_t> band(256);
  for (size_t i = 0; i < band.size(); ++i) band[i] = static_cast<int32_t>(i);
  build(&kd, band, 0, 0);
  build(&kd, std::vector<int32_t>(256, 9), 0, 0);
  EXPECT_EQ(kd.T_packed[0][0], 1u);
  for (uint32_t w = 1; w < kd.bitmap_words; ++w) {
    EXPECT_EQ(kd.T_packed[0][w], 0u);
    EXPECT_EQ(kd.T_temp[0][w], 0u);
  }
  EXPECT_EQ(kd.lmax[0][1], 0);
}

// A list file that cannot be written: the build returns 1 right after the message naming it,
// printing and writing nothing more (the Min file is not even created after a failed Max file).
struct unwritable_case {
  const char* what;
  bool zero_band;
  const char* blocked;  // a folder made where this file should go; nullptr: no ./data5 at all
  const char* stdout_tail;
  const char* message;
};

class UnwritableListFile : public testing::TestWithParam<unwritable_case> {};

TEST_P(UnwritableListFile, StopsTheBuildWithStatusOne) {
  const unwritable_case& c = GetParam();
  ScopedWorkDir dir;
  ASSERT_TRUE(dir.ok());
  if (c.blocked == nullptr) {
    ASSERT_EQ(rmdir("data5"), 0);
  } else {
    ASSERT_EQ(mkdir(c.blocked, 0755), 0);
  }
  testing::internal::CaptureStdout();
  ScopedKdata st(4, 4, 1, 2, 1);
  testing::internal::GetCapturedStdout();
  const std::vector<int32_t> band = c.zero_band ? std::vector<int32_t>(16, 0) : QUADRANT_BAND;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(build_snapshot_raster(&st.kd, band.data(), 0, 0), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(err, c.message);
  ASSERT_GE(out.size(), strlen(c.stdout_tail)) << out;
  EXPECT_EQ(out.substr(out.size() - strlen(c.stdout_tail)), c.stdout_tail) << out;
  if (c.blocked != nullptr && std::string(c.blocked).find("Max") != std::string::npos) {
    EXPECT_FALSE(vexil_test::file_exists(vexil_test::min_file(2, 0)));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnwritableListFile,
    testing::Values(unwritable_case{"no output folder", false, nullptr, "Saving all the files \n",
                                    "Error: Cannot write file ./data5/k2_Max_0000.dat\n"},
                    unwritable_case{"no output folder, zero band", true, nullptr, "HAHAHA...ALL ZEROS MAX: k = 0\n",
                                    "Error: Cannot write file ./data5/k2_Max_0000.dat\n"},
                    unwritable_case{"Max file", false, "data5/k2_Max_0000.dat", "Saving all the files \n",
                                    "Error: Cannot write file ./data5/k2_Max_0000.dat\n"},
                    unwritable_case{"Min file", false, "data5/k2_Min_0000.dat", "Saving all the files \n",
                                    "Error: Cannot write file ./data5/k2_Min_0000.dat\n"},
                    unwritable_case{"Min file, zero band", true, "data5/k2_Min_0000.dat",
                                    "HAHAHA...ALL ZEROS MAX: k = 0\nHAHAHA...ALL ZEROS MIN: k = 0\n",
                                    "Error: Cannot write file ./data5/k2_Min_0000.dat\n"}),
    [](const testing::TestParamInfo<unwritable_case>& p) { return "case" + std::to_string(p.index); });

}  // namespace

// The irregular structure's files, their read-back and the cell check that follows it: a
// corrupt list must be found, a truncated data file refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/tree_support.h"
#include "dacs/dacs.h"
#include "programs/vexil_program/program.h"
#include "tree/build_stages.h"
#include "tree/structure_files.h"
#include "tree/tree.h"
#include "tree/working_state.h"

namespace {

using vexil_test::Band;

constexpr uint32_t SIDE = 8;

// Bands A, B, B (B = A with small noise): band 1 ends a snapshot, band 2 is stored against it
// with an all-zero Max list (an empty Max file).
std::vector<Band> three_bands() {
  uint32_t x = 1;
  auto next = [&x]() {
    x = x * 1103515245u + 12345u;
    return (x >> 16) & 0x7fff;
  };
  Band a(SIDE * SIDE), b(SIDE * SIDE);
  for (uint16_t& v : a) v = static_cast<uint16_t>(next() % 100);
  for (size_t i = 0; i < b.size(); i++) {
    const uint32_t coin = next() % 2;
    b[i] = static_cast<uint16_t>(a[i] + (coin == 0 ? next() % 3 : 0));
  }
  return {a, b, b};
}

// A built irregular structure in a scratch directory, with the buffers the read-back needs.
class IrregularStructure : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(wd_.ok());
    ASSERT_TRUE(vexil_test::write_raster_file("scene.be16", three_bands()));
    testing::internal::CaptureStdout();
    ASSERT_EQ(vexil_test::setup_kdata(&kd_, SIDE, SIDE, 3, 2, 6), 0);
    for (uint32_t i = 0; i < 6; i++) {
      old_.emplace_back(SIDE * SIDE);
      new_.emplace_back(static_cast<size_t>(kd_.nx_new) * kd_.nx_new);
      old_ptr_.push_back(old_.back().data());
      new_ptr_.push_back(new_.back().data());
    }
    testing::internal::CaptureStderr();
    irregular_grouping_build(&kd_, "scene.be16", old_ptr_.data(), new_ptr_.data(), order_);
    const int written = write_irregular_files(&kd_, order_);
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(written, 0);
    ASSERT_EQ(kd_.sB[0].snapshot, 1);
    ASSERT_EQ(kd_.sB[1].snapshot, 1);
    ASSERT_EQ(kd_.sB[2].snapshot, 0);
  }
  void TearDown() override { free_memory(&kd_); }

  // Runs the read-back with checking; returns its result and fills out and err.
  int read_back(std::string* out, std::string* err) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = read_back_irregular_structure(&kd_, "scene.be16", old_ptr_.data(), new_ptr_.data(), order_, 1);
    *err = testing::internal::GetCapturedStderr();
    *out = testing::internal::GetCapturedStdout();
    return status;
  }

  // Replaces band b's Max file by a DACs list of `values`.
  static void overwrite_max_file(uint32_t b, std::vector<uint32_t> values) {
    FTRep* list = createFT(values.data(), static_cast<uint32_t>(values.size()));
    saveFT(list, vexil_test::max_file(2, b).c_str());
    destroyFT(list);
  }

  vexil_test::ScopedWorkDir wd_;
  kdata kd_{};
  std::vector<uint16_t> order_{0, 1, 2};
  std::vector<std::vector<uint16_t>> old_;
  std::vector<std::vector<int32_t>> new_;
  std::vector<uint16_t*> old_ptr_;
  std::vector<int32_t*> new_ptr_;
};

TEST_F(IrregularStructure, CorrectStructureChecksSilently) {
  std::string out, err;
  ASSERT_EQ(read_back(&out, &err), 0) << err;
  EXPECT_EQ(out.find("Something went wrong"), std::string::npos);
  EXPECT_EQ(err, "");
  EXPECT_EQ(vexil_test::file_size(vexil_test::max_file(2, 2)), 0u) << "band 2 equals band 1";
  EXPECT_NE(out.find("Snapshot_percent:\t2 / 3 = 66.67%\n"), std::string::npos);
}

TEST_F(IrregularStructure, CorruptSnapshotListIsReportedOnceForItsBand) {
  std::vector<uint32_t> lmax(kd_.lmax_final[0], kd_.lmax_final[0] + kd_.lmax_len_final[0]);
  lmax.back() += 1;  // the last cell of the tree now reads one lower
  overwrite_max_file(0, lmax);
  std::string out, err;
  ASSERT_EQ(read_back(&out, &err), 0);
  EXPECT_NE(err.find("Something went wrong. (3a)\tk=0 (s)\t"), std::string::npos) << err;
  EXPECT_NE(out.find("Something went wrong. (3b)\tk=0 (s)\t"), std::string::npos);
  EXPECT_EQ(out.find("Something went wrong. (3b)\tk=1"), std::string::npos);
  EXPECT_EQ(out.find("(3b)"), out.rfind("(3b)")) << "a snapshot band stops at its first mismatch";
}

TEST_F(IrregularStructure, CorruptListOfABandStoredAgainstASnapshotIsReportedCellByCell) {
  // Band 2's empty Max file (all differences zero) becomes a list that adds 1 everywhere.
  std::vector<uint32_t> lmax(kd_.lmax_len_final[2], 0);
  lmax[0] = zigzag_encode(1);
  overwrite_max_file(2, lmax);
  std::string out, err;
  ASSERT_EQ(read_back(&out, &err), 0);
  size_t mismatches = 0;
  for (size_t at = out.find("Something went wrong. (4b)\tk=2 (ns)"); at != std::string::npos;
       at = out.find("Something went wrong. (4b)\tk=2 (ns)", at + 1)) {
    mismatches++;
  }
  EXPECT_EQ(mismatches, static_cast<size_t>(kd_.nx_new) * kd_.nx_new);
}

TEST_F(IrregularStructure, TruncatedDataFileIsRefusedAtEveryLength) {
  char name[PATH_BUFFER_SIZE];
  format_data_file_name(name, 2);
  const std::vector<unsigned char> whole = vexil_test::read_file(name);
  ASSERT_GT(whole.size(), 12u);
  for (size_t len = 0; len < whole.size(); len++) {
    std::filesystem::resize_file(name, len);
    std::string out, err;
    EXPECT_EQ(read_back(&out, &err), 1) << "length " << len;
    EXPECT_EQ(err, "Reading error") << "length " << len;
    EXPECT_NE(out.find("**D\n"), std::string::npos);
    EXPECT_EQ(out.find("Band="), std::string::npos);
    FILE* f = fopen(name, "wb");
    fwrite(whole.data(), 1, whole.size(), f);
    fclose(f);
  }
}

// A Max list that cannot be loaded back: the read-back stops with status 3 after the list's
// "Reading error" number, before any band's line, as the list loader would end the program.
TEST_F(IrregularStructure, UnloadableMaxListStopsTheReadBackWithStatusThree) {
  const std::vector<unsigned char> whole = vexil_test::read_file(vexil_test::max_file(2, 1));
  ASSERT_GT(whole.size(), 4u);
  ASSERT_TRUE(vexil_test::write_file(vexil_test::max_file(2, 1), whole, 4));  // listLength only
  std::string out, err;
  EXPECT_EQ(read_back(&out, &err), 3);
  EXPECT_EQ(err, "Reading error2");
  EXPECT_EQ(out.find("Band="), std::string::npos);
  EXPECT_EQ(out.substr(out.size() - 4), "**D\n");
}

TEST_F(IrregularStructure, MissingRasterStopsTheCheck) {
  std::filesystem::remove("scene.be16");
  std::string out, err;
  EXPECT_EQ(read_back(&out, &err), 1);
  EXPECT_EQ(err, "Error: Cannot open data file.\n");
}

// A Max file that cannot be written while the structure is written out: status 1 after the one
// message naming it, nothing printed after band 1's line, no order file, and a data file that
// holds what was written before the failure (everything but band 2's record).
TEST_F(IrregularStructure, UnwritableListFileStopsTheWriteAtItsBand) {
  char name[PATH_BUFFER_SIZE];
  format_data_file_name(name, 2);
  const std::vector<unsigned char> whole = vexil_test::read_file(name);
  char order_name[PATH_BUFFER_SIZE];
  format_order_file_name(order_name, 2);
  std::filesystem::remove(order_name);
  std::filesystem::remove(vexil_test::max_file(2, 1));
  std::filesystem::create_directory(vexil_test::max_file(2, 1));
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(write_irregular_files(&kd_, order_), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: Cannot write file ./data5/k2_Max_0001.dat\n");
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string band_1_line = "1\tsB =\t" + std::to_string(kd_.sB[1].snapshot) + "\tFirst =\t" +
                                  std::to_string(kd_.t_size_final[1]) + "\tSecond =\t" +
                                  std::to_string(kd_.eqB_counter_final[1]) + "\n";
  ASSERT_GE(out.size(), band_1_line.size()) << out;
  EXPECT_EQ(out.substr(out.size() - band_1_line.size()), band_1_line) << out;
  EXPECT_FALSE(vexil_test::file_exists(order_name));
  // The data file of the write that stopped is never put in place: the last complete one stays.
  EXPECT_EQ(vexil_test::read_file(name), whole);
}

}  // namespace

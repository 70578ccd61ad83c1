// Saved structures loaded back for the timed queries: the answers at the query positions equal
// the raster, and a damaged data file is refused without a crash.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/tree_support.h"
#include "programs/vexil_program/program.h"
#include "tree/build_stages.h"
#include "tree_engine/fast_query.h"
#include "tree/structure_files.h"
#include "tree/structure_reader.h"
#include "tree/tree.h"
#include "tree/working_state.h"

namespace {

using vexil_test::Band;

constexpr uint32_t NX = 13;
constexpr uint32_t NY = 9;
constexpr uint32_t NZ = 4;

// Four bands: blocks of values, an all-zero band (an empty Max file), a copy of band 0 and
// band 0 plus a constant.
std::vector<Band> fixture_bands() {
  Band a(NX * NY);
  for (uint32_t i = 0; i < a.size(); i++) a[i] = static_cast<uint16_t>(((i / NX) / 3 * 7 + (i % NX) / 2 * 5) % 23);
  Band plus(a);
  for (uint16_t& v : plus) v = static_cast<uint16_t>(v + 40);
  return {a, Band(NX * NY, 0), a, plus};
}

// Builds the fixture with the given grouping in a scratch directory.
class SavedStructure : public ::testing::TestWithParam<int> {
 protected:
  void build(int build_type, uint16_t k_val) {
    ASSERT_TRUE(wd_.ok());
    bands_ = fixture_bands();
    ASSERT_TRUE(vexil_test::write_raster_file("scene.be16", bands_));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ASSERT_EQ(vexil_test::setup_kdata(&kd_, NX, NY, NZ, k_val, build_type == 0 ? 1 : 6), 0);
    std::vector<std::vector<uint16_t>> old_bufs(kd_.tau, std::vector<uint16_t>(NX * NY));
    std::vector<std::vector<int32_t>> new_bufs(kd_.tau, std::vector<int32_t>(size_t{kd_.nx_new} * kd_.nx_new));
    std::vector<uint16_t*> old_ptr;
    std::vector<int32_t*> new_ptr;
    for (uint32_t i = 0; i < kd_.tau; i++) {
      old_ptr.push_back(old_bufs[i].data());
      new_ptr.push_back(new_bufs[i].data());
    }
    int status = 0;
    if (build_type == 0) {
      status = regular_grouping_build(&kd_, "scene.be16", old_ptr.data(), new_ptr.data(), 0);
    } else {
      irregular_grouping_build(&kd_, "scene.be16", old_ptr.data(), new_ptr.data(), order_);
      status = write_irregular_files(&kd_, order_);
    }
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(status, 0);
  }

  int load(int build_type, structure_reader* sr, std::string* err) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = build_type == 0 ? load_regular_structure(sr, kd_.k_val, kd_.nx_new)
                                       : load_irregular_structure(sr, kd_.k_val, kd_.nx_new, order_);
    *err = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    return status;
  }

  void TearDown() override { free_memory(&kd_); }

  vexil_test::ScopedWorkDir wd_;
  kdata kd_{};
  std::vector<Band> bands_;
  std::vector<uint16_t> order_{2, 0, 3, 1};
};

TEST_P(SavedStructure, AnswersEqualTheRasterAtTheQueryPositions) {
  const int build_type = GetParam();
  for (uint16_t k_val : {2, 3}) {
    build(build_type, k_val);
    structure_reader sr;
    std::string err;
    ASSERT_EQ(load(build_type, &sr, &err), 0) << err;
    EXPECT_EQ(sr.lmax[1], nullptr) << "the all-zero band has no list";
    std::vector<uint32_t> x(NUM_OF_ITERATIONS), y(NUM_OF_ITERATIONS), z(NUM_OF_ITERATIONS);
    testing::internal::CaptureStdout();
    create_random_locations_seeded(x.data(), y.data(), z.data(), NX, NY, NZ, "scene.be16", 11);
    testing::internal::GetCapturedStdout();
    // As loaded, then with what the timed run adds: the level tables and the joint trees, made
    // from lists that keep no more than their dense readers need.
    for (const bool tables : {false, true}) {
      if (tables) {
        for (uint32_t b = 0; b < sr.nz; b++) {
          if (sr.snapshot[b]) add_band_level_table(&sr.trees[b], sr.k_val, sr.nx_new, NX, NY, nullptr);
        }
        for (uint32_t b = 0; b < sr.nz; b++) {
          if (sr.snapshot[b]) continue;
          const band_tree* reference = &sr.trees[sr.reference[b]];
          if (add_joint_tree(&sr.trees[b], sr.k_val, sr.nx_new, NX, NY, reference) != 0) {
            add_band_level_table(&sr.trees[b], sr.k_val, sr.nx_new, NX, NY, reference);
          }
        }
      }
      for (uint32_t i = 0; i < 20000; i++) {
        ASSERT_EQ(structure_get_cell(&sr, z[i], y[i], x[i]), bands_[z[i]][y[i] * NX + x[i]])
            << "k " << k_val << (tables ? " with tables" : "") << " band " << z[i] << " row " << y[i] << " column "
            << x[i];
      }
    }
    free_structure(&sr);
    free_memory(&kd_);
    kd_ = kdata{};
  }
}

TEST_P(SavedStructure, TruncatedDataFileIsRefusedAtEveryLength) {
  const int build_type = GetParam();
  build(build_type, 2);
  char name[PATH_BUFFER_SIZE];
  format_data_file_name(name, 2);
  const std::vector<unsigned char> whole = vexil_test::read_file(name);
  for (size_t len = 0; len < whole.size(); len++) {
    vexil_test::write_file(name, whole, len);
    structure_reader sr;
    std::string err;
    EXPECT_EQ(load(build_type, &sr, &err), 1) << "length " << len;
    EXPECT_EQ(err, "Reading error") << "length " << len;
  }
}

TEST_P(SavedStructure, ImpossibleBitCountIsRefusedBeforeAllocating) {
  const int build_type = GetParam();
  build(build_type, 2);
  char name[PATH_BUFFER_SIZE];
  format_data_file_name(name, 2);
  std::vector<unsigned char> bytes = vexil_test::read_file(name);
  const size_t first_count = build_type == 0 ? 8 : 12;
  for (size_t i = 0; i < 4; i++) bytes[first_count + i] = 0xFF;
  vexil_test::write_file(name, bytes);
  structure_reader sr;
  std::string err;
  EXPECT_EQ(load(build_type, &sr, &err), 1);
  EXPECT_EQ(err, "Reading error");
}

// The reader program's loader tells the grouping from the file itself: every truncation and
// every single damaged byte is either refused with status 1 or gives a structure whose every
// cell can be read without leaving its arrays (the sanitizer build checks that).
TEST_P(SavedStructure, ReaderLoaderRefusesOrStaysInsideEveryDamagedDataFile) {
  const int build_type = GetParam();
  build(build_type, 2);
  char name[PATH_BUFFER_SIZE];
  format_data_file_name(name, 2);
  const std::vector<unsigned char> whole = vexil_test::read_file(name);
  auto write = [&](const std::vector<unsigned char>& bytes) { vexil_test::write_file(name, bytes); };
  auto load_and_read_all = [&](const std::string& what) {
    structure_reader sr;
    testing::internal::CaptureStderr();
    const int status = load_saved_structure(&sr, 2, NX, NY);
    const std::string err = testing::internal::GetCapturedStderr();
    if (status != 0) {
      EXPECT_EQ(status, 1) << what;
      EXPECT_EQ(err.rfind("Error: ", 0), 0u) << what << ": " << err;
      return status;
    }
    for (uint32_t z = 0; z < sr.nz; z++) {
      for (uint32_t r = 0; r < sr.nx_new; r++) {
        for (uint32_t c = 0; c < sr.nx_new; c++) structure_get_cell(&sr, z, r, c);
      }
    }
    free_structure(&sr);
    return status;
  };
  ASSERT_EQ(load_and_read_all("the whole file"), 0);
  for (size_t len = 0; len < whole.size(); len++) {
    write(std::vector<unsigned char>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(len)));
    EXPECT_EQ(load_and_read_all("length " + std::to_string(len)), 1);
  }
  for (size_t i = 0; i < whole.size(); i++) {
    for (unsigned char flip : {0x01, 0x80, 0xFF}) {
      std::vector<unsigned char> bytes = whole;
      bytes[i] ^= flip;
      write(bytes);
      load_and_read_all("byte " + std::to_string(i) + " flipped with " + std::to_string(flip));
    }
  }
}

// The timed run after a build passes the loader's status on: 3, with loadFT's message, for a Max
// list that cannot be read, in both groupings (the regular one once ended with 1).
TEST_P(SavedStructure, TimedRunOfAnUnreadableMaxListEndsWithStatusThree) {
  const int build_type = GetParam();
  build(build_type, 2);
  // Two bytes cannot hold the list length: loadFT's first message. Band 2 is a snapshot in both
  // groupings (the first of the irregular order), so its list is never empty.
  const std::string max_file = vexil_test::max_file(2, 2);
  ASSERT_GT(vexil_test::file_size(max_file), 2u);
  ASSERT_TRUE(vexil_test::write_file(max_file, vexil_test::read_file(max_file), 2));
  const std::vector<uint32_t> zeros(NUM_OF_ITERATIONS, 0);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int status = build_type == 0 ? test_get_cell(DACS, &kd_, "scene.be16", "", "scene.be16", 2, 2, NX, NY,
                                                     kd_.nx_new, zeros.data(), zeros.data(), zeros.data())
                                     : test_get_cell_v2(DACS, &kd_, order_, "scene.be16", "", "scene.be16", 2, 2, NX,
                                                        NY, kd_.nx_new, zeros.data(), zeros.data(), zeros.data());
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, 3);
  EXPECT_EQ(err, "Reading error1");
  EXPECT_EQ(out.find("Elapsed time"), std::string::npos);
}

TEST(SavedStructureFiles, MissingDataFileIsReported) {
  vexil_test::ScopedWorkDir wd;
  ASSERT_TRUE(wd.ok());
  structure_reader sr;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(load_regular_structure(&sr, 2, 16), 1);
  EXPECT_EQ(load_irregular_structure(&sr, 2, 16, {0}), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: Cannot open file.\nError: Cannot open file.\n");
  testing::internal::GetCapturedStdout();
}

INSTANTIATE_TEST_SUITE_P(Groupings, SavedStructure, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& p) {
                           return std::string(p.param == 0 ? "Regular" : "Irregular");
                         });

}  // namespace

// The regular-grouping build of vexil as a process: the data file, "len.txt", the dumps, the
// two totals and the timed run that follows a delta-1 build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "cli/output_match.h"
#include "cli/process_runner.h"
#include "programs/vexil_program/program.h"
#include "tree/tree.h"
#include "support/tree_support.h"

namespace {

using vexil_test::ScopedWorkDir;

const std::string kVexil = VEXIL_BIN;

// Raster scene.be16 of nz bands of ny x nx samples from `sample(band, index)`, plus a valid
// positions file for it.
template <typename F>
void write_fixture(const ScopedWorkDir& wd, uint32_t nz, uint32_t ny, uint32_t nx, F sample) {
  std::vector<vexil_test::Band> raster;
  for (uint32_t b = 0; b < nz; b++) {
    vexil_test::Band band(static_cast<size_t>(ny) * nx);
    for (uint32_t i = 0; i < band.size(); i++) band[i] = static_cast<uint16_t>(sample(b, i));
    raster.push_back(band);
  }
  ASSERT_TRUE(vexil_test::write_raster_file(wd.path() + "/scene.be16", raster));
  std::vector<uint32_t> x(NUM_OF_ITERATIONS), y(NUM_OF_ITERATIONS), z(NUM_OF_ITERATIONS);
  testing::internal::CaptureStdout();
  ASSERT_EQ(create_random_locations_seeded(x.data(), y.data(), z.data(), nx, ny, nz, "scene.be16", 5), 0);
  testing::internal::GetCapturedStdout();
}

process_result run_vexil(const ScopedWorkDir& wd, uint32_t nz, uint32_t ny, uint32_t nx,
                         const std::vector<std::string>& rest) {
  std::vector<std::string> argv{kVexil, "scene.be16", std::to_string(nz), std::to_string(ny), std::to_string(nx), "2"};
  argv.insert(argv.end(), rest.begin(), rest.end());
  return run_process(wd.path(), argv);
}

std::vector<uint32_t> read_words(const std::string& path) {
  const std::vector<unsigned char> bytes = vexil_test::read_file(path);
  std::vector<uint32_t> words(bytes.size() / 4);
  std::memcpy(words.data(), bytes.data(), words.size() * 4);
  return words;
}

// Number of records of a regular data file, or -1 when the file does not end on a record.
int count_records(const std::vector<uint32_t>& words) {
  size_t at = 2;
  int records = 0;
  while (at < words.size()) {
    at += 1 + (words[at] + 31) / 32;
    records++;
  }
  return at == words.size() ? records : -1;
}

TEST(VexilRegularBuild, TwoConstantBandsGiveTheTotalsWorkedOutByHand) {
  // Band 0 is 5 everywhere, band 1 is 6 everywhere, 2 x 2 cells, k 2, delta 2.
  // Band 0 as a snapshot: T 1 word (8 bytes), Lmax [5] and Lmin [5] as one-level lists of
  // width 3 (99 bytes each): 206 bytes. Band 1 against it: T and eqB 1 word each (16 bytes),
  // Lmax [zigzag(1) = 2] of width 2 (119 bytes), Lmin empty (0): 135 bytes, smaller than its
  // trial snapshot (206 bytes).
  ScopedWorkDir wd;
  ASSERT_TRUE(wd.ok());
  write_fixture(wd, 2, 2, 2, [](uint32_t b, uint32_t) { return 5 + b; });
  const process_result res = run_vexil(wd, 2, 2, 2, {"2", "2", "1", "0"});
  ASSERT_EQ(res.status, 0) << res.err;
  EXPECT_EQ(res.err, cli_test::regular_band_trace(2));
  EXPECT_TRUE(
      cli_test::has_lines(res.out, "TOTAL:\nfile_size_data, file_size_max, file_size_min, Total\t32\t218\t99\t349\n"));
  EXPECT_TRUE(cli_test::has_lines(
      res.out, "HEURISTIC TOTAL:\nfile_size_data, file_size_max, file_size_min, Total\t36\t218\t99\t353\n"));
  EXPECT_EQ(res.out.find("Something is wrong"), std::string::npos);
  EXPECT_EQ(read_words(wd.path() + "/data5/k2_data.dat"), (std::vector<uint32_t>{2, 2, 1, 1}));
  EXPECT_EQ(vexil_test::read_file(wd.path() + "/len.txt"),
            std::vector<unsigned char>({'0', '\t', '1', '\n', '1', '\t', '1', '\n'}));
  // Band 1's files hold its trial snapshot lists, the last ones written.
  EXPECT_EQ(vexil_test::file_size(wd.path() + "/data5/k2_Max_0001.dat"), 99u);
  EXPECT_EQ(vexil_test::file_size(wd.path() + "/data5/k2_Min_0001.dat"), 99u);
}

struct grouping_case {
  const char* name;
  uint32_t nz;
  uint32_t delta;
  int records;  // snapshot records in the data file
};

class VexilRegularGrouping : public ::testing::TestWithParam<grouping_case> {};

TEST_P(VexilRegularGrouping, WritesOneRecordPerSnapshotAndChecksSilently) {
  const grouping_case& c = GetParam();
  ScopedWorkDir wd;
  ASSERT_TRUE(wd.ok());
  std::mt19937 gen(c.nz * 31 + c.delta);
  write_fixture(wd, c.nz, 5, 7, [&](uint32_t b, uint32_t i) { return (i % 3 == 0 ? 40 : gen() % 50) + b; });
  const process_result res = run_vexil(wd, c.nz, 5, 7, {"3", std::to_string(c.delta), "1", "0"});
  ASSERT_EQ(res.status, 0) << res.err;
  const std::vector<uint32_t> words = read_words(wd.path() + "/data5/k3_data.dat");
  ASSERT_GE(words.size(), 2u);
  EXPECT_EQ(words[0], c.nz);
  EXPECT_EQ(words[1], c.delta);
  EXPECT_EQ(count_records(words), c.records);
  EXPECT_EQ(res.err, cli_test::regular_band_trace(c.nz));
  EXPECT_EQ(res.out.find("Something is wrong"), std::string::npos);
  EXPECT_EQ(static_cast<bool>(cli_test::has_lines(res.out, "HEURISTIC TOTAL:\n")), c.delta != 1);
  // Only a delta-1 build is timed.
  EXPECT_EQ(static_cast<bool>(cli_test::has_lines(res.out,
                                                  "Elapsed time (using gettimeofday()): {number} milliseconds\n"
                                                  "Elapsed time (using clock()):        {number} milliseconds\n")),
            c.delta == 1);
  std::ifstream len(wd.path() + "/len.txt");
  uint32_t lines = 0;
  for (std::string line; std::getline(len, line);) EXPECT_EQ(line.rfind(std::to_string(lines++) + "\t", 0), 0u);
  EXPECT_EQ(lines, c.nz);
  for (uint32_t b = 0; b < c.nz; b++) {
    EXPECT_TRUE(vexil_test::file_exists(vexil_test::max_file(3, b).replace(0, 1, wd.path())));
    EXPECT_TRUE(vexil_test::file_exists(vexil_test::min_file(3, b).replace(0, 1, wd.path())));
  }
}

INSTANTIATE_TEST_SUITE_P(Table, VexilRegularGrouping,
                         ::testing::Values(grouping_case{"EveryBandASnapshot", 4, 1, 4},
                                           grouping_case{"PairsOfBands", 5, 2, 3},
                                           grouping_case{"TriplesOfBands", 5, 3, 2},
                                           grouping_case{"GroupLongerThanTheRaster", 3, 7, 1},
                                           grouping_case{"SingleBand", 1, 1, 1}),
                         [](const ::testing::TestParamInfo<grouping_case>& p) { return std::string(p.param.name); });

struct dump_case {
  uint32_t delta;
  std::vector<uint32_t> lmax_dumps;
};

class VexilRegularDumps : public ::testing::TestWithParam<dump_case> {};

TEST_P(VexilRegularDumps, FiftyBandsDumpTheFixedBandsOfEachBranch) {
  const dump_case& c = GetParam();
  ScopedWorkDir wd;
  ASSERT_TRUE(wd.ok());
  write_fixture(wd, 50, 4, 4, [](uint32_t b, uint32_t i) { return (i * 13 + b * 7) % 17; });
  const process_result res = run_vexil(wd, 50, 4, 4, {"2", std::to_string(c.delta), "1", "0"});
  ASSERT_EQ(res.status, 0) << res.err;
  EXPECT_EQ(res.err, cli_test::regular_band_trace(50));
  for (uint32_t b = 0; b < 50; b++) {
    char name[32];
    snprintf(name, sizeof name, "/lmax_%04u.txt", b);
    const bool expected = std::find(c.lmax_dumps.begin(), c.lmax_dumps.end(), b) != c.lmax_dumps.end();
    EXPECT_EQ(vexil_test::file_exists(wd.path() + name), expected) << name;
  }
  for (uint32_t b : {30u, 31u, 44u, 45u}) {
    const std::string dump = wd.path() + "/band_" + std::to_string(b) + ".txt";
    ASSERT_TRUE(vexil_test::file_exists(dump));
    // One line per row of the padded square, one tab-ended value per cell.
    std::ifstream in(dump);
    uint32_t rows = 0;
    for (std::string line; std::getline(in, line); rows++) EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 4);
    EXPECT_EQ(rows, 4u);
  }
  EXPECT_FALSE(vexil_test::file_exists(wd.path() + "/band_29.txt"));
  // The dump of band 0 lists its Lmax entries as stored.
  std::ifstream lmax0(wd.path() + "/lmax_0000.txt");
  std::string first;
  std::getline(lmax0, first);
  EXPECT_EQ(first, "0\t16");
}

INSTANTIATE_TEST_SUITE_P(Table, VexilRegularDumps,
                         ::testing::Values(dump_case{2, {0, 1, 30, 31, 44, 45}}, dump_case{3, {0, 1, 30, 31}}));

TEST(VexilRegularBuild, AllZeroBandIsQueriedAsZerosInTheTimedRun) {
  // Band 1 is all zero, so its Max file is empty; the timed run still answers its cells.
  ScopedWorkDir wd;
  ASSERT_TRUE(wd.ok());
  write_fixture(wd, 3, 6, 6, [](uint32_t b, uint32_t i) { return b == 1 ? 0 : (i * 5 + b) % 9; });
  const process_result res = run_vexil(wd, 3, 6, 6, {"2", "1", "1", "0"});
  ASSERT_EQ(res.status, 0) << res.err;
  EXPECT_EQ(vexil_test::file_size(wd.path() + "/data5/k2_Max_0001.dat"), 0u);
  EXPECT_EQ(res.err, cli_test::regular_band_trace(3));
  EXPECT_TRUE(cli_test::has_lines(res.out, "Elapsed time (using gettimeofday()): {number} milliseconds\n"));
  EXPECT_EQ(res.out.find("Something is wrong"), std::string::npos);
}

TEST(VexilRegularBuild, UnwritableLenFileIsReported) {
  ScopedWorkDir wd;
  ASSERT_TRUE(wd.ok());
  write_fixture(wd, 2, 2, 2, [](uint32_t b, uint32_t) { return 5 + b; });
  std::filesystem::create_directory(wd.path() + "/len.txt");  // a directory cannot be opened for writing
  const process_result res = run_vexil(wd, 2, 2, 2, {"2", "2", "0", "0"});
  EXPECT_EQ(res.status, 1);
  EXPECT_EQ(res.err, "Error: Cannot create file len.txt\n");
}

}  // namespace

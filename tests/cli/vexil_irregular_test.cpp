// The irregular-grouping build of vexil as a process: each branch of the heuristic on a
// raster crafted for it, the data file it leaves, the band order file, the check and the report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli/output_match.h"
#include "cli/process_runner.h"
#include "programs/vexil_program/program.h"
#include "tree/tree.h"
#include "support/tree_support.h"

namespace {

using vexil_test::Band;
using vexil_test::ScopedWorkDir;

const std::string kVexil = VEXIL_BIN;

// The generator the fixtures were found with; the same seed always gives the same raster.
struct lcg {
  uint32_t x;
  uint32_t next() {
    x = x * 1103515245u + 12345u;
    return (x >> 16) & 0x7fff;
  }
};

// Bands A, A, A: band 1 is cheapest against band 0 (near branch), band 2 against band 0
// through the far branch; the pair alternative cannot win.
std::vector<Band> identical_bands() {
  lcg g{1};
  Band a(64);
  for (uint16_t& v : a) v = static_cast<uint16_t>(g.next() % 100);
  return {a, a, a};
}

// Bands A, B, B with B = A plus small noise on about half of the cells: B is cheaper against A
// than as a snapshot, but turning band 1 into a snapshot and storing band 2 against it wins.
std::vector<Band> pair_alternative_bands() {
  lcg g{1};
  Band a(64);
  for (uint16_t& v : a) v = static_cast<uint16_t>(g.next() % 100);
  Band b(64);
  for (size_t i = 0; i < b.size(); i++) {
    const uint32_t coin = g.next() % 2;
    b[i] = static_cast<uint16_t>(a[i] + (coin == 0 ? g.next() % 3 : 0));
  }
  return {a, b, b};
}

// Two 4 x 4 bands for which band 1 costs exactly as much against band 0 as on its own.
std::vector<Band> tied_bands() {
  lcg g{167};
  const uint32_t range = 2 + g.next() % 60;
  const uint32_t mag = 1 + g.next() % 6;
  const uint32_t frac = g.next() % 10;
  Band a(16), b(16);
  for (uint16_t& v : a) v = static_cast<uint16_t>(g.next() % range);
  for (size_t i = 0; i < b.size(); i++) {
    const bool noisy = (g.next() % 10) < frac;
    b[i] = static_cast<uint16_t>(a[i] + (noisy ? g.next() % (mag + 1) : 0));
  }
  return {a, b};
}

std::vector<Band> single_band() { return {Band{3, 1, 4, 1, 5, 9, 2, 6, 5}}; }

process_result run_irregular(const ScopedWorkDir& wd, const std::vector<Band>& bands, uint32_t side,
                             const std::string& reorder = "0") {
  EXPECT_TRUE(vexil_test::write_raster_file(wd.path() + "/scene.be16", bands));
  std::vector<uint32_t> x(NUM_OF_ITERATIONS), y(NUM_OF_ITERATIONS), z(NUM_OF_ITERATIONS);
  testing::internal::CaptureStdout();
  create_random_locations_seeded(x.data(), y.data(), z.data(), side, side, static_cast<uint32_t>(bands.size()),
                                 "scene.be16", 3);
  testing::internal::GetCapturedStdout();
  return run_process(wd.path(), {kVexil, "scene.be16", std::to_string(bands.size()), std::to_string(side),
                                 std::to_string(side), "2", "2", "1", "1", "1", reorder});
}

std::vector<std::string> markers(const std::string& out) {
  std::vector<std::string> found;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.size() == 5 && line.substr(1) == "===>") found.push_back(line.substr(0, 1));
  }
  return found;
}

std::vector<uint32_t> file_words(const std::string& path) {
  const std::vector<unsigned char> bytes = vexil_test::read_file(path);
  std::vector<uint32_t> words(bytes.size() / 4);
  std::memcpy(words.data(), bytes.data(), words.size() * 4);
  return words;
}

struct record {
  uint32_t t_bits;
  uint32_t eqB_words;
};

// Splits an irregular data file into its flags and records; fails the test on a bad layout.
void parse_data_file(const std::vector<uint32_t>& words, uint32_t nz, uint32_t* flags, std::vector<record>* records) {
  ASSERT_GE(words.size(), 3u);
  ASSERT_EQ(words[0], nz);
  ASSERT_EQ(words[1], 6u);
  *flags = words[2];
  size_t at = 2 + (nz + 31) / 32;
  while (at < words.size()) {
    record r{words[at], 0};
    at += 1 + (r.t_bits + 31) / 32;
    ASSERT_LT(at, words.size());
    r.eqB_words = words[at];
    at += 1 + r.eqB_words;
    records->push_back(r);
  }
  ASSERT_EQ(at, words.size());
  ASSERT_EQ(records->size(), nz);
}

struct branch_case {
  const char* name;
  std::vector<Band> (*bands)();
  uint32_t side;
  std::vector<std::string> markers;
  uint32_t flags;  // snapshot flag of band b in bit b
};

class VexilIrregularBranches : public ::testing::TestWithParam<branch_case> {};

TEST_P(VexilIrregularBranches, ChoosesTheCheapestEncodingAndChecksEveryBand) {
  const branch_case& c = GetParam();
  ScopedWorkDir wd;
  ASSERT_TRUE(wd.ok());
  const std::vector<Band> bands = c.bands();
  const uint32_t nz = static_cast<uint32_t>(bands.size());
  const process_result res = run_irregular(wd, bands, c.side);
  ASSERT_EQ(res.status, 0) << res.err;
  EXPECT_EQ(markers(res.out), c.markers);
  EXPECT_EQ(res.out.find("Something went wrong"), std::string::npos);
  EXPECT_EQ(res.err, cli_test::irregular_band_trace(cli_test::natural_order(nz)));

  uint32_t flags = 0;
  std::vector<record> records;
  parse_data_file(file_words(wd.path() + "/data5/k2_data.dat"), nz, &flags, &records);
  EXPECT_EQ(flags, c.flags);
  uint32_t snapshots = 0;
  for (uint32_t b = 0; b < nz; b++) {
    const bool snapshot = (flags >> b) & 1;
    snapshots += snapshot;
    // The record's counts are those of the chosen encoding, as the build reported them.
    const std::string line = std::to_string(b) + "\tsB =\t" + std::to_string(snapshot) + "\tFirst =\t" +
                             std::to_string(records[b].t_bits) + "\tSecond =\t" + std::to_string(records[b].eqB_words) +
                             "\n";
    EXPECT_TRUE(cli_test::has_lines(res.out, line));
    // Every band but the first processed reports its choice (as it stood at the time).
    const std::string report = "Irregular intervals: k = " + std::to_string(b) +
                               "\tsnapshot = {number}\tfile_size_data1 = {number}\tfile_size_max = {number}\t"
                               "file_size_min = {number}\tTotal = {number}\n";
    EXPECT_EQ(static_cast<bool>(cli_test::has_lines(res.out, report)), b > 0) << report;
  }
  char percent[96];
  snprintf(percent, sizeof percent, "Snapshot_percent:\t%u / %u = %0.2f%%\n", snapshots, nz, 100.0 * snapshots / nz);
  EXPECT_TRUE(cli_test::has_lines(res.out, percent));
  EXPECT_TRUE(cli_test::has_lines(res.out,
                                  "Elapsed time (using gettimeofday()): {number} milliseconds\n"
                                  "Elapsed time (using clock()):        {number} milliseconds\n"
                                  "Inside get_cell_checking() - Irregular groupings\n"));
  // The natural order is stored beside the structure.
  const std::vector<unsigned char> order = vexil_test::read_file(wd.path() + "/data5/k2_order.dat");
  ASSERT_EQ(order.size(), 2 * nz);
  for (uint32_t p = 0; p < nz; p++) EXPECT_EQ(order[2 * p] | (order[2 * p + 1] << 8), static_cast<int>(p));
}

INSTANTIATE_TEST_SUITE_P(
    Table, VexilIrregularBranches,
    ::testing::Values(branch_case{"NearAndFarBranch", identical_bands, 8, {"A", "B", "C", "D"}, 0b001},
                      branch_case{"PairAlternative", pair_alternative_bands, 8, {"A", "B", "C", "D", "E"}, 0b011},
                      branch_case{"TieKeepsTheSnapshot", tied_bands, 4, {"A"}, 0b11},
                      branch_case{"SingleBand", single_band, 3, {}, 0b1}),
    [](const ::testing::TestParamInfo<branch_case>& p) { return std::string(p.param.name); });

TEST(VexilIrregularBuild, BandTurnedIntoASnapshotKeepsItsEarlierEqbWords) {
  ScopedWorkDir wd;
  ASSERT_TRUE(wd.ok());
  const process_result res = run_irregular(wd, pair_alternative_bands(), 8);
  ASSERT_EQ(res.status, 0) << res.err;
  uint32_t flags = 0;
  std::vector<record> records;
  parse_data_file(file_words(wd.path() + "/data5/k2_data.dat"), 3, &flags, &records);
  ASSERT_EQ(flags, 0b011u);
  EXPECT_EQ(records[0].eqB_words, 0u);  // always a snapshot
  EXPECT_GT(records[1].eqB_words, 0u);  // stored against band 0 before it became a snapshot
  EXPECT_NE(res.out.find("\nBand=1\tsnapshot=1\t"), std::string::npos);
}

TEST(VexilIrregularBuild, RandomOrderStoresRecordsAndReferencesInProcessingOrder) {
  ScopedWorkDir wd;
  ASSERT_TRUE(wd.ok());
  // Pairs of equal bands, so that several bands are stored against a snapshot.
  lcg g{9};
  std::vector<Band> bands;
  for (int pair = 0; pair < 4; pair++) {
    Band band(64);
    for (uint16_t& v : band) v = static_cast<uint16_t>(g.next() % 50 + pair);
    bands.push_back(band);
    bands.push_back(band);
  }
  const process_result res = run_irregular(wd, bands, 8, "1");
  ASSERT_EQ(res.status, 0) << res.err;
  EXPECT_EQ(res.out.find("Something went wrong"), std::string::npos);
  const std::vector<unsigned char> order_bytes = vexil_test::read_file(wd.path() + "/data5/k2_order.dat");
  ASSERT_EQ(order_bytes.size(), 16u);
  std::vector<uint32_t> order;
  for (size_t p = 0; p < 8; p++) order.push_back(order_bytes[2 * p] | (order_bytes[2 * p + 1] << 8));
  std::vector<uint32_t> sorted = order;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
  // The build visits the bands in that order, and record p is band order[p].
  EXPECT_EQ(res.err, cli_test::irregular_band_trace(order));
  uint32_t flags = 0;
  std::vector<record> records;
  parse_data_file(file_words(wd.path() + "/data5/k2_data.dat"), 8, &flags, &records);
  EXPECT_TRUE((flags >> order[0]) & 1) << "the first band processed is a snapshot";
  for (uint32_t p = 0; p < 8; p++) {
    const uint32_t b = order[p];
    const std::string line = std::to_string(b) + "\tsB =\t" + std::to_string((flags >> b) & 1) + "\tFirst =\t" +
                             std::to_string(records[p].t_bits) + "\tSecond =\t" + std::to_string(records[p].eqB_words) +
                             "\n";
    EXPECT_TRUE(cli_test::has_lines(res.out, line));
  }
}

}  // namespace

// Writes that fail are never silent: vexil and the positions writer run under a file-size limit
// that one of their output files cannot stay within, and must name that file on stderr and end
// with status 1. Each fixture is chosen so that the file named in the case is the first to
// cross its limit (sizes below are those of the fixtures, k_val 2, 40 x 30 bands).
#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "cli/output_match.h"
#include "cli/process_runner.h"
#include "programs/vexil_program/program.h"
#include "support/tree_support.h"

namespace {

using vexil_test::ScopedWorkDir;

const std::string kVexil = VEXIL_BIN;
const std::string kPositions = POSITIONS_BIN;
// Where the size limit also cuts the report on stdout, the end of the run says so.
const std::string kStdoutCut = "Error: cannot write the standard output.\n";

constexpr uint32_t kRows = 30;
constexpr uint32_t kColumns = 40;

enum class fixture {
  RANDOM,    // 4 bands of values 0 ... 999: Max lists of about 1.9 KB, lmax_0000.txt of 12 KB
  BITS,      // a constant band, then 29 bands of values 0 and 1: every list below 400 bytes,
             // the data file about 1.8 KB
  CONSTANT,  // 31 constant bands: band_30.txt of 8 KB, everything else below 600 bytes
};

struct write_failure_case {
  const char* name;
  fixture raster;
  bool positions_writer;          // the companion program instead of vexil
  std::vector<std::string> args;  // vexil: nz ny nx type k_val delta checking build_type
  long long limit;                // bytes any file may hold
  std::string err;                // the whole of stderr: the bands traced, then the message naming the file
};

void PrintTo(const write_failure_case& c, std::ostream* os) { *os << c.name; }

uint32_t bands_of(fixture f) {
  switch (f) {
    case fixture::RANDOM:
      return 4;
    case fixture::BITS:
      return 30;
    case fixture::CONSTANT:
      return 31;
  }
  return 0;
}

void write_fixture(const ScopedWorkDir& wd, fixture f) {
  std::mt19937 gen(17);
  std::uniform_int_distribution<int> any(0, 999);
  std::uniform_int_distribution<int> bit(0, 1);
  std::vector<vexil_test::Band> raster;
  for (uint32_t b = 0; b < bands_of(f); b++) {
    vexil_test::Band band(kRows * kColumns, 7);
    if (f == fixture::RANDOM) {
      for (uint16_t& v : band) v = static_cast<uint16_t>(any(gen));
    } else if (f == fixture::BITS && b > 0) {
      for (uint16_t& v : band) v = static_cast<uint16_t>(bit(gen));
    }
    raster.push_back(band);
  }
  ASSERT_TRUE(vexil_test::write_raster_file(wd.path() + "/scene.be16", raster));
}

// The positions file vexil checks before it builds anything.
void write_positions_file(uint32_t bands) {
  std::vector<uint32_t> x(NUM_OF_ITERATIONS), y(NUM_OF_ITERATIONS), z(NUM_OF_ITERATIONS);
  testing::internal::CaptureStdout();
  ASSERT_EQ(create_random_locations_seeded(x.data(), y.data(), z.data(), kColumns, kRows, bands, "scene.be16", 3), 0);
  testing::internal::GetCapturedStdout();
}

class WriteFailure : public ::testing::TestWithParam<write_failure_case> {};

TEST_P(WriteFailure, NamesTheFileAndEndsWithStatusOne) {
  const write_failure_case& c = GetParam();
  ScopedWorkDir wd;
  ASSERT_TRUE(wd.ok());
  write_fixture(wd, c.raster);
  if (!c.positions_writer) write_positions_file(bands_of(c.raster));
  std::vector<std::string> argv{c.positions_writer ? kPositions : kVexil, "scene.be16"};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  process_options options;
  options.file_size_limit = c.limit;  // stdout is cut at the limit too; stderr stays short
  const process_result res = run_process(wd.path(), argv, options);
  EXPECT_EQ(res.status, 1) << res.err;
  EXPECT_EQ(res.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WriteFailure,
    ::testing::Values(
        // Regular grouping: a DACs list file, the Lmax dump, the cell dump, the data file.
        write_failure_case{"RegularMaxList",
                           fixture::RANDOM,
                           false,
                           {"4", "30", "40", "2", "2", "2", "0", "0"},
                           1000,
                           cli_test::regular_band_trace(1) + "Could not write file ./data5/k2_Max_0000.dat\n"},
        write_failure_case{"RegularLmaxDump",
                           fixture::RANDOM,
                           false,
                           {"4", "30", "40", "2", "2", "2", "0", "0"},
                           5000,
                           cli_test::regular_band_trace(1) + "Error: Cannot write file lmax_0000.txt\n"},
        write_failure_case{"RegularCellDump",
                           fixture::CONSTANT,
                           false,
                           {"31", "30", "40", "2", "2", "1", "1", "0"},
                           4000,
                           cli_test::regular_band_trace(31) + "Error: Cannot write file band_30.txt\n" + kStdoutCut},
        write_failure_case{
            "RegularDataFile",
            fixture::BITS,
            false,
            {"30", "30", "40", "2", "2", "1", "0", "0"},
            1000,
            cli_test::regular_band_trace(30) + "Error: Cannot write file ./data5/k2_data.dat\n" + kStdoutCut},
        // Irregular grouping: a list file of the heuristic, then the data file at the end.
        write_failure_case{"IrregularMaxList",
                           fixture::RANDOM,
                           false,
                           {"4", "30", "40", "2", "2", "1", "0", "1"},
                           1000,
                           cli_test::irregular_band_trace({0}) + "Could not write file ./data5/k2_Max_0000.dat\n"},
        write_failure_case{"IrregularDataFile",
                           fixture::BITS,
                           false,
                           {"30", "30", "40", "2", "2", "1", "0", "1"},
                           1000,
                           cli_test::irregular_band_trace(cli_test::natural_order(30)) +
                               "Error: Cannot write file ./data5/k2_data.dat\n" + kStdoutCut},
        // The positions file: 12,000,000 bytes.
        write_failure_case{"PositionsFile",
                           fixture::RANDOM,
                           true,
                           {"40", "30", "4", "7"},
                           100000,
                           "Error: Cannot write file random_scene.be16.dat\n"}),
    [](const ::testing::TestParamInfo<write_failure_case>& p) { return std::string(p.param.name); });

}  // namespace

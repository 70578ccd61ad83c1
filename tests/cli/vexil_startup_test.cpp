// vexil as a process: usage text, refused arguments and inputs, geometry lines, the positions
// file, and the companion program that writes it.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "cli/output_match.h"
#include "cli/process_runner.h"
#include "programs/vexil_program/program.h"
#include "tree/geometry.h"
#include "tree/tree.h"
#include "support/tree_support.h"

namespace {

using vexil_test::ScopedWorkDir;

const std::string kVexil = VEXIL_BIN;
const std::string kPositions = POSITIONS_BIN;

// A 3-band 4 x 5 raster named scene.be16 in the working directory.
void write_small_raster(const ScopedWorkDir& wd, uint32_t bands = 3) {
  // ShortRaster relies on the default size: 3 bands of 20 two-byte samples make 120 bytes, while
  // the 4 bands it asks for need 160.
  std::vector<vexil_test::Band> raster;
  for (uint32_t b = 0; b < bands; b++) {
    vexil_test::Band band(20);
    // The samples follow from the indices alone, so every test sees the same raster. They stay
    // below 11 and shift by 3 from one band to the next; cell 2 holds 14 % 11 = 3 in band 0 and 17
    // % 11 = 6 in band 1.
    for (uint32_t i = 0; i < band.size(); i++) band[i] = static_cast<uint16_t>((i * 7 + b * 3) % 11);
    raster.push_back(band);
  }
  // A failed ASSERT in a void helper leaves the helper only. The calling test goes on, and its own
  // checks then run without a usable raster.
  ASSERT_TRUE(vexil_test::write_raster_file(wd.path() + "/scene.be16", raster));
}

// Positions file for scene.be16 holding `records` records (12 bytes each) of valid positions.
void write_positions(const ScopedWorkDir& wd, uint32_t records, uint32_t nx = 5, uint32_t ny = 4, uint32_t nz = 3) {
  // The program looks for the positions under random_<raster name>.dat in its working directory,
  // so this name has to follow the raster's.
  std::ofstream out(wd.path() + "/random_scene.be16.dat", std::ios::binary);
  for (uint32_t i = 0; i < records; i++) {
    // Each coordinate wraps at its own bound, so no record leaves the raster whatever the count.
    // With the defaults, record 7 is column 2, row 3, band 1. The order must stay column, row,
    // band.
    const uint32_t rec[3] = {i % nx, i % ny, i % nz};
    out.write(reinterpret_cast<const char*>(rec), sizeof rec);
  }
}

// The remaining arguments come in the order nz, ny, nx, type, k_val, delta, checking, build_type.
// The slowest dimension is first, the reverse of write_positions and of the companion program. No
// test here passes reorder_type, which the usage text gives a default.
std::vector<std::string> vexil_args(const std::vector<std::string>& rest) {
  std::vector<std::string> argv{kVexil, "scene.be16"};
  argv.insert(argv.end(), rest.begin(), rest.end());
  return argv;
}

// This has to stay below kVexil: strings at namespace scope in one file are initialised in order
// of definition, and the banner is built from that path.
const std::string kBanner = cli_test::vexil_banner(kVexil, "scene.be16");

// The geometry lines of the 4 x 5 raster with k_val 2, and what a run that builds nothing adds.
const std::string kSmallGeometry =
    "1st step x_log: 3.0000000000000000000\n1st step y_log: 2.0000000000000000000\nTree depth: 4\nnx_new: 8\n"
    "ny_new: 8\nTree Depth: 4 (Tree Height: 3)\nk_val:\t2\npkdata->t_size_packed: 1\nnum_elements: 85\n"
    "Getting random numbers from files....\n";

// Stderr is compared with this text as a whole, so any change of wording or spacing in the
// companion's usage has to be made here too.
const std::string kPositionsUsage =
    "Usage: write_query_positions [data file] [nx] [ny] [nz] [seed]\n"
    "       [data file] : the raster file; only its name is used, for \"random_<name>.dat\".\n"
    "       [nx]        : width of a band (columns), at least 1.\n"
    "       [ny]        : height of a band (rows), at least 1.\n"
    "       [nz]        : number of bands, at least 1.\n"
    "       [seed]      : optional seed of the generator; the current time when absent.\n"
    "Writes 1000000 positions (column, row, band) as three little-endian uint32 each.\n";

TEST(VexilStartup, FewerThanNineParametersPrintsTheUsageOnly) {
  ScopedWorkDir wd;
  ASSERT_TRUE(wd.ok());
  // Eight parameters follow the program name, one short of the nine required: the raster, its
  // three sizes, type, k_val, delta and checking are there, build_type is not.
  const process_result res = run_process(wd.path(), {kVexil, "a", "1", "2", "3", "2", "2", "1", "0"});
  EXPECT_EQ(res.status, 1);
  EXPECT_EQ(res.out, "");
  const std::string expected_head =
      "Required parameters missing.\n"
      "Usage: ./vexil [data file] [nz] [ny] [nx] [unsigned/signed] [k_val] [delta] [get_cell_checking] "
      "[build_type] [reorder_type]\n"
      "       [nz]                : number of bands.\n"
      "       [ny]                : height of matrix.\n"
      "       [nx]                : width of matrix.\n"
      "       [unsigned/signed]   : 2 for unsigned integer (uncalilbrated),\n"
      "                             3 for signed integer (calibrated).\n"
      "       [k_val]             : k value where k >= 2.\n"
      "       [delta]             : delta value for regular-grouping Velmora build (1 for Ostrel build).\n"
      "       [get_cell_checking] : 0 for no checking,\n"
      "                             1 for checking\n"
      "       [build_type]        : 0 for Velmora-heuristic regular-grouping build,\n"
      "                             1 for Velmora-heuristic irregular-grouping build.\n"
      "       [reorder_type]      : 0 for bands ordered in the original order,\n"
      "                             1 for bands reordered randomly,\n"
      "                             2 for bands reordered based on average data,\n"
      "                             3 for bands reordered based on entropy,\n"
      "                             4 for bands reordered based on maximum data,\n"
      "                             5 for bands reordered based on minimum data,\n"
      "                             6 for bands reordered based on the difference between max and min data,\n"
      "                             7 for bands reordered based on percentage of non-zero data,\n"
      "                             8 for bands reordered based on percentage of zero data,\n"
      "                             Default is 0 (in original order).\n"
      "\n";
  // This must be an ASSERT: if stderr were shorter than the expected head, the substr call that
  // takes the rest would throw instead of reporting a mismatch.
  ASSERT_EQ(res.err.substr(0, expected_head.size()), expected_head);
  // The last line carries the build date and time, "Mmm dd yyyy" and "hh:mm:ss".
  const std::string last = res.err.substr(expected_head.size());
  const std::string prefix = "A program for building a Velmora compact data structure. (Build ";
  // The stamp changes with each build, so only its shape is checked: 11 characters of date, a
  // space, 8 of time, then the closing bracket and newline. Fixing the length first also keeps the
  // index checks below within the string.
  ASSERT_EQ(last.size(), prefix.size() + 11 + 1 + 8 + 2) << last;
  EXPECT_EQ(last.substr(0, prefix.size()), prefix);
  const std::string stamp = last.substr(prefix.size(), 20);
  // In the 20 characters of the stamp the date fills 0 to 10 and the time starts at 12, which puts
  // the colons at 14 and 17.
  EXPECT_EQ(stamp[11], ' ');
  EXPECT_EQ(stamp[14], ':');
  EXPECT_EQ(stamp[17], ':');
  EXPECT_EQ(last.substr(prefix.size() + 20), ")\n");
}

TEST(VexilStartup, MissingRasterIsRefusedBeforeAnyGeometry) {
  ScopedWorkDir wd;
  ASSERT_TRUE(wd.ok());
  // The arguments are valid and only the raster is absent. Stdout stays empty, without even the
  // banner, so the file is looked for before anything is printed.
  const process_result res = run_process(wd.path(), vexil_args({"3", "4", "5", "2", "2", "1", "0", "0"}));
  // Trouble with the raster file ends with 255 in these tests, here as for an overlong path or a
  // short file, while a refused argument value ends with 1.
  EXPECT_EQ(res.status, 255);
  EXPECT_EQ(res.err, "\nFile does not exist. ");
  EXPECT_EQ(res.out, "");
}

TEST(VexilStartup, OverlongRasterPathIsRefused) {
  ScopedWorkDir wd;
  ASSERT_TRUE(wd.ok());
  // No file of this name exists either, so getting the message about length rather than the one
  // about a missing file shows that the length is checked first.
  const std::string path(5000, 'a');
  const process_result res = run_process(wd.path(), {kVexil, path, "3", "4", "5", "2", "2", "1", "0", "0"});
  EXPECT_EQ(res.status, 255);
  EXPECT_EQ(res.err, "\nRaster file path too long: at most 4095 characters. ");
  EXPECT_EQ(res.out, "");
}

// One row of the table of refusals. The arguments are in the order vexil_args expects, and err has
// to match stderr exactly, including the leading newline and trailing space of the raster
// messages.
struct refused_case {
  const char* name;
  std::vector<std::string> args;  // after the raster path
  const char* err;                // the whole of stderr
  int status;
};

class VexilRefusedArguments : public ::testing::TestWithParam<refused_case> {};

TEST_P(VexilRefusedArguments, NamesTheArgumentAndStopsBeforeTheGeometry) {
  ScopedWorkDir wd;
  ASSERT_TRUE(wd.ok());
  // A readable raster is in place for each row, so the run gets past the check for a missing file
  // and the refusal comes from the row's own arguments.
  write_small_raster(wd);
  const refused_case& c = GetParam();
  const process_result res = run_process(wd.path(), vexil_args(c.args));
  EXPECT_EQ(res.status, c.status);
  EXPECT_EQ(res.err, c.err);
  // The banner and nothing after it: the raster was found, but the run stopped before the first
  // geometry line.
  EXPECT_EQ(res.out, kBanner);
}

// The rows start from the accepted set 3 4 5 2 2 1 0 0 and change only what they are about, so
// that no other check answers first. TooManyBands also asks for far more data than the raster
// holds, yet expects the message about the band limit, so that limit has to be tested before the
// file size.
INSTANTIATE_TEST_SUITE_P(
    Table, VexilRefusedArguments,
    ::testing::Values(
        refused_case{
            "KOne", {"3", "4", "5", "2", "1", "1", "0", "0"}, "Error: [k_val] must be at least 2 (got 1).\n", 1},
        refused_case{"KWord",
                     {"3", "4", "5", "2", "two", "1", "0", "0"},
                     "Error: [k_val] must be a whole decimal number that fits in 16 bits (got \"two\").\n",
                     1},
        refused_case{"ZeroBands",
                     {"0", "4", "5", "2", "2", "1", "0", "0"},
                     "Error: [nz], [ny] and [nx] must be at least 1 (got 0, 4, 5).\n",
                     1},
        refused_case{"ZeroRows",
                     {"3", "0", "5", "2", "2", "1", "0", "0"},
                     "Error: [nz], [ny] and [nx] must be at least 1 (got 3, 0, 5).\n",
                     1},
        refused_case{"ZeroColumns",
                     {"3", "4", "0", "2", "2", "1", "0", "0"},
                     "Error: [nz], [ny] and [nx] must be at least 1 (got 3, 4, 0).\n",
                     1},
        refused_case{"TooManyBands",
                     {"70000", "4", "5", "2", "2", "1", "0", "0"},
                     "Error: [nz] must be at most 65535 bands (got 70000).\n",
                     1},
        refused_case{"ZeroDelta",
                     {"3", "4", "5", "2", "2", "0", "0", "0"},
                     "Error: [delta] must be at least 1 for the regular-grouping build.\n",
                     1},
        refused_case{"SingleCell",
                     {"3", "1", "1", "2", "2", "1", "0", "0"},
                     "Error: a band of 1 x 1 cells cannot be subdivided; [ny] or [nx] must be at least 2.\n",
                     1},
        refused_case{"ShortRaster",
                     {"4", "4", "5", "2", "2", "1", "0", "0"},
                     "\nRaster file too short: scene.be16 holds 120 bytes, 4 bands of 4 x 5 samples need 160. ",
                     255}),
    [](const ::testing::TestParamInfo<refused_case>& p) { return std::string(p.param.name); });

TEST(VexilStartup, ZeroDeltaIsAcceptedOutsideTheRegularGrouping) {
  ScopedWorkDir wd;
  ASSERT_TRUE(wd.ok());
  write_small_raster(wd);
  // The positions are read after the geometry is printed, even when nothing is built. Without this
  // file the run would end with status 1 and a reading error.
  write_positions(wd, NUM_OF_ITERATIONS);
  // Build type 2 is neither of the two builds, so delta 0, which the ZeroDelta row sees refused
  // with build type 0, passes here and the run ends after reading the positions.
  const process_result res = run_process(wd.path(), vexil_args({"3", "4", "5", "2", "2", "0", "0", "2"}));
  EXPECT_EQ(res.status, 0) << res.err;
  EXPECT_EQ(res.out, kBanner + kSmallGeometry);
  EXPECT_EQ(res.err, "");
}

TEST(VexilStartup, MissingOutputDirectoryIsReportedBeforeTheBuild) {
  ScopedWorkDir wd;
  ASSERT_TRUE(wd.ok());
  write_small_raster(wd);
  // remove deletes a directory only while it is empty, so this has to come before any run that
  // could write into it.
  std::filesystem::remove(wd.path() + "/data5");
  // No positions file is written for these runs. The error about the directory must therefore come
  // first, for both builds, before the geometry lines and before any reading of positions.
  for (const char* build_type : {"0", "1"}) {
    const process_result res = run_process(wd.path(), vexil_args({"3", "4", "5", "2", "2", "1", "0", build_type}));
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.err, "Error: the output directory \"./data5/\" does not exist; create it before a build.\n");
    EXPECT_EQ(res.out, kBanner);
  }
  // The program must not create the directory itself as a side effect of the failed runs.
  EXPECT_FALSE(std::filesystem::exists(wd.path() + "/data5"));
}

TEST(VexilStartup, GeometryLinesWithoutABuild) {
  ScopedWorkDir wd;
  ASSERT_TRUE(wd.ok());
  std::vector<vexil_test::Band> raster(1, vexil_test::Band(100 * 50, 1));
  ASSERT_TRUE(vexil_test::write_raster_file(wd.path() + "/scene.be16", raster));
  // The sizes are given here as columns, rows, bands, while the command line below lists the same
  // raster as bands, rows, columns: 1, 50, 100.
  write_positions(wd, NUM_OF_ITERATIONS, 100, 50, 1);
  const process_result res = run_process(wd.path(), vexil_args({"1", "50", "100", "2", "2", "1", "0", "2"}));
  EXPECT_EQ(res.status, 0) << res.err;
  // The base-2 logarithms of 100 and 50 are rounded up to 7 and 6, and the larger one sets the
  // side of the padded square, 2^7 = 128. Seven halvings reach single cells, which gives 8 levels
  // and 1 + 4 + 16 + ... + 16384 = 21845 elements.
  EXPECT_EQ(res.out, kBanner +
                         "1st step x_log: 7.0000000000000000000\n1st step y_log: 6.0000000000000000000\n"
                         "Tree depth: 8\nnx_new: 128\nny_new: 128\nTree Depth: 8 (Tree Height: 7)\nk_val:\t2\n"
                         "pkdata->t_size_packed: 171\nnum_elements: 21845\nGetting random numbers from files....\n");
  EXPECT_EQ(res.err, "");
}

TEST(VexilPositions, FileOfExactlyOneMillionRecordsIsReadAndOneByteLessIsNot) {
  ScopedWorkDir wd;
  ASSERT_TRUE(wd.ok());
  write_small_raster(wd);
  write_positions(wd, NUM_OF_ITERATIONS);
  const std::string positions = wd.path() + "/random_scene.be16.dat";
  // One million records of 12 bytes. The truncation below is only a test of the exact limit if the
  // file starts at precisely this size.
  ASSERT_EQ(std::filesystem::file_size(positions), 12000000u);
  process_result res = run_process(wd.path(), vexil_args({"3", "4", "5", "2", "2", "1", "0", "2"}));
  EXPECT_EQ(res.status, 0) << res.err;
  EXPECT_EQ(res.out, kBanner + kSmallGeometry);
  EXPECT_EQ(res.err, "");

  // One byte less leaves the last record incomplete. The geometry lines are still expected in
  // full, since the last of them is printed before the file is read.
  std::filesystem::resize_file(positions, 12000000u - 1);
  res = run_process(wd.path(), vexil_args({"3", "4", "5", "2", "2", "1", "0", "2"}));
  EXPECT_EQ(res.status, 1);
  EXPECT_EQ(res.out, kBanner + kSmallGeometry);
  EXPECT_EQ(res.err, "Reading error");

  // A missing file has to give the same output, message and status as a short one.
  std::filesystem::remove(positions);
  res = run_process(wd.path(), vexil_args({"3", "4", "5", "2", "2", "1", "0", "2"}));
  EXPECT_EQ(res.status, 1);
  EXPECT_EQ(res.out, kBanner + kSmallGeometry);
  EXPECT_EQ(res.err, "Reading error");
}

TEST(VexilPositions, CompanionWritesAFileVexilReadsAndASeedRepeatsIt) {
  ScopedWorkDir wd;
  ASSERT_TRUE(wd.ok());
  write_small_raster(wd);
  const std::string positions = wd.path() + "/random_scene.be16.dat";
  const std::string companion_out = "File name: scene.be16\nnx_old: 5\nny_old: 4\nnz_old: 3\n";
  // The companion takes columns, rows, bands, the reverse of vexil. This run gets the raster's
  // full path, yet it must print the bare name and write into the working directory; the run with
  // the same seed further down passes the bare name and must produce identical bytes.
  process_result res = run_process(wd.path(), {kPositions, wd.path() + "/scene.be16", "5", "4", "3", "42"});
  ASSERT_EQ(res.status, 0) << res.err;
  EXPECT_EQ(res.out, companion_out);
  EXPECT_EQ(res.err, "");
  const std::vector<unsigned char> first = vexil_test::read_file(positions);
  ASSERT_EQ(first.size(), 12000000u);
  // Every record lies inside the raster: column < 5, row < 4, band < 3.
  const auto* words = reinterpret_cast<const uint32_t*>(first.data());
  // ASSERT stops at the first bad record; with EXPECT a broken generator could report up to three
  // million failures.
  for (size_t i = 0; i < NUM_OF_ITERATIONS; i++) {
    ASSERT_LT(words[3 * i], 5u);
    ASSERT_LT(words[3 * i + 1], 4u);
    ASSERT_LT(words[3 * i + 2], 3u);
  }
  res = run_process(wd.path(), {kPositions, "scene.be16", "5", "4", "3", "42"});
  ASSERT_EQ(res.status, 0);
  EXPECT_EQ(res.out, companion_out);
  EXPECT_EQ(vexil_test::read_file(positions), first);
  // Another seed only has to change the file somewhere. It also overwrites the positions, so the
  // vexil run below reads those of seed 43.
  res = run_process(wd.path(), {kPositions, "scene.be16", "5", "4", "3", "43"});
  ASSERT_EQ(res.status, 0);
  EXPECT_NE(vexil_test::read_file(positions), first);

  res = run_process(wd.path(), vexil_args({"3", "4", "5", "2", "2", "1", "0", "0"}));
  EXPECT_EQ(res.status, 0) << res.err;
  // A successful build is not silent on stderr: it traces its bands there, so the expected text is
  // that trace and not an empty string.
  EXPECT_EQ(res.err, cli_test::regular_band_trace(3));
  // The timings differ from run to run, so the lines are matched with a placeholder where each
  // number stands.
  EXPECT_TRUE(cli_test::has_lines(res.out,
                                  "Start...\n"
                                  "Elapsed time (using gettimeofday()): {number} milliseconds\n"
                                  "Elapsed time (using clock()):        {number} milliseconds\n"));
}

// The timed run checks every position against the padded square (8 x 8 for the 4 x 5 raster
// with k_val 2) and the bands before it queries anything: the last position of the file is the
// case's, all others lie inside the raster.
struct position_case {
  const char* name;
  const char* build_type;
  uint32_t x, y, z;
  int status;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name on failure. Without
// it the report would show the raw bytes of the struct.
void PrintTo(const position_case& c, std::ostream* os) { *os << c.name; }

class VexilPositionCheck : public ::testing::TestWithParam<position_case> {};

TEST_P(VexilPositionCheck, RefusesPositionsOutsideThePaddedSquareBeforeTiming) {
  const position_case& c = GetParam();
  ScopedWorkDir wd;
  ASSERT_TRUE(wd.ok());
  write_small_raster(wd);
  write_positions(wd, NUM_OF_ITERATIONS);
  {
    // Opening with both in and out keeps the existing contents, whereas out alone would truncate
    // the file. The enclosing block closes the stream, so the record is flushed before vexil
    // starts.
    std::fstream positions(wd.path() + "/random_scene.be16.dat", std::ios::binary | std::ios::in | std::ios::out);
    // This is the offset of the last record, 12 x 999999 = 11999988. Putting the case there means
    // a check that stops early would miss it.
    positions.seekp(12 * (NUM_OF_ITERATIONS - 1));
    const uint32_t rec[3] = {c.x, c.y, c.z};
    positions.write(reinterpret_cast<const char*>(rec), sizeof rec);
    ASSERT_TRUE(positions.good());
  }
  const process_result res = run_process(wd.path(), vexil_args({"3", "4", "5", "2", "2", "1", "0", c.build_type}));
  EXPECT_EQ(res.status, c.status);
  // The trace is expected for refused positions too: the structure is built first, and the
  // positions are checked between the build and the timing.
  const std::string trace =
      std::string(c.build_type) == "0" ? cli_test::regular_band_trace(3) : cli_test::irregular_band_trace({0, 1, 2});
  const bool timed = cli_test::has_lines(res.out,
                                         "Start...\n"
                                         "Elapsed time (using gettimeofday()): {number} milliseconds\n"
                                         "Elapsed time (using clock()):        {number} milliseconds\n");
  if (c.status == 0) {
    EXPECT_EQ(res.err, trace);
    EXPECT_TRUE(timed);
  } else {
    // The message counts records from 0, so the last one is 999999, and names column, row and band
    // in the order they are stored.
    EXPECT_EQ(res.err, trace + "Error: query position 999999 (column " + std::to_string(c.x) + ", row " +
                           std::to_string(c.y) + ", band " + std::to_string(c.z) + ") lies outside the structure.\n");
    EXPECT_EQ(res.out.find("Elapsed time"), std::string::npos);
  }
}

// Column and row are bounded by the padded side, not by the raster: 7 is accepted although the
// raster has 5 columns and 4 rows, and 8 is the first value refused. Bands have no such padding,
// so with 3 bands 2 is accepted and 3 refused.
INSTANTIATE_TEST_SUITE_P(Table, VexilPositionCheck,
                         ::testing::Values(position_case{"LastCellOfThePaddedSquare", "0", 7, 7, 2, 0},
                                           position_case{"ColumnAtThePaddedSide", "0", 8, 0, 0, 1},
                                           position_case{"RowAtThePaddedSide", "0", 0, 8, 0, 1},
                                           position_case{"BandAfterTheLast", "0", 0, 0, 3, 1},
                                           position_case{"IrregularLastCellOfThePaddedSquare", "1", 7, 7, 2, 0},
                                           position_case{"IrregularColumnAtThePaddedSide", "1", 8, 0, 0, 1}),
                         [](const ::testing::TestParamInfo<position_case>& p) { return std::string(p.param.name); });

TEST(VexilPositions, CompanionRefusesBadArguments) {
  ScopedWorkDir wd;
  ASSERT_TRUE(wd.ok());
  write_small_raster(wd);
  // The three rows differ in what they print: a missing nz gives the usage alone, a zero size an
  // error line and then the usage, and an absent raster the error line alone.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{kPositions, "scene.be16", "5", "4"}, kPositionsUsage},
      {{kPositions, "scene.be16", "0", "4", "3"}, "Error: [nx], [ny] and [nz] must be at least 1.\n" + kPositionsUsage},
      {{kPositions, "missing.be16", "5", "4", "3"}, "Error: the raster file missing.be16 does not exist.\n"},
  };
  for (const auto& c : cases) {
    const process_result res = run_process(wd.path(), c.args);
    EXPECT_EQ(res.status, 1) << c.args[1];
    // Empty stdout shows that the arguments are refused before the companion echoes the file name
    // and sizes.
    EXPECT_EQ(res.out, "") << c.args[1];
    EXPECT_EQ(res.err, c.err) << c.args[1];
  }
  // Checked once after all the cases: none of the refused runs may leave a positions file behind,
  // not even an empty one.
  EXPECT_FALSE(std::filesystem::exists(wd.path() + "/random_scene.be16.dat"));
}

}  // namespace

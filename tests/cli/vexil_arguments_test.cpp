// vexil as a process over invalid and edge command lines: words and negative numbers where
// numbers are expected, sizes no tree or no memory can hold, raster paths and rasters that
// cannot be used. Every case runs in a fresh working directory inside a fresh parent, and
// nothing may be written anywhere: not in the parent, not in ./data5/, not beside the raster.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "cli/output_match.h"
#include "cli/process_runner.h"
#include "support/sanitizer.h"
#include "programs/vexil_program/program.h"
#include "tree/tree.h"
#include "support/tree_support.h"

namespace {

namespace fs = std::filesystem;
using vexil_test::ScopedWorkDir;

const std::string kVexil = VEXIL_BIN;

// What the working directory holds under the raster's name.
enum class raster_kind {
  SMALL,              // scene.be16: 3 bands of 4 x 5 samples
  SHORT_BY_ONE_BYTE,  // scene.be16: 3 bands of 4 x 5 samples less one byte
  DIRECTORY,          // scene.be16 is a directory
  HUGE_SPARSE,        // scene.be16: one band of 65535 x 65535 samples, as a sparse file
  PATH_4095,          // a short raster at a relative path of 4095 characters
  PATH_4096,          // a relative path of 4096 characters (none can exist)
};

struct argument_case {
  const char* name;
  raster_kind raster;
  std::vector<std::string> args;  // nz ny nx type k_val delta checking build_type
  int status;
  const char* out;  // the whole of stdout after vexil's banner; nullptr: nothing at all
  std::string err;  // the whole of stderr, "{raster}" standing for the raster's path
};

// Test names show the case, not its bytes.
void PrintTo(const argument_case& c, std::ostream* os) { *os << c.name; }

constexpr uint32_t kBands = 3;
constexpr uint32_t kRows = 4;
constexpr uint32_t kColumns = 5;

bool write_bytes(const std::string& path, size_t count) {
  std::ofstream out(path, std::ios::binary);
  const std::string bytes(count, '\x01');
  out << bytes;
  return static_cast<bool>(out);
}

// Directories of 254 characters, 16 of them: 4080 characters with their slashes.
std::string deep_directory() {
  std::string dir;
  for (int i = 0; i < 16; i++) dir += std::string(254, static_cast<char>('a' + i)) + "/";
  return dir;
}

// Prepares the raster in the directory `run`. @return its path as given to vexil, relative to `run`.
std::string prepare_raster(const std::string& run, raster_kind kind) {
  const std::string full = run + "/scene.be16";
  switch (kind) {
    case raster_kind::SMALL:
      EXPECT_TRUE(write_bytes(full, kBands * kRows * kColumns * 2));
      return "scene.be16";
    case raster_kind::SHORT_BY_ONE_BYTE:
      EXPECT_TRUE(write_bytes(full, kBands * kRows * kColumns * 2 - 1));
      return "scene.be16";
    case raster_kind::DIRECTORY:
      EXPECT_TRUE(fs::create_directory(full));
      return "scene.be16";
    case raster_kind::HUGE_SPARSE: {
      EXPECT_TRUE(write_bytes(full, 0));
      fs::resize_file(full, 65535ull * 65535ull * 2);
      return "scene.be16";
    }
    case raster_kind::PATH_4095:
    case raster_kind::PATH_4096: {
      // Created from inside `run`: the absolute name would pass PATH_MAX.
      const std::string dir = deep_directory();
      const std::string relative = dir + std::string(kind == raster_kind::PATH_4095 ? 15 : 16, 'z');
      EXPECT_EQ(relative.size(), kind == raster_kind::PATH_4095 ? 4095u : 4096u);
      const fs::path previous = fs::current_path();
      fs::current_path(run);
      fs::create_directories(dir);
      if (kind == raster_kind::PATH_4095) {
        EXPECT_TRUE(write_bytes(relative, kBands * kRows * kColumns * 2 - 1));
      }
      fs::current_path(previous);
      return relative;
    }
  }
  return "";
}

// Every entry below `dir`, relative to it, without descending into the deep raster directory.
std::set<std::string> entries(const std::string& dir) {
  std::set<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    names.insert(e.path().filename().string());
    if (e.is_directory() && e.path().filename() != std::string(254, 'a')) {
      for (const fs::directory_entry& inner : fs::directory_iterator(e.path())) {
        names.insert(e.path().filename().string() + "/" + inner.path().filename().string());
      }
    }
  }
  return names;
}

// The command line, under a cap of the address space that keeps a regression from taking the
// machine's memory. AddressSanitizer reserves far more address space than that, so its builds
// run uncapped; the refusals happen before any allocation either way.
std::vector<std::string> command(const std::string& raster, const std::vector<std::string>& args) {
  std::vector<std::string> argv;
#ifndef VEXIL_ASAN
  argv = {"/bin/sh", "-c", "ulimit -v 4194304 && exec \"$0\" \"$@\""};
#endif
  argv.push_back(kVexil);
  argv.push_back(raster);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

class VexilArguments : public ::testing::TestWithParam<argument_case> {};

TEST_P(VexilArguments, RefusesOrAcceptsWithoutWritingAnything) {
  const argument_case& c = GetParam();
  ScopedWorkDir parent;  // holds data5/ of its own, which must stay empty too
  ASSERT_TRUE(parent.ok());
  const std::string run = parent.path() + "/run";
  ASSERT_TRUE(fs::create_directories(run + "/data5"));
  const std::string raster = prepare_raster(run, c.raster);
  if (c.status == 0) {
    // A run that gets through start-up reads the positions file before it ends.
    std::vector<uint32_t> x(NUM_OF_ITERATIONS), y(NUM_OF_ITERATIONS), z(NUM_OF_ITERATIONS);
    fs::current_path(run);
    testing::internal::CaptureStdout();
    ASSERT_EQ(create_random_locations_seeded(x.data(), y.data(), z.data(), kColumns, kRows, kBands, "scene.be16", 1),
              0);
    testing::internal::GetCapturedStdout();
    fs::current_path(parent.path());
  }
  const std::set<std::string> parent_before = entries(parent.path());
  const std::set<std::string> run_before = entries(run);

  const process_result res = run_process(run, command(raster, c.args));

  EXPECT_EQ(res.status, c.status) << res.err;
  const std::string raster_name = raster.substr(raster.rfind('/') + 1);
  EXPECT_TRUE(
      cli_test::matches_text(res.out, c.out == nullptr ? "" : cli_test::vexil_banner(kVexil, raster_name) + c.out));
  std::string err = c.err;
  const size_t at = err.find("{raster}");
  if (at != std::string::npos) err.replace(at, 8, raster);
  EXPECT_TRUE(cli_test::matches_text(res.err, err));
  EXPECT_EQ(entries(parent.path()), parent_before);
  EXPECT_EQ(entries(run), run_before);
  EXPECT_TRUE(fs::is_empty(run + "/data5"));
  EXPECT_TRUE(fs::is_empty(parent.path() + "/data5"));
}

// The geometry lines of a 4 x 5 raster with k_val 2, and what a run that builds nothing adds.
const char kSmallGeometry[] =
    "1st step x_log: 3.0000000000000000000\n1st step y_log: 2.0000000000000000000\nTree depth: 4\nnx_new: 8\n"
    "ny_new: 8\nTree Depth: 4 (Tree Height: 3)\nk_val:\t2\npkdata->t_size_packed: 1\nnum_elements: 85\n"
    "Getting random numbers from files....\n";

// Arguments: nz ny nx type k_val delta checking build_type. Build type 2 builds nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, VexilArguments,
    ::testing::Values(
        // Words are refused, not read as 0.
        argument_case{"WordForBands",
                      raster_kind::SMALL,
                      {"three", "4", "5", "2", "2", "1", "0", "0"},
                      1,
                      "",
                      "Error: [nz] must be a whole decimal number that fits in 32 bits (got \"three\").\n"},
        argument_case{"WordForDelta",
                      raster_kind::SMALL,
                      {"3", "4", "5", "2", "2", "one", "0", "0"},
                      1,
                      "",
                      "Error: [delta] must be a whole decimal number that fits in 32 bits (got \"one\").\n"},
        // Negative numbers wrap to huge unsigned ones.
        argument_case{"NegativeBands",
                      raster_kind::SMALL,
                      {"-1", "4", "5", "2", "2", "1", "0", "0"},
                      1,
                      "",
                      "Error: [nz] must be at most 65535 bands (got 4294967295).\n"},
        argument_case{"NegativeRows",
                      raster_kind::SMALL,
                      {"3", "-4", "5", "2", "2", "1", "0", "0"},
                      1,
                      "",
                      "Error: [ny] and [nx] must be at most 65535 (got 4294967292, 5); no larger band fits a tree.\n"},
        argument_case{"NegativeColumns",
                      raster_kind::SMALL,
                      {"3", "4", "-5", "2", "2", "1", "0", "1"},
                      1,
                      "",
                      "Error: [ny] and [nx] must be at most 65535 (got 4, 4294967291); no larger band fits a tree.\n"},
        argument_case{"NegativeDelta",
                      raster_kind::SMALL,
                      {"3", "4", "5", "2", "2", "-1", "0", "0"},
                      1,
                      "",
                      "Error: [delta] must be at most 65535 (got 4294967295).\n"},
        // delta sizes the buffers even when nothing is built.
        argument_case{"NegativeDeltaWithoutBuild",
                      raster_kind::SMALL,
                      {"3", "4", "5", "2", "2", "-1", "0", "2"},
                      1,
                      "",
                      "Error: [delta] must be at most 65535 (got 4294967295).\n"},
        // k_val -1 becomes 65535: a 65535 x 65535 square per band, four slots of a 2-level tree.
        argument_case{"NegativeArityNeedsMoreMemoryThanAnyMachine",
                      raster_kind::SMALL,
                      {"3", "4", "5", "2", "-1", "3", "0", "0"},
                      1,
                      "1st step x_log: 1.0000000000000000000\n1st step y_log: 1.0000000000000000000\nTree depth: 2\n"
                      "nx_new: 65535\nny_new: 65535\n",
                      "Error: not enough memory: bands padded to 65535 x 65535 cells with k_val 65535 need at least "
                      "131068 MiB, this machine has {number} MiB; use a larger [k_val] or smaller bands.\n"},
        argument_case{"OneBandTooMany",
                      raster_kind::SMALL,
                      {"65536", "4", "5", "2", "2", "1", "0", "0"},
                      1,
                      "",
                      "Error: [nz] must be at most 65535 bands (got 65536).\n"},
        // nz x ny x nx x 2 is 2^64 here: the raster size must not wrap to 0.
        argument_case{"SizesWhoseProductWraps",
                      raster_kind::SMALL,
                      {"2", "2147483648", "2147483648", "2", "2", "1", "0", "0"},
                      1,
                      "",
                      "Error: [ny] and [nx] must be at most 65535 (got 2147483648, 2147483648); no larger band fits a "
                      "tree.\n"},
        argument_case{"TreeTooLargeForListIndexes",
                      raster_kind::HUGE_SPARSE,
                      {"1", "65535", "65535", "2", "3", "1", "0", "0"},
                      1,
                      "1st step x_log: 11.0000000000000000000\n1st step y_log: 11.0000000000000000000\nTree depth: 12\n"
                      "nx_new: 177147\nny_new: 177147\nTree Depth: 12 (Tree Height: 11)\n",
                      "Error: a tree of depth 12 with k_val 3 is too large to build; use a larger [k_val] or smaller "
                      "bands.\n"},
        argument_case{"RasterShortByOneByte",
                      raster_kind::SHORT_BY_ONE_BYTE,
                      {"3", "4", "5", "2", "2", "1", "0", "0"},
                      255,
                      "",
                      "\nRaster file too short: scene.be16 holds 119 bytes, 3 bands of 4 x 5 samples need 120. "},
        argument_case{"DirectoryAsRaster",
                      raster_kind::DIRECTORY,
                      {"3", "4", "5", "2", "2", "1", "0", "0"},
                      255,
                      "",
                      "\nRaster file is not a regular file: scene.be16. "},
        argument_case{"DirectoryAsRasterOfTheIrregularBuild",
                      raster_kind::DIRECTORY,
                      {"3", "4", "5", "2", "2", "1", "1", "1"},
                      255,
                      "",
                      "\nRaster file is not a regular file: scene.be16. "},
        // The path buffer holds 4095 characters: that path is taken (and its raster found
        // short), one more is refused before the file is looked for (and before the banner).
        argument_case{"PathOf4095CharactersIsTaken",
                      raster_kind::PATH_4095,
                      {"3", "4", "5", "2", "2", "1", "0", "0"},
                      255,
                      "",
                      "\nRaster file too short: {raster} holds 119 bytes, 3 bands of 4 x 5 samples need 120. "},
        argument_case{"PathOf4096CharactersIsRefused",
                      raster_kind::PATH_4096,
                      {"3", "4", "5", "2", "2", "1", "0", "0"},
                      255,
                      nullptr,
                      "\nRaster file path too long: at most 4095 characters. "},
        // Text after the digits, and a number wider than its field (k_val 65538 would be 2),
        // are refused before anything is looked at.
        argument_case{"TrailingTextIsRefused",
                      raster_kind::SMALL,
                      {"3", "4rows", "5", "2", "2", "1", "0", "2"},
                      1,
                      "",
                      "Error: [ny] must be a whole decimal number that fits in 32 bits (got \"4rows\").\n"},
        argument_case{"ArityWiderThanSixteenBitsIsRefused",
                      raster_kind::SMALL,
                      {"3", "4", "5", "2", "65538", "1", "0", "2"},
                      1,
                      "",
                      "Error: [k_val] must be a whole decimal number that fits in 16 bits (got \"65538\").\n"},
        // Leading blanks and a sign are taken, and a negative number of a field's width is its bit
        // pattern (-1 as build type builds nothing).
        argument_case{"LeadingBlanksAndSignsAreTaken",
                      raster_kind::SMALL,
                      {" 3", "+4", "  5", "2", "2", "1", "0", "-1"},
                      0,
                      kSmallGeometry,
                      ""}),
    [](const ::testing::TestParamInfo<argument_case>& p) { return std::string(p.param.name); });

}  // namespace

// read_structure's window, spectrum, search and count commands as a process, against the
// raster the structure was built from: text and --raw output, and every refusal with its
// message and status (a window outside the raster or empty, reversed bands, bad numbers, a
// damaged Min file that only the commands that prune with minima notice).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "cli/process_runner.h"
#include "programs/vexil_program/program.h"
#include "support/tree_support.h"
#include "tree/tree.h"

namespace {

using vexil_test::Band;

// Macros set by the build. The reader is started from the work directory and once from /tmp, so a
// relative path would not lead to the same program in both.
const std::string kVexil = VEXIL_BIN;
const std::string kReader = READER_BIN;

struct raster {
  uint32_t nx, ny, nz;
  std::vector<Band> bands;
  // Row by row, without a range check: x 36, y 22 is index 22 * 37 + 36 = 850, the last of a
  // band's 851 cells. The cast makes the product a size_t.
  uint16_t at(uint32_t x, uint32_t y, uint32_t z) const { return bands[z][static_cast<size_t>(y) * nx + x]; }
};

// 37 x 23 x 5: blocks, the blocks plus a constant, a noisy copy, zeros and the full 16-bit range.
raster make_raster() {
  const uint32_t nx = 37, ny = 23;
  Band a(nx * ny);
  // Blocks 3 columns wide and 4 rows high, with values from 0 to 96; neighbouring cells are often
  // equal.
  for (uint32_t i = 0; i < a.size(); i++) a[i] = static_cast<uint16_t>(((i / nx) / 4 * 11 + (i % nx) / 3 * 7) % 97);
  Band plus(a), noisy(a), full(a.size());
  for (uint16_t& v : plus) v = static_cast<uint16_t>(v + 300);
  std::mt19937 rng(5);
  // The second draw happens only when the first is a multiple of 4, and it may add 0. The full
  // band goes on with the same generator, so a change to this line changes that band too.
  for (uint16_t& v : noisy) v = static_cast<uint16_t>(v + (rng() % 4 == 0 ? rng() % 3 : 0));
  for (uint16_t& v : full) v = static_cast<uint16_t>(rng() % 65536);
  // The position in this list is the band number the tests use: band 3 is all zeros and band 4 has
  // the full range.
  return raster{nx, ny, 5, {a, plus, noisy, Band(a.size(), 0), full}};
}

// A working directory holding the structure vexil built from the raster.
class QueryDir {
 public:
  // ASSERT macros cannot be used in a constructor, so the outcome of the build is kept in built_
  // and each test has to check built() before it reads.
  QueryDir(const raster& r, int k, int delta, int build_type) : r_(r), k_(k) {
    vexil_test::write_raster_file(wd_.path() + "/scene.be16", r.bands);
    std::vector<uint32_t> x(NUM_OF_ITERATIONS), y(NUM_OF_ITERATIONS), z(NUM_OF_ITERATIONS);
    // Keeps what the call prints out of the test's own output. The capture must be ended before
    // another one starts, as googletest allows one at a time; the captured text and the three
    // arrays are not used further.
    testing::internal::CaptureStdout();
    create_random_locations_seeded(x.data(), y.data(), z.data(), r.nx, r.ny, r.nz, "scene.be16", 9);
    testing::internal::GetCapturedStdout();
    built_ =
        run_process(wd_.path(), {kVexil, "scene.be16", std::to_string(r.nz), std::to_string(r.ny), std::to_string(r.nx),
                                 "2", std::to_string(k), std::to_string(delta), "0", std::to_string(build_type)});
  }
  bool built() const { return built_.status == 0; }
  // Passes the k of the build and the optional nx and ny before the command, so callers give only
  // the command and its arguments.
  process_result read(const std::vector<std::string>& command) const {
    std::vector<std::string> argv = {kReader, std::to_string(k_), std::to_string(r_.nx), std::to_string(r_.ny)};
    argv.insert(argv.end(), command.begin(), command.end());
    return run_process(wd_.path(), argv);
  }
  std::string path(const std::string& name) const { return wd_.path() + "/" + name; }

 private:
  vexil_test::ScopedWorkDir wd_;
  // A copy, since a test may pass a temporary raster that is gone after the constructor.
  raster r_;
  int k_;
  process_result built_;
};

// Takes unsigned numbers only; commands with words or missing arguments are spelled out as strings
// in the refusal tests.
std::vector<std::string> args(std::initializer_list<uint32_t> numbers) {
  std::vector<std::string> a;
  for (uint32_t n : numbers) a.push_back(std::to_string(n));
  return a;
}

// Takes the arguments by value, so one list can serve the text, raw and count runs in turn. --raw
// has to come last.
std::vector<std::string> with(const char* command, std::vector<std::string> a, bool raw = false) {
  a.insert(a.begin(), command);
  if (raw) a.push_back("--raw");
  return a;
}

// Joins two bytes, high byte first: 0x01 0x2C gives 300. Without the unsigned casts a byte above
// 0x7F would turn negative where char is signed. The caller makes sure that i + 1 is inside s.
uint32_t be16(const std::string& s, size_t i) {
  return static_cast<uint32_t>(static_cast<unsigned char>(s[i]) << 8 | static_cast<unsigned char>(s[i + 1]));
}

struct build_case {
  // Becomes the suffix of the test's name, where googletest accepts only letters, digits and
  // underscores.
  const char* name;
  int k, delta, build_type;
};

class ReaderQueryCommands : public ::testing::TestWithParam<build_case> {};

TEST_P(ReaderQueryCommands, AnswerLikeTheRasterInTextAndRaw) {
  const raster r = make_raster();
  const QueryDir dir(r, GetParam().k, GetParam().delta, GetParam().build_type);
  ASSERT_TRUE(dir.built());
  struct window {
    uint32_t x0, y0, w, h, z0, z1;
  };
  // The whole raster, its very last cell, and a window that ends exactly on the right and bottom
  // edges (30 + 7 = 37, 5 + 18 = 23) with only the inner bands.
  for (const window& w : {window{0, 0, 37, 23, 0, 4}, window{36, 22, 1, 1, 4, 4}, window{30, 5, 7, 18, 1, 3}}) {
    std::ostringstream text;
    std::string raw;
    for (uint32_t z = w.z0; z <= w.z1; z++) {
      for (uint32_t y = w.y0; y < w.y0 + w.h; y++) {
        for (uint32_t x = w.x0; x < w.x0 + w.w; x++) {
          // A newline ends each row and nothing extra separates bands, so a window one column wide
          // gives one value per line.
          text << r.at(x, y, z) << (x + 1 == w.x0 + w.w ? "\n" : " ");
          // Raw output is two bytes per cell, high byte first, with no separators: 37 * 23 * 5 * 2
          // = 8510 bytes for the whole raster.
          raw += static_cast<char>(r.at(x, y, z) >> 8);
          raw += static_cast<char>(r.at(x, y, z) & 0xFF);
        }
      }
    }
    const std::vector<std::string> a = args({w.x0, w.y0, w.w, w.h, w.z0, w.z1});
    const process_result t = dir.read(with("window", a));
    ASSERT_EQ(t.status, 0) << t.err;
    EXPECT_EQ(t.out, text.str());
    const process_result b = dir.read(with("window", a, true));
    ASSERT_EQ(b.status, 0) << b.err;
    // Compared inside EXPECT_TRUE so that a failure does not print the binary bytes.
    EXPECT_TRUE(b.out == raw) << "raw window " << w.x0 << "," << w.y0;

    // Search and count over the same window, for a range that holds some of its cells.
    const uint32_t lo = r.at(w.x0, w.y0, w.z0), hi = lo + 40;
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> expected;
    for (uint32_t z = w.z0; z <= w.z1; z++) {
      for (uint32_t y = w.y0; y < w.y0 + w.h; y++) {
        for (uint32_t x = w.x0; x < w.x0 + w.w; x++) {
          // Stored as (z, y, x), the order of the loops, so expected is sorted from the start and
          // only the reader's cells need sorting.
          if (lo <= r.at(x, y, z) && r.at(x, y, z) <= hi) expected.emplace_back(z, y, x);
        }
      }
    }
    const std::vector<std::string> sa = args({w.x0, w.y0, w.w, w.h, w.z0, w.z1, lo, hi});
    const process_result s = dir.read(with("search", sa));
    ASSERT_EQ(s.status, 0) << s.err;
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> found;
    std::istringstream lines(s.out);
    // The reader prints x y z; the tuple turns them round to match expected. A cell reported twice
    // would make the vectors differ.
    for (uint32_t x, y, z; lines >> x >> y >> z;) found.emplace_back(z, y, x);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, expected);
    const process_result sr = dir.read(with("search", sa, true));
    ASSERT_EQ(sr.status, 0) << sr.err;
    // Each cell is three 16-bit numbers, x, y, z. This has to stop the test on a wrong size, or
    // be16 below could read past the end.
    ASSERT_EQ(sr.out.size(), 6 * expected.size());
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> raw_found;
    for (size_t i = 0; i < sr.out.size(); i += 6)
      raw_found.emplace_back(be16(sr.out, i + 4), be16(sr.out, i + 2), be16(sr.out, i));
    std::sort(raw_found.begin(), raw_found.end());
    EXPECT_EQ(raw_found, expected);
    const process_result c = dir.read(with("count", sa));
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(c.out, std::to_string(expected.size()) + "\n");
  }
  // Column 36 is the last one and also more than the 23 rows, so a reader that swapped x and y
  // could not answer correctly.
  std::string spectrum, raw_spectrum;
  for (uint32_t z = 0; z < r.nz; z++) {
    spectrum += std::to_string(r.at(36, 0, z)) + "\n";
    raw_spectrum += static_cast<char>(r.at(36, 0, z) >> 8);
    raw_spectrum += static_cast<char>(r.at(36, 0, z) & 0xFF);
  }
  EXPECT_EQ(dir.read(with("spectrum", args({36, 0}))).out, spectrum);
  EXPECT_TRUE(dir.read(with("spectrum", args({36, 0}), true)).out == raw_spectrum);
}

INSTANTIATE_TEST_SUITE_P(Builds, ReaderQueryCommands,
                         ::testing::Values(build_case{"K2Delta1", 2, 1, 0}, build_case{"K3Irregular", 3, 6, 1}),
                         [](const ::testing::TestParamInfo<build_case>& p) { return std::string(p.param.name); });

TEST(ReaderQueryRefusals, SayWhatIsWrongAndEndWithTheirStatus) {
  const QueryDir dir(make_raster(), 2, 1, 0);
  ASSERT_TRUE(dir.built());
  // The refused windows miss by one cell: columns 30 to 30 + 8 - 1 = 37 where the last is 36, rows
  // 20 to 23 where the last is 22. One build serves all cases, as they only read it.
  const struct {
    std::vector<std::string> command;
    int status;
    // A fragment looked for anywhere in standard error, so it need not be the whole message.
    const char* message;
  } cases[] = {
      {with("window", args({30, 0, 8, 1, 0, 0})), 1, "Error: the window of columns 30 ... 37 and rows 0 ... 0"},
      {with("window", args({0, 20, 2, 4, 0, 0})), 1, "reaches outside the raster of 37 columns and 23 rows"},
      {with("window", args({0, 0, 0, 1, 0, 0})), 1, "Error: the window is empty (width 0, height 1)."},
      {with("window", args({0, 0, 2, 2, 3, 1})), 1, "Error: the first band 3 comes after the last band 1."},
      {with("window", args({0, 0, 2, 2, 0, 5})), 1, "Error: band 5 lies outside the 5 bands of the raster."},
      {with("spectrum", args({37, 0})), 1, "Error: cell x 37, y 0 lies outside the raster"},
      {with("search", args({0, 0, 40, 2, 0, 0, 1, 2})), 1, "reaches outside"},
      {with("count", args({0, 0, 2, 2, 0, 9, 1, 2})), 1, "band 9 lies outside"},
      {{"window", "0", "zero", "1", "1", "0", "0"},
       1,
       "Error: y0 must be a whole number from 0 to 65535, not \"zero\"."},
      {{"search", "0", "0", "1", "1", "0", "0", "1", "70000"}, 1, "hi must be a whole number from 0 to 65535"},
      {{"window", "0", "0", "1", "1", "0"}, 1, "Usage: read_structure"},
      {{"count", "0", "0", "1", "1", "0", "0", "1", "2", "--raw"}, 1, "Usage: read_structure"},
      {{"spectrum", "0", "0", "--text"}, 1, "Usage: read_structure"},
  };
  for (const auto& c : cases) {
    const process_result r = dir.read(c.command);
    EXPECT_EQ(r.status, c.status) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // A refusal must come before any cell is printed.
    EXPECT_EQ(r.out, "") << c.message;
  }
}

// With its manifest, a damaged Min list is found when the structure is opened, whatever the
// command. Without one (a structure written before manifests), only search and count read the
// Min lists: a damaged one stops them with the status of a list file that cannot be read, and
// leaves window and spectrum working. A missing data file is the loader's refusal, as for the
// other commands.
TEST(ReaderQueryRefusals, DamagedMinFileAndMissingDataFile) {
  // The steps build on each other: the Min file stays cut to the end, then the manifest goes, then
  // the data file. Reordering them changes which check answers.
  const QueryDir dir(make_raster(), 2, 1, 0);
  ASSERT_TRUE(dir.built());
  std::vector<unsigned char> min = vexil_test::read_file(dir.path("data5/k2_Min_0000.dat"));
  // Checked before the subtraction below, which would wrap round for a smaller file.
  ASSERT_GT(min.size(), 5u);
  min.resize(min.size() - 5);
  vexil_test::write_file(dir.path("data5/k2_Min_0000.dat"), min);
  // window does not need the minima, so its refusal shows that the manifest check covers commands
  // that would not read the damaged file.
  const process_result checked = dir.read(with("window", args({0, 0, 2, 2, 0, 0})));
  EXPECT_EQ(checked.status, 1);
  EXPECT_EQ(checked.err.rfind("./data5/k2_Min_0000.dat has another size", 0), 0u) << checked.err;
  // Without the manifest the wrong size goes unnoticed at opening, and the damage shows only when
  // a command reads the list.
  std::remove(dir.path("data5/k2_manifest.json").c_str());
  const process_result s = dir.read(with("search", args({0, 0, 2, 2, 0, 0, 0, 9})));
  EXPECT_EQ(s.status, 3);
  EXPECT_NE(s.err.find("Error: cannot read the list file ./data5/k2_Min_0000.dat (Reading error"), std::string::npos)
      << s.err;
  EXPECT_EQ(dir.read(with("count", args({0, 0, 2, 2, 0, 0, 0, 9}))).status, 3);
  EXPECT_EQ(dir.read(with("window", args({0, 0, 2, 2, 0, 0}))).status, 0);
  EXPECT_EQ(dir.read(with("spectrum", args({0, 0}))).status, 0);
  std::remove(dir.path("data5/k2_data.dat").c_str());
  // The same window worked a moment ago with the Min file cut, so this failure comes from the data
  // file alone.
  const process_result w = dir.read(with("window", args({0, 0, 2, 2, 0, 0})));
  EXPECT_EQ(w.status, 1);
  EXPECT_NE(w.err.find("Error: cannot open ./data5/k2_data.dat"), std::string::npos) << w.err;
}

TEST(ReaderQueryRefusals, UsageNamesTheNewCommands) {
  const process_result r = run_process("/tmp", {kReader});
  EXPECT_EQ(r.status, 1);
  // Each expected line includes its newline, so extra text at the end of a usage line fails too.
  for (const char* line :
       {"       read_structure <k_val> [<nx> <ny>] window <x0> <y0> <width> <height> <z0> <z1> [--raw]\n",
        "       read_structure <k_val> [<nx> <ny>] spectrum <x> <y> [--raw]\n",
        "       read_structure <k_val> [<nx> <ny>] count <x0> <y0> <width> <height> <z0> <z1> <lo> <hi>\n"}) {
    EXPECT_NE(r.err.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(r.err.rfind("Usage: read_structure <k_val> [<nx> <ny>] export <output file>\n"
                        "       read_structure <k_val> [<nx> <ny>] query\n"
                        "       read_structure <k_val> [<nx> <ny>] summary\n",
                        0),
            0u)
      << "the lines that were there come first, unchanged";
}

}  // namespace

// read_structure --file on a compact structure, as a process: every command answers byte for byte
// as the same command on the tree layout of the same raster (search in its own order: the same
// cells), refusals included; and the --file form's own refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cli/process_runner.h"
#include "support/tree_support.h"

namespace {

using vexil_test::Band;

// The build must define these macros as string literals. run_process changes into the work
// directory before execv, which searches no PATH, so a relative path here would be looked up in
// that directory.
const std::string kVexil = VEXIL_BIN;
const std::string kReader = READER_BIN;
const std::string kBuildCompact = BUILD_COMPACT_BIN;
const std::string kPositions = POSITIONS_BIN;

// 37 x 23 x 5: blocks, blocks plus a constant, noise over the full 16-bit range, zeros, a gradient.
std::vector<Band> make_bands(uint32_t nx, uint32_t ny) {
  // Cells run row by row: i / nx is the row and i % nx the column. For i = 40 and nx = 37 that is
  // row 1, column 3, which gives 7 in a, 307 in plus and 1046 in gradient.
  Band a(nx * ny), plus(nx * ny), full(nx * ny), gradient(nx * ny);
  // With a fixed seed mt19937 yields the same numbers on every platform, so a failure can be
  // repeated.
  std::mt19937 rng(3);
  for (uint32_t i = 0; i < a.size(); i++) {
    a[i] = static_cast<uint16_t>(((i / nx) / 4 * 11 + (i % nx) / 3 * 7) % 97);
    plus[i] = static_cast<uint16_t>(a[i] + 300);
    full[i] = static_cast<uint16_t>(rng() % 65536);
    gradient[i] = static_cast<uint16_t>(1000 + 13 * (i % nx) + 7 * (i / nx));
  }
  return {a, plus, full, Band(a.size(), 0), gradient};
}

// Sorts whole lines as text, so "10" comes before "9"; that is enough to compare two outputs
// whatever their order, and a line printed twice stays twice.
std::vector<std::string> sorted_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

class ReaderFileCommands : public ::testing::Test {
 protected:
  static constexpr uint32_t NX = 37, NY = 23;
  void SetUp() override {
    ASSERT_TRUE(vexil_test::write_raster_file(wd_.path() + "/scene.be16", make_bands(NX, NY)));
    const process_result positions = run_process(wd_.path(), {kPositions, "scene.be16", "37", "23", "5", "1"});
    ASSERT_EQ(positions.status, 0) << positions.err;
    // vexil takes bands, rows, columns, the reverse of the other two programs. The second 2 is the
    // k that tree() has to pass to the reader.
    const process_result tree =
        run_process(wd_.path(), {kVexil, "scene.be16", "5", "23", "37", "2", "2", "1", "0", "1"});
    ASSERT_EQ(tree.status, 0) << tree.err;
    const process_result compact =
        run_process(wd_.path(), {kBuildCompact, "scene.be16", "37", "23", "5", "0", "0", "0", "1", "scene.vxc"});
    ASSERT_EQ(compact.status, 0) << compact.err;
  }
  process_result tree(std::vector<std::string> command) const {
    command.insert(command.begin(), {kReader, "2"});
    return run_process(wd_.path(), command);
  }
  process_result file(std::vector<std::string> command, const std::string& path = "scene.vxc") const {
    command.insert(command.begin(), {kReader, "--file", path});
    return run_process(wd_.path(), command);
  }
  // Each run also puts its .stdout and .stderr here, so runs must follow one another.
  vexil_test::ScopedWorkDir wd_;
};

TEST_F(ReaderFileCommands, AnswerAsTheTreeLayoutDoes) {
  const std::vector<std::vector<std::string>> commands = {
      {"window", "0", "0", "37", "23", "0", "4"},
      {"window", "30", "5", "7", "18", "1", "3", "--raw"},
      {"window", "36", "22", "1", "1", "4", "4"},
      {"spectrum", "17", "11"},
      {"spectrum", "0", "22", "--raw"},
      {"count", "0", "0", "37", "23", "0", "4", "100", "400"},
      {"count", "5", "3", "20", "10", "2", "2", "0", "65535"},
      // Refusals: outside the raster, reversed bands, a bad number, a missing argument.
      {"window", "30", "0", "8", "1", "0", "0"},
      {"count", "0", "0", "1", "1", "3", "1", "0", "5"},
      {"spectrum", "x", "1"},
  };
  for (const auto& c : commands) {
    const process_result t = tree(c), f = file(c);
    // Reads c[1], so a command added to the list needs at least one argument.
    SCOPED_TRACE(c[0] + " " + c[1]);
    EXPECT_EQ(f.status, t.status);
    EXPECT_EQ(f.out, t.out);
    EXPECT_EQ(f.err, t.err);
  }
  // A missing argument: both refuse with their usage text.
  const process_result short_tree = tree({"window", "0", "0", "1", "1", "0"});
  const process_result short_file = file({"window", "0", "0", "1", "1", "0"});
  EXPECT_EQ(short_file.status, short_tree.status);
  // rfind from position 0 can match only at the start, so a result of 0 means the text begins with
  // this usage line.
  EXPECT_EQ(short_file.err.rfind("Usage: read_structure --file", 0), 0u) << short_file.err;
  const std::vector<std::vector<std::string>> searches = {{"search", "0", "0", "37", "23", "0", "4", "90", "400"},
                                                          {"search", "3", "4", "9", "9", "1", "3", "0", "65535"}};
  for (const auto& c : searches) {
    const process_result t = tree(c), f = file(c);
    ASSERT_EQ(f.status, 0) << f.err;
    // Two empty outputs would compare equal, so the tree's answer must hold cells. The second
    // search accepts any 16-bit value and so has 9 * 9 * 3 = 243 of them.
    EXPECT_FALSE(t.out.empty());
    EXPECT_EQ(sorted_lines(f.out), sorted_lines(t.out));
  }
}

TEST_F(ReaderFileCommands, RefusesWhatIsNoCompactStructure) {
  const process_result missing = file({"count", "0", "0", "1", "1", "0", "0", "0", "5"}, "nothing.vxc");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "Error: nothing.vxc is no compact structure file.\n");
  // The raster itself exists and can be opened, so here the content is refused, not the path.
  const process_result raw = file({"count", "0", "0", "1", "1", "0", "0", "0", "5"}, "scene.be16");
  EXPECT_EQ(raw.status, 1);
  EXPECT_NE(raw.err.find("not a compact structure"), std::string::npos) << raw.err;
  // The structure is a good one; the usage text answers a command that the --file form does not
  // offer.
  const process_result no_command = run_process(wd_.path(), {kReader, "--file", "scene.vxc", "summary"});
  EXPECT_EQ(no_command.status, 1);
  EXPECT_EQ(no_command.err.rfind("Usage: read_structure --file", 0), 0u) << no_command.err;
}

}  // namespace

// vexil_build_replace over a tree directory: the files it takes for those of a structure, and so
// replaces, are the names of tree/tree_files.h, the ones the library opens and verifies; every
// other file is the user's and stays where it is.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/tree_support.h"
#include "vexil/build.h"
#include "vexil/query.h"

namespace {

namespace fs = std::filesystem;
using vexil_test::ScopedWorkDir;

struct name_case {
  const char* name;
  bool every_k; /* VEXIL_REPLACE_EVERY_K */
  bool kept;
};

void PrintTo(const name_case& c, std::ostream* os) { *os << c.name << (c.every_k ? " (every k)" : ""); }

const name_case NAME_CASES[] = {
    {"notes.txt", true, true},
    {"k3_data.dat", false, true},  // a tree of another k stays unless every k goes
    {"k3_data.dat", true, false},
    {"k2_data.dat.123.tmp", true, false},  // left behind by a killed build of the k built
    // No build writes these and the library opens none of them: the user's files.
    {"k02_data.dat", true, true},
    {"k2_Max_01.dat", true, true},
    {"k1_manifest.json", true, true},
    // Above the k this library builds, but a tree the library opens: one of every k.
    {"k1000_Max_0001.dat", true, false},
    {"k1000_Max_0001.dat", false, true},
};

class ReplaceNames : public testing::TestWithParam<name_case> {};

TEST_P(ReplaceNames, ReplacesTheFilesOfTreesAndKeepsTheRest) {
  const name_case& c = GetParam();
  ScopedWorkDir wd;
  ASSERT_TRUE(wd.ok());
  const std::string out = wd.path() + "/out";
  ASSERT_TRUE(fs::create_directory(out));
  ASSERT_TRUE(vexil_test::write_file(out + "/" + c.name, {1, 2, 3}));

  std::vector<uint16_t> samples(4 * 4 * 2);
  for (size_t i = 0; i < samples.size(); i++) samples[i] = static_cast<uint16_t>(i % 5);
  const vexil_raster_view view{4, 4, 2, 0, samples.data()};
  vexil_build_options options;
  vexil_build_options_init(&options);
  const int flags = VEXIL_REPLACE_EXISTING | (c.every_k ? VEXIL_REPLACE_EVERY_K : 0);
  vexil_error error{};
  ASSERT_EQ(vexil_build_replace(&view, out.c_str(), &options, nullptr, flags, &error), VEXIL_OK) << error.message;

  EXPECT_EQ(fs::exists(out + "/" + c.name), c.kept) << c.name;
  EXPECT_TRUE(fs::exists(out + "/k2_manifest.json"));
}

INSTANTIATE_TEST_SUITE_P(Names, ReplaceNames, testing::ValuesIn(NAME_CASES));

}  // namespace

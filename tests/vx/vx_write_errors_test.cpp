// A write that fails (here a file size limit, as a full disk fails it) is reported with its
// reason, by vx and by the build library beneath it, not as a bare "cannot write".
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "vx/vx_fixture.h"

namespace {

using vx_test::scratch_dir;

// Runs four vx commands under a file size limit and checks that each ends with status 1 and a line
// giving the system's reason. The fixture first copies the sample and builds a structure without
// the limit, since the raw export has to read one.
struct write_case {
  const char* name;
  std::vector<std::string> args;
  std::string line;  // the start of a line of standard error
};

const write_case CASES[] = {
    {"tree build",
     {"build", "in.tif", "-o", "s", "-q"},
     "vx: error: cannot build s: cannot write the structure files in s (File too large)"},
    {"compact build",
     {"build", "in.tif", "-o", "c.vxc", "--layout", "compact", "-q"},
     "vx: error: cannot build c.vxc: cannot write c.vxc (File too large)"},
    {"raw export",
     {"export", "scene", "out.be16", "--format", "raw"},
     "vx: error: cannot write out.be16 (File too large)"},
    {"compare's raw copy", {"compare", "in.tif"}, "vx: error: cannot write "},
};

class WriteErrors : public testing::TestWithParam<write_case> {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<scratch_dir>();
    std::filesystem::copy_file(vx_test::kSampleTif, *dir_ / "in.tif");
    const process_result built = vx_test::run_vx(dir_->path(), {"build", "in.tif", "-o", "scene", "-q"});
    ASSERT_EQ(built.status, 0) << built.err;
  }
  static void TearDownTestSuite() { dir_.reset(); }
  static std::unique_ptr<scratch_dir> dir_;
};

std::unique_ptr<scratch_dir> WriteErrors::dir_;

TEST_P(WriteErrors, TheReasonIsSaid) {
  const write_case& c = GetParam();
  std::vector<std::string> argv = c.args;
  // run_process takes the whole command, program first, unlike run_vx.
  argv.insert(argv.begin(), vx_test::kVx);
  process_options options;
  options.file_size_limit = 20 << 10;
  options.timeout_seconds = 120;
  const process_result r = run_process(dir_->path(), argv, options);
  EXPECT_EQ(r.status, 1) << r.err;
  const size_t at = r.err.find(c.line);
  ASSERT_NE(at, std::string::npos) << r.err;
  // Other lines may come before the message, but it has to begin a line: either at 0 or just after
  // a line end.
  EXPECT_TRUE(at == 0 || r.err[at - 1] == '\n') << r.err;
  // The row stops at "cannot write " because the path of the copy is not fixed; its end is checked
  // here, searching from the matched line on. The name must stay the same as in the table.
  if (std::string(c.name) == "compare's raw copy") {
    EXPECT_NE(r.err.find("samples.raw (File too large)\n", at), std::string::npos) << r.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Commands, WriteErrors, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<write_case>& param) {
                           // Test names take only letters, digits and underscores: "compare's raw
                           // copy" becomes compare_s_raw_copy.
                           std::string name = param.param.name;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

}  // namespace

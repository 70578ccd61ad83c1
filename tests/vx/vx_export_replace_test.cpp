// vx export and vx window -o as they replace a file: never the structure they read, never a
// half-written or missing file after a failure or a kill, a link replaced and not written
// through, every file of a driver's set renamed into place.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "vx/vx_fixture.h"

namespace {

namespace fs = std::filesystem;
using vx_test::run_vx;
using vx_test::scratch_dir;

std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> all;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const fs::file_status st = fs::symlink_status(e.path());
    all[fs::relative(e.path(), dir).string()] =
        fs::is_symlink(st) ? "-> " + fs::read_symlink(e.path()).string() : read_whole_file(e.path().string());
  }
  return all;
}

std::vector<std::string> staging_left(const std::string& dir) {
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.find("~vx") != std::string::npos || name.find(".vx-") != std::string::npos) left.push_back(name);
  }
  return left;
}

// The sample as in.tif, its compact structure s.vxc and its tree t, made once.
class ExportReplacing : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<scratch_dir>();
    fs::copy_file(vx_test::kSampleTif, *dir_ / "in.tif");
    ASSERT_EQ(run_vx(dir_->path(), {"build", "in.tif", "-o", "s.vxc", "--layout", "compact", "-q"}).status, 0);
    ASSERT_EQ(run_vx(dir_->path(), {"build", "in.tif", "-o", "t", "--layout", "tree", "-q"}).status, 0);
  }
  static void TearDownTestSuite() { dir_.reset(); }
  void SetUp() override {
    // Each case starts from the structures alone.
    for (const auto& e : fs::directory_iterator(dir_->path())) {
      const std::string name = e.path().filename().string();
      if (name != "in.tif" && name != "s.vxc" && name != "t") fs::remove_all(e.path());
    }
  }
  static const std::string& dir() { return dir_->path(); }

  static std::unique_ptr<scratch_dir> dir_;
};

std::unique_ptr<scratch_dir> ExportReplacing::dir_;

struct own_case {
  std::vector<std::string> args;
  std::string err;
};

class OwnStructure : public ExportReplacing, public testing::WithParamInterface<own_case> {};

// Written over, the mapped structure would end the export with SIGBUS and be lost.
TEST_P(OwnStructure, IsRefusedAsOutput) {
  fs::create_hard_link(dir() + "/s.vxc", dir() + "/alias.vxc");
  const auto before = snapshot(dir());
  const process_result r = run_vx(dir(), GetParam().args);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, GetParam().err);
  EXPECT_EQ(snapshot(dir()), before);
}

INSTANTIATE_TEST_SUITE_P(
    ExportAndWindow, OwnStructure,
    testing::Values(
        own_case{{"export", "s.vxc", "s.vxc", "--format", "raw", "--force"},
                 "vx: error: s.vxc is the structure being read; write the raster elsewhere\n"},
        own_case{{"export", "s.vxc", "alias.vxc", "--force"},
                 "vx: error: alias.vxc is the structure being read; write the raster elsewhere\n"},
        own_case{{"window", "s.vxc", "--x", "0", "--y", "0", "--width", "5", "--height", "5", "-o", "s.vxc", "--force"},
                 "vx: error: s.vxc is the structure being read; write the raster elsewhere\n"},
        own_case{{"export", "t", "t/k2_data.dat", "--force"},
                 "vx: error: t/k2_data.dat is a file of the structure t; write the raster elsewhere\n"},
        own_case{{"window", "t", "--x", "0", "--y", "0", "--width", "5", "--height", "5", "-o", "t/k2_Max_0001.dat",
                  "--format", "raw", "--force"},
                 "vx: error: t/k2_Max_0001.dat is a file of the structure t; write the raster elsewhere\n"}));

struct failing_case {
  std::string format;
  std::string target;
  bool existing;  // an older export is there and --force is given
};

class FailedExport : public ExportReplacing, public testing::WithParamInterface<failing_case> {};

// A full disk (here a file size limit: EFBIG) leaves the user's file, or no file, and no
// temporary one.
TEST_P(FailedExport, LeavesWhatWasThereAndNothingElse) {
  const failing_case& c = GetParam();
  if (c.existing) {
    ASSERT_EQ(run_vx(dir(), {"window", "s.vxc", "--x", "0", "--y", "0", "--width", "4", "--height", "4", "-o", c.target,
                             "--format", c.format})
                  .status,
              0);
  }
  const auto before = snapshot(dir());
  process_options limited;
  limited.file_size_limit = 50000;
  std::vector<std::string> args = {vx_test::kVx, "export", "s.vxc", c.target, "--format", c.format};
  if (c.existing) args.push_back("--force");
  const process_result r = run_process(dir(), args, limited);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("vx: error: cannot write " + c.target, 0), 0u) << r.err;
  EXPECT_EQ(snapshot(dir()), before);
}

INSTANTIATE_TEST_SUITE_P(Formats, FailedExport,
                         testing::Values(failing_case{"GTiff", "e.tif", true}, failing_case{"GTiff", "new.tif", false},
                                         failing_case{"raw", "e.raw", true}, failing_case{"raw", "new.raw", false},
                                         failing_case{"ENVI", "e.bin", true}, failing_case{"ENVI", "new.bin", false}));

// Bands in a single-file export, as the kills leave it: 2 for the old one, 6 for the new.
int bands_of(const std::string& dir, const std::string& target, const std::string& format) {
  if (format == "raw") {
    std::error_code ec;
    const auto size = fs::file_size(dir + "/" + target, ec);
    return ec ? 0 : static_cast<int>(size / (349 * 352 * 2));
  }
  return vx_test::read_pixels(dir + "/" + target).nz;
}

// A link at the target is replaced, as a file is: what it pointed to stays as it was.
TEST_F(ExportReplacing, ALinkIsReplacedNotWrittenThrough) {
  for (const char* format : {"raw", "GTiff"}) {
    SCOPED_TRACE(format);
    std::ofstream(dir() + "/kept.txt") << "keep\n";
    fs::remove(dir() + "/link");
    fs::create_symlink("kept.txt", dir() + "/link");
    const process_result r = run_vx(dir(), {"export", "s.vxc", "link", "--format", format, "--force"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::is_symlink(dir() + "/link"));
    EXPECT_EQ(read_whole_file(dir() + "/kept.txt"), "keep\n");
    EXPECT_EQ(bands_of(dir(), "link", format), 6);
  }
}

// A driver that writes several files (ENVI: the samples and a .hdr) has each under its final
// name, replaced as a set by --force, and nothing staged left.
TEST_F(ExportReplacing, EveryFileOfADriverSetGetsItsFinalName) {
  ASSERT_EQ(run_vx(dir(), {"export", "s.vxc", "e.bin", "--format", "ENVI", "--bands", "1"}).status, 0);
  ASSERT_EQ(run_vx(dir(), {"export", "s.vxc", "e.bin", "--format", "ENVI", "--force"}).status, 0);
  EXPECT_TRUE(fs::exists(dir() + "/e.hdr"));
  EXPECT_EQ(staging_left(dir()), std::vector<std::string>());
  const vx_test::pixels exported = vx_test::read_pixels(dir() + "/e.bin");
  const vx_test::pixels source = vx_test::read_pixels(dir() + "/in.tif");
  EXPECT_EQ(exported.nz, 6);
  EXPECT_EQ(exported.values, source.values);
}

struct export_kill_case {
  std::string format;
  int step;  // VEXIL_TEST_KILL_AT_STEP, 0 for SIGKILL after seeded delays
};

class KilledExport : public ExportReplacing, public testing::WithParamInterface<export_kill_case> {};

int run_killed(const std::string& dir, const std::vector<std::string>& args, int step,
               std::chrono::microseconds delay) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    if (step > 0) setenv("VEXIL_TEST_KILL_AT_STEP", std::to_string(step).c_str(), 1);
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(vx_test::kVx.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (step == 0) {
    std::this_thread::sleep_for(delay);
    kill(pid, SIGKILL);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

TEST_P(KilledExport, LeavesTheOldOrTheNewAndTheNextExportCleansUp) {
  const export_kill_case& c = GetParam();
  const std::string target = c.format == "raw" ? "e.raw" : "e.tif";
  const std::vector<std::string> old_args = {"export", "s.vxc",   target, "--format",
                                             c.format, "--bands", "1-2",  "--force"};
  const std::vector<std::string> new_args = {"export", "s.vxc", target, "--format", c.format, "--force"};
  std::mt19937 random(static_cast<unsigned>(c.step + c.format.size()));
  std::uniform_int_distribution<long> moment(1, 150000);
  for (int round = 0; round < (c.step == 0 ? 8 : 1); round++) {
    ASSERT_EQ(run_vx(dir(), old_args).status, 0);
    const int status = run_killed(dir(), new_args, c.step, std::chrono::microseconds(moment(random)));
    const int bands = bands_of(dir(), target, c.format);
    if (c.step == 1) {
      EXPECT_EQ(bands, 2);
    }
    if (c.step == 2) {
      EXPECT_EQ(bands, 6);
    }
    if (c.step == 0) {
      EXPECT_TRUE(bands == 2 || bands == 6) << bands;
    }
    if (c.step > 0) {
      EXPECT_TRUE(WIFSIGNALED(status));
    }
    ASSERT_EQ(run_vx(dir(), new_args).status, 0);
    EXPECT_EQ(staging_left(dir()), std::vector<std::string>());
    EXPECT_EQ(bands_of(dir(), target, c.format), 6);
  }
}

INSTANTIATE_TEST_SUITE_P(StepsAndDelays, KilledExport,
                         testing::Values(export_kill_case{"GTiff", 1}, export_kill_case{"GTiff", 2},
                                         export_kill_case{"GTiff", 0}, export_kill_case{"raw", 1},
                                         export_kill_case{"raw", 2}, export_kill_case{"raw", 0}));

}  // namespace

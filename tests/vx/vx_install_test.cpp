// What vx leaves when a build or an export replaces a file, is killed, is stopped by a signal or
// fails: OUT holds the old structure or the new one whole, and no staging is left once the next
// build into OUT has run. Kills come at each step of the install (the test hook
// VEXIL_TEST_KILL_AT_STEP) and after seeded delays.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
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

std::string file_text(const std::string& path) { return read_whole_file(path); }

// Every entry of dir (files of subdirectories too) with its bytes, for "nothing changed".
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> all;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(dir, ec)) {
    const std::string name = fs::relative(e.path(), dir).string();
    all[name] = fs::is_regular_file(fs::symlink_status(e.path())) ? file_text(e.path().string()) : "(not a file)";
  }
  return all;
}

// Names in dir that a build or an export stages under: "<out>.vx-..." or "<stem>~vx...".
std::vector<std::string> staging_left(const std::string& dir) {
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.find(".vx-") != std::string::npos || name.find("~vx") != std::string::npos) left.push_back(name);
  }
  return left;
}

// vx started with extra environment variables and its output thrown away; killed with SIGKILL
// after kill_after (when not zero). @return the wait status.
int run_vx_raw(const std::string& dir, const std::vector<std::string>& args,
               const std::vector<std::pair<std::string, std::string>>& env,
               std::chrono::microseconds kill_after = std::chrono::microseconds(0)) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(vx_test::kVx.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (kill_after.count() > 0) {
    std::this_thread::sleep_for(kill_after);
    kill(pid, SIGKILL);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

// The old structure has bands 1-2 of the sample, the new one all 6, in either layout.
class Replacement : public testing::Test {
 protected:
  void SetUp() override { fs::copy_file(vx_test::kSampleTif, dir_ / "in.tif"); }

  std::vector<std::string> build_args(const std::string& layout, bool old_one) const {
    std::vector<std::string> args = {"build", "in.tif", "-o", "out", "--layout", layout, "-q"};
    if (old_one) args.insert(args.end(), {"--bands", "1-2"});
    return args;
  }
  // "old", "new", "missing", or what else OUT holds.
  std::string held() const {
    if (!fs::exists(fs::symlink_status(dir_ / "out"))) return "missing";
    if (run_vx(dir_.path(), {"verify", "out"}).status != 0) return "broken";
    const std::string info = run_vx(dir_.path(), {"info", "out"}).out;
    if (info.find("352 rows, 2 bands") != std::string::npos) return "old";
    if (info.find("352 rows, 6 bands") != std::string::npos) return "new";
    return "unknown";
  }

  scratch_dir dir_;
};

struct kill_case {
  const char* from;  // layout of the old structure
  const char* to;    // layout of the new one
  bool exchange;     // false: VEXIL_TEST_NO_EXCHANGE, the journal
  int step;          // VEXIL_TEST_KILL_AT_STEP
};

std::string kill_name(const testing::TestParamInfo<kill_case>& info) {
  const kill_case& c = info.param;
  return std::string(c.from) + "_to_" + c.to + (c.exchange ? "_exchange" : "_journal") + "_step" +
         std::to_string(c.step);
}

class KilledAtAStep : public Replacement, public testing::WithParamInterface<kill_case> {};

// What OUT holds once the next build has run: the new structure when the kill came after the
// swap, the old one before it (a journal caught between its two renames is rolled back).
std::string expected_after(const kill_case& c) {
  const bool plain_rename = std::string(c.from) == "compact" && std::string(c.to) == "compact";
  if (c.step <= 3) return "old";
  if (c.step == 4 && !c.exchange && !plain_rename) return "old";
  return "new";
}

TEST_P(KilledAtAStep, LeavesTheOldOrTheNewWholeAndTheNextBuildCleansUp) {
  const kill_case c = GetParam();
  ASSERT_EQ(run_vx(dir_.path(), build_args(c.from, true)).status, 0);
  const bool tree_to_tree = std::string(c.from) == "tree" && std::string(c.to) == "tree";
  if (tree_to_tree) std::ofstream(dir_ / "out/notes.txt") << "mine\n";
  std::vector<std::pair<std::string, std::string>> env = {{"VEXIL_TEST_KILL_AT_STEP", std::to_string(c.step)}};
  if (!c.exchange) env.emplace_back("VEXIL_TEST_NO_EXCHANGE", "1");
  std::vector<std::string> args = build_args(c.to, false);
  args.push_back("--force");
  const int status = run_vx_raw(dir_.path(), args, env);
  const std::string now = held();
  const std::string want = expected_after(c);
  if (WIFSIGNALED(status)) {
    // At every moment the old or the new, but for the journal's moment between its renames.
    if (c.exchange || want != "old" || c.step != 4) {
      EXPECT_TRUE(now == "old" || now == "new") << now;
    }
  } else {
    EXPECT_EQ(WEXITSTATUS(status), 0);  // a step this swap does not have: it ran to the end
    EXPECT_EQ(now, "new");
  }
  // The next build into OUT, refused as OUT exists, removes the staging first.
  const process_result next = run_vx(dir_.path(), build_args(c.to, true));
  EXPECT_EQ(next.status, 1);
  EXPECT_EQ(next.err, "vx: error: out exists; add --force to replace it\n");
  EXPECT_EQ(held(), WIFSIGNALED(status) ? want : "new");
  EXPECT_EQ(staging_left(dir_.path()), std::vector<std::string>());
  if (tree_to_tree) {
    EXPECT_EQ(file_text(dir_ / "out/notes.txt"), "mine\n");
  }
}

std::vector<kill_case> every_kill_step() {
  std::vector<kill_case> cases;
  for (const char* from : {"tree", "compact"}) {
    for (const char* to : {"tree", "compact"}) {
      for (bool exchange : {true, false}) {
        for (int step = 1; step <= 5; step++) cases.push_back({from, to, exchange, step});
      }
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryStep, KilledAtAStep, testing::ValuesIn(every_kill_step()), kill_name);

// SIGKILL at seeded moments of a whole run of vx, start-up included.
class KilledAfterADelay : public Replacement,
                          public testing::WithParamInterface<std::pair<const char*, const char*>> {};

TEST_P(KilledAfterADelay, LeavesTheOldOrTheNewWhole) {
  const auto [from, to] = GetParam();
  std::mt19937 random(std::hash<std::string>()(std::string(from) + to) & 0xFFFF);
  std::vector<std::string> args = build_args(to, false);
  args.push_back("--force");
  // One run without a kill says how long a run takes; kills fall over all of it and a bit after.
  ASSERT_EQ(run_vx(dir_.path(), build_args(from, true)).status, 0);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(run_vx_raw(dir_.path(), args, {}), 0);
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  std::uniform_int_distribution<long> moment(1, took.count() * 5 / 4);
  for (int kill_number = 0; kill_number < 6; kill_number++) {
    SCOPED_TRACE("kill " + std::to_string(kill_number));
    fs::remove_all(dir_ / "out");
    ASSERT_EQ(run_vx(dir_.path(), build_args(from, true)).status, 0);
    run_vx_raw(dir_.path(), args, {}, std::chrono::microseconds(moment(random)));
    const std::string now = held();
    EXPECT_TRUE(now == "old" || now == "new") << now;
    run_vx(dir_.path(), build_args(to, true));
    EXPECT_EQ(staging_left(dir_.path()), std::vector<std::string>());
  }
}

INSTANTIATE_TEST_SUITE_P(BothDirections, KilledAfterADelay,
                         testing::Values(std::make_pair("tree", "tree"), std::make_pair("tree", "compact"),
                                         std::make_pair("compact", "tree"), std::make_pair("compact", "compact")));

// SIGINT, SIGTERM and SIGHUP end vx as they would without its handler, after it removed the
// staging and, in the journal's moment between its renames, put the old structure back.
struct signal_case {
  int signal_number;
  int step;
  bool exchange;
};

class StoppedBySignal : public Replacement, public testing::WithParamInterface<signal_case> {};

TEST_P(StoppedBySignal, RemovesTheStagingAndKeepsTheOld) {
  const signal_case c = GetParam();
  ASSERT_EQ(run_vx(dir_.path(), build_args("tree", true)).status, 0);
  std::vector<std::pair<std::string, std::string>> env = {
      {"VEXIL_TEST_KILL_AT_STEP", std::to_string(c.step) + ":" + std::to_string(c.signal_number)}};
  if (!c.exchange) env.emplace_back("VEXIL_TEST_NO_EXCHANGE", "1");
  std::vector<std::string> args = build_args("tree", false);
  args.push_back("--force");
  const int status = run_vx_raw(dir_.path(), args, env);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), c.signal_number);
  EXPECT_EQ(staging_left(dir_.path()), std::vector<std::string>());
  EXPECT_EQ(held(), "old");
}

INSTANTIATE_TEST_SUITE_P(EachSignal, StoppedBySignal,
                         testing::Values(signal_case{SIGINT, 2, true}, signal_case{SIGTERM, 2, true},
                                         signal_case{SIGHUP, 3, true}, signal_case{SIGTERM, 1, false},
                                         signal_case{SIGTERM, 4, false}, signal_case{SIGINT, 4, false}));

// A tree directory the new structure cannot take the place of is refused before anything is
// built; a directory of trees alone gives way to a compact file.
TEST_F(Replacement, DirectoriesThatCannotBeReplacedAreRefused) {
  ASSERT_EQ(run_vx(dir_.path(), build_args("tree", true)).status, 0);
  fs::create_directory(dir_ / "out/mine");
  std::vector<std::string> args = build_args("tree", false);
  args.push_back("--force");
  auto before = snapshot(dir_.path());
  process_result r = run_vx(dir_.path(), args);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "vx: error: out holds the directory mine, which is not part of a structure; move it away to "
            "replace out\n");
  EXPECT_EQ(snapshot(dir_.path()), before);

  fs::remove(dir_ / "out/mine");
  std::ofstream(dir_ / "out/notes.txt") << "mine\n";
  args = build_args("compact", false);
  args.push_back("--force");
  before = snapshot(dir_.path());
  r = run_vx(dir_.path(), args);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vx: error: out is a directory; a compact structure is a file\n");
  EXPECT_EQ(snapshot(dir_.path()), before);

  fs::remove(dir_ / "out/notes.txt");
  ASSERT_EQ(run_vx(dir_.path(), args).status, 0);
  EXPECT_TRUE(fs::is_regular_file(dir_ / "out"));
  EXPECT_EQ(held(), "new");
}

// Only the staging of a build whose process is gone is removed: a build running now keeps its own.
TEST_F(Replacement, StaleStagingIsTheStagingOfAProcessThatIsGone) {
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  const std::string stale = "out.vx-" + std::to_string(gone) + "-aaaaaa";
  const std::string running = "out.vx-" + std::to_string(getpid()) + "-bbbbbb";
  for (const std::string& name : {stale, running}) {
    fs::create_directories(dir_ / (name + "/structure"));
    std::ofstream(dir_ / (name + "/structure/k2_data.dat")) << "partial";
  }
  ASSERT_EQ(run_vx(dir_.path(), build_args("tree", false)).status, 0);
  EXPECT_EQ(staging_left(dir_.path()), std::vector<std::string>{running});
  EXPECT_EQ(held(), "new");
}

// OUT given as "." would have its staging directory inside itself.
TEST_F(Replacement, TheCurrentDirectoryIsReplacedOnlyByItsPath) {
  fs::create_directory(dir_ / "d");
  const auto before = snapshot(dir_.path());
  const process_result r = run_vx(dir_ / "d", {"build", "../in.tif", "-o", ".", "--layout", "tree", "--force"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vx: error: . cannot be replaced by its own name: give its path from outside it\n");
  EXPECT_EQ(snapshot(dir_.path()), before);
}

// A build never writes over the raster it reads, --force or not, in either layout.
TEST_F(Replacement, ABuildOverItsOwnSourceIsRefused) {
  for (const char* layout : {"compact", "tree"}) {
    SCOPED_TRACE(layout);
    const auto before = snapshot(dir_.path());
    const process_result r = run_vx(dir_.path(), {"build", "in.tif", "-o", "in.tif", "--layout", layout, "--force"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vx: error: in.tif is the raster the structure is built from; choose another output\n");
    EXPECT_EQ(snapshot(dir_.path()), before);
  }
}

// A build that fails on a full disk (a file size limit: EFBIG) leaves the old structure as it was
// and no staging.
TEST_F(Replacement, AFullDiskLeavesTheOldStructure) {
  for (const char* layout : {"tree", "compact"}) {
    SCOPED_TRACE(layout);
    fs::remove_all(dir_ / "out");
    ASSERT_EQ(run_vx(dir_.path(), build_args(layout, true)).status, 0);
    const auto before = snapshot(dir_.path());
    process_options limited;
    limited.file_size_limit = 60000;
    std::vector<std::string> args = build_args(layout, false);
    args.insert(args.begin(), vx_test::kVx);
    args.push_back("--force");
    const process_result r = run_process(dir_.path(), args, limited);
    EXPECT_EQ(r.status, 1);
    // The core's own line about the file it could not write may come first.
    EXPECT_NE(r.err.find("vx: error: cannot build out: "), std::string::npos) << r.err;
    EXPECT_EQ(snapshot(dir_.path()), before);
  }
}

}  // namespace

// Runs that once ended with status 0 and wrong data, or hung, as processes: a raster cut after
// start-up, arguments that wrap, a standard output that cannot be written, a positions file that
// is missing, short or a FIFO, and links and FIFOs where the programs write their files. Each row
// names the setup, the status and a line standard error must hold. A row that would hang is
// killed by a timeout and fails instead.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "cli/process_runner.h"
#include "programs/vexil_program/program.h"
#include "support/tree_support.h"
#include "tree/tree.h"

namespace {

namespace fs = std::filesystem;
using vexil_test::ScopedWorkDir;

// Every vexil row works on 31 bands of 4 x 5 samples (band 30 is the first whose cells are
// dumped by the check), with a positions file that fits them.
constexpr uint32_t kBands = 31;
constexpr uint32_t kRows = 4;
constexpr uint32_t kColumns = 5;

enum class program { VEXIL, POSITIONS, DACS_DEMO };

enum class setup {
  NONE,
  RASTER_CUT,       // the raster is cut to its first band once start-up has checked its size
  STDOUT_FULL,      // standard output is /dev/full
  NO_POSITIONS,     // no positions file
  SHORT_POSITIONS,  // a positions file one byte short
  FIFO,             // a FIFO named `target`
  LINK,             // a symbolic link named `target`, to a file beside it that must stay as it is
};

struct silent_failure_case {
  const char* name;
  program prog;
  std::vector<std::string> args;  // after the raster path (vexil, the positions writer)
  setup what;
  const char* target;    // the name the FIFO or the link takes
  int status;            // expected exit status
  const char* err_line;  // what standard error must hold (nullptr: not checked)
  bool builds_nothing;   // ./data5/ must stay empty
};

void PrintTo(const silent_failure_case& c, std::ostream* os) { *os << c.name; }

const char* const kKept = "kept.txt";
const char* const kKeptText = "not the program's\n";

void write_raster(const ScopedWorkDir& wd) {
  std::vector<vexil_test::Band> raster;
  for (uint32_t b = 0; b < kBands; b++) {
    vexil_test::Band band(kRows * kColumns);
    for (uint32_t i = 0; i < band.size(); i++) band[i] = static_cast<uint16_t>((i * 7 + b * 3) % 11);
    raster.push_back(band);
  }
  ASSERT_TRUE(vexil_test::write_raster_file(wd.path() + "/scene.be16", raster));
}

void write_positions() {
  std::vector<uint32_t> x(NUM_OF_ITERATIONS), y(NUM_OF_ITERATIONS), z(NUM_OF_ITERATIONS);
  testing::internal::CaptureStdout();
  ASSERT_EQ(create_random_locations_seeded(x.data(), y.data(), z.data(), kColumns, kRows, kBands, "scene.be16", 9), 0);
  testing::internal::GetCapturedStdout();
}

std::vector<std::string> command(const silent_failure_case& c) {
  std::vector<std::string> argv;
  switch (c.prog) {
    case program::VEXIL:
      argv = {VEXIL_BIN, "scene.be16"};
      break;
    case program::POSITIONS:
      argv = {POSITIONS_BIN, "scene.be16"};
      break;
    case program::DACS_DEMO:
      argv = {DACS_DEMO_BIN};
      break;
  }
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  return argv;
}

bool is_fifo(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// Sees a file of a directory closed after it was read. vexil's start-up checks the raster's size,
// then reads the positions file, then builds; so once the positions file is closed the raster
// may be cut: start-up has passed, and no band is read before the held first line of the build.
class close_watch {
 public:
  explicit close_watch(const std::string& dir) : fd_(inotify_init1(IN_CLOEXEC)) {
    if (fd_ >= 0 && inotify_add_watch(fd_, dir.c_str(), IN_CLOSE_NOWRITE) < 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~close_watch() {
    if (fd_ >= 0) close(fd_);
  }
  close_watch(const close_watch&) = delete;
  close_watch& operator=(const close_watch&) = delete;

  // @return true once `name` has been closed, false when nothing tells so within a minute.
  bool wait_for(const std::string& name) {
    alignas(inotify_event) char events[4096];
    for (;;) {
      struct pollfd p = {fd_, POLLIN, 0};
      if (fd_ < 0 || poll(&p, 1, 60000) <= 0) return false;
      const ssize_t n = read(fd_, events, sizeof events);
      if (n <= 0) return false;
      for (ssize_t at = 0; at < n;) {
        const inotify_event* e = reinterpret_cast<const inotify_event*>(events + at);
        if (e->len > 0 && name == e->name) return true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
  }

 private:
  int fd_;
};

class SilentFailure : public testing::TestWithParam<silent_failure_case> {};

TEST_P(SilentFailure, EndsWithItsStatusAndMessage) {
  const silent_failure_case& c = GetParam();
  ScopedWorkDir wd;
  ASSERT_TRUE(wd.ok());
  write_raster(wd);
  if (c.prog == program::VEXIL && c.what != setup::NO_POSITIONS) write_positions();
  const std::string target = c.target != nullptr ? wd.path() + "/" + c.target : "";
  process_options options;
  options.timeout_seconds = 120;
  close_watch positions_read(wd.path());
  switch (c.what) {
    case setup::NONE:
    case setup::NO_POSITIONS:
      break;
    case setup::RASTER_CUT:
      options.while_stderr_held = [&wd, &positions_read] {
        EXPECT_TRUE(positions_read.wait_for("random_scene.be16.dat"));
        fs::resize_file(wd.path() + "/scene.be16", 2 * kRows * kColumns);
      };
      break;
    case setup::STDOUT_FULL:
      options.stdout_path = "/dev/full";
      break;
    case setup::SHORT_POSITIONS:
      fs::resize_file(wd.path() + "/random_scene.be16.dat", 12000000u - 1);
      break;
    case setup::FIFO:
      fs::remove(target);
      ASSERT_EQ(mkfifo(target.c_str(), 0644), 0);
      break;
    case setup::LINK:
      ASSERT_TRUE(vexil_test::write_file(wd.path() + "/" + kKept,
                                         std::vector<unsigned char>(kKeptText, kKeptText + strlen(kKeptText))));
      fs::remove(target);
      fs::create_symlink(wd.path() + "/" + kKept, target);
      break;
  }

  const process_result res = run_process(wd.path(), command(c), options);

  EXPECT_EQ(res.status, c.status) << res.err;
  if (c.err_line != nullptr) {
    EXPECT_NE(res.err.find(c.err_line), std::string::npos) << res.err;
  }
  if (c.builds_nothing) {
    EXPECT_TRUE(fs::is_empty(wd.path() + "/data5"));
  }
  // Nothing the program did not create is removed or written through, and no temporary is left.
  if (c.what == setup::FIFO) {
    EXPECT_TRUE(is_fifo(target));
  }
  if (c.what == setup::LINK) {
    EXPECT_EQ(vexil_test::read_file(wd.path() + "/" + kKept),
              std::vector<unsigned char>(kKeptText, kKeptText + strlen(kKeptText)));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
  }
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(wd.path())) {
    EXPECT_NE(e.path().extension(), ".tmp") << e.path();
  }
}

// vexil's arguments: nz ny nx type k_val delta checking build_type [reorder_type].
INSTANTIATE_TEST_SUITE_P(
    Table, SilentFailure,
    testing::Values(
        // A raster cut after start-up: the builds stop at the first band they cannot read.
        silent_failure_case{"RegularBuildOfACutRaster",
                            program::VEXIL,
                            {"31", "4", "5", "2", "2", "1", "0", "0"},
                            setup::RASTER_CUT,
                            nullptr,
                            1,
                            "\nError reading data file.\nError: cannot read band 1 of the raster file scene.be16.\n",
                            false},
        silent_failure_case{"CheckedRegularBuildOfACutRaster",
                            program::VEXIL,
                            {"31", "4", "5", "2", "2", "2", "1", "0"},
                            setup::RASTER_CUT,
                            nullptr,
                            1,
                            "Error: cannot read band 1 of the raster file scene.be16.\n",
                            false},
        silent_failure_case{"IrregularBuildOfACutRaster",
                            program::VEXIL,
                            {"31", "4", "5", "2", "2", "1", "0", "1"},
                            setup::RASTER_CUT,
                            nullptr,
                            1,
                            "\nError reading data file.\nError: cannot read band 1 of the raster file scene.be16.\n",
                            false},
        // Arguments that wrapped into a build, or built zeros.
        silent_failure_case{"BuildTypeOf256",
                            program::VEXIL,
                            {"31", "4", "5", "2", "2", "1", "0", "256"},
                            setup::NONE,
                            nullptr,
                            1,
                            "Error: [build_type] must be a whole decimal number that fits in 8 bits (got \"256\").\n",
                            true},
        silent_failure_case{"BandsThatWrapToSix",
                            program::VEXIL,
                            {"4294967302", "4", "5", "2", "2", "1", "0", "0"},
                            setup::NONE,
                            nullptr,
                            1,
                            "Error: [nz] must be a whole decimal number that fits in 32 bits (got \"4294967302\").\n",
                            true},
        silent_failure_case{"ReorderTypeOf257",
                            program::VEXIL,
                            {"31", "4", "5", "2", "2", "1", "0", "1", "257"},
                            setup::NONE,
                            nullptr,
                            1,
                            "Error: [reorder_type] must be a whole decimal number that fits in 8 bits (got \"257\").\n",
                            true},
        silent_failure_case{"DeltaWithTrailingText",
                            program::VEXIL,
                            {"31", "4", "5", "2", "2", "1x", "0", "0"},
                            setup::NONE,
                            nullptr,
                            1,
                            "Error: [delta] must be a whole decimal number that fits in 32 bits (got \"1x\").\n",
                            true},
        silent_failure_case{"SampleTypeFour",
                            program::VEXIL,
                            {"31", "4", "5", "4", "2", "1", "0", "0"},
                            setup::NONE,
                            nullptr,
                            1,
                            "Error: [unsigned/signed] must be 2 (unsigned) or 3 (signed) (got 4).\n",
                            true},
        // A standard output that cannot be written.
        silent_failure_case{"VexilIntoAFullDevice",
                            program::VEXIL,
                            {"31", "4", "5", "2", "2", "1", "0", "0"},
                            setup::STDOUT_FULL,
                            nullptr,
                            1,
                            "Error: cannot write the standard output.\n",
                            false},
        silent_failure_case{"PositionsWriterIntoAFullDevice",
                            program::POSITIONS,
                            {"5", "4", "31", "7"},
                            setup::STDOUT_FULL,
                            nullptr,
                            1,
                            "Error: cannot write the standard output.\n",
                            false},
        silent_failure_case{"DacsDemoIntoAFullDevice",
                            program::DACS_DEMO,
                            {},
                            setup::STDOUT_FULL,
                            nullptr,
                            1,
                            "Error: cannot write the standard output.\n",
                            false},
        // A positions file that cannot be read is found before the build, never waited on.
        silent_failure_case{"RegularBuildWithoutPositions",
                            program::VEXIL,
                            {"31", "4", "5", "2", "2", "1", "0", "0"},
                            setup::NO_POSITIONS,
                            nullptr,
                            1,
                            "Reading error",
                            true},
        silent_failure_case{"IrregularBuildWithoutPositions",
                            program::VEXIL,
                            {"31", "4", "5", "2", "2", "1", "0", "1"},
                            setup::NO_POSITIONS,
                            nullptr,
                            1,
                            "Reading error",
                            true},
        silent_failure_case{"ShortPositions",
                            program::VEXIL,
                            {"31", "4", "5", "2", "2", "1", "0", "0"},
                            setup::SHORT_POSITIONS,
                            nullptr,
                            1,
                            "Reading error",
                            true},
        silent_failure_case{"FifoForPositions",
                            program::VEXIL,
                            {"31", "4", "5", "2", "2", "1", "0", "1"},
                            setup::FIFO,
                            "random_scene.be16.dat",
                            1,
                            "Reading error",
                            true},
        silent_failure_case{"FifoForPositionsWithoutABuild",
                            program::VEXIL,
                            {"31", "4", "5", "2", "2", "1", "0", "2"},
                            setup::FIFO,
                            "random_scene.be16.dat",
                            1,
                            "Reading error",
                            true},
        // The companions' files: a link is replaced, a FIFO refused.
        silent_failure_case{"PositionsWriterOverALink",
                            program::POSITIONS,
                            {"5", "4", "31", "7"},
                            setup::LINK,
                            "random_scene.be16.dat",
                            0,
                            nullptr,
                            true},
        silent_failure_case{"PositionsWriterOverAFifo",
                            program::POSITIONS,
                            {"5", "4", "31", "7"},
                            setup::FIFO,
                            "random_scene.be16.dat",
                            1,
                            "Error: Cannot create file random_scene.be16.dat: it exists and is not a regular file\n",
                            true},
        silent_failure_case{"DacsDemoOverALink", program::DACS_DEMO, {}, setup::LINK, "data1.dat", 0, nullptr, true},
        silent_failure_case{"DacsDemoOverAFifo",
                            program::DACS_DEMO,
                            {},
                            setup::FIFO,
                            "data1.dat",
                            1,
                            "Could not write file data1.dat: it exists and is not a regular file\n",
                            true},
        // vexil's text dumps.
        silent_failure_case{"LengthsOverALink",
                            program::VEXIL,
                            {"31", "4", "5", "2", "2", "1", "0", "0"},
                            setup::LINK,
                            "len.txt",
                            0,
                            nullptr,
                            false},
        silent_failure_case{"LmaxDumpOverALink",
                            program::VEXIL,
                            {"31", "4", "5", "2", "2", "1", "0", "0"},
                            setup::LINK,
                            "lmax_0030.txt",
                            0,
                            nullptr,
                            false},
        silent_failure_case{"CellDumpOverALink",
                            program::VEXIL,
                            {"31", "4", "5", "2", "2", "1", "1", "0"},
                            setup::LINK,
                            "band_30.txt",
                            0,
                            nullptr,
                            false},
        silent_failure_case{"LengthsOverAFifo",
                            program::VEXIL,
                            {"31", "4", "5", "2", "2", "1", "0", "0"},
                            setup::FIFO,
                            "len.txt",
                            1,
                            "Error: Cannot create file len.txt\n",
                            false},
        silent_failure_case{"LmaxDumpOverAFifo",
                            program::VEXIL,
                            {"31", "4", "5", "2", "2", "1", "0", "0"},
                            setup::FIFO,
                            "lmax_0000.txt",
                            1,
                            "Error: Cannot create file lmax_0000.txt\n",
                            false},
        silent_failure_case{"CellDumpOverAFifo",
                            program::VEXIL,
                            {"31", "4", "5", "2", "2", "1", "1", "0"},
                            setup::FIFO,
                            "band_30.txt",
                            1,
                            "Error: Cannot create file band_30.txt\n",
                            false}),
    [](const testing::TestParamInfo<silent_failure_case>& p) { return std::string(p.param.name); });

}  // namespace

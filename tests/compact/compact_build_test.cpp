// compact_build's refusals (arguments, unit shapes, an unwritable place), a progress callback
// that stops the build without leaving a file, and progress reported in order up to the total.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "compact_fixture.h"

namespace {

using compact_test::content;

// Checks compact_build from the outside: by its status, by its message and by what it leaves in a
// scratch directory. A table of bad shapes runs through one loop, and each row must give an
// argument error whose text contains the row's message. A valid build at the end of that test
// shows that the same raster and path do work. The second test hands a log to the build through
// the options' user pointer, so the callback both records the calls and decides when to stop.
struct refusal_case {
  const char* name;
  uint32_t nx, ny, nz;
  uint32_t ux, uy, uz;
  const char* message;
};

TEST(CompactBuild, RefusesImpossibleRastersAndUnits) {
  const compact_test::raster r = compact_test::make_raster(8, 8, 2, content::SMOOTH);
  const refusal_case cases[] = {
      {"NoColumns", 0, 8, 2, 0, 0, 0, "cannot be built"},   {"NoBands", 8, 8, 0, 0, 0, 0, "cannot be built"},
      {"TooWide", 70000, 1, 1, 0, 0, 0, "cannot be built"}, {"UnitSide", 8, 8, 2, 65, 1, 1, "too large"},
      {"UnitCells", 8, 8, 2, 64, 64, 2, "too large"},
  };
  compact_test::scratch_file scratch;
  for (const refusal_case& c : cases) {
    // The row's sizes need not fit the 128 samples of r: TooWide claims 70000 cells, so the
    // refusal has to come before the samples are read.
    const vexil_raster_view view{c.nx, c.ny, c.nz, 0, r.samples.data()};
    const vexil_build_options o = compact_test::options_for(c.ux, c.uy, c.uz);
    vexil_error e;
    EXPECT_EQ(compact_build(&view, scratch.path().c_str(), &o, &e), VEXIL_ERROR_ARGUMENT) << c.name;
    EXPECT_NE(std::string(e.message).find(c.message), std::string::npos) << c.name << ": " << e.message;
  }
  const vexil_raster_view view = r.view();
  vexil_build_options o = compact_test::options_for(0, 0, 0);
  // The options carry their own size, and 4 bytes is less than the structure holds.
  o.size = 4;
  EXPECT_EQ(compact_build(&view, scratch.path().c_str(), &o, nullptr), VEXIL_ERROR_ARGUMENT);
  EXPECT_EQ(compact_build(nullptr, scratch.path().c_str(), nullptr, nullptr), VEXIL_ERROR_ARGUMENT);
  EXPECT_EQ(compact_build(&view, nullptr, nullptr, nullptr), VEXIL_ERROR_ARGUMENT);
  vexil_error e;
  EXPECT_EQ(compact_build(&view, (scratch.dir() + "/no/such/dir/f.vxc").c_str(), nullptr, &e), VEXIL_ERROR_WRITE);
  // Has to stand before the valid build below, which leaves a file in this directory.
  EXPECT_TRUE(std::filesystem::is_empty(scratch.dir())) << "nothing is left behind";
  EXPECT_EQ(compact_build(&view, scratch.path().c_str(), nullptr, &e), VEXIL_OK) << e.message;
}

struct progress_log {
  std::vector<std::pair<uint64_t, uint64_t>> calls;
  size_t stop_after = SIZE_MAX;
};

int log_progress(void* user, uint64_t done, uint64_t total) {
  auto* log = static_cast<progress_log*>(user);
  log->calls.emplace_back(done, total);
  // With stop_after 2 the first call returns 0 and the second 1, which ends the build; SIZE_MAX is
  // never reached.
  return log->calls.size() >= log->stop_after ? 1 : 0;
}

TEST(CompactBuild, ProgressRunsInOrderAndCanStopTheBuild) {
  // 20 000 units of 4 x 4 x 3: several groups.
  const compact_test::raster r = compact_test::make_raster(400, 200, 6, content::SMOOTH);
  const vexil_raster_view view = r.view();
  compact_test::scratch_file scratch;
  // The full build goes first and removes its file, so that the stopped one starts from an empty
  // directory.
  for (size_t stop_after : {SIZE_MAX, size_t{2}}) {
    progress_log log;
    log.stop_after = stop_after;
    vexil_build_options o = compact_test::options_for(0, 0, 0, 4);
    o.progress = log_progress;
    o.progress_user = &log;
    const int status = compact_build(&view, scratch.path().c_str(), &o, nullptr);
    ASSERT_GE(log.calls.size(), 2u);
    for (size_t i = 1; i < log.calls.size(); i++) EXPECT_LT(log.calls[i - 1].first, log.calls[i].first);
    if (stop_after == SIZE_MAX) {
      EXPECT_EQ(status, VEXIL_OK);
      EXPECT_EQ(log.calls.back().first, log.calls.back().second);
      // Units along each side: 400 / 4, 200 / 4 and 6 / 3.
      EXPECT_EQ(log.calls.back().second, uint64_t{100} * 50 * 2);
      ASSERT_TRUE(std::filesystem::remove(scratch.path()));
    } else {
      EXPECT_EQ(status, VEXIL_ERROR_STOPPED);
      EXPECT_EQ(log.calls.size(), 2u);
      EXPECT_TRUE(std::filesystem::is_empty(scratch.dir())) << "a stopped build leaves nothing";
    }
  }
}

}  // namespace

// vx run out of memory: the process under an address-space limit (ulimit -v in the shell that
// starts it) just large enough for vx to start and build a tiny raster, then given a build or an
// export that needs far more. Each one ends with "vx: error: not enough memory to ..." and status
// 1, never a signal or the libraries' own end. The limit is found once, by a ladder of tiny
// builds, as vx's start-up mapping (GDAL and its plugins) differs from machine to machine.
//
// ASan's shadow memory cannot live under such a limit: the cases are skipped in sanitizer builds.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "vx_fixture.h"

#include "support/sanitizer.h"

namespace {

using vx_test::kVx;
using vx_test::scratch_dir;

// The large raster: two bands of 4096 x 4096 little-endian samples (64 MB), a ramp so that the
// unlimited build of the export's structure stays quick. Its working state, its samples as
// read and one band of its export each take more than the ladder's step.
constexpr uint32_t SIDE = 4096, BANDS = 2;
// Step of the ladder of limits, in KiB; the limit found leaves less than this to spare.
constexpr long STEP_KIB = 16 * 1024;

void write_raw(const std::string& path, uint32_t side, uint32_t bands) {
  std::vector<uint16_t> row(side);
  std::ofstream out(path, std::ios::binary);
  for (uint32_t z = 0; z < bands; z++) {
    for (uint32_t y = 0; y < side; y++) {
      for (uint32_t x = 0; x < side; x++) row[x] = static_cast<uint16_t>((x + 3 * y + 7 * z) & 0x3FF);
      out.write(reinterpret_cast<const char*>(row.data()), static_cast<std::streamsize>(row.size() * 2));
    }
  }
}

// vx with args under `ulimit -v kib` (0: no limit), in dir.
process_result run_vx_limited(const std::string& dir, long kib, const std::vector<std::string>& args) {
  std::string command = kib > 0 ? "ulimit -v " + std::to_string(kib) + " && exec '" + kVx + "'" : "exec '" + kVx + "'";
  for (const std::string& a : args) command += " '" + a + "'";
  process_options options;
  options.timeout_seconds = 120;
  return run_process(dir, {"/bin/bash", "-c", command}, options);
}

class VxMemory : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (VEXIL_SHADOW_MEMORY) return;
    dir_ = new scratch_dir();
    write_raw(*dir_ / "tiny.raw", 16, 1);
    write_raw(*dir_ / "large.raw", SIDE, BANDS);
    // The export reads a structure built without a limit.
    built_ = run_vx_limited(dir_->path(), 0, large_build("stored", "tree")).status == 0;
    for (long kib = 4 * STEP_KIB; kib <= 256 * STEP_KIB && limit_kib_ == 0; kib += STEP_KIB) {
      const std::vector<std::string> tiny = {"build",    "tiny.raw", "--raw", "16",   "16", "1",
                                             "--endian", "little",   "-o",    "tiny", "-q", "--force"};
      if (run_vx_limited(dir_->path(), kib, tiny).status == 0) limit_kib_ = kib;
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::vector<std::string> large_build(const std::string& out, const std::string& layout) {
    return {"build",
            "large.raw",
            "--raw",
            std::to_string(SIDE),
            std::to_string(SIDE),
            std::to_string(BANDS),
            "--endian",
            "little",
            "-o",
            out,
            "--layout",
            layout,
            "-q"};
  }

  static scratch_dir* dir_;
  static bool built_;
  static long limit_kib_;
};

scratch_dir* VxMemory::dir_ = nullptr;
bool VxMemory::built_ = false;
long VxMemory::limit_kib_ = 0;

TEST_F(VxMemory, EveryCommandEndsWithItsLineAndStatusOne) {
  if (VEXIL_SHADOW_MEMORY) GTEST_SKIP() << "no address-space limit under a sanitizer";
  ASSERT_TRUE(built_);
  ASSERT_NE(limit_kib_, 0) << "vx could not build a 16 x 16 raster under any limit of the ladder";
  struct command_case {
    const char* name;
    std::vector<std::string> args;
  };
  const std::vector<command_case> cases = {
      {"build a tree", large_build("tree", "tree")},
      {"build a compact file", large_build("large.vxc", "compact")},
      {"export", {"export", "stored", "out.tif", "--force"}},
  };
  for (const command_case& c : cases) {
    const process_result r = run_vx_limited(dir_->path(), limit_kib_, c.args);
    EXPECT_EQ(r.status, 1) << c.name << ": ended by a signal or with another status\n" << r.err;
    EXPECT_EQ(r.err.rfind("vx: error: not enough memory to ", 0), 0u) << c.name << ":\n" << r.err;
    EXPECT_EQ(r.out, "") << c.name;
  }
}

}  // namespace

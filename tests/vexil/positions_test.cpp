// The positions file as vexil reads it: the check before the build and the read after it agree on
// what they refuse (missing, short, not a regular file) with the same message, and neither waits
// on a FIFO in its place.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/tree_support.h"
#include "programs/vexil_program/program.h"
#include "tree/tree.h"

namespace {

constexpr uint64_t kPositionsBytes = 12000000;

enum class positions_kind { MISSING, ONE_BYTE_SHORT, EXACT, ONE_RECORD_LONGER, FIFO, DIRECTORY };

struct positions_case {
  const char* name;
  positions_kind kind;
  int status;  // of the check and of the read
};

void PrintTo(const positions_case& c, std::ostream* os) { *os << c.name; }

class PositionsFile : public testing::TestWithParam<positions_case> {};

TEST_P(PositionsFile, CheckAndReadAgreeAndNeverBlock) {
  const positions_case& c = GetParam();
  vexil_test::ScopedWorkDir wd;
  ASSERT_TRUE(wd.ok());
  const std::string name = "random_scene.be16.dat";
  std::vector<uint32_t> x(NUM_OF_ITERATIONS), y(NUM_OF_ITERATIONS), z(NUM_OF_ITERATIONS);
  switch (c.kind) {
    case positions_kind::MISSING:
      break;
    case positions_kind::ONE_BYTE_SHORT:
    case positions_kind::EXACT:
    case positions_kind::ONE_RECORD_LONGER: {
      const uint64_t extra = c.kind == positions_kind::EXACT ? 0 : 12;
      testing::internal::CaptureStdout();
      ASSERT_EQ(create_random_locations_seeded(x.data(), y.data(), z.data(), 5, 4, 3, "scene.be16", 2), 0);
      testing::internal::GetCapturedStdout();
      std::filesystem::resize_file(
          name, c.kind == positions_kind::ONE_BYTE_SHORT ? kPositionsBytes - 1 : kPositionsBytes + extra);
      break;
    }
    case positions_kind::FIFO:
      ASSERT_EQ(mkfifo(name.c_str(), 0644), 0);
      break;
    case positions_kind::DIRECTORY:
      ASSERT_TRUE(std::filesystem::create_directory(name));
      break;
  }
  const std::string expected_err = c.status == 0 ? "" : "Reading error";
  testing::internal::CaptureStderr();
  EXPECT_EQ(check_random_locations("scene.be16"), c.status);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), expected_err);
  testing::internal::CaptureStderr();
  EXPECT_EQ(read_random_locations("scene.be16", x.data(), y.data(), z.data()), c.status);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), expected_err);
}

INSTANTIATE_TEST_SUITE_P(Table, PositionsFile,
                         testing::Values(positions_case{"Missing", positions_kind::MISSING, 1},
                                         positions_case{"OneByteShort", positions_kind::ONE_BYTE_SHORT, 1},
                                         positions_case{"Exact", positions_kind::EXACT, 0},
                                         // A longer file was always read (its first million records).
                                         positions_case{"OneRecordLonger", positions_kind::ONE_RECORD_LONGER, 0},
                                         positions_case{"Fifo", positions_kind::FIFO, 1},
                                         positions_case{"Directory", positions_kind::DIRECTORY, 1}),
                         [](const testing::TestParamInfo<positions_case>& p) { return std::string(p.param.name); });

}  // namespace

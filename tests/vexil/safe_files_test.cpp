// Safe files: outputs appear whole or not at all, replace links instead of following them, and
// refuse special files; inputs refuse what is not a regular file without blocking.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/tree_support.h"
#include "tree/build_lock.h"
#include "tree/safe_files.h"

namespace {

using vexil_test::ScopedWorkDir;

// The whole file as one string, so a comparison also catches bytes left over after the expected
// text.
std::string content(const char* name) {
  const auto bytes = vexil_test::read_file(name);
  return std::string(bytes.begin(), bytes.end());
}

// Runs the full open, write and commit sequence; false means that the open was refused or the
// commit failed.
bool write_through(const char* name, const char* text) {
  atomic_file out;
  if (atomic_open(&out, name) != 0) return false;
  fputs(text, out.f);
  return atomic_commit(&out) == 0;
}

class SafeFiles : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  ScopedWorkDir dir_;
};

TEST_F(SafeFiles, AnOutputAppearsOnlyWhenCommitted) {
  ASSERT_TRUE(write_through("out.txt", "old"));
  atomic_file out;
  ASSERT_EQ(atomic_open(&out, "out.txt"), 0);
  fputs("new", out.f);
  // Without the flush the new text could still sit in the stdio buffer, and the next check would
  // pass even if the open had truncated or written out.txt directly.
  fflush(out.f);
  EXPECT_EQ(content("out.txt"), "old");
  atomic_abandon(&out);
  EXPECT_EQ(content("out.txt"), "old");
  EXPECT_FALSE(vexil_test::file_exists(out.temporary_name));
  ASSERT_TRUE(write_through("out.txt", "new"));
  EXPECT_EQ(content("out.txt"), "new");
}

TEST_F(SafeFiles, ALinkIsReplacedNotFollowed) {
  ASSERT_TRUE(write_through("target.txt", "keep"));
  ASSERT_EQ(symlink("target.txt", "link.txt"), 0);
  ASSERT_TRUE(write_through("link.txt", "written"));
  EXPECT_EQ(content("target.txt"), "keep");
  struct stat st;
  // lstat looks at the name itself; stat would follow a surviving link to target.txt and report a
  // regular file either way.
  ASSERT_EQ(lstat("link.txt", &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(SafeFiles, SpecialFilesAreRefusedWithoutBlocking) {
  ASSERT_EQ(mkfifo("fifo", 0644), 0);
  ASSERT_EQ(mkdir("dir", 0755), 0);
  atomic_file out;
  // The result is the errno value itself. A directory gives EISDIR when opened for output but
  // ENOTSUP when read below.
  EXPECT_EQ(atomic_open(&out, "fifo"), ENOTSUP);
  EXPECT_EQ(atomic_open(&out, "dir"), EISDIR);
  EXPECT_EQ(atomic_open(&out, "/dev/null"), ENOTSUP);
  std::vector<uint8_t> bytes;
  EXPECT_EQ(read_file_bytes("fifo", &bytes), ENOTSUP);
  EXPECT_EQ(read_file_bytes("dir", &bytes), ENOTSUP);
  EXPECT_EQ(read_file_bytes("missing", &bytes), ENOENT);
  EXPECT_EQ(is_regular_file("fifo"), 0);
  EXPECT_EQ(is_regular_file("missing"), -1);
  struct stat st;
  EXPECT_EQ(stat("fifo", &st), 0) << "a refused name is never removed";
}

TEST_F(SafeFiles, OneBuildAtATimeAndAnUnfinishedBuildIsKnown) {
  build_lock first, second;
  EXPECT_FALSE(build_unfinished("data5", 2));
  ASSERT_EQ(acquire_build_lock(&first, "data5", 2), 0);
  // The holder uses 2 and this attempt 3, so the lock covers the folder, not one number. The
  // unfinished mark is kept per number, and a refused attempt leaves none.
  EXPECT_EQ(acquire_build_lock(&second, "data5", 3), EWOULDBLOCK);
  EXPECT_TRUE(build_unfinished("data5", 2));
  EXPECT_FALSE(build_unfinished("data5", 3));
  release_build_lock(&first);
  // A build that stopped before its manifest leaves its mark behind.
  EXPECT_TRUE(build_unfinished("data5", 2));
  ASSERT_EQ(acquire_build_lock(&second, "data5", 2), 0);
  ASSERT_EQ(mark_build_complete(&second), 0);
  EXPECT_FALSE(build_unfinished("data5", 2));
  release_build_lock(&second);
  // Releasing again after a release must be tolerated.
  release_build_lock(&second);
}

}  // namespace

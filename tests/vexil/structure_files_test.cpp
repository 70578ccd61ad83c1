// Structure files: the all-zero test, file sizes, file names, the list-file writers and their
// failures, each reported once with status 1.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/tree_support.h"
#include "dacs/dacs.h"
#include "programs/vexil_program/program.h"
#include "tree/structure_files.h"
#include "tree/tree.h"

namespace {

using vexil_test::ScopedWorkDir;

TEST(AllZeros, EmptyNonPositiveOrZeroListsAreAllZero) {
  const int32_t zeros[5] = {0, 0, 0, 0, 0};
  // The one nonzero value sits at index 4: length 4 stops before it and gives 1, length 5 reaches
  // it and gives 0.
  const int32_t last[5] = {0, 0, 0, 0, 9};
  // A negative entry counts as nonzero, so the test cannot be a search for values above zero.
  const int32_t first[1] = {-3};
  const struct {
    const int32_t* v;
    uint32_t len;
    int32_t expected;
  } table[] = {
      {zeros, 0, 1},
      {zeros, 5, 1},
      {last, 4, 1},
      {last, 5, 0},
      {first, 1, 0},
      {nullptr, 0x80000000u, 1},  // not positive as a signed number: nothing is read
      {nullptr, 0xFFFFFFFFu, 1},
  };
  for (const auto& row : table) EXPECT_EQ(all_zeros(row.v, row.len), row.expected) << row.len;
}

TEST(FileNames, BandNumbersHaveAtLeastFourDigits) {
  char buf[PATH_BUFFER_SIZE];
  format_max_file_name(buf, 2, 5);
  EXPECT_STREQ(buf, "./data5/k2_Max_0005.dat");
  // Four digits are a minimum width: 5 is padded to 0005, while 12345 keeps all five digits. The
  // number after k is not padded.
  format_min_file_name(buf, 16, 12345);
  EXPECT_STREQ(buf, "./data5/k16_Min_12345.dat");
  format_max_file_name(buf, 3, 0);
  EXPECT_STREQ(buf, "./data5/k3_Max_0000.dat");
  format_data_file_name(buf, 4);
  EXPECT_STREQ(buf, "./data5/k4_data.dat");
}

class ListFiles : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  ScopedWorkDir dir_;
};

TEST_F(ListFiles, FileSizeOfEmptyMissingAndWrittenFiles) {
  ASSERT_EQ(write_empty_file("./data5/empty.dat"), 0);
  // An empty file gives 0 and a missing one -1, so a caller can tell the two apart.
  EXPECT_EQ(get_file_size("./data5/empty.dat"), 0);
  EXPECT_EQ(get_file_size("./data5/missing.dat"), -1);
  std::FILE* fp = std::fopen("./data5/seven.dat", "wb");
  ASSERT_NE(fp, nullptr);
  std::fputs("1234567", fp);
  std::fclose(fp);
  EXPECT_EQ(get_file_size("./data5/seven.dat"), 7);
}

TEST_F(ListFiles, EmptyFileReplacesAnOldOne) {
  std::FILE* fp = std::fopen("./data5/old.dat", "wb");
  ASSERT_NE(fp, nullptr);
  std::fputs("old content", fp);
  std::fclose(fp);
  ASSERT_EQ(write_empty_file("./data5/old.dat"), 0);
  EXPECT_EQ(vexil_test::file_size("./data5/old.dat"), 0u);
}

TEST_F(ListFiles, DacsListIsSavedAndItsSizeReturned) {
  // The lists cover a single entry, small values next to a larger one, a run of zeros, and both
  // ends of the 16-bit range.
  const std::vector<std::vector<int32_t>> lists = {
      {7}, {1, 2, 3, 4, 5, 6, 7, 200}, {3, 0, 0, 0, 300}, {0, 65535, 1, 65535, 0, 40000}};
  for (const auto& list : lists) {
    // Each round writes to the same name, so bytes left from the list before would break the
    // comparison with the expected file.
    const char* name = "./data5/k2_Max_0001.dat";
    // Starts at -2, which is neither a file size nor the -1 reported when nothing is written, so
    // an untouched result is noticed.
    int64_t size = -2;
    ASSERT_EQ(write_list_file(DACS, name, list.data(), static_cast<uint32_t>(list.size()), &size), 0);
    ASSERT_EQ(size, static_cast<int64_t>(vexil_test::file_size(name)));
    EXPECT_EQ(vexil_test::read_file(name), vexil_test::dacs_file_bytes(list));
    // The byte comparison fixes the format; loading the file again shows that each entry can be
    // decoded from it by index.
    FTRep* rep = loadFT(name);
    ASSERT_EQ(rep->listLength, list.size());
    for (uint32_t i = 0; i < list.size(); ++i) EXPECT_EQ(static_cast<int32_t>(accessFT(rep, i)), list[i]);
    destroyFT(rep);
  }
}

TEST_F(ListFiles, OtherEncodersWriteNothing) {
  const int32_t list[3] = {1, 2, 3};
  for (int32_t type :
       {UNCOMPRESSED, SIMPLE9_SAMPLING, SIMPLE16_SAMPLING, PFD32, PFD64, PFD256, SIMPLE9, SIMPLE16_PARTIAL_SUMS, 42}) {
    int64_t size = -2;
    // An encoder that writes nothing still returns status 0. Only the size of -1 tells the caller
    // that there is no file.
    EXPECT_EQ(write_list_file(type, "./data5/other.dat", list, 3, &size), 0) << type;
    EXPECT_EQ(size, -1) << type;
    EXPECT_FALSE(vexil_test::file_exists("./data5/other.dat")) << type;
  }
}

// One failing write of each writer: the status, the one message naming the file, and what the
// size the caller passed in holds afterwards.
struct write_failure {
  const char* what;
  const char* fname;
  // The wrappers below give all the writers this one signature, so a single loop can drive the
  // table. A wrapper ignores the arguments its writer has no use for.
  int (*write)(const char* fname, const int32_t* list, uint32_t len, uint64_t* size);
  const char* message;
};

// The 3 fills the %d of the all-zero line, which is why that line reads "ZEROS 3" below.
int write_dacs_band_list(const char* fname, const int32_t* list, uint32_t len, uint64_t* size) {
  return write_band_list(DACS, fname, list, len, "ZEROS %d\n", 3, size);
}
int write_simple16_band_list(const char* fname, const int32_t* list, uint32_t len, uint64_t* size) {
  return write_band_list(SIMPLE16, fname, list, len, "ZEROS %d\n", 3, size);
}
// write_list_file reports a signed size, so it goes through a local variable; a -1 would reach the
// caller as the largest uint64_t.
int write_dacs_list_file(const char* fname, const int32_t* list, uint32_t len, uint64_t* size) {
  int64_t written = 0;
  const int status = write_list_file(DACS, fname, list, len, &written);
  *size = static_cast<uint64_t>(written);
  return status;
}
int write_empty(const char* fname, const int32_t*, uint32_t, uint64_t*) { return write_empty_file(fname); }

TEST_F(ListFiles, AFileThatCannotBeWrittenIsReportedOnceWithStatusOne) {
  // Opening a folder for writing fails even for root, which permission bits would not guarantee.
  ASSERT_EQ(mkdir("./data5/k2_Max_0000.dat", 0755), 0);  // a folder where the file should go
  // One nonzero entry is enough to keep the band writers off their all-zero path, so the loop
  // expects no output on stdout.
  const int32_t list[3] = {4, 5, 0};
  const int32_t zeros[3] = {0, 0, 0};
  const write_failure table[] = {
      {"DACs list, file not creatable", "./no_such_dir/k2_Max_0000.dat", write_dacs_list_file,
       "Error: Cannot write file ./no_such_dir/k2_Max_0000.dat\n"},
      {"DACs band list, a folder in the way", "./data5/k2_Max_0000.dat", write_dacs_band_list,
       "Error: Cannot write file ./data5/k2_Max_0000.dat\n"},
      {"Simple-16 band list", "./no_such_dir/k2_Min_0000.dat", write_simple16_band_list,
       "Error: Cannot write file ./no_such_dir/k2_Min_0000.dat\n"},
      {"empty file", "./no_such_dir/k2_Min_0000.dat", write_empty,
       "Error: Cannot write file ./no_such_dir/k2_Min_0000.dat\n"},
  };
  for (const write_failure& row : table) {
    uint64_t size = 77;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_EQ(row.write(row.fname, list, 3, &size), 1) << row.what;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << row.what;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), row.message) << row.what;
  }
  // An all-zero list prints its line before the empty file fails, and keeps the caller's size.
  uint64_t size = 77;
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  EXPECT_EQ(write_dacs_band_list("./data5/k2_Max_0000.dat", zeros, 3, &size), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ZEROS 3\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: Cannot write file ./data5/k2_Max_0000.dat\n");
  // 77 is just a marker: still finding it shows that the size is not set when the empty file
  // fails.
  EXPECT_EQ(size, 77u);
}

// The list itself cannot be written: the file is created, then a file-size limit of one byte
// stops the save. The message is the one the list save prints; the run goes on (in a child
// process, so that the limit stays there).
TEST_F(ListFiles, AListThatCannotBeSavedIsReportedAsTheSaveReportsIt) {
  const int32_t list[3] = {4, 5, 6};
  // A fork copies unflushed stdio buffers, so pending output is written out first to keep it from
  // appearing twice.
  fflush(nullptr);
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Descriptor 2 now leads to the pipe, so the message of the save reaches the parent.
    dup2(pipe_fds[1], 2);
    // By default SIGXFSZ kills the process. When it is ignored, the write past the limit fails
    // with an error that the save can report.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit = {1, 1};
    // 99 keeps a failed set-up apart from 1, which means that the writer returned the wrong
    // status.
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(99);
    int64_t size = 0;
    // _exit ends the child here, without running the rest of the test or the fixture's clean-up a
    // second time.
    _exit(write_list_file(DACS, "./data5/k2_Max_0001.dat", list, 3, &size) == 1 ? 0 : 1);
  }
  // The parent must close its own write end, or the read loop below would never see the end of the
  // pipe.
  close(pipe_fds[1]);
  std::string err;
  char buf[256];
  // Reads to the end before waiting: a child blocked on a full pipe would never exit if the parent
  // waited first.
  for (ssize_t n; (n = read(pipe_fds[0], buf, sizeof buf)) > 0;) err.append(buf, static_cast<size_t>(n));
  close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // This wording differs from the "Error: Cannot write file" of a failed creation, so it shows
  // that the file was opened and the save itself failed.
  EXPECT_EQ(err, "Could not write file ./data5/k2_Max_0001.dat\n");
}

}  // namespace

// Structure files: the all-zero test, file sizes, file names, the list-file writer and the
// failures that end the run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"
#include "dacs/dacs.h"
#include "vexil/driver.h"
#include "vexil/structure_files.h"
#include "vexil/vexil.h"

namespace {

using vexil_test::ScopedWorkDir;

TEST(AllZeros, EmptyNonPositiveOrZeroListsAreAllZero) {
  const int32_t zeros[5] = {0, 0, 0, 0, 0};
  const int32_t last[5] = {0, 0, 0, 0, 9};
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
  write_empty_file("./data5/empty.dat");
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
  write_empty_file("./data5/old.dat");
  EXPECT_EQ(vexil_test::file_size("./data5/old.dat"), 0u);
}

TEST_F(ListFiles, DacsListIsSavedAndItsSizeReturned) {
  const std::vector<std::vector<int32_t>> lists = {
      {7}, {1, 2, 3, 4, 5, 6, 7, 200}, {3, 0, 0, 0, 300}, {0, 65535, 1, 65535, 0, 40000}};
  for (const auto& list : lists) {
    const char* name = "./data5/k2_Max_0001.dat";
    const int64_t size = write_list_file(DACS, name, list.data(), static_cast<uint32_t>(list.size()));
    ASSERT_EQ(size, static_cast<int64_t>(vexil_test::file_size(name)));
    EXPECT_EQ(vexil_test::read_file(name), vexil_test::dacs_file_bytes(list));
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
    EXPECT_EQ(write_list_file(type, "./data5/other.dat", list, 3), -1) << type;
    EXPECT_FALSE(vexil_test::file_exists("./data5/other.dat")) << type;
  }
}

TEST(ListFilesDeathTest, UncreatableFileEndsTheRunNamingIt) {
  const int32_t list[2] = {4, 5};
  EXPECT_EXIT(write_list_file(DACS, "./no_such_dir/k2_Max_0000.dat", list, 2), testing::ExitedWithCode(1),
              "Error: Cannot write file \\./no_such_dir/k2_Max_0000\\.dat\n");
  EXPECT_EXIT(write_empty_file("./no_such_dir/k2_Min_0000.dat"), testing::ExitedWithCode(1),
              "Error: Cannot write file \\./no_such_dir/k2_Min_0000\\.dat\n");
}

}  // namespace

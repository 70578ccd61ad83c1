// Process test of dacs_demo: run in a fresh directory, its output is exactly the 64 numbered
// zeros, it prints nothing on stderr, ends with status 0, and its data1.dat loads back.
#include "dacs/dacs.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(DacsDemo, PrintsSixtyFourZerosAndSavesThem) {
  std::string dir = testing::TempDir() + "dacs_demo_XXXXXX";
  ASSERT_NE(mkdtemp(&dir[0]), nullptr);
  // An older, longer data1.dat must be replaced, not patched.
  { std::ofstream(dir + "/data1.dat", std::ios::binary) << std::string(1000, '\xAB'); }

  const std::string command = "cd '" + dir + "' && '" DACS_DEMO_PATH "' ignored arguments > out.txt 2> err.txt";
  const int status = system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  std::string expected;
  for (int i = 1; i <= 64; ++i) expected += std::to_string(i) + ": 0\n";
  EXPECT_EQ(read_text(dir + "/out.txt"), expected);
  EXPECT_EQ(read_text(dir + "/err.txt"), "");

  // One level of 1 bit over 64 values, tablebase of 32 entries: 191 bytes.
  EXPECT_EQ(read_text(dir + "/data1.dat").size(), 191u);
  FTRep* list = loadFT((dir + "/data1.dat").c_str());
  ASSERT_EQ(list->listLength, 64u);
  std::istringstream lines(read_text(dir + "/out.txt"));
  for (uint i = 0; i < 64; ++i) {
    std::string number, value;
    lines >> number >> value;
    EXPECT_EQ(std::to_string(accessFT(list, i)), value) << "line " << i + 1;
  }
  destroyFT(list);
  for (const char* name : {"/out.txt", "/err.txt", "/data1.dat"}) remove((dir + name).c_str());
  rmdir(dir.c_str());
}

}  // namespace

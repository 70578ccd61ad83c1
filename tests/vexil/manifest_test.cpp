// The manifest: what is written reads back, every malformed or foreign manifest is refused with
// a reason, and the checks of the files against it find every kind of damage.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/tree_support.h"
#include "tree/manifest.h"

namespace {

using vexil_test::ScopedWorkDir;

// The values have to agree with each other, because the refusal table breaks them one piece at a
// time: padded_side 512 is 2^(10-1) and covers both 349 and 352, and band_order holds each of 0 to
// nz-1 once.
structure_manifest sample_manifest() {
  structure_manifest m{};
  m.program_version = "1.1.0";
  m.irregular = true;
  m.delta = 0;
  m.nx = 349;
  m.ny = 352;
  m.nz = 3;
  m.k = 2;
  m.tree_depth = 10;
  m.padded_side = 512;
  m.is_signed = true;
  m.raster_name = "scene.be16";
  m.raster_size = 349ull * 352 * 3 * 2;
  m.band_order = {2, 0, 1};
  // The first checksum starts with a zero digit, so the round trip and the checksum rows below
  // also depend on the writer keeping all 16 hex digits.
  m.files = {{"k2_data.dat", 120, 0x0123456789abcdefull}, {"k2_Max_0000.dat", 0, 0xef46db3751d8e999ull}};
  return m;
}

TEST(Manifest, WhatIsWrittenReadsBack) {
  const structure_manifest m = sample_manifest();
  structure_manifest back;
  std::string why;
  ASSERT_EQ(manifest_from_json(manifest_to_json(m), &back, &why), 0) << why;
  EXPECT_EQ(back.program_version, m.program_version);
  EXPECT_EQ(back.irregular, m.irregular);
  EXPECT_EQ(back.nx, m.nx);
  EXPECT_EQ(back.ny, m.ny);
  EXPECT_EQ(back.nz, m.nz);
  EXPECT_EQ(back.k, m.k);
  EXPECT_EQ(back.tree_depth, m.tree_depth);
  EXPECT_EQ(back.padded_side, m.padded_side);
  EXPECT_EQ(back.is_signed, m.is_signed);
  EXPECT_EQ(back.raster_name, m.raster_name);
  EXPECT_EQ(back.raster_size, m.raster_size);
  EXPECT_EQ(back.band_order, m.band_order);
  ASSERT_EQ(back.files.size(), 2u);
  EXPECT_EQ(back.files[0].name, "k2_data.dat");
  EXPECT_EQ(back.files[0].xxh64, 0x0123456789abcdefull);
}

// Each row replaces one piece of a valid manifest's text; every such manifest is refused.
TEST(Manifest, MalformedOrForeignManifestsAreRefused) {
  const std::string good = manifest_to_json(sample_manifest());
  // Edits a fresh copy of the good text, so rows do not affect each other. The searched piece must
  // match the writer's output exactly, spacing included. If it is not found, the check here fails
  // and names it, and the unchanged text goes on to fail its row as well.
  const auto with = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  };
  const struct {
    const char* name;
    std::string text;
  } table[] = {
      {"empty", ""},
      {"truncated", good.substr(0, good.size() / 2)},
      {"not an object", "[1, 2, 3]"},
      {"other format", with("\"vexil-tree-structure\"", "\"something-else\"")},
      {"other version", with("\"format_version\":1", "\"format_version\":2")},
      {"version as text", with("\"format_version\":1", "\"format_version\":\"1\"")},
      {"no nx", with("\"nx\":349,", "")},
      {"negative ny", with("\"ny\":352", "\"ny\":-352")},
      {"nz zero", with("\"nz\":3", "\"nz\":0")},
      {"k one", with("\"k\":2", "\"k\":1")},
      {"padded side not k^(depth-1)", with("\"padded_side\":512", "\"padded_side\":500")},
      {"padded side below nx", with("\"tree_depth\":10", "\"tree_depth\":9")},
      {"unknown grouping", with("\"irregular\"", "\"sideways\"")},
      {"unknown sample type", with("\"signed\"", "\"float\"")},
      {"order not a permutation", with("[2,0,1]", "[2,2,1]")},
      {"order too short", with("[2,0,1]", "[2,0]")},
      {"path separator", with("\"k2_data.dat\"", "\"sub/k2_data.dat\"")},
      {"parent directory", with("\"k2_data.dat\"", "\"..\"")},
      {"absolute path", with("\"k2_data.dat\"", "\"/etc/passwd\"")},
      {"checksum too short", with("\"0123456789abcdef\"", "\"0123\"")},
      {"checksum not hex", with("\"0123456789abcdef\"", "\"0123456789abcdeg\"")},
      {"file size as text", with("\"size\":120", "\"size\":\"120\"")},
  };
  // The reason string is new for each row, so text left by an earlier refusal cannot satisfy the
  // check that it is not empty.
  for (const auto& row : table) {
    structure_manifest m;
    std::string why;
    EXPECT_EQ(manifest_from_json(row.text, &m, &why), 1) << row.name;
    EXPECT_FALSE(why.empty()) << row.name;
  }
}

// SetUp records a four-byte file and an empty one in m_ and writes the manifest. Tests then alter
// the files on disk, and verify() compares them with what m_ recorded beforehand.
class ManifestFiles : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    ASSERT_TRUE(vexil_test::write_file("data5/a.dat", {1, 2, 3, 4}));
    ASSERT_TRUE(vexil_test::write_file("data5/b.dat", {}));
    std::string failed;
    ASSERT_EQ(record_files("data5", {"a.dat", "b.dat"}, &m_, &failed), 0) << failed;
    // The smallest geometry that is consistent, since read_manifest has to accept it: side 2 =
    // 2^(2-1), and a single band whose order is {0}.
    m_.nz = 1;
    m_.nx = m_.ny = 2;
    m_.k = 2;
    m_.tree_depth = 2;
    m_.padded_side = 2;
    m_.band_order = {0};
    ASSERT_EQ(write_manifest("data5", 2, m_), 0);
  }

  // Lines verify_files writes, and the number of damaged files it counts.
  std::pair<uint32_t, std::string> verify() {
    char* text = nullptr;
    size_t size = 0;
    FILE* report = open_memstream(&text, &size);
    const uint32_t damaged = verify_files("data5", m_, report, true);
    // The stream has to be closed before text and size are read, as open_memstream only brings
    // them up to date on a flush or close. The buffer then belongs to the caller, hence the free
    // after the copy.
    fclose(report);
    std::string lines(text, size);
    free(text);
    return {damaged, lines};
  }

  ScopedWorkDir dir_;
  structure_manifest m_{};
};

TEST_F(ManifestFiles, IntactFilesVerify) {
  structure_manifest back;
  std::string why;
  ASSERT_EQ(read_manifest("data5", 2, &back, &why), 0) << why;
  EXPECT_EQ(back.files.size(), 2u);
  EXPECT_EQ(verify().first, 0u);
  // No manifest was written for k = 3, and that gives -1 rather than the 1 that manifest_from_json
  // returns for refused text.
  EXPECT_EQ(read_manifest("data5", 3, &back, &why), -1);
}

TEST_F(ManifestFiles, EveryKindOfDamageIsFoundAndNamed) {
  const struct {
    const char* name;
    void (*damage)();
    const char* says;
  } table[] = {
      {"deleted", [] { unlink("data5/a.dat"); }, "data5/a.dat is missing"},
      {"truncated", [] { ASSERT_EQ(truncate("data5/a.dat", 2), 0); }, "data5/a.dat has another size"},
      {"extended", [] { vexil_test::write_file("data5/b.dat", {0}); }, "data5/b.dat has another size"},
      {"bit flipped",
       [] {
         // Keeps the length at four bytes, so the size check passes and only the checksum can
         // tell.
         vexil_test::write_file("data5/a.dat", {1, 2, 3, 5});
       },
       "data5/a.dat has another checksum"},
      {"replaced by a directory",
       [] {
         unlink("data5/a.dat");
         mkdir("data5/a.dat", 0755);
       },
       "data5/a.dat is not a regular file"},
      {"replaced by a FIFO",
       [] {
         // Opening a FIFO for reading normally blocks until a writer appears, so the file type has
         // to be checked before the contents are read, or this row would hang.
         unlink("data5/a.dat");
         mkfifo("data5/a.dat", 0644);
       },
       "data5/a.dat is not a regular file"},
  };
  for (const auto& row : table) {
    ScopedWorkDir fresh;
    // Called by hand to rebuild the intact files and manifest in the new directory for each row.
    // m_ carries over between rows, so record_files has to replace its file list; entries that
    // piled up would count one damaged file several times.
    SetUp();
    row.damage();
    const auto [damaged, lines] = verify();
    // Exactly one: the untouched file of the pair must not be reported.
    EXPECT_EQ(damaged, 1u) << row.name;
    EXPECT_NE(lines.find(row.says), std::string::npos) << row.name << ": " << lines;
  }
}

}  // namespace

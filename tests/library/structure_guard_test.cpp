// What vexil_open trusts beside a tree's files: the manifest only when its own checksum holds
// (one changed field would crop the raster, expose its padding or reinterpret every sample), the
// metadata file only when the manifest lists it, and never a FIFO, which would hold the open.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <string>

#include "library_fixture.h"

namespace {

using namespace library_test;

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

/* Opens dir as a caller that knows nothing of it would: k_val and the sizes from the manifest. */
int open_plain(const std::string& dir, vexil_structure** s, vexil_error* e) {
  vexil_open_options options;
  vexil_open_options_init(&options);
  testing::internal::CaptureStderr();
  const int status = vexil_open(dir.c_str(), &options, s, e);
  testing::internal::GetCapturedStderr();
  return status;
}

/* A regular build (delta 1) of a 41 x 23 raster: edits of its manifest that a reader would
 * believe (they keep the manifest well formed and consistent). */
class ManifestChecksum : public ::testing::Test {
 protected:
  void SetUp() override {
    const build_options o;
    raster r = mixed_raster(41, 23, 5);
    r.bands.resize(5);
    built_ = std::make_unique<built_structure>(r, o);
    ASSERT_TRUE(built_->ok());
    path_ = built_->file("k2_manifest.json");
    text_ = read_text(path_);
    ASSERT_NE(text_.find("\"manifest_xxh64\":\""), std::string::npos);
  }

  std::string edited(const std::string& from, const std::string& to) const {
    std::string t = text_;
    const size_t at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? t : t.replace(at, from.size(), to);
  }

  /* Every cell of every band equals the raster. */
  void expect_answers(const vexil_structure* s) const {
    const raster& r = built_->source();
    for (uint32_t z = 0; z < r.nz(); z++) {
      for (uint32_t y = 0; y < r.ny; y++) {
        for (uint32_t x = 0; x < r.nx; x++) {
          vexil_value v = -1;
          ASSERT_EQ(vexil_read_cell(s, x, y, z, &v, nullptr), VEXIL_OK);
          ASSERT_EQ(v, r.at(x, y, z)) << x << " " << y << " " << z;
        }
      }
    }
  }

  std::unique_ptr<built_structure> built_;
  std::string path_, text_;
};

TEST_F(ManifestChecksum, AnEditedFieldIsRefusedAsDamage) {
  const struct {
    const char* name;
    const char* from;
    const char* to;
  } rows[] = {
      {"nx two more (padding shows)", "\"nx\":41", "\"nx\":43"},
      {"nx one less (raster cropped)", "\"nx\":41", "\"nx\":40"},
      {"ny one less", "\"ny\":23", "\"ny\":22"},
      {"sample type", "\"sample_type\":\"unsigned\"", "\"sample_type\":\"signed\""},
      {"delta", "\"delta\":1", "\"delta\":2"},
      {"grouping", "\"grouping\":\"regular\"", "\"grouping\":\"irregular\""},
      {"a file's size", "\"size\":", "\"size\":1"},
      {"the checksum itself", nullptr, nullptr},
      {"the checksum's name", "\"manifest_xxh64\"", "\"manifest_xxh65\""},
      {"the checksum moved first", "{", "{\"manifest_xxh64\":\"0000000000000000\","},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::string text = text_;
    if (row.from != nullptr) {
      text = edited(row.from, row.to);
    } else {  // its last digit, one more
      char& digit = text[text.find("\"}\n") - 1];
      digit = digit == 'f' ? '0' : digit == '9' ? 'a' : static_cast<char>(digit + 1);
    }
    write_text(path_, text);
    vexil_structure* s = nullptr;
    vexil_error e;
    EXPECT_EQ(open_plain(built_->dir(), &s, &e), VEXIL_ERROR_LOAD);
    EXPECT_EQ(s, nullptr);
    structure_manifest m{};
    std::string why;
    EXPECT_EQ(read_manifest(built_->dir().c_str(), 2, &m, &why), 2);
    EXPECT_NE(std::string(e.message).find("k2_manifest.json is damaged: "), std::string::npos) << e.message;
    vexil_close(s);
  }
  write_text(path_, text_);
  vexil_structure* s = nullptr;
  vexil_error e;
  ASSERT_EQ(open_plain(built_->dir(), &s, &e), VEXIL_OK) << e.message;
  expect_answers(s);
  vexil_close(s);
}

// A manifest written before manifests had a checksum opens as before, and says it is unsealed.
TEST_F(ManifestChecksum, AnOlderManifestWithoutOneStillOpens) {
  const size_t at = text_.find(",\"manifest_xxh64\":\"");
  std::string old = text_;
  old.erase(at, text_.find("\"}\n") + 1 - at);
  write_text(path_, old);
  structure_manifest m{};
  std::string why;
  ASSERT_EQ(read_manifest(built_->dir().c_str(), 2, &m, &why), 0) << why;
  EXPECT_FALSE(m.sealed);
  vexil_structure* s = nullptr;
  vexil_error e;
  ASSERT_EQ(open_plain(built_->dir(), &s, &e), VEXIL_OK) << e.message;
  expect_answers(s);
  vexil_close(s);
  write_text(path_, text_);
  ASSERT_EQ(read_manifest(built_->dir().c_str(), 2, &m, &why), 0) << why;
  EXPECT_TRUE(m.sealed);
}

class BesideTheTree : public ::testing::Test {
 protected:
  void SetUp() override {
    built_ = std::make_unique<built_structure>(mixed_raster(19, 11, 2), build_options{});
    ASSERT_TRUE(built_->ok());
  }
  std::unique_ptr<built_structure> built_;
};

// Before the kind was checked, this open waited for a writer forever. A writer end opened here
// after a time-out lets a stuck open finish, so that the test fails rather than hangs.
TEST_F(BesideTheTree, AFifoAsMetadataNeverHoldsTheOpen) {
  const std::string fifo = built_->file("k2_metadata.json");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto opened = std::async(std::launch::async, [&] {
    vexil_structure* s = nullptr;
    vexil_error e;
    const int status = open_plain(built_->dir(), &s, &e);
    const char* text = nullptr;
    size_t length = 99;
    if (s != nullptr) vexil_read_metadata(s, &text, &length);
    vexil_close(s);
    return std::make_pair(status, length);
  });
  if (opened.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "vexil_open is held by the FIFO";
    const int unblock = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    opened.wait();
    close(unblock);
    return;
  }
  const auto result = opened.get();
  EXPECT_EQ(result.first, VEXIL_OK);
  EXPECT_EQ(result.second, 0u);
}

TEST_F(BesideTheTree, AMetadataFileTheManifestDoesNotListIsIgnored) {
  const std::string planted = "{\"crs\": \"EPSG:4326\", \"transform\": [1, 0, 0, 0, -1, 0]}";
  write_text(built_->file("k2_metadata.json"), planted);
  vexil_structure* s = nullptr;
  vexil_error e;
  ASSERT_EQ(open_plain(built_->dir(), &s, &e), VEXIL_OK) << e.message;
  const char* text = nullptr;
  size_t length = 0;
  vexil_read_metadata(s, &text, &length);
  EXPECT_EQ(length, 0u) << std::string(text, length);
  vexil_close(s);
  // Listed, the same file is the structure's metadata.
  ASSERT_TRUE(add_to_manifest(built_->dir(), 2, "k2_metadata.json"));
  ASSERT_EQ(open_plain(built_->dir(), &s, &e), VEXIL_OK) << e.message;
  vexil_read_metadata(s, &text, &length);
  EXPECT_EQ(std::string(text, length), planted);
  vexil_close(s);
}

TEST(StructurePath, AFifoGivenAsTheStructureIsNamedForWhatItIs) {
  scratch_dir scratch;
  const std::string fifo = scratch.path() + "/cube.vxc";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  vexil_structure* s = nullptr;
  vexil_error e;
  EXPECT_EQ(open_plain(fifo, &s, &e), VEXIL_ERROR_LOAD);
  EXPECT_NE(std::string(e.message).find("is a FIFO, not a structure"), std::string::npos) << e.message;
}

}  // namespace

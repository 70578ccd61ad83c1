// What a handle tells about either layout: its layout, the bytes of its files and its metadata;
// opening a tree by its only manifest (k_val 0); a compact file with another geometry; a search
// that its callback stops. The answers themselves are checked by query_oracle_test.cpp.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "compact/compact_build.h"
#include "library_fixture.h"
#include "vexil/query.h"

namespace {

using library_test::build_options;
using library_test::built_structure;

// Layout 0 is the tree, a directory of files, and 1 the compact single file. The k stays at its
// default, which the k2_ file names below rely on.
build_options layout(int l) {
  build_options o;
  o.layout = l;
  return o;
}

// Takes a path instead of a built_structure, so it opens a directory, a compact file or something
// that is neither. A 0 for k_val, or for both nx and ny, leaves the value to what is stored.
int open_at(const std::string& where, uint32_t k_val, uint32_t nx, uint32_t ny, vexil_structure** s, vexil_error* e) {
  vexil_open_options o;
  vexil_open_options_init(&o);
  o.k_val = k_val;
  o.nx = nx;
  o.ny = ny;
  testing::internal::CaptureStderr();
  const int status = vexil_open(where.c_str(), &o, s, e);
  testing::internal::GetCapturedStderr();
  return status;
}

// Adds up the direct entries only and does not descend, so it suits a flat directory of regular
// files.
uint64_t bytes_in(const std::string& dir) {
  uint64_t total = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) total += e.file_size();
  return total;
}

TEST(QueryLayouts, DescribeGivesLayoutAndStoredBytes) {
  const library_test::raster r = library_test::mixed_raster(37, 23, 7);
  for (int l : {0, 1}) {
    const built_structure b(r, layout(l));
    ASSERT_TRUE(b.ok());
    vexil_structure* s = nullptr;
    ASSERT_EQ(b.open(&s, nullptr), VEXIL_OK);
    vexil_info info;
    vexil_describe(s, &info);
    EXPECT_EQ(info.layout, l);
    EXPECT_EQ(info.nx, 37u);
    EXPECT_EQ(info.nz, r.nz());
    // The tree's directory holds only the build's files (and the raster it was built from, one level up).
    const uint64_t expected = l == 1 ? std::filesystem::file_size(b.dir()) : bytes_in(b.dir());
    // For the compact layout b.dir() is the path of the file itself, so its size is the whole sum.
    EXPECT_EQ(info.stored_bytes, expected) << "layout " << l;
    const char* text = nullptr;
    // Starts at 7 so that the 0 checked below must have been written by the call.
    size_t length = 7;
    vexil_read_metadata(s, &text, &length);
    // A structure without metadata gives an empty string and not a null pointer.
    EXPECT_STREQ(text, "");
    EXPECT_EQ(length, 0u);
    vexil_close(s);
  }
}

TEST(QueryLayouts, MetadataComesBackFromBothLayouts) {
  const library_test::raster r = library_test::mixed_raster(16, 16, 3);
  // The ü takes two bytes in UTF-8, so the comparison below also shows that the length counts
  // bytes and that they come back unchanged.
  const std::string json =
      "{\"crs\": \"EPSG:32633\", \"transform\": [30, 0, 500000, 0, -30, 4200000], \"name\": \"Zürich\"}";
  // Tree: the k<k>_metadata.json beside the manifest, which lists it.
  const built_structure tree(r, layout(0));
  ASSERT_TRUE(tree.ok());
  FILE* f = fopen(tree.file("k2_metadata.json").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(json.data(), 1, json.size(), f);
  // Closed before the file is entered in the manifest, so that no bytes are still waiting in the
  // stream's buffer.
  fclose(f);
  ASSERT_TRUE(library_test::add_to_manifest(tree.dir(), 2, "k2_metadata.json"));
  // Compact: a section of the file.
  library_test::scratch_dir scratch;
  // Joins the bands into one run, band after band. The view below only points into this vector, so
  // it must stay alive and unchanged until compact_build returns.
  std::vector<uint16_t> samples;
  for (const auto& band : r.bands) samples.insert(samples.end(), band.begin(), band.end());
  const vexil_raster_view view{r.nx, r.ny, r.nz(), 0, samples.data()};
  vexil_build_options o;
  // Clears every option first; size has to be set afterwards, or the memset would wipe it.
  memset(&o, 0, sizeof o);
  o.size = sizeof o;
  o.metadata = json.c_str();
  const std::string file = scratch.path() + "/with_metadata.vxc";
  ASSERT_EQ(compact_build(&view, file.c_str(), &o, nullptr), VEXIL_OK);
  for (const std::string& where : {tree.dir(), file}) {
    vexil_structure* s = nullptr;
    ASSERT_EQ(open_at(where, 2, 0, 0, &s, nullptr), VEXIL_OK) << where;
    const char* text = nullptr;
    size_t length = 0;
    vexil_read_metadata(s, &text, &length);
    EXPECT_EQ(std::string(text, length), json) << where;
    // The text is also terminated, and the terminator is not part of length.
    EXPECT_EQ(text[length], '\0');
    vexil_close(s);
  }
}

// Takes one directory through three states in order: a single manifest, two of them, none.
TEST(QueryLayouts, KValZeroOpensTheOnlyManifest) {
  const library_test::raster r = library_test::mixed_raster(20, 9, 4);
  // Differs from the default k of 2, so the 3 reported below must come from the manifest found.
  build_options k3;
  k3.k_val = 3;
  const built_structure b(r, k3);
  ASSERT_TRUE(b.ok());
  vexil_structure* s = nullptr;
  vexil_error e;
  ASSERT_EQ(open_at(b.dir(), 0, 0, 0, &s, &e), VEXIL_OK) << e.message;
  vexil_info info;
  vexil_describe(s, &info);
  EXPECT_EQ(info.k_val, 3u);
  vexil_value v = -1;
  // Column 19 and row 8 are the last ones of the 20 x 9 raster.
  ASSERT_EQ(vexil_read_cell(s, 19, 8, 3, &v, nullptr), VEXIL_OK);
  EXPECT_EQ(v, r.at(19, 8, 3));
  vexil_close(s);
  // A second manifest: k_val 0 cannot choose.
  std::filesystem::copy_file(b.file("k3_manifest.json"), b.file("k2_manifest.json"));
  // s still holds the address of the handle closed above, so the null check after this shows that
  // a failed open resets it.
  EXPECT_EQ(open_at(b.dir(), 0, 0, 0, &s, &e), VEXIL_ERROR_LOAD);
  EXPECT_NE(std::string(e.message).find("several"), std::string::npos) << e.message;
  EXPECT_EQ(s, nullptr);
  // None at all.
  std::filesystem::remove(b.file("k3_manifest.json"));
  // The other files of the tree remain, so it is the lack of a manifest alone that is refused.
  std::filesystem::remove(b.file("k2_manifest.json"));
  EXPECT_EQ(open_at(b.dir(), 0, 0, 0, &s, &e), VEXIL_ERROR_LOAD);
  EXPECT_NE(std::string(e.message).find("no k<k>_manifest.json"), std::string::npos) << e.message;
}

// Adds the size of the batch to the caller's size_t and stops at the first call, so the total is
// the size of one batch.
int stop_at_once(void* user, const vexil_position*, size_t count) {
  *static_cast<size_t*>(user) += count;
  return 1;
}

TEST(QueryLayouts, CompactRefusalsAndAStoppedSearch) {
  const library_test::raster r = library_test::sample_raster();
  const built_structure b(r, layout(1));
  ASSERT_TRUE(b.ok());
  vexil_structure* s = nullptr;
  vexil_error e;
  // Asks for one column more than is stored; the message gives the stored size.
  EXPECT_EQ(open_at(b.dir(), 0, 350, 352, &s, &e), VEXIL_ERROR_LOAD);
  EXPECT_NE(std::string(e.message).find("349 x 352"), std::string::npos) << e.message;
  ASSERT_EQ(open_at(b.dir(), 0, 349, 352, &s, &e), VEXIL_OK) << e.message;
  const vexil_window all{0, 0, 349, 352};
  size_t handed = 0;
  // Six whole bands are 349 * 352 * 6 = 737088 cells, so the 1024 handed over are a small part of
  // what was searched.
  EXPECT_EQ(vexil_search_range(s, &all, 0, 5, 0, 65535, stop_at_once, &handed, &e), VEXIL_ERROR_STOPPED);
  EXPECT_EQ(handed, 1024u) << "one batch, then the search stops";
  // Columns 300 to 349, one past the last column 348. The 50 values would fit the 64 places of
  // out, so only the range can be refused.
  const vexil_window outside{300, 0, 50, 1};
  vexil_value out[64];
  EXPECT_EQ(vexil_read_window(s, &outside, 0, 0, out, 64, &e), VEXIL_ERROR_RANGE);
  vexil_value v;
  // The bands of the sample are 0 to 5, so 6 is the first one outside.
  EXPECT_EQ(vexil_read_cell(s, 0, 0, 6, &v, &e), VEXIL_ERROR_RANGE);
  vexil_close(s);
  // A file that is no structure at all.
  EXPECT_EQ(open_at(std::string(VEXIL_SOURCE_DIR) + "/samples/landsat7_349x352x6.be16", 0, 0, 0, &s, &e),
            VEXIL_ERROR_LOAD);
  // The path leads to a raw raster file and not to a directory, so the refusal is worded for the
  // compact layout and says nothing of manifests.
  EXPECT_NE(std::string(e.message).find("not a compact structure"), std::string::npos) << e.message;
}

}  // namespace

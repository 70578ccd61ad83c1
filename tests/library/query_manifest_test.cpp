// Opening from the manifest: the geometry comes from the structure itself, a signed raster answers
// with signed values and searches signed ranges, the manifest's grouping settles what the data
// file alone cannot, and a structure written before manifests still opens with its sizes given.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "library_fixture.h"

namespace {

using namespace library_test;

// The k_val is fixed at 2, so the structures opened here must be built with k 2. Passing 0 for nx
// and ny leaves the sizes to the manifest; other values are checked against it, or stand in for it
// when there is none. Stderr is captured to keep expected failures out of the log.
int open_with(const built_structure& b, uint32_t nx, uint32_t ny, vexil_structure** out, vexil_error* e) {
  vexil_open_options options;
  vexil_open_options_init(&options);
  options.k_val = 2;
  options.nx = nx;
  options.ny = ny;
  testing::internal::CaptureStderr();
  const int status = vexil_open(b.dir().c_str(), &options, out, e);
  testing::internal::GetCapturedStderr();
  return status;
}

TEST(QueryManifest, TheGeometryComesFromTheManifest) {
  build_options o;
  o.build_type = 1;
  const built_structure b(mixed_raster(37, 23, 3), o);
  ASSERT_TRUE(b.ok());
  vexil_structure* s = nullptr;
  vexil_error e;
  ASSERT_EQ(open_with(b, 0, 0, &s, &e), VEXIL_OK) << e.message;
  vexil_info info;
  vexil_describe(s, &info);
  EXPECT_EQ(info.nx, 37u);
  EXPECT_EQ(info.ny, 23u);
  vexil_close(s);
  // The width is 40 against 37 in the manifest: given sizes do not override it, they have to
  // agree. The null check that follows matters because s still held the closed handle.
  EXPECT_EQ(open_with(b, 40, 23, &s, &e), VEXIL_ERROR_LOAD) << "sizes that disagree with the manifest";
  EXPECT_EQ(s, nullptr);
}

// Twelve bands of the mixed raster at k 2, irregular: the data file also parses whole as a regular
// build of delta 6, which the data file alone cannot tell apart.
TEST(QueryManifest, TheManifestTellsTheGroupingTheDataFileCannot) {
  // Starting from eight bands, the loop appends copies of bands 0 to 3 as bands 8 to 11; the
  // resize makes it exactly twelve even if the raster starts with more.
  raster r = mixed_raster(37, 23, 3);
  while (r.nz() < 12) r.bands.push_back(r.bands[r.nz() % 8]);
  r.bands.resize(12);
  build_options o;
  o.build_type = 1;
  const built_structure b(r, o);
  ASSERT_TRUE(b.ok());
  vexil_structure* s = nullptr;
  vexil_error e;
  ASSERT_EQ(open_with(b, 0, 0, &s, &e), VEXIL_OK) << e.message;
  // All bands are read, since a wrong grouping may spoil only some of them; within a band a grid
  // of 13 x 5 = 65 cells is enough.
  for (uint32_t z = 0; z < r.nz(); z++) {
    for (uint32_t y = 0; y < r.ny; y += 5) {
      for (uint32_t x = 0; x < r.nx; x += 3) {
        vexil_value v = 0;
        ASSERT_EQ(vexil_read_cell(s, x, y, z, &v, nullptr), VEXIL_OK);
        ASSERT_EQ(v, r.at(x, y, z)) << x << " " << y << " " << z;
      }
    }
  }
  vexil_close(s);
}

TEST(QueryManifest, ASignedRasterAnswersAndSearchesSignedValues) {
  raster r = mixed_raster(37, 23, 5);
  // Samples as int16 bit patterns: about a third of them negative.
  for (Band& band : r.bands) {
    // The results run from -100 to 199. A sample of 350 becomes 50, then -50, and is stored as the
    // bit pattern 65486.
    for (uint16_t& v : band) v = static_cast<uint16_t>(static_cast<int16_t>((v % 300) - 100));
  }
  // Goes back through int16_t before widening, so 65486 reads as -50 again; widening the uint16
  // directly would give 65486 as the expected value.
  const auto value = [&](uint32_t x, uint32_t y, uint32_t z) {
    return static_cast<vexil_value>(static_cast<int16_t>(r.at(x, y, z)));
  };
  for (int build_type : {0, 1}) {
    build_options o;
    o.build_type = build_type;
    o.is_signed = true;
    const built_structure b(r, o);
    ASSERT_TRUE(b.ok());
    vexil_structure* s = nullptr;
    vexil_error e;
    ASSERT_EQ(open_with(b, 0, 0, &s, &e), VEXIL_OK) << e.message;
    vexil_info info;
    vexil_describe(s, &info);
    EXPECT_EQ(info.is_signed, 1);
    const vexil_window all{0, 0, r.nx, r.ny};
    // Widened to size_t before multiplying, so the product is not formed in 32 bits.
    std::vector<vexil_value> out(static_cast<size_t>(r.nx) * r.ny * r.nz());
    ASSERT_EQ(vexil_read_window(s, &all, 0, r.nz() - 1, out.data(), out.size(), nullptr), VEXIL_OK);
    for (uint32_t z = 0; z < r.nz(); z++) {
      for (uint32_t y = 0; y < r.ny; y++) {
        for (uint32_t x = 0; x < r.nx; x++) {
          // The window is laid out band by band, then row by row: cell (2, 1, 1) is at (1 * 23 +
          // 1) * 37 + 2 = 890.
          ASSERT_EQ(out[(static_cast<size_t>(z) * r.ny + y) * r.nx + x], value(x, y, z)) << x << " " << y << " " << z;
        }
      }
    }
    // Chosen around the samples' -100 to 199: across zero, negatives only, one value, positives
    // only, the whole int16 range, a range below all samples, and a reversed one. The last two
    // must give an empty answer with VEXIL_OK, not an error.
    const struct {
      vexil_value lo, hi;
    } ranges[] = {{-40, 10}, {-100, -1}, {0, 0}, {5, 199}, {-32768, 32767}, {-200, -150}, {10, -10}};
    for (const auto& range : ranges) {
      uint64_t expected = 0;
      for (uint32_t z = 0; z < r.nz(); z++) {
        for (uint32_t y = 0; y < r.ny; y++) {
          // Each comparison adds 0 or 1. For the reversed range no value is both at least 10 and
          // at most -10, so the sum stays 0.
          for (uint32_t x = 0; x < r.nx; x++) expected += value(x, y, z) >= range.lo && value(x, y, z) <= range.hi;
        }
      }
      uint64_t counted = 0;
      ASSERT_EQ(vexil_count_range(s, &all, 0, r.nz() - 1, range.lo, range.hi, &counted, nullptr), VEXIL_OK);
      EXPECT_EQ(counted, expected) << range.lo << " ... " << range.hi;
      std::vector<vexil_position> found;
      ASSERT_EQ(vexil_search_range(s, &all, 0, r.nz() - 1, range.lo, range.hi, collect_positions, &found, nullptr),
                VEXIL_OK);
      // The number of cells is compared with the scan, then each position's value with the limits,
      // so the test does not depend on the order in which cells are handed over.
      EXPECT_EQ(found.size(), expected) << range.lo << " ... " << range.hi;
      for (const vexil_position& p : found) {
        ASSERT_GE(value(p.x, p.y, p.z), range.lo);
        ASSERT_LE(value(p.x, p.y, p.z), range.hi);
      }
    }
    vexil_close(s);
  }
}

TEST(QueryManifest, AStructureWithoutManifestOpensWithItsSizes) {
  build_options o;
  o.build_type = 1;
  o.with_manifest = false;
  const built_structure b(mixed_raster(37, 23, 3), o);
  ASSERT_TRUE(b.ok());
  vexil_structure* s = nullptr;
  vexil_error e;
  // The same directory is opened twice: zeros fail because nothing supplies the sizes, and the
  // true sizes then succeed.
  EXPECT_EQ(open_with(b, 0, 0, &s, &e), VEXIL_ERROR_LOAD) << "no manifest, no sizes";
  ASSERT_EQ(open_with(b, 37, 23, &s, &e), VEXIL_OK) << e.message;
  vexil_value v = 0;
  ASSERT_EQ(vexil_read_cell(s, 36, 22, 7, &v, nullptr), VEXIL_OK);
  // The raster was passed as a temporary, so the expected value comes from the copy that b gives
  // back. The cell is the far corner of band 7.
  EXPECT_EQ(v, b.source().at(36, 22, 7));
  vexil_close(s);
}

}  // namespace

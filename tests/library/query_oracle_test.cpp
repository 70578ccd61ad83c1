// Every query of the library against brute-force answers from the raster it was built from:
// cells, spectra, windows (1 x 1, whole bands, on the right and bottom edges, random) and range
// searches and counts (empty ranges, one value, all values, selective ranges, upper tails), over
// both groupings (delta 1 and irregular, also in shuffled order), k 2 ... 5, rasters with padding
// and without, all-zero and constant bands, the full 16-bit range, and the Landsat sample; the
// same rasters in the compact layout (several unit shapes) give the same answers.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "library/layout.h"
#include "library/library_structure.h"
#include "library_fixture.h"
#include "vexil/query.h"
#include "vexil/query.hpp"

namespace {

using library_test::build_options;
using library_test::built_structure;
using library_test::raster;

struct oracle_case {
  const char* name;
  raster (*make)();
  build_options build;
};

raster mixed_37x23() { return library_test::mixed_raster(37, 23, 7); }
raster mixed_32x32() { return library_test::mixed_raster(32, 32, 8); }
raster mixed_16x16() { return library_test::mixed_raster(16, 16, 8); }
raster mixed_27x27() { return library_test::mixed_raster(27, 27, 8); }
raster shifted_16x16() { return library_test::shifted_raster(16, 16, 4); }
raster shifted_37x23() { return library_test::shifted_raster(37, 23, 4); }
raster strip_50x3() { return library_test::mixed_raster(50, 3, 9); }
raster sample() { return library_test::sample_raster(); }

// One structure per case, built on first use and shared by the tests of the case.
void PrintTo(const oracle_case& c, std::ostream* os) { *os << c.name; }

const built_structure& structure_for(const oracle_case& c) {
  static std::map<std::string, std::unique_ptr<built_structure>> built;
  std::unique_ptr<built_structure>& b = built[c.name];
  if (!b) b = std::make_unique<built_structure>(c.make(), c.build);
  return *b;
}

class QueryOracle : public ::testing::TestWithParam<oracle_case> {
 protected:
  void SetUp() override {
    const built_structure& b = structure_for(GetParam());
    ASSERT_TRUE(b.ok()) << "the build failed";
    vexil_error error;
    ASSERT_EQ(b.open(&s_, &error), VEXIL_OK) << error.message << "\n" << b.last_stderr();
    vexil_describe(s_, &info_);
    r_ = &b.source();
  }
  void TearDown() override { vexil_close(s_); }

  // Windows worth checking: single cells at the corners and inside, whole bands, strips and
  // blocks on the right and bottom edges, and random rectangles.
  std::vector<vexil_window> windows(uint32_t random_count) const {
    const uint32_t nx = r_->nx, ny = r_->ny;
    if (static_cast<uint64_t>(nx) * ny * r_->nz() > 100000) random_count /= 5;  // the sample: fewer, larger
    std::vector<vexil_window> w = {{0, 0, 1, 1},
                                   {nx - 1, ny - 1, 1, 1},
                                   {nx / 2, ny / 2, 1, 1},
                                   {0, 0, nx, ny},
                                   {nx - 1, 0, 1, ny},
                                   {0, ny - 1, nx, 1},
                                   {nx / 3, ny / 3, nx - nx / 3, ny - ny / 3}};
    std::mt19937 rng(GetParam().build.k_val * 101 + GetParam().build.build_type);
    for (uint32_t i = 0; i < random_count; i++) {
      const uint32_t width = 1 + rng() % nx, height = 1 + rng() % ny;
      w.push_back({static_cast<uint32_t>(rng() % (nx - width + 1)), static_cast<uint32_t>(rng() % (ny - height + 1)),
                   width, height});
    }
    return w;
  }

  vexil_structure* s_ = nullptr;
  vexil_info info_{};
  const raster* r_ = nullptr;
};

TEST_P(QueryOracle, CellsAndSpectraEqualTheRaster) {
  ASSERT_EQ(info_.nz, r_->nz());
  ASSERT_EQ(info_.nx, r_->nx);
  std::mt19937 rng(3);
  const bool every_cell = static_cast<uint64_t>(r_->nx) * r_->ny * r_->nz() <= 20000;
  std::vector<vexil_position> cells;
  for (uint32_t i = 0; i < (every_cell ? r_->nx * r_->ny * r_->nz() : 20000u); i++) {
    const uint32_t x = every_cell ? i % r_->nx : rng() % r_->nx;
    const uint32_t y = every_cell ? i / r_->nx % r_->ny : rng() % r_->ny;
    const uint32_t z = every_cell ? i / (r_->nx * r_->ny) : rng() % r_->nz();
    vexil_value v = -1;
    ASSERT_EQ(vexil_read_cell(s_, x, y, z, &v, nullptr), VEXIL_OK);
    ASSERT_EQ(v, r_->at(x, y, z)) << "x " << x << " y " << y << " z " << z;
    cells.push_back({x, y, z});
  }
  // The same cells as one list (in raster order or at random), and the list's tail on its own.
  std::vector<vexil_value> values(cells.size(), -1);
  for (size_t from : {size_t{0}, cells.size() - 5}) {
    ASSERT_EQ(vexil_read_cells(s_, cells.data() + from, cells.size() - from, values.data(), nullptr), VEXIL_OK);
    for (size_t i = from; i < cells.size(); i++) {
      const vexil_position& c = cells[i];
      ASSERT_EQ(values[i - from], r_->at(c.x, c.y, c.z)) << "x " << c.x << " y " << c.y << " z " << c.z;
    }
  }
  std::vector<vexil_value> spectrum(r_->nz() + 1, -1);
  for (const vexil_window& w : windows(40)) {
    ASSERT_EQ(vexil_read_spectrum(s_, w.x0, w.y0, spectrum.data(), spectrum.size(), nullptr), VEXIL_OK);
    for (uint32_t z = 0; z < r_->nz(); z++) ASSERT_EQ(spectrum[z], r_->at(w.x0, w.y0, z)) << "band " << z;
    EXPECT_EQ(spectrum[r_->nz()], -1) << "nothing is written past nz values";
  }
}

// The descents of all bands taken level by level together (what vexil_read_spectrum does for
// 16 bands and more) give every band's value.
TEST_P(QueryOracle, SpectraTakenTogetherEqualTheRaster) {
  if (GetParam().build.layout != 0) GTEST_SKIP() << "the tree layout's descents only";
  std::vector<vexil_value> spectrum(r_->nz());
  for (const vexil_window& w : windows(40)) {
    ASSERT_EQ(decode_spectrum(tree_record_of(s_), w.x0, w.y0, spectrum.data()), 0);
    for (uint32_t z = 0; z < r_->nz(); z++) ASSERT_EQ(spectrum[z], r_->at(w.x0, w.y0, z)) << "band " << z;
  }
}

TEST_P(QueryOracle, WindowsEqualTheRaster) {
  std::mt19937 rng(5);
  const uint32_t nz = r_->nz();
  for (const vexil_window& w : windows(60)) {
    // All bands, one band, and a random run of bands.
    const uint32_t one = rng() % nz, first = rng() % nz;
    const uint32_t ranges[3][2] = {
        {0, nz - 1}, {one, one}, {first, first + static_cast<uint32_t>(rng() % (nz - first))}};
    for (const auto& z : ranges) {
      const std::vector<vexil_value> expected = library_test::window_of(*r_, w, z[0], z[1]);
      std::vector<vexil_value> got(expected.size() + 1, -7);  // garbage, and one guard value
      ASSERT_EQ(vexil_read_window(s_, &w, z[0], z[1], got.data(), expected.size(), nullptr), VEXIL_OK);
      EXPECT_EQ(got.back(), -7) << "written past the window";
      got.pop_back();
      ASSERT_EQ(got, expected) << "window " << w.x0 << "," << w.y0 << " " << w.width << "x" << w.height << " bands "
                               << z[0] << "..." << z[1];
    }
  }
}

TEST_P(QueryOracle, SearchesAndCountsEqualAScan) {
  std::mt19937 rng(11);
  const uint32_t nz = r_->nz();
  // A value that no cell holds: an empty answer from a range that is not empty.
  std::set<vexil_value> present;
  for (const auto& band : r_->bands) present.insert(band.begin(), band.end());
  vexil_value absent = 1;
  while (present.count(absent) != 0) absent++;
  vexil_structure* without_minima = nullptr;
  ASSERT_EQ(structure_for(GetParam()).open(&without_minima, nullptr, VEXIL_OPEN_WITHOUT_MINIMA), VEXIL_OK);
  for (const vexil_window& w : windows(25)) {
    const uint32_t one = rng() % nz;
    const uint32_t bands[2][2] = {{0, nz - 1}, {one, one}};
    for (const auto& z : bands) {
      const vexil_value a = r_->at(w.x0 + rng() % w.width, w.y0 + rng() % w.height, z[0]);
      const vexil_value b = r_->at(w.x0 + rng() % w.width, w.y0 + rng() % w.height, z[1]);
      const vexil_value ranges[][2] = {
          {10, 9},    {absent, absent}, {a, a},  {0, 65535},    {-100, 70000}, {std::min(a, b), std::max(a, b)},
          {a, 65535}, {0, b},           {-5, 0}, {65535, 65535}};
      for (const auto& range : ranges) {
        const vexil_value lo = range[0], hi = range[1];
        SCOPED_TRACE("window " + std::to_string(w.x0) + "," + std::to_string(w.y0) + " " + std::to_string(w.width) +
                     "x" + std::to_string(w.height) + " bands " + std::to_string(z[0]) + "..." + std::to_string(z[1]) +
                     " range " + std::to_string(lo) + "..." + std::to_string(hi));
        const std::vector<vexil_position> expected = library_test::search_of(*r_, w, z[0], z[1], lo, hi);
        for (vexil_structure* handle : {s_, without_minima}) {
          std::vector<vexil_position> found;
          ASSERT_EQ(
              vexil_search_range(handle, &w, z[0], z[1], lo, hi, library_test::collect_positions, &found, nullptr),
              VEXIL_OK);
          // The tree hands bands in order; the compact layout hands cells unit by unit.
          for (size_t i = 1; i < found.size() && info_.layout == 0; i++) {
            ASSERT_LE(found[i - 1].z, found[i].z) << "bands come in order";
          }
          library_test::sort_positions(&found);
          ASSERT_TRUE(library_test::same_positions(found, expected))
              << found.size() << " cells found, " << expected.size() << " expected";
          uint64_t count = 0;
          ASSERT_EQ(vexil_count_range(handle, &w, z[0], z[1], lo, hi, &count, nullptr), VEXIL_OK);
          ASSERT_EQ(count, expected.size());
        }
      }
    }
  }
  vexil_close(without_minima);
}

// The C++ wrapper gives the answers of the C functions it wraps.
TEST_P(QueryOracle, WrapperAgreesWithTheRaster) {
  vexil::structure s;
  vexil::error err;
  const built_structure& b = structure_for(GetParam());
  testing::internal::CaptureStderr();
  ASSERT_EQ(s.open(b.dir(), GetParam().build.k_val, r_->nx, r_->ny, &err), VEXIL_OK) << err.message;
  testing::internal::GetCapturedStderr();
  const vexil_window w{r_->nx / 4, r_->ny / 4, r_->nx / 2 + 1, r_->ny / 2 + 1};
  std::vector<vexil_value> values;
  ASSERT_EQ(s.read_window(w, 0, r_->nz() - 1, &values), VEXIL_OK);
  EXPECT_EQ(values, library_test::window_of(*r_, w, 0, r_->nz() - 1));
  std::vector<vexil_value> corners;
  ASSERT_EQ(s.read_cells({{0, 0, 0}, {r_->nx - 1, r_->ny - 1, r_->nz() - 1}}, &corners), VEXIL_OK);
  EXPECT_EQ(corners, (std::vector<vexil_value>{r_->at(0, 0, 0), r_->at(r_->nx - 1, r_->ny - 1, r_->nz() - 1)}));
  ASSERT_EQ(s.read_spectrum(w.x0, w.y0, &values), VEXIL_OK);
  EXPECT_EQ(values, library_test::window_of(*r_, {w.x0, w.y0, 1, 1}, 0, r_->nz() - 1));
  const vexil_value v = r_->at(w.x0, w.y0, 0);
  std::vector<vexil_position> found;
  ASSERT_EQ(s.search_range(w, 0, r_->nz() - 1, v, v + 10, &found), VEXIL_OK);
  library_test::sort_positions(&found);
  EXPECT_TRUE(library_test::same_positions(found, library_test::search_of(*r_, w, 0, r_->nz() - 1, v, v + 10)));
  uint64_t count = 0;
  ASSERT_EQ(s.count_range(w, 0, r_->nz() - 1, v, v + 10, &count), VEXIL_OK);
  EXPECT_EQ(count, found.size());
  EXPECT_EQ(s.read_window(w, 1, 0, &values, &err), VEXIL_ERROR_RANGE);
  EXPECT_EQ(err.status, VEXIL_ERROR_RANGE);
  EXPECT_NE(err.message.find("comes after"), std::string::npos) << err.message;
  vexil::structure moved = std::move(s);
  EXPECT_FALSE(s.is_open());
  EXPECT_EQ(moved.info().nz, r_->nz());
}

build_options opts(uint16_t k, int build_type, int reorder = 0) {
  build_options o;
  o.k_val = k;
  o.build_type = build_type;
  o.reorder = reorder;
  return o;
}

build_options compact_opts(uint32_t ux, uint32_t uy, uint32_t uz) {
  build_options o;
  o.layout = 1;
  o.unit_x = ux;
  o.unit_y = uy;
  o.unit_z = uz;
  return o;
}

INSTANTIATE_TEST_SUITE_P(Builds, QueryOracle,
                         ::testing::Values(oracle_case{"Mixed37x23K2Delta1", mixed_37x23, opts(2, 0)},
                                           oracle_case{"Mixed37x23K2Irregular", mixed_37x23, opts(2, 1)},
                                           oracle_case{"Mixed37x23K2IrregularShuffled", mixed_37x23, opts(2, 1, 1)},
                                           oracle_case{"Mixed37x23K3Delta1", mixed_37x23, opts(3, 0)},
                                           oracle_case{"Mixed37x23K3IrregularShuffled", mixed_37x23, opts(3, 1, 1)},
                                           oracle_case{"Mixed37x23K4Irregular", mixed_37x23, opts(4, 1)},
                                           oracle_case{"Mixed37x23K5Delta1", mixed_37x23, opts(5, 0)},
                                           oracle_case{"Mixed37x23K5Irregular", mixed_37x23, opts(5, 1)},
                                           oracle_case{"Mixed32x32K2Irregular", mixed_32x32, opts(2, 1)},
                                           oracle_case{"Mixed27x27K3Irregular", mixed_27x27, opts(3, 1)},
                                           oracle_case{"Mixed16x16K4Irregular", mixed_16x16, opts(4, 1)},
                                           oracle_case{"Shifted16x16K2Irregular", shifted_16x16, opts(2, 1)},
                                           oracle_case{"Shifted37x23K3Irregular", shifted_37x23, opts(3, 1)},
                                           oracle_case{"Strip50x3K3Irregular", strip_50x3, opts(3, 1)},
                                           oracle_case{"SampleK2Irregular", sample, opts(2, 1)},
                                           oracle_case{"SampleK4Delta1", sample, opts(4, 0)},
                                           oracle_case{"Mixed37x23Compact", mixed_37x23, compact_opts(0, 0, 0)},
                                           oracle_case{"Mixed37x23Compact8x8x3", mixed_37x23, compact_opts(8, 8, 3)},
                                           oracle_case{"Mixed16x16Compact4x4x6", mixed_16x16, compact_opts(4, 4, 6)},
                                           oracle_case{"Shifted37x23Compact5x3x2", shifted_37x23,
                                                       compact_opts(5, 3, 2)},
                                           oracle_case{"Strip50x3Compact", strip_50x3, compact_opts(0, 0, 0)},
                                           oracle_case{"SampleCompact", sample, compact_opts(0, 0, 0)}),
                         [](const ::testing::TestParamInfo<oracle_case>& p) { return std::string(p.param.name); });

// The irregular grouping of the mixed raster in its natural order stores bands against
// snapshots, so that the joint descents are what the cases above check (and not only snapshots);
// without padding (16 x 16, k 4) it also stores a uniform band against a snapshot (a root leaf)
// and a band that varies where its snapshot is uniform.
TEST(QueryOracleCoverage, IrregularBuildsStoreBandsAgainstSnapshots) {
  for (const oracle_case& c : {oracle_case{"Mixed37x23K2Irregular", mixed_37x23, opts(2, 1)},
                               oracle_case{"Mixed37x23K4Irregular", mixed_37x23, opts(4, 1)},
                               oracle_case{"Mixed16x16K4Irregular", mixed_16x16, opts(4, 1)},
                               oracle_case{"Shifted16x16K2Irregular", shifted_16x16, opts(2, 1)},
                               oracle_case{"Shifted37x23K3Irregular", shifted_37x23, opts(3, 1)}}) {
    const built_structure& b = structure_for(c);
    vexil_structure* s = nullptr;
    ASSERT_EQ(b.open(&s, nullptr), VEXIL_OK) << c.name;
    vexil_info info;
    vexil_describe(s, &info);
    EXPECT_EQ(info.irregular, 1);
    EXPECT_LT(info.snapshots, info.nz) << c.name;
    vexil_close(s);
  }
}

}  // namespace

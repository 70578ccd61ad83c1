/*
 * Nodata in searches and counts: a small signed raster whose bands carry nodata -9999 (bands 0
 * and 3), none (band 1, which holds -9999 cells all the same), and a nodata no cell can hold
 * (1.5, band 2), built in both layouts. Every range that matters around the nodata value (around
 * it, starting or ending on it, only it, beside it) is counted and searched with and without
 * VEXIL_WITH_NODATA and checked against a scan of the raster.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "georeferencing/georef_record.h"
#include "vexil/build.h"
#include "vexil/query.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t NX = 13, NY = 11, NZ = 4;
constexpr vexil_value ND = -9999;

struct band_nd {
  bool present;
  double value;
};
// What the record says per band, and what the searches should take from it.
const band_nd RECORDED[NZ] = {{true, ND}, {false, 0}, {true, 1.5}, {true, ND}};
const bool HONOURED[NZ] = {true, false, false, true};

std::string record_text(const band_nd* bands, uint32_t nz) {
  georef_record r;
  r.present = true;
  r.driver = "GTiff";
  r.data_type = "Int16";
  r.bands.resize(nz);
  for (uint32_t z = 0; z < nz; z++) {
    r.bands[z].source_band = z + 1;
    r.bands[z].nodata.present = bands[z].present;
    r.bands[z].nodata.value = bands[z].value;
  }
  return georef_write(r);
}

/* The raster, its two structures and the oracle. Uniform blocks of nodata (a corner of each band)
 * sit beside scattered nodata cells and their neighbours -10000 and -9998, so that both the pruned and the decoded
 * paths meet it. */
struct fixture {
  fs::path dir;
  std::vector<int16_t> cells;
  bool built = false;

  fixture() {
    dir = fs::temp_directory_path() / ("vexil_nodata_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::mt19937 rng(7);
    cells.resize(static_cast<size_t>(NX) * NY * NZ);
    for (uint32_t z = 0; z < NZ; z++) {
      for (uint32_t y = 0; y < NY; y++) {
        for (uint32_t x = 0; x < NX; x++) {
          const bool corner = x < 4 && y < 4;
          // The nodata value's neighbours too, which a split off by one would drop or keep.
          const int pick = static_cast<int>(rng() % 12);
          const int v = corner || pick < 3 ? ND : pick == 3 ? ND - 1 : pick == 4 ? ND + 1 : pick - 9;
          cells[(static_cast<size_t>(z) * NY + y) * NX + x] = static_cast<int16_t>(v);
        }
      }
    }
    const std::string meta = record_text(RECORDED, NZ);
    std::vector<uint16_t> samples(cells.begin(), cells.end());
    const vexil_raster_view view{NX, NY, NZ, 1, samples.data()};
    built = true;
    for (int layout : {VEXIL_LAYOUT_TREE, VEXIL_LAYOUT_COMPACT}) {
      vexil_build_options options;
      vexil_build_options_init(&options);
      options.layout = layout;
      options.threads = 1;
      options.metadata = meta.c_str();
      // Units of two bands: bands 0 and 1, with other nodata, share a unit.
      options.unit_z = 2;
      built = built && vexil_build(&view, path(layout).c_str(), &options, nullptr) == VEXIL_OK;
    }
  }
  ~fixture() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string path(int layout) const { return (dir / (layout == VEXIL_LAYOUT_TREE ? "tree" : "file.vx")).string(); }
  int16_t at(uint32_t x, uint32_t y, uint32_t z) const { return cells[(static_cast<size_t>(z) * NY + y) * NX + x]; }

  /* The cells a search should find, in raster order. */
  std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> expected(const vexil_window& w, uint32_t z0, uint32_t z1,
                                                                 vexil_value lo, vexil_value hi, bool with) const {
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> out;
    for (uint32_t z = z0; z <= z1; z++) {
      for (uint32_t y = w.y0; y < w.y0 + w.height; y++) {
        for (uint32_t x = w.x0; x < w.x0 + w.width; x++) {
          const vexil_value v = at(x, y, z);
          if (v < lo || v > hi || (!with && HONOURED[z] && v == ND)) continue;
          out.emplace_back(z, y, x);
        }
      }
    }
    return out;
  }
};

const fixture& shared() {
  static const fixture f;
  return f;
}

struct opened {
  vexil_structure* s = nullptr;
  explicit opened(const std::string& path) {
    vexil_open_options o;
    vexil_open_options_init(&o);
    EXPECT_EQ(vexil_open(path.c_str(), &o, &s, nullptr), VEXIL_OK) << path;
  }
  ~opened() { vexil_close(s); }
};

struct collected {
  std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> cells;
  std::vector<uint32_t> bands;  // z of each cell, in the order handed over
  static int take(void* self, const vexil_position* p, size_t n) {
    auto* c = static_cast<collected*>(self);
    for (size_t i = 0; i < n; i++) {
      c->cells.emplace_back(p[i].z, p[i].y, p[i].x);
      c->bands.push_back(p[i].z);
    }
    return 0;
  }
};

struct range_case {
  const char* name;
  vexil_value lo, hi;
};
const range_case RANGES[] = {
    {"around", -10000, 2},          {"starts_on_nodata", ND, 0}, {"ends_on_nodata", -32768, ND},
    {"only_nodata", ND, ND},        {"above_nodata", ND + 1, 4}, {"below_nodata", -32768, ND - 1},
    {"whole_range", -32768, 32767}, {"empty", 3, -10000},
};

class nodata_ranges : public ::testing::TestWithParam<std::tuple<int, range_case>> {};

TEST_P(nodata_ranges, CountAndSearchLeaveNodataOutUnlessAsked) {
  const fixture& f = shared();
  ASSERT_TRUE(f.built);
  const int layout = std::get<0>(GetParam());
  const range_case rc = std::get<1>(GetParam());
  opened o(f.path(layout));
  ASSERT_NE(o.s, nullptr);
  const vexil_window windows[] = {{0, 0, NX, NY}, {2, 3, 7, 6}};
  const uint32_t band_ranges[][2] = {{0, NZ - 1}, {1, 2}, {3, 3}};
  for (const vexil_window& w : windows) {
    for (const auto& zr : band_ranges) {
      for (uint32_t flags : {0u, VEXIL_WITH_NODATA}) {
        SCOPED_TRACE("window x0 " + std::to_string(w.x0) + ", bands " + std::to_string(zr[0]) + "-" +
                     std::to_string(zr[1]) + ", flags " + std::to_string(flags));
        auto want = f.expected(w, zr[0], zr[1], rc.lo, rc.hi, flags != 0);
        uint64_t n = 0;
        ASSERT_EQ(vexil_count_range_flags(o.s, &w, zr[0], zr[1], rc.lo, rc.hi, flags, &n, nullptr), VEXIL_OK);
        EXPECT_EQ(n, want.size());
        collected got;
        ASSERT_EQ(vexil_search_range_flags(o.s, &w, zr[0], zr[1], rc.lo, rc.hi, flags, collected::take, &got, nullptr),
                  VEXIL_OK);
        // A tree hands bands over in order even when their ranges are split (vx prints by it).
        if (layout == VEXIL_LAYOUT_TREE) {
          EXPECT_TRUE(std::is_sorted(got.bands.begin(), got.bands.end()));
        }
        std::sort(got.cells.begin(), got.cells.end());
        EXPECT_EQ(got.cells, want);  // sorted and equal: each cell once
        if (flags == 0) {
          uint64_t plain = 0;
          ASSERT_EQ(vexil_count_range(o.s, &w, zr[0], zr[1], rc.lo, rc.hi, &plain, nullptr), VEXIL_OK);
          EXPECT_EQ(plain, n) << "the old entry point leaves nodata out too";
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(layouts, nodata_ranges,
                         ::testing::Combine(::testing::Values(VEXIL_LAYOUT_TREE, VEXIL_LAYOUT_COMPACT),
                                            ::testing::ValuesIn(RANGES)),
                         [](const ::testing::TestParamInfo<std::tuple<int, range_case>>& p) {
                           return std::string(std::get<0>(p.param) == VEXIL_LAYOUT_TREE ? "tree_" : "compact_") +
                                  std::get<1>(p.param).name;
                         });

class nodata_handle : public ::testing::TestWithParam<int> {};

TEST_P(nodata_handle, BandNodataGivesOnlyValuesACellCanHold) {
  const fixture& f = shared();
  ASSERT_TRUE(f.built);
  opened o(f.path(GetParam()));
  ASSERT_NE(o.s, nullptr);
  for (uint32_t z = 0; z < NZ; z++) {
    int has = -1;
    vexil_value v = 1;
    ASSERT_EQ(vexil_band_nodata(o.s, z, &has, &v, nullptr), VEXIL_OK);
    EXPECT_EQ(has, HONOURED[z] ? 1 : 0) << "band " << z;
    EXPECT_EQ(v, HONOURED[z] ? ND : 0) << "band " << z;
  }
  int has = 0;
  vexil_value v = 0;
  vexil_error e{};
  EXPECT_EQ(vexil_band_nodata(o.s, NZ, &has, &v, &e), VEXIL_ERROR_RANGE);
  EXPECT_EQ(vexil_band_nodata(o.s, 0, nullptr, &v, &e), VEXIL_ERROR_ARGUMENT);
  const vexil_window w{0, 0, NX, NY};
  uint64_t n = 0;
  EXPECT_EQ(vexil_count_range_flags(o.s, &w, 0, 0, ND, ND, 2u, &n, &e), VEXIL_ERROR_ARGUMENT);
  EXPECT_NE(std::string(e.message).find("flags"), std::string::npos) << e.message;
}

TEST_P(nodata_handle, CallbackStopsASplitSearch) {
  const fixture& f = shared();
  ASSERT_TRUE(f.built);
  opened o(f.path(GetParam()));
  ASSERT_NE(o.s, nullptr);
  const vexil_window w{0, 0, NX, NY};
  int calls = 0;
  auto stop = [](void* user, const vexil_position*, size_t) {
    ++*static_cast<int*>(user);
    return 1;
  };
  EXPECT_EQ(vexil_search_range_flags(o.s, &w, 0, NZ - 1, -32768, 32767, 0, stop, &calls, nullptr), VEXIL_ERROR_STOPPED);
  EXPECT_EQ(calls, 1) << "no piece runs after the callback asked to stop";
}

INSTANTIATE_TEST_SUITE_P(layouts, nodata_handle, ::testing::Values(VEXIL_LAYOUT_TREE, VEXIL_LAYOUT_COMPACT),
                         [](const ::testing::TestParamInfo<int>& p) {
                           return std::string(p.param == VEXIL_LAYOUT_TREE ? "tree" : "compact");
                         });

// The nodata a compact file's bytes carry is read by vexil_open_memory too; and a nodata outside
// an unsigned raster's samples (-9999 for a UInt16 band) is none.
TEST(nodata_open, MemoryOpenReadsItAndAnUnsignedRasterIgnoresANegativeOne) {
  const fixture& f = shared();
  ASSERT_TRUE(f.built);
  std::ifstream in(f.path(VEXIL_LAYOUT_COMPACT), std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  vexil_structure* s = nullptr;
  ASSERT_EQ(vexil_open_memory(bytes.data(), bytes.size(), nullptr, &s, nullptr), VEXIL_OK);
  int has = 0;
  vexil_value v = 0;
  EXPECT_EQ(vexil_band_nodata(s, 3, &has, &v, nullptr), VEXIL_OK);
  EXPECT_EQ(has, 1);
  EXPECT_EQ(v, ND);
  vexil_close(s);

  const std::vector<uint16_t> samples = {0, 1, 2, 65535};
  const band_nd bands[1] = {{true, ND}};
  const std::string meta = record_text(bands, 1);
  const vexil_raster_view view{2, 2, 1, 0, samples.data()};
  vexil_build_options options;
  vexil_build_options_init(&options);
  options.layout = VEXIL_LAYOUT_COMPACT;
  options.metadata = meta.c_str();
  const std::string path = (f.dir / "unsigned.vx").string();
  ASSERT_EQ(vexil_build(&view, path.c_str(), &options, nullptr), VEXIL_OK);
  opened o(path);
  ASSERT_NE(o.s, nullptr);
  EXPECT_EQ(vexil_band_nodata(o.s, 0, &has, &v, nullptr), VEXIL_OK);
  EXPECT_EQ(has, 0);
}

}  // namespace

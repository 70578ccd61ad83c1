/*
 * The typed calls of the library on structures of every kind: a Float32 and an Int32 raster of
 * the compact layout (NaN, -0, infinities and a nodata value among their cells) and a 16-bit
 * raster in both layouts. Reads give the bits back in the own type and exact doubles; searches
 * and counts over a table of ranges match a scan of the raster; calls that cannot hold the values
 * are refused.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "georeferencing/georef_record.h"
#include "vexil/build.h"
#include "vexil/query.h"

namespace {

namespace fs = std::filesystem;

// The suite generates a float and an integer raster cell by cell, keeps each as raw bytes and as
// doubles, and builds both into compact files once, before the first test. The tests open those
// files and use the kept copies as the expected answers: bytes for reads in the own type, doubles
// for widened reads and for the scan that searches must match. The 16-bit test builds its own
// structures in the same scratch directory, which is removed after the last test. Cells are
// ordered with x fastest, then y, then z, so cell (x, y, z) is at index (z * NY + y) * NX + x
// throughout.
constexpr uint32_t NX = 11, NY = 9, NZ = 2;
constexpr double ND = -9999;

/* A georeferencing record whose bands have nodata ND. */
std::string nodata_record(const char* type) {
  georef_record r;
  r.present = true;
  r.driver = "GTiff";
  r.data_type = type;
  r.bands.resize(NZ);
  for (uint32_t z = 0; z < NZ; z++) {
    // source_band counts from one while z counts from zero.
    r.bands[z].source_band = z + 1;
    r.bands[z].nodata.present = true;
    r.bands[z].nodata.value = ND;
  }
  return georef_write(r);
}

/* One raster, its values as doubles, and its structure. */
struct typed_case {
  // bytes and values describe the same cells in the same order; add appends to both, so they
  // cannot drift apart.
  int type;
  std::vector<uint8_t> bytes;
  std::vector<double> values;
  std::string path;
};

class TypedValues : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps test processes that run at the same time out of each other's directory.
    dir_ = new fs::path(fs::temp_directory_path() / ("vexil_typed_" + std::to_string(getpid())));
    fs::create_directories(*dir_);
    floats_ = new typed_case{VEXIL_TYPE_FLOAT32, {}, {}, ""};
    ints_ = new typed_case{VEXIL_TYPE_INT32, {}, {}, ""};
    for (uint32_t i = 0; i < NX * NY * NZ; i++) {
      float f = static_cast<float>(std::sin(i * 0.37) * 50.0);
      // The factor 2e9 keeps the product below INT32_MAX (2147483647), so the cast is defined.
      int32_t n = static_cast<int32_t>(std::cos(i * 0.11) * 2e9);
      // Nodata goes to cells 3, 20, 37 and so on up to 190, six in each band. The special values
      // below sit at 5 to 11, so they overwrite none of them.
      if (i % 17 == 3) f = ND, n = static_cast<int32_t>(ND);
      if (i == 5) f = NAN;
      if (i == 6) f = -0.0f;
      if (i == 7) f = 0.0f;
      if (i == 8) f = INFINITY;
      if (i == 9) f = -INFINITY;
      if (i == 10) n = INT32_MIN;
      if (i == 11) n = INT32_MAX;
      add(floats_, &f);
      add(ints_, &n);
    }
    build(floats_, "Float32");
    build(ints_, "Int32");
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    // The overload with an error code does not throw when the removal fails. It needs *dir_, so
    // the pointer is deleted afterwards.
    fs::remove_all(*dir_, ec);
    delete dir_;
    delete floats_;
    delete ints_;
  }

  template <typename T>
  static void add(typed_case* c, const T* v) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(v);
    c->bytes.insert(c->bytes.end(), p, p + sizeof(T));
    // Every float and every int32 has an exact double, so the copy loses nothing; a NaN stays a
    // NaN.
    c->values.push_back(static_cast<double>(*v));
  }

  static void build(typed_case* c, const char* name) {
    c->path = (*dir_ / (std::string(name) + ".vxc")).string();
    vexil_build_options o;
    vexil_build_options_init(&o);
    o.layout = VEXIL_LAYOUT_COMPACT;
    // The options hold only a pointer into this string, so it has to be a named variable that
    // lives past the build call.
    const std::string record = nodata_record(name);
    o.metadata = record.c_str();
    const vexil_typed_raster_view view = {NX, NY, NZ, c->type, c->bytes.data()};
    vexil_error e;
    ASSERT_EQ(vexil_build_typed(&view, c->path.c_str(), &o, &e), VEXIL_OK) << e.message;
  }

  // The caller closes the handle. ASSERT macros need a function returning void, so a failure is
  // only recorded here and the callers test for null.
  static vexil_structure* open(const typed_case& c) {
    vexil_structure* s = nullptr;
    vexil_open_options o;
    vexil_open_options_init(&o);
    EXPECT_EQ(vexil_open(c.path.c_str(), &o, &s, nullptr), VEXIL_OK);
    return s;
  }

  // These are static because GoogleTest makes a new fixture object for each test, while the
  // rasters and files are shared by the whole suite.
  static fs::path* dir_;
  static typed_case* floats_;
  static typed_case* ints_;
};

fs::path* TypedValues::dir_ = nullptr;
typed_case* TypedValues::floats_ = nullptr;
typed_case* TypedValues::ints_ = nullptr;

TEST_F(TypedValues, ReadsGiveTheBitsAndExactDoublesAndRefuseWhatCannotHoldThem) {
  for (const typed_case* c : {floats_, ints_}) {
    SCOPED_TRACE(vexil_type_name(c->type));
    vexil_structure* s = open(*c);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(vexil_data_type(s), c->type);
    vexil_info info;
    vexil_describe(s, &info);
    EXPECT_EQ(info.nz, NZ);
    EXPECT_EQ(info.is_signed, 1);
    const vexil_window all = {0, 0, NX, NY};
    std::vector<uint8_t> own(c->bytes.size());
    ASSERT_EQ(vexil_read_window_typed(s, &all, 0, NZ - 1, c->type, own.data(), NX * NY * NZ, nullptr), VEXIL_OK);
    // Comparing bytes rather than numbers tells -0 from 0 and lets a NaN equal itself.
    EXPECT_EQ(own, c->bytes);
    std::vector<double> wide(NX * NY * NZ);
    ASSERT_EQ(vexil_read_window_typed(s, &all, 0, NZ - 1, VEXIL_TYPE_FLOAT64, wide.data(), wide.size(), nullptr),
              VEXIL_OK);
    for (size_t i = 0; i < wide.size(); i++) {
      // memcmp keeps the sign of zero under test. Two NaNs pass whatever their bits, since only
      // being a NaN has to survive the widening.
      EXPECT_TRUE(std::memcmp(&wide[i], &c->values[i], 8) == 0 || (std::isnan(wide[i]) && std::isnan(c->values[i])))
          << i;
    }
    uint32_t cell = 0;
    ASSERT_EQ(vexil_read_cell_typed(s, 4, 1, 1, c->type, &cell, nullptr), VEXIL_OK);
    // Cell (4, 1, 1) has index (9 + 1) * 11 + 4 = 114, so its four bytes start at offset 456.
    EXPECT_EQ(std::memcmp(&cell, &c->bytes[4 * ((NY + 1) * NX + 4)], 4), 0);
    // What cannot hold the values, or is no type, is refused; so are cells outside and short buffers.
    vexil_error e;
    vexil_value v = 0;
    EXPECT_EQ(vexil_read_cell(s, 0, 0, 0, &v, &e), VEXIL_ERROR_ARGUMENT);
    EXPECT_NE(std::string(e.message).find(vexil_type_name(c->type)), std::string::npos) << e.message;
    uint64_t n = 0;
    EXPECT_EQ(vexil_count_range(s, &all, 0, 0, 0, 1, &n, nullptr), VEXIL_ERROR_ARGUMENT);
    EXPECT_EQ(vexil_read_cell_typed(s, 0, 0, 0, VEXIL_TYPE_INT16, &cell, nullptr), VEXIL_ERROR_ARGUMENT);
    EXPECT_EQ(vexil_read_cell_typed(s, 0, 0, 0, 99, &cell, nullptr), VEXIL_ERROR_ARGUMENT);
    // The last column is NX - 1, so NX is the first x outside.
    EXPECT_EQ(vexil_read_cell_typed(s, NX, 0, 0, c->type, &cell, nullptr), VEXIL_ERROR_RANGE);
    // The capacity counts values, not bytes: one band has 99 cells and 98 are offered. The buffer
    // itself is larger, so the stated capacity alone causes the refusal.
    EXPECT_EQ(vexil_read_window_typed(s, &all, 0, 0, c->type, own.data(), NX * NY - 1, nullptr), VEXIL_ERROR_BUFFER);
    vexil_close(s);
  }
}

// Both bounds belong to the range.
struct range_case {
  const char* name;
  double lo, hi;
};

// -0.0 and 0.0 compare equal, so BothZeros takes either zero. Empty has its bounds reversed, and a
// NaN bound makes every comparison false, so both expect no cells. The two bounds of Int32Extremes
// are neighbouring integers that a double holds exactly.
const range_case RANGES[] = {
    {"Everything", -INFINITY, INFINITY},
    {"BothZeros", -0.0, 0.0},
    {"Positive", 1e-30, INFINITY},
    {"AroundNodata", -10000, -9998},
    {"OnlyNodata", ND, ND},
    {"Fractional", -12.25, 17.5},
    {"Empty", 3, 2},
    {"NaNBound", NAN, 10},
    {"Int32Extremes", -2147483648.0, -2147483647.0},
};

// Collecting into a set makes the order of delivery irrelevant, and cells may arrive over several
// calls.
int collect(void* user, const vexil_position* cells, size_t count) {
  auto* found = static_cast<std::set<std::tuple<uint32_t, uint32_t, uint32_t>>*>(user);
  for (size_t i = 0; i < count; i++) found->insert({cells[i].x, cells[i].y, cells[i].z});
  return 0;
}

TEST_F(TypedValues, SearchesAndCountsFindWhatAScanFinds) {
  // The window covers x 1 to 8 and y 2 to 8, so positions must come back in raster coordinates and
  // not relative to the window.
  const vexil_window part = {1, 2, NX - 3, NY - 2};
  for (const typed_case* c : {floats_, ints_}) {
    vexil_structure* s = open(*c);
    ASSERT_NE(s, nullptr);
    for (const range_case& r : RANGES) {
      for (const uint32_t flags : {0u, static_cast<uint32_t>(VEXIL_WITH_NODATA)}) {
        SCOPED_TRACE(std::string(vexil_type_name(c->type)) + " " + r.name + (flags != 0 ? " with nodata" : ""));
        std::set<std::tuple<uint32_t, uint32_t, uint32_t>> expected, found;
        for (uint32_t z = 0; z < NZ; z++) {
          for (uint32_t y = part.y0; y < part.y0 + part.height; y++) {
            for (uint32_t x = part.x0; x < part.x0 + part.width; x++) {
              const double v = c->values[(z * NY + y) * NX + x];
              // A NaN cell fails both comparisons and is never expected. Without the flag nodata
              // is left out even when the range includes it: for OnlyNodata on the floats the scan
              // expects no cells, and with the flag the 7 nodata cells inside the window.
              if (r.lo <= v && v <= r.hi && (flags != 0 || v != ND)) expected.insert({x, y, z});
            }
          }
        }
        uint64_t count = 0;
        ASSERT_EQ(vexil_count_range_typed(s, &part, 0, NZ - 1, r.lo, r.hi, flags, &count, nullptr), VEXIL_OK);
        EXPECT_EQ(count, expected.size());
        ASSERT_EQ(vexil_search_range_typed(s, &part, 0, NZ - 1, r.lo, r.hi, flags, collect, &found, nullptr), VEXIL_OK);
        EXPECT_EQ(found, expected);
      }
    }
    vexil_close(s);
  }
}

TEST_F(TypedValues, SixteenBitStructuresAnswerTheTypedCallsInBothLayouts) {
  std::vector<uint16_t> samples(NX * NY * NZ);
  // The values go beyond 32767, for example 39080 at index 40, so reading them as signed 16-bit
  // samples would show.
  for (size_t i = 0; i < samples.size(); i++) samples[i] = static_cast<uint16_t>((i * 977) % 60000);
  for (const int layout : {VEXIL_LAYOUT_TREE, VEXIL_LAYOUT_COMPACT}) {
    const std::string path = (*dir_ / (layout == VEXIL_LAYOUT_TREE ? "tree" : "u16.vxc")).string();
    vexil_build_options o;
    vexil_build_options_init(&o);
    o.layout = layout;
    const vexil_typed_raster_view view = {NX, NY, NZ, VEXIL_TYPE_UINT16, samples.data()};
    ASSERT_EQ(vexil_build_typed(&view, path.c_str(), &o, nullptr), VEXIL_OK);
    vexil_structure* s = nullptr;
    vexil_open_options open_options;
    vexil_open_options_init(&open_options);
    ASSERT_EQ(vexil_open(path.c_str(), &open_options, &s, nullptr), VEXIL_OK);
    EXPECT_EQ(vexil_data_type(s), VEXIL_TYPE_UINT16);
    const vexil_window all = {0, 0, NX, NY};
    std::vector<uint16_t> own(samples.size());
    ASSERT_EQ(vexil_read_window_typed(s, &all, 0, NZ - 1, VEXIL_TYPE_UINT16, own.data(), own.size(), nullptr),
              VEXIL_OK);
    EXPECT_EQ(own, samples);
    double v = 0;
    ASSERT_EQ(vexil_read_cell_typed(s, 3, 2, 1, VEXIL_TYPE_FLOAT64, &v, nullptr), VEXIL_OK);
    // Index (9 + 2) * 11 + 3 = 124 gives 124 * 977 = 121148, which modulo 60000 is 1148.
    EXPECT_EQ(v, samples[(NY + 2) * NX + 3]);
    // A fractional range is the whole numbers inside it.
    uint64_t typed = 0, whole = 0;
    // The lower bound 99.5 rounds up to 100 and the upper bound 30000.9 down to 30000, which are
    // the bounds of the integer call below.
    ASSERT_EQ(vexil_count_range_typed(s, &all, 0, NZ - 1, 99.5, 30000.9, 0, &typed, nullptr), VEXIL_OK);
    ASSERT_EQ(vexil_count_range(s, &all, 0, NZ - 1, 100, 30000, &whole, nullptr), VEXIL_OK);
    EXPECT_EQ(typed, whole);
    vexil_close(s);
  }
}

TEST_F(TypedValues, TheTreeRefusesWideValuesNamingTheCompactLayout) {
  // The layout is left at its default, and that default is what has to refuse Float32.
  vexil_build_options o;
  vexil_build_options_init(&o);
  const vexil_typed_raster_view view = {NX, NY, NZ, VEXIL_TYPE_FLOAT32, floats_->bytes.data()};
  vexil_error e;
  EXPECT_EQ(vexil_build_typed(&view, (*dir_ / "refused").c_str(), &o, &e), VEXIL_ERROR_ARGUMENT);
  EXPECT_NE(std::string(e.message).find("compact layout"), std::string::npos) << e.message;
  // A refused build must leave nothing at its output path.
  EXPECT_FALSE(fs::exists(*dir_ / "refused"));
  EXPECT_EQ(vexil_type_size(VEXIL_TYPE_FLOAT64), 8u);
  // A number that is no type has size 0.
  EXPECT_EQ(vexil_type_size(8), 0u);
  EXPECT_STREQ(vexil_type_name(VEXIL_TYPE_UINT8), "Byte");
}

}  // namespace

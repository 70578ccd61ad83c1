// Values of every sample type through the compact layout: each type's extreme and special values
// (NaN payloads, -0, denormals, infinities) come back bit for bit from every read and from the
// reference decoder, over rasters of one cell and of unit-edge sizes; floats that are an affine
// map of integers are stored as those integers, at their size; damage to a typed file is refused
// or reads the same.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <tuple>
#include <string>
#include <vector>

#include "../fuzz/compact_reseal.h"
#include "compact/compact_typed.h"
#include "compact/value_types.h"
#include "compact_fixture.h"
#include "compact_reference/reference_decoder.h"

namespace {

using namespace compact;

/* A raster of values of one type, kept as bit patterns. */
struct typed_raster {
  uint32_t nx = 0, ny = 0, nz = 0, type = 0;
  std::vector<uint8_t> bytes;
  uint64_t bits(size_t i) const { return load_value_bits(type, bytes.data(), i); }
  compact_typed_raster view() const { return compact_typed_raster{nx, ny, nz, type, bytes.data()}; }
};

uint64_t f32(float v) {
  uint32_t b;
  memcpy(&b, &v, 4);
  return b;
}
uint64_t f64(double v) {
  uint64_t b;
  memcpy(&b, &v, 8);
  return b;
}

/* The values each type must keep: its extremes, and for floats every special kind of value. */
std::vector<uint64_t> edge_values(uint32_t type) {
  switch (type) {
    case SAMPLE_UINT8:
      return {0, 255, 1, 128};
    case SAMPLE_INT8:
      return {0x80, 0x7F, 0, 0xFF};
    case SAMPLE_UNSIGNED:
      return {0, 65535, 32768};
    case SAMPLE_SIGNED:
      return {0x8000, 0x7FFF, 0xFFFF, 0};
    case SAMPLE_UINT32:
      return {0, 0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu, 1};
    case SAMPLE_INT32:
      return {0x80000000u, 0x7FFFFFFFu, 0xFFFFFFFFu, 0};
    case SAMPLE_FLOAT32:
      return {0x7FC12345u,    0x7F800001u,        0xFFC00001u,        0xFFFFFFFFu, f32(0.0f),
              f32(-0.0f),     0x00000001u,        0x80000001u,        0x007FFFFFu, f32(INFINITY),
              f32(-INFINITY), f32(3.4028235e38f), f32(-3.4028235e38f)};
    default:
      return {0x7FF8000000000123ull,
              0x7FF0000000000001ull,
              0xFFF8000000000001ull,
              ~0ull,
              f64(0.0),
              f64(-0.0),
              1,
              0x8000000000000001ull,
              f64(INFINITY),
              f64(-INFINITY),
              f64(1.7976931348623157e308),
              f64(-1e-310)};
  }
}

/* A smooth field of the type with the edge values put at scattered cells. */
typed_raster make_typed(uint32_t type, uint32_t nx, uint32_t ny, uint32_t nz) {
  typed_raster r;
  r.nx = nx;
  r.ny = ny;
  r.nz = nz;
  r.type = type;
  const size_t n = size_t{nx} * ny * nz;
  r.bytes.resize(n * bytes_of_type(type));
  for (size_t i = 0; i < n; i++) {
    const double field =
        40 + 30 * std::sin(static_cast<double>(i % nx) * 0.4) * std::cos(static_cast<double>(i / nx) * 0.3);
    uint64_t b = 0;
    if (type == SAMPLE_FLOAT32) {
      b = f32(static_cast<float>(field * 1.37));
    } else if (type == SAMPLE_FLOAT64) {
      b = f64(field * 1.37);
    } else {
      b = static_cast<uint64_t>(static_cast<int64_t>(field) * (bytes_of_type(type) == 4 ? 100003 : 1));
    }
    store_value_bits(type, r.bytes.data(), i, b);
  }
  const std::vector<uint64_t> edges = edge_values(type);
  for (size_t e = 0; e < edges.size(); e++) store_value_bits(type, r.bytes.data(), (e * 7919) % n, edges[e]);
  return r;
}

/* Opens bytes and checks every value of r by the window read, the cell read and the reference. */
void expect_values(const std::vector<uint8_t>& file, const typed_raster& r) {
  compact_file* f = nullptr;
  vexil_error e;
  ASSERT_EQ(compact_open_bytes(file.data(), file.size(), &f, &e), VEXIL_OK) << e.message;
  ASSERT_EQ(f->sample_type, r.type);
  ASSERT_EQ(f->bands, r.nz);
  std::vector<uint8_t> window(r.bytes.size());
  ASSERT_EQ(compact_read_window_typed(f, 0, 0, r.nx, r.ny, 0, r.nz - 1, window.data()), VEXIL_OK);
  reference_raster ref;
  std::string why;
  ASSERT_EQ(reference_decode_file(file.data(), file.size(), 0, &ref, &why), VEXIL_OK) << why;
  ASSERT_EQ(ref.sample_type, r.type);
  ASSERT_EQ(ref.value_bits.size(), size_t{r.nx} * r.ny * r.nz);
  uint64_t wrong = 0;
  for (uint32_t z = 0; z < r.nz; z++) {
    for (uint32_t y = 0; y < r.ny; y++) {
      for (uint32_t x = 0; x < r.nx; x++) {
        const size_t i = (size_t{z} * r.ny + y) * r.nx + x;
        uint8_t cell[8] = {0};
        compact_read_cell_typed(f, x, y, z, cell);
        wrong += load_value_bits(r.type, window.data(), i) != r.bits(i);
        wrong += load_value_bits(r.type, cell, 0) != r.bits(i);
        wrong += ref.value_bits[i] != r.bits(i);
      }
    }
  }
  EXPECT_EQ(wrong, 0u) << "values read back wrong (window, cell or reference)";
  // A window from the middle, one band: laid out from its own corner.
  if (r.nx > 2 && r.ny > 2) {
    std::vector<uint8_t> part(size_t{r.nx - 2} * (r.ny - 2) * bytes_of_type(r.type));
    ASSERT_EQ(compact_read_window_typed(f, 1, 1, r.nx - 1, r.ny - 1, r.nz - 1, r.nz - 1, part.data()), VEXIL_OK);
    const size_t i = (size_t{r.nz - 1} * r.ny + 1) * r.nx + 1;
    EXPECT_EQ(load_value_bits(r.type, part.data(), 0), r.bits(i));
  }
  reference_raster_release(&ref);
  compact_close(f);
}

struct shape_case {
  uint32_t nx, ny, nz;
  uint32_t ux, uy, uz; /* all 0: the layout's choice */
};

const uint32_t TYPES[] = {SAMPLE_UINT8,  SAMPLE_INT8,  SAMPLE_UNSIGNED, SAMPLE_SIGNED,
                          SAMPLE_UINT32, SAMPLE_INT32, SAMPLE_FLOAT32,  SAMPLE_FLOAT64};
const shape_case SHAPES[] = {
    {1, 1, 1, 0, 0, 0},  // one cell
    {8, 8, 1, 0, 0, 0},  // one wide unit exactly
    {9, 5, 2, 0, 0, 0},  // a unit and one column; two bands
    {4, 4, 3, 0, 0, 0},  // one 16-bit unit exactly
    {7, 6, 3, 3, 2, 3},  // units that cut a value's planes apart (3 planes deep)
};

class TypedRoundTrip : public ::testing::TestWithParam<std::tuple<uint32_t, shape_case>> {};

TEST_P(TypedRoundTrip, EveryValueComesBackBitForBit) {
  const uint32_t type = std::get<0>(GetParam());
  const shape_case s = std::get<1>(GetParam());
  const typed_raster r = make_typed(type, s.nx, s.ny, s.nz);
  compact_test::scratch_file scratch;
  const vexil_build_options o = compact_test::options_for(s.ux, s.uy, s.uz, 2);
  const compact_typed_raster view = r.view();
  vexil_error e;
  ASSERT_EQ(compact_build_typed(&view, scratch.path().c_str(), &o, &e), VEXIL_OK) << e.message;
  const std::vector<uint8_t> file = compact_test::read_bytes(scratch.path());
  expect_values(file, r);
  // Only the 16-bit types keep version 1.
  EXPECT_EQ(file[8], type <= SAMPLE_SIGNED ? VERSION : VERSION_EXTENDED);
}

std::string typed_case_name(const ::testing::TestParamInfo<std::tuple<uint32_t, shape_case>>& i) {
  static const char* const NAMES[] = {"UInt16", "Int16", "Byte", "Int8", "UInt32", "Int32", "Float32", "Float64"};
  const shape_case s = std::get<1>(i.param);
  return std::string(NAMES[std::get<0>(i.param)]) + "_" + std::to_string(s.nx) + "x" + std::to_string(s.ny) + "x" +
         std::to_string(s.nz) + (s.ux != 0 ? "_units" : "");
}

INSTANTIATE_TEST_SUITE_P(TypesAndShapes, TypedRoundTrip,
                         ::testing::Combine(::testing::ValuesIn(TYPES), ::testing::ValuesIn(SHAPES)), typed_case_name);

/* Floats made from integers as a program makes them. */
struct affine_case {
  const char* name;
  uint32_t type;
  double (*make)(int64_t dn); /* the value of integer dn, rounded as the program rounded it */
  int64_t first, count;       /* the integers: first + (a smooth walk over count of them) */
  uint32_t stored;            /* the integer type the file must use */
};

double reflectance(int64_t dn) { return static_cast<float>(dn) * 2.75e-5f + -0.2f; }
double kelvin_in_double(int64_t dn) { return static_cast<float>(dn * 0.01 + 273.15); }
double whole_metres(int64_t dn) { return static_cast<float>(dn); }
double tenths_f64(int64_t dn) { return static_cast<double>(dn) * 0.1 + 5.0; }
double wide_halves(int64_t dn) { return static_cast<float>(dn) * 0.5f; }

const affine_case AFFINE[] = {
    {"ReflectanceInFloat32", SAMPLE_FLOAT32, reflectance, 7000, 9000, SAMPLE_UNSIGNED},
    {"KelvinInDouble", SAMPLE_FLOAT32, kelvin_in_double, -3000, 5000, SAMPLE_SIGNED},
    {"WholeMetresBelowSea", SAMPLE_FLOAT32, whole_metres, -400, 3000, SAMPLE_SIGNED},
    {"TenthsInFloat64", SAMPLE_FLOAT64, tenths_f64, 0, 60000, SAMPLE_UNSIGNED},
    {"HalvesBeyond16Bits", SAMPLE_FLOAT32, wide_halves, 100000, 3000, SAMPLE_UINT32},
};

class AffineFloats : public ::testing::TestWithParam<affine_case> {};

TEST_P(AffineFloats, AreStoredAsTheirIntegersAtTheirSize) {
  const affine_case& c = GetParam();
  const uint32_t nx = 23, ny = 17, nz = 2;
  typed_raster r;
  r.nx = nx;
  r.ny = ny;
  r.nz = nz;
  r.type = c.type;
  r.bytes.resize(size_t{nx} * ny * nz * bytes_of_type(c.type));
  for (size_t i = 0; i < size_t{nx} * ny * nz; i++) {
    const double walk = 0.5 + 0.45 * std::sin(static_cast<double>(i % nx) * 0.21 + static_cast<double>(i / nx) * 0.13);
    const int64_t dn = c.first + static_cast<int64_t>(walk * static_cast<double>(c.count - 1));
    store_value_bits(c.type, r.bytes.data(), i,
                     c.type == SAMPLE_FLOAT32 ? f32(static_cast<float>(c.make(dn))) : f64(c.make(dn)));
  }
  compact_test::scratch_file scratch;
  const vexil_build_options o = compact_test::options_for(0, 0, 0, 1);
  const compact_typed_raster view = r.view();
  ASSERT_EQ(compact_build_typed(&view, scratch.path().c_str(), &o, nullptr), VEXIL_OK);
  const std::vector<uint8_t> file = compact_test::read_bytes(scratch.path());
  expect_values(file, r);
  compact_file* f = nullptr;
  ASSERT_EQ(compact_open_bytes(file.data(), file.size(), &f, nullptr), VEXIL_OK);
  ASSERT_NE(f->affine_scale, nullptr) << "not found to be affine";
  // The integers may be the program's shifted (another offset gives the same values): of one width.
  EXPECT_EQ(planes_of_type(f->stored_type), planes_of_type(c.stored));
  if (f->planes > 1) {
    compact_close(f);
    return;
  }
  // The file's integers as a 16-bit raster: the floats cost exactly that, the map's entry and
  // section more.
  std::vector<vexil_value> stored(size_t{nx} * ny * nz);
  compact_read_window(f, 0, 0, nx, ny, 0, nz - 1, stored.data());
  const bool is_signed = f->is_signed != 0;
  compact_close(f);
  const std::vector<uint16_t> integers(stored.begin(), stored.end());
  const vexil_raster_view ints = {nx, ny, nz, is_signed ? 1 : 0, integers.data()};
  ASSERT_EQ(compact_build(&ints, scratch.path("ints.vxc").c_str(), &o, nullptr), VEXIL_OK);
  EXPECT_EQ(file.size(), compact_test::read_bytes(scratch.path("ints.vxc")).size() + EXTRA_ENTRY_BYTES + 8 + 16 * nz);
}

INSTANTIATE_TEST_SUITE_P(Products, AffineFloats, ::testing::ValuesIn(AFFINE),
                         [](const ::testing::TestParamInfo<affine_case>& i) { return i.param.name; });

TEST(AffineFloats, ANegativeZeroKeepsTheBitPatterns) {
  // -0 is no integer times a scale plus a positive offset: the values go in as bit patterns.
  typed_raster r = make_typed(SAMPLE_FLOAT32, 6, 5, 1);
  for (size_t i = 0; i < 30; i++) store_value_bits(SAMPLE_FLOAT32, r.bytes.data(), i, f32(static_cast<float>(i % 7)));
  store_value_bits(SAMPLE_FLOAT32, r.bytes.data(), 11, f32(-0.0f));
  compact_test::scratch_file scratch;
  const compact_typed_raster view = r.view();
  ASSERT_EQ(compact_build_typed(&view, scratch.path().c_str(), nullptr, nullptr), VEXIL_OK);
  const std::vector<uint8_t> file = compact_test::read_bytes(scratch.path());
  expect_values(file, r);
}

/* A small typed file and its values, for the damage tests. */
class TypedDamage : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
      r_.nx = 9;
      r_.ny = 7;
      r_.nz = 1;
      r_.type = SAMPLE_FLOAT32;
      r_.bytes.resize(63 * 4);
      for (size_t i = 0; i < 63; i++)
        store_value_bits(SAMPLE_FLOAT32, r_.bytes.data(), i,
                         f32(reflectance(7000 + static_cast<int64_t>(i * 37 % 50))));
    } else {
      r_ = make_typed(SAMPLE_FLOAT32, 9, 7, 1);
    }
    const compact_typed_raster view = r_.view();
    ASSERT_EQ(compact_build_typed(&view, scratch_.path().c_str(), nullptr, nullptr), VEXIL_OK);
    bytes_ = compact_test::read_bytes(scratch_.path());
  }

  /* Opens exactly these bytes; when they open, every value must be r_'s. @return the status. */
  int open_and_compare(const std::vector<uint8_t>& bytes) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size() + 1]);
    std::copy(bytes.begin(), bytes.end(), exact.get());
    compact_file* f = nullptr;
    const int status = compact_open_bytes(exact.get(), bytes.size(), &f, nullptr);
    if (status != VEXIL_OK) return status;
    std::vector<uint8_t> window(r_.bytes.size());
    EXPECT_EQ(compact_read_window_typed(f, 0, 0, r_.nx, r_.ny, 0, 0, window.data()), VEXIL_OK);
    EXPECT_EQ(window, r_.bytes);
    compact_close(f);
    return status;
  }

  compact_test::scratch_file scratch_;
  typed_raster r_;
  std::vector<uint8_t> bytes_;
};

TEST_P(TypedDamage, TruncationsAndFlippedBytesAreRefusedOrReadTheSame) {
  ASSERT_EQ(open_and_compare(bytes_), VEXIL_OK);
  for (size_t size = 0; size < bytes_.size(); size++) {
    ASSERT_EQ(
        open_and_compare(std::vector<uint8_t>(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(size))),
        VEXIL_ERROR_LOAD)
        << "cut at " << size;
  }
  for (size_t at = 0; at < bytes_.size(); at++) {
    for (const uint8_t mask : {0x01, 0xFF}) {
      std::vector<uint8_t> damaged = bytes_;
      damaged[at] ^= mask;
      const int status = open_and_compare(damaged);
      ASSERT_TRUE(status == VEXIL_ERROR_LOAD || status == VEXIL_OK) << "byte " << at;
      if (testing::Test::HasFailure()) FAIL() << "byte " << at << " read wrong values";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Float32, TypedDamage, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Affine" : "BitPatterns"; });

void store32(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }

/* Edits behind resealed checksums that leave a typed file impossible. */
struct typed_edit {
  const char* name;
  int file; /* 0: float32 bit patterns, 1: affine float32, 2: three bands of uint16 */
  void (*apply)(std::vector<uint8_t>* file);
};

uint8_t* affine_bytes(std::vector<uint8_t>* f) { return f->data() + load_le64(f->data() + EXTRA_TABLE_AT + 8); }

const typed_edit TYPED_EDITS[] = {
    {"TypeUnknown", 0, [](std::vector<uint8_t>* f) { store32(f->data() + 28, SAMPLE_TYPES); }},
    {"PlanesNotWhole", 2,  // three planes of two-plane values
     [](std::vector<uint8_t>* f) {
       store32(f->data() + 8, VERSION_EXTENDED);
       store32(f->data() + 28, SAMPLE_FLOAT32);
     }},
    {"AffineBesideIntegers", 1, [](std::vector<uint8_t>* f) { store32(f->data() + 28, SAMPLE_INT32); }},
    {"AffineOfAFloatType", 1, [](std::vector<uint8_t>* f) { store32(affine_bytes(f), SAMPLE_FLOAT32); }},
    {"AffineRoundingUnknown", 1, [](std::vector<uint8_t>* f) { store32(affine_bytes(f) + 4, 2); }},
    {"AffineShort", 1,
     [](std::vector<uint8_t>* f) {
       uint8_t* length = f->data() + EXTRA_TABLE_AT + 16;
       store_le64(length, load_le64(length) - 8);
     }},
    {"Version1WithAWideType", 0, [](std::vector<uint8_t>* f) { store32(f->data() + 8, VERSION); }},
};

TEST(TypedFiles, ImpossibleTypesAndMapsAreRefusedByBothReaders) {
  compact_test::scratch_file scratch;
  typed_raster plain = make_typed(SAMPLE_FLOAT32, 5, 4, 1);
  typed_raster affine = plain;
  for (size_t i = 0; i < 20; i++)
    store_value_bits(SAMPLE_FLOAT32, affine.bytes.data(), i, f32(reflectance(7000 + static_cast<int64_t>(i))));
  const typed_raster three = make_typed(SAMPLE_UNSIGNED, 5, 4, 3);
  std::vector<uint8_t> files[3];
  for (int a = 0; a < 3; a++) {
    const compact_typed_raster view = (a == 0 ? plain : a == 1 ? affine : three).view();
    ASSERT_EQ(compact_build_typed(&view, scratch.path().c_str(), nullptr, nullptr), VEXIL_OK);
    files[a] = compact_test::read_bytes(scratch.path());
    compact_file* f = nullptr;
    ASSERT_EQ(compact_open_bytes(files[a].data(), files[a].size(), &f, nullptr), VEXIL_OK);
    compact_close(f);
  }
  ASSERT_EQ(files[1][60], 1) << "the affine file lists its map";
  for (const typed_edit& edit : TYPED_EDITS) {
    SCOPED_TRACE(edit.name);
    std::vector<uint8_t> file = files[edit.file];
    edit.apply(&file);
    reseal_compact(&file);
    compact_file* f = nullptr;
    EXPECT_EQ(compact_open_bytes(file.data(), file.size(), &f, nullptr), VEXIL_ERROR_LOAD);
    reference_raster ref;
    EXPECT_EQ(reference_decode_file(file.data(), file.size(), 0, &ref, nullptr), VEXIL_ERROR_LOAD);
  }
}

}  // namespace

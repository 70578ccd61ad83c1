// The reference decoder (src/compact_reference/) against the rasters the builder stored, and every
// fast decoder, through the query library, against the reference: cells one by one and in a
// list, windows at offsets that cut units and band layers, spectra, searches and counts, over
// rasters of every kind the coder treats apart and several unit shapes; then damaged files, which
// the reference refuses when the library does, and damage behind resealed checksums, which both
// must decode alike wherever both accept it.
#include <gtest/gtest.h>
#include <xxhash.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "compact_fixture.h"
#include "compact_reference/reference_decoder.h"
#include "vexil/query.h"

namespace {

using compact_test::content;
using compact_test::raster;

constexpr uint32_t NO_BAND = ~0u;

struct raster_case {
  const char* name;
  uint32_t nx, ny, nz;
  content kind;
  uint32_t zero_band; /* a band set to all zeros afterwards, or NO_BAND */
};

struct unit_case {
  const char* name;
  uint32_t ux, uy, uz; /* all 0: the layout's own choice */
};

const raster_case RASTERS[] = {
    {"Smooth37x23x7", 37, 23, 7, content::SMOOTH, NO_BAND},
    {"NoiseFull13x9x5", 13, 9, 5, content::NOISE_FULL, NO_BAND},
    {"Constant17x11x4", 17, 11, 4, content::CONSTANT, NO_BAND},
    {"Sparse40x30x6", 40, 30, 6, content::ZEROS, NO_BAND},
    {"MixedWithZeroBand29x19x10", 29, 19, 10, content::MIXED, 4},
    {"Signed21x18x5", 21, 18, 5, content::SIGNED, NO_BAND},
    {"OneBand33x17x1", 33, 17, 1, content::SMOOTH, NO_BAND},
    {"OneRow50x1x4", 50, 1, 4, content::MIXED, NO_BAND},
    {"OneColumn1x26x5", 1, 26, 5, content::NOISE_FULL, NO_BAND},
};

const unit_case UNITS[] = {{"Default", 0, 0, 0}, {"U4x4x3", 4, 4, 3}, {"U8x8x3", 8, 8, 3},    {"U5x3x2", 5, 3, 2},
                           {"U1x1x1", 1, 1, 1},  {"U3x7x4", 3, 7, 4}, {"U64x64x1", 64, 64, 1}};

/* A window: columns x0 ... x0 + width - 1, rows y0 ... y0 + height - 1, bands z0 ... z1. */
struct window_case {
  vexil_window w;
  uint32_t z0, z1;
};

/* The reference's value of a cell. */
vexil_value value_at(const reference_raster& r, uint32_t x, uint32_t y, uint32_t z) {
  return r.values[(static_cast<size_t>(z) * r.ny + y) * r.nx + x];
}

/* Windows that start and end inside units and band layers, the whole raster, one cell, one
 * column, one band in the middle of a layer, and a few at random. */
std::vector<window_case> windows_of(uint32_t nx, uint32_t ny, uint32_t nz) {
  std::vector<window_case> out = {
      {{0, 0, nx, ny}, 0, nz - 1},
      {{nx / 2, ny / 2, 1, 1}, nz - 1, nz - 1},
      {{nx - 1, 0, 1, ny}, nz / 2, nz / 2},
      {{nx > 1 ? 1u : 0u, ny > 1 ? 1u : 0u, nx > 2 ? nx - 2 : 1, ny > 2 ? ny - 2 : 1}, nz > 1 ? 1u : 0u, nz - 1},
  };
  std::mt19937 rng(nx * 131 + ny * 7 + nz);
  for (int i = 0; i < 8; i++) {
    window_case c;
    c.w.x0 = rng() % nx;
    c.w.y0 = rng() % ny;
    c.w.width = 1 + rng() % (nx - c.w.x0);
    c.w.height = 1 + rng() % (ny - c.w.y0);
    c.z0 = rng() % nz;
    c.z1 = c.z0 + rng() % (nz - c.z0);
    out.push_back(c);
  }
  return out;
}

int collect(void* user, const vexil_position* cells, size_t count) {
  auto* found = static_cast<std::vector<std::tuple<uint32_t, uint32_t, uint32_t>>*>(user);
  for (size_t i = 0; i < count; i++) found->emplace_back(cells[i].z, cells[i].y, cells[i].x);
  return 0;
}

/* Every query of the library on the structure at path against the reference raster. */
void expect_library_equals_reference(const std::string& path, const reference_raster& ref) {
  vexil_open_options o;
  vexil_open_options_init(&o);
  vexil_structure* s = nullptr;
  vexil_error e;
  ASSERT_EQ(vexil_open(path.c_str(), &o, &s, &e), VEXIL_OK) << e.message;
  const uint32_t nx = ref.nx, ny = ref.ny, nz = ref.nz;

  // Cells one by one, and all of them again as one list in a shuffled order.
  std::vector<vexil_position> cells;
  for (uint32_t z = 0; z < nz; z++) {
    for (uint32_t y = 0; y < ny; y++) {
      for (uint32_t x = 0; x < nx; x++) {
        vexil_value v = -99999;
        ASSERT_EQ(vexil_read_cell(s, x, y, z, &v, &e), VEXIL_OK);
        ASSERT_EQ(v, value_at(ref, x, y, z)) << "cell x " << x << " y " << y << " z " << z;
        cells.push_back(vexil_position{x, y, z});
      }
    }
  }
  std::shuffle(cells.begin(), cells.end(), std::mt19937(nx + ny + nz));
  std::vector<vexil_value> listed(cells.size(), -99999);
  ASSERT_EQ(vexil_read_cells(s, cells.data(), cells.size(), listed.data(), &e), VEXIL_OK);
  for (size_t i = 0; i < cells.size(); i++) {
    ASSERT_EQ(listed[i], value_at(ref, cells[i].x, cells[i].y, cells[i].z))
        << "listed cell x " << cells[i].x << " y " << cells[i].y << " z " << cells[i].z;
  }

  // Spectra of a spread of pixels, the corners included.
  std::vector<vexil_value> spectrum(nz + 1, -99999);
  for (uint32_t y = 0; y < ny; y += std::max(1u, ny / 7)) {
    for (uint32_t x : {0u, nx / 3, nx - 1}) {
      ASSERT_EQ(vexil_read_spectrum(s, x, y, spectrum.data(), nz, &e), VEXIL_OK);
      for (uint32_t z = 0; z < nz; z++) ASSERT_EQ(spectrum[z], value_at(ref, x, y, z)) << "spectrum " << x << " " << y;
      EXPECT_EQ(spectrum[nz], -99999) << "written past the spectrum";
    }
  }

  for (const window_case& c : windows_of(nx, ny, nz)) {
    const std::string where = "window " + std::to_string(c.w.x0) + "," + std::to_string(c.w.y0) + " " +
                              std::to_string(c.w.width) + "x" + std::to_string(c.w.height) + " bands " +
                              std::to_string(c.z0) + "-" + std::to_string(c.z1);
    const size_t count = size_t{c.w.width} * c.w.height * (c.z1 - c.z0 + 1);
    std::vector<vexil_value> out(count + 1, -99999);
    ASSERT_EQ(vexil_read_window(s, &c.w, c.z0, c.z1, out.data(), count, &e), VEXIL_OK) << where;
    EXPECT_EQ(out[count], -99999) << where << ": written past the window";
    size_t i = 0;
    for (uint32_t z = c.z0; z <= c.z1; z++) {
      for (uint32_t y = c.w.y0; y < c.w.y0 + c.w.height; y++) {
        for (uint32_t x = c.w.x0; x < c.w.x0 + c.w.width; x++, i++) {
          ASSERT_EQ(out[i], value_at(ref, x, y, z)) << where << " at " << x << " " << y << " " << z;
        }
      }
    }

    // A range around the window's median value, so that some cells are in and some out.
    std::vector<vexil_value> sorted(out.begin(), out.end() - 1);
    std::sort(sorted.begin(), sorted.end());
    const vexil_value lo = sorted[sorted.size() / 4], hi = sorted[sorted.size() / 2];
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> expected, found;
    for (uint32_t z = c.z0; z <= c.z1; z++) {
      for (uint32_t y = c.w.y0; y < c.w.y0 + c.w.height; y++) {
        for (uint32_t x = c.w.x0; x < c.w.x0 + c.w.width; x++) {
          const vexil_value v = value_at(ref, x, y, z);
          if (v >= lo && v <= hi) expected.emplace_back(z, y, x);
        }
      }
    }
    ASSERT_EQ(vexil_search_range(s, &c.w, c.z0, c.z1, lo, hi, collect, &found, &e), VEXIL_OK) << where;
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, expected) << where << " search " << lo << " ... " << hi;
    uint64_t counted = 0;
    ASSERT_EQ(vexil_count_range(s, &c.w, c.z0, c.z1, lo, hi, &counted, &e), VEXIL_OK) << where;
    EXPECT_EQ(counted, expected.size()) << where << " count " << lo << " ... " << hi;
  }
  vexil_close(s);
}

class ReferenceDecoder : public ::testing::TestWithParam<std::tuple<raster_case, unit_case>> {};

TEST_P(ReferenceDecoder, DecodesTheRasterAndEveryFastDecoderAgrees) {
  const raster_case& rc = std::get<0>(GetParam());
  const unit_case& uc = std::get<1>(GetParam());
  raster r = compact_test::make_raster(rc.nx, rc.ny, rc.nz, rc.kind, rc.nx * 5 + rc.nz);
  if (rc.zero_band != NO_BAND) {
    std::fill_n(r.samples.begin() + static_cast<std::ptrdiff_t>(size_t{rc.zero_band} * rc.nx * rc.ny),
                size_t{rc.nx} * rc.ny, uint16_t{0});
  }
  compact_test::scratch_file scratch;
  const vexil_raster_view view = r.view();
  const vexil_build_options o = compact_test::options_for(uc.ux, uc.uy, uc.uz, 2, "{\"crs\": \"none\"}");
  vexil_error e;
  ASSERT_EQ(compact_build(&view, scratch.path().c_str(), &o, &e), VEXIL_OK) << e.message;
  const std::vector<uint8_t> bytes = compact_test::read_bytes(scratch.path());

  reference_raster ref;
  std::string why;
  ASSERT_EQ(reference_decode_file(bytes.data(), bytes.size(), 0, &ref, &why), VEXIL_OK) << why;
  ASSERT_EQ(ref.nx, r.nx);
  ASSERT_EQ(ref.ny, r.ny);
  ASSERT_EQ(ref.nz, r.nz);
  EXPECT_EQ(ref.is_signed, r.is_signed ? 1 : 0);
  EXPECT_EQ(ref.metadata, "{\"crs\": \"none\"}");
  if (uc.ux != 0) {
    EXPECT_EQ(ref.unit_x, uc.ux);
    EXPECT_EQ(ref.unit_z, uc.uz);
  }
  for (uint32_t z = 0; z < r.nz; z++) {
    for (uint32_t y = 0; y < r.ny; y++) {
      for (uint32_t x = 0; x < r.nx; x++) {
        ASSERT_EQ(value_at(ref, x, y, z), r.at(x, y, z)) << "reference at x " << x << " y " << y << " z " << z;
      }
    }
  }
  expect_library_equals_reference(scratch.path(), ref);
  reference_raster_release(&ref);
}

INSTANTIATE_TEST_SUITE_P(Rasters, ReferenceDecoder,
                         ::testing::Combine(::testing::ValuesIn(RASTERS), ::testing::ValuesIn(UNITS)),
                         [](const ::testing::TestParamInfo<std::tuple<raster_case, unit_case>>& p) {
                           return std::string(std::get<0>(p.param).name) + "_" + std::get<1>(p.param).name;
                         });

/* The bundled Landsat sample (big-endian samples, band after band) in the shapes vx uses. */
TEST(ReferenceDecoderSample, TheSampleDecodesAndEveryFastDecoderAgrees) {
  const std::vector<uint8_t> be =
      compact_test::read_bytes(std::string(VEXIL_SOURCE_DIR) + "/samples/landsat7_349x352x6.be16");
  raster r;
  r.nx = 349;
  r.ny = 352;
  r.nz = 6;
  ASSERT_EQ(be.size(), size_t{349} * 352 * 6 * 2);
  r.samples.resize(be.size() / 2);
  for (size_t i = 0; i < r.samples.size(); i++) r.samples[i] = static_cast<uint16_t>(be[2 * i] << 8 | be[2 * i + 1]);
  const vexil_raster_view view = r.view();
  for (const unit_case& uc : {UNITS[0], UNITS[2]}) {
    SCOPED_TRACE(uc.name);
    compact_test::scratch_file scratch;
    const vexil_build_options o = compact_test::options_for(uc.ux, uc.uy, uc.uz, 0);
    vexil_error e;
    ASSERT_EQ(compact_build(&view, scratch.path().c_str(), &o, &e), VEXIL_OK) << e.message;
    const std::vector<uint8_t> bytes = compact_test::read_bytes(scratch.path());
    reference_raster ref;
    std::string why;
    ASSERT_EQ(reference_decode_file(bytes.data(), bytes.size(), 0, &ref, &why), VEXIL_OK) << why;
    for (size_t i = 0; i < r.samples.size(); i++) ASSERT_EQ(ref.values[i], r.samples[i]) << "sample " << i;
    expect_library_equals_reference(scratch.path(), ref);
    reference_raster_release(&ref);
  }
}

/* Recomputes every section's checksum and the header's, where the section table allows. */
void reseal(std::vector<uint8_t>* file) {
  auto load64 = [&](size_t at) {
    uint64_t v = 0;
    for (int i = 0; i < 8; i++) v |= static_cast<uint64_t>((*file)[at + i]) << (8 * i);
    return v;
  };
  auto store64 = [&](size_t at, uint64_t v) {
    for (int i = 0; i < 8; i++) (*file)[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  if (file->size() < 168) return;
  for (size_t s = 0; s < 4; s++) {
    const uint64_t at = load64(64 + 24 * s), length = load64(72 + 24 * s);
    if (at <= file->size() && length <= file->size() - at) store64(80 + 24 * s, XXH64(file->data() + at, length, 0));
  }
  store64(160, XXH64(file->data(), 160, 0));
}

/* A small noisy file (high Rice parameters, escapes, slice flags off) and a smooth one. */
std::vector<uint8_t> small_file(content kind, uint32_t ux, uint32_t uy, uint32_t uz) {
  const raster r = compact_test::make_raster(11, 9, 5, kind, 3);
  compact_test::scratch_file scratch;
  const vexil_raster_view view = r.view();
  const vexil_build_options o = compact_test::options_for(ux, uy, uz, 1, "meta");
  vexil_error e;
  EXPECT_EQ(compact_build(&view, scratch.path().c_str(), &o, &e), VEXIL_OK) << e.message;
  return compact_test::read_bytes(scratch.path());
}

/* The reference's verdict on bytes and the library's (compact_open_bytes) must agree. */
bool library_accepts(const std::vector<uint8_t>& file) {
  compact_file* f = nullptr;
  vexil_error e;
  const bool ok = compact_open_bytes(file.data(), file.size(), &f, &e) == VEXIL_OK;
  compact_close(f);
  return ok;
}

struct damage_case {
  const char* name;
  size_t at;     /* byte to change; past 168: from the start of the named section (below) */
  int section;   /* -1: the header; 0 ... 3: tables, metadata, directory, units */
  uint8_t value; /* the byte's new value */
  bool resealed; /* checksums recomputed afterwards */
};

const damage_case DAMAGE[] = {
    {"Magic", 0, -1, 'W', false},
    {"VersionThree", 8, -1, 3, true},
    {"HeaderBytes", 12, -1, 160, true},
    {"HeaderChecksumOnly", 30, -1, 1, false},
    {"NoColumns", 16, -1, 0, true},  // nx 11 becomes 0 in its low byte
    {"SampleTypeTwo", 28, -1, 2, true},
    {"UnitSideOver64", 32, -1, 65, true},
    {"RelativeWidthZero", 44, -1, 0, true},
    {"AbsoluteEightBytes", 56, -1, 8, true},
    {"ReservedSet", 60, -1, 1, true},
    {"TablesOffsetPastFile", 71, -1, 0x40, true},
    {"UnitBitsLonger", 49, -1, 0x7F, true},
    {"FirstBandInDifferenceMode", 0, 0, 1, true},
    {"SliceFlagsTwo", 1, 0, 2, true},
    {"PredictorTwo", 2, 0, 2, true},
    {"TableReservedByte", 3, 0, 1, true},
    {"RiceParameter17", 8 + 40, 0, 17, true},
    {"TablesChecksum", 8 + 40, 0, 3, false},
    {"MetadataChecksum", 0, 1, 'M', false},
    {"FirstUnitPastTheStream", 3, 2, 0x7F, true},
    {"SecondSuperblockPastTheStream", 7, 2, 0x7F, true},
    {"DirectoryChecksum", 4, 2, 1, false},
    {"UnitsChecksum", 0, 3, 0xA5, false},
};

class ReferenceDamage : public ::testing::TestWithParam<damage_case> {};

TEST_P(ReferenceDamage, IsRefusedAsTheLibraryRefusesIt) {
  const damage_case& d = GetParam();
  std::vector<uint8_t> file = small_file(content::NOISE_FULL, 5, 5, 2);
  ASSERT_GT(file.size(), 168u);
  size_t at = d.at;
  if (d.section >= 0) {
    uint64_t start = 0;
    for (int i = 0; i < 8; i++) start |= static_cast<uint64_t>(file[64 + 24 * d.section + i]) << (8 * i);
    at += start;
  }
  ASSERT_LT(at, file.size());
  ASSERT_NE(file[at], d.value) << "the damage changes nothing";
  file[at] = d.value;
  if (d.resealed) reseal(&file);
  reference_raster ref;
  std::string why;
  EXPECT_EQ(reference_decode_file(file.data(), file.size(), 0, &ref, &why), VEXIL_ERROR_LOAD);
  EXPECT_FALSE(why.empty());
  EXPECT_EQ(ref.values, nullptr);
  EXPECT_FALSE(library_accepts(file)) << "the library accepts what the reference refuses";
}

INSTANTIATE_TEST_SUITE_P(Damage, ReferenceDamage, ::testing::ValuesIn(DAMAGE),
                         [](const ::testing::TestParamInfo<damage_case>& p) { return p.param.name; });

TEST(ReferenceDamageEdges, EveryTruncationIsRefusedAndALimitRefusesBeforeDecoding) {
  const std::vector<uint8_t> file = small_file(content::SMOOTH, 4, 4, 3);
  reference_raster ref;
  std::string why;
  for (size_t size = 0; size < file.size(); size++) {
    // A copy of exactly `size` bytes, so that AddressSanitizer sees any read past it.
    const std::vector<uint8_t> part(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size));
    ASSERT_NE(reference_decode_file(part.data(), part.size(), 0, &ref, &why), VEXIL_OK) << size << " bytes";
  }
  EXPECT_EQ(reference_decode_file(file.data(), file.size(), 11 * 9 * 5 - 1, &ref, &why), VEXIL_ERROR_MEMORY);
  EXPECT_EQ(reference_decode_file(file.data(), file.size(), 11 * 9 * 5, &ref, &why), VEXIL_OK) << why;
  EXPECT_EQ(ref.metadata, "meta");
  reference_raster_release(&ref);
}

/*
 * Bits of the unit stream changed at random behind resealed checksums: the library opens such a
 * file (its checks stop at the checksums and offsets), and its decoders must then give what the
 * reference gives on every path, residuals the writer never writes (quotients that run past 2^16)
 * included. Several shapes, the lock-step default unit among them.
 */
TEST(ReferenceDamageEdges, ResealedUnitBitsDecodeAlikeInEveryDecoder) {
  struct shape_case {
    content kind;
    uint32_t ux, uy, uz;
  };
  const shape_case shapes[] = {
      {content::NOISE_FULL, 4, 4, 3}, {content::MIXED, 8, 8, 3}, {content::SMOOTH, 5, 3, 2}, {content::ZEROS, 4, 4, 3}};
  std::mt19937 rng(7);
  int compared = 0;
  for (const shape_case& sc : shapes) {
    const std::vector<uint8_t> clean = small_file(sc.kind, sc.ux, sc.uy, sc.uz);
    uint64_t units_at = 0, unit_bits = 0;
    for (int i = 0; i < 8; i++) {
      units_at |= static_cast<uint64_t>(clean[64 + 24 * 3 + i]) << (8 * i);
      unit_bits |= static_cast<uint64_t>(clean[48 + i]) << (8 * i);
    }
    for (int round = 0; round < 60; round++) {
      std::vector<uint8_t> file = clean;
      const int flips = 1 + static_cast<int>(rng() % 4);
      for (int i = 0; i < flips; i++) {
        const uint64_t bit = rng() % unit_bits;
        file[units_at + bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
      }
      reseal(&file);
      reference_raster ref;
      std::string why;
      const int status = reference_decode_file(file.data(), file.size(), 0, &ref, &why);
      ASSERT_EQ(status == VEXIL_OK, library_accepts(file)) << why;
      if (status != VEXIL_OK) continue;
      compact_test::scratch_file scratch;
      FILE* out = fopen(scratch.path().c_str(), "wb");
      ASSERT_NE(out, nullptr);
      ASSERT_EQ(fwrite(file.data(), 1, file.size(), out), file.size());
      fclose(out);
      SCOPED_TRACE("shape " + std::to_string(sc.ux) + "x" + std::to_string(sc.uy) + "x" + std::to_string(sc.uz) +
                   ", round " + std::to_string(round));
      expect_library_equals_reference(scratch.path(), ref);
      reference_raster_release(&ref);
      compared++;
      if (HasFatalFailure()) return;
    }
  }
  EXPECT_GT(compared, 0) << "no damaged file opened";
}

/*
 * A gamma code of 16 zeros, which the writer never writes (its largest has 16 zeros and a one):
 * the reader takes the bit after them as the closing one, whatever it is, then 16 bits m, so the
 * value is m - 1. Here the first unit of a constant band (all equal: its bit and the one-bit code
 * of its equal base) gets 16 zeros, a zero and m = 5, over the bits of the units after it.
 */
TEST(ReferenceDamageEdges, AGammaCodeOfSixteenZerosTakesTheBitAfterThemAsItsOne) {
  const raster r = compact_test::make_raster(17, 11, 2, content::CONSTANT, 3);
  compact_test::scratch_file scratch;
  const vexil_raster_view view = r.view();
  const vexil_build_options o = compact_test::options_for(4, 4, 1, 1);
  vexil_error e;
  ASSERT_EQ(compact_build(&view, scratch.path().c_str(), &o, &e), VEXIL_OK) << e.message;
  std::vector<uint8_t> file = compact_test::read_bytes(scratch.path());
  uint64_t units_at = 0;
  for (int i = 0; i < 8; i++) units_at |= static_cast<uint64_t>(file[64 + 24 * 3 + i]) << (8 * i);
  auto put_bit = [&](uint64_t bit, int value) {
    uint8_t& byte = file[units_at + bit / 8];
    byte = static_cast<uint8_t>((byte & ~(1u << (bit % 8))) | (static_cast<unsigned>(value) << (bit % 8)));
  };
  ASSERT_EQ(file[units_at] & 3, 3) << "the first unit is not one equal value at its equal base";
  for (uint64_t bit = 1; bit <= 17; bit++) put_bit(bit, 0);
  for (uint64_t i = 0; i < 16; i++) put_bit(18 + i, (5 >> i) & 1);
  reseal(&file);
  reference_raster ref;
  std::string why;
  ASSERT_EQ(reference_decode_file(file.data(), file.size(), 0, &ref, &why), VEXIL_OK) << why;
  EXPECT_EQ(value_at(ref, 0, 0, 0), r.at(0, 0, 0) + 2) << "zigzag 4 is +2";
  EXPECT_EQ(value_at(ref, 3, 3, 0), r.at(0, 0, 0) + 2);
  ASSERT_TRUE(library_accepts(file));
  FILE* out = fopen(scratch.path().c_str(), "wb");
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(fwrite(file.data(), 1, file.size(), out), file.size());
  fclose(out);
  expect_library_equals_reference(scratch.path(), ref);
  reference_raster_release(&ref);
}

}  // namespace

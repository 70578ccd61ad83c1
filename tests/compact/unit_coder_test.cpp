// The unit coder on its own: every unit of rasters of each kind, coded and decoded by the five
// decoders (the whole unit, two units side by side, one cell, a unit's part of a window alone and
// beside its neighbour), which must all give the samples back; and no unit takes more bits than
// max_unit_bits, the bound the reader's padding relies on.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "compact/compact_reader.h"
#include "compact/compact_writer.h"
#include "compact/unit_coder.h"
#include "compact_fixture.h"

namespace {

using compact_test::content;

struct coder_case {
  const char* name;
  content kind;
  uint32_t ux, uy, uz;
  int rice; /* a Rice parameter forced on every class and context of every band, or -1 for the chosen ones */
};

/* Forced parameters too small for the residuals give long codes and escapes one after the other,
 * two codes beyond what one 64-bit load holds: the decoders' shortcuts must read them again. */
const coder_case CASES[] = {
    {"Smooth4x4x3", content::SMOOTH, 4, 4, 3, -1},         {"Noise4x4x3", content::NOISE_FULL, 4, 4, 3, -1},
    {"Mixed5x3x2", content::MIXED, 5, 3, 2, -1},           {"Zeros8x8x3", content::ZEROS, 8, 8, 3, -1},
    {"Signed4x4x6", content::SIGNED, 4, 4, 6, -1},         {"Noise1x1x1", content::NOISE_FULL, 1, 1, 1, -1},
    {"Constant4x4x3", content::CONSTANT, 4, 4, 3, -1},     {"NoiseRice11_4x4x3", content::NOISE_FULL, 4, 4, 3, 11},
    {"NoiseRice5_5x3x2", content::NOISE_FULL, 5, 3, 2, 5}, {"SmoothRice0_4x4x3", content::SMOOTH, 4, 4, 3, 0},
    {"MixedRice10_4x4x3", content::MIXED, 4, 4, 3, 10}};

/* A unit's part of a window: the slices from `from` on, the last of them `slices`, and the
 * columns x_begin ... x_end - 1 of rows y_begin ... last_rows - 1. */
struct window_part {
  uint32_t from, slices, x_begin, x_end, y_begin, last_rows;
};

/* The parts worth decoding from a unit: the whole unit, and for every first slice, parts clipped
 * on each side (a window's edge inside the unit) and a part that stops early in bands and rows. */
std::vector<window_part> parts_of(const compact::unit_shape& shape) {
  std::vector<window_part> parts = {{0, shape.d, 0, shape.w, 0, shape.h}};
  for (uint32_t from = 0; from < shape.d; from++) {
    parts.push_back({from, shape.d, 0, shape.w, 0, shape.h});
    parts.push_back({from, shape.d, shape.w / 2, shape.w, shape.h / 2, shape.h});
    parts.push_back({from, from + 1, 0, (shape.w + 1) / 2, 0, (shape.h + 1) / 2});
    parts.push_back({from, std::min(shape.d, from + 2), shape.w - 1, shape.w, shape.h - 1, shape.h});
  }
  return parts;
}

/* Decodes part p of the unit at bit pos (and of the unit at pos_b beside it, when pair) into
 * windows wider and taller than the part, framed by guard values, and checks every value against
 * the unit's samples u (and b's) and that nothing around the part was written. */
void check_window_parts(const compact::unit_shape& shape, const uint8_t* stream, uint64_t pos, const uint16_t* u,
                        const uint64_t* pos_b, const uint16_t* u_b, int32_t shift, const window_part& p) {
  constexpr int32_t GUARD = -123456;
  const size_t row_stride = shape.w + 3, slice_stride = row_stride * (shape.h + 2);
  const size_t size = slice_stride * (shape.d + 1);
  std::vector<int32_t> got_a(size, GUARD), got_b(size, GUARD);
  const size_t start = row_stride + 1;
  compact::unit_window to_a{got_a.data() + start, row_stride, slice_stride, p.x_begin, p.x_end, p.y_begin};
  compact::unit_window to_b{got_b.data() + start, row_stride, slice_stride, p.x_begin, p.x_end, p.y_begin};
  if (pos_b == nullptr) {
    compact::decode_unit_window(shape, stream, pos, p.from, p.slices, p.last_rows, shift, to_a);
  } else {
    compact::decode_unit_window_pair(shape, stream, pos, *pos_b, p.from, p.slices, p.last_rows, shift, to_a, to_b);
  }
  const uint32_t cells = shape.w * shape.h;
  for (int unit = 0; unit < (pos_b == nullptr ? 1 : 2); unit++) {
    const std::vector<int32_t>& got = unit == 0 ? got_a : got_b;
    const uint16_t* samples = unit == 0 ? u : u_b;
    std::vector<int32_t> expected(size, GUARD);
    for (uint32_t s = p.from; s < p.slices; s++) {
      for (uint32_t y = p.y_begin; y < p.last_rows; y++) {
        for (uint32_t x = p.x_begin; x < p.x_end; x++) {
          expected[start + (s - p.from) * slice_stride + (y - p.y_begin) * row_stride + (x - p.x_begin)] =
              static_cast<int32_t>(samples[s * cells + y * shape.w + x]) - shift;
        }
      }
    }
    ASSERT_EQ(got, expected) << (unit == 0 ? "first" : "second") << " unit, slices " << p.from << " ... "
                             << p.slices - 1 << ", columns " << p.x_begin << " ... " << p.x_end - 1 << ", rows "
                             << p.y_begin << " ... " << p.last_rows - 1;
  }
}

class UnitCoder : public ::testing::TestWithParam<coder_case> {};

TEST_P(UnitCoder, AllDecodersGiveEveryUnitBackWithinItsBound) {
  const coder_case& c = GetParam();
  const compact_test::raster r = compact_test::make_raster(23, 14, 7, c.kind, 11);
  compact::build_grid g{};
  g.samples = r.samples.data();
  g.flip = r.is_signed ? 0x8000 : 0;
  g.nx = r.nx;
  g.ny = r.ny;
  g.nz = r.nz;
  g.ux = c.ux;
  g.uy = c.uy;
  g.uz = c.uz;
  compact::cut_into_units(&g);
  std::vector<compact::band_table> tables(g.nz);
  ASSERT_EQ(compact::choose_band_tables(g, 2, tables.data()), 0);
  // Every unit coded into one stream, with slice flags forced on in half the bands so that both
  // kinds of slice occur.
  for (uint32_t z = 0; z < g.nz; z += 2) tables[z].slice_flags = 1;
  if (c.rice >= 0) {
    for (compact::band_table& t : tables) {
      std::fill(std::begin(t.rice), std::end(t.rice), static_cast<uint8_t>(c.rice));
      compact::widen_rice_table(&t);
    }
  }
  compact::bit_writer out;
  std::vector<uint64_t> offset(g.units);
  std::vector<uint16_t> u(compact::MAX_UNIT_CELLS);
  const uint64_t bound = compact::max_unit_bits(g.ux, g.uy, g.uz);
  for (uint64_t unit = 0; unit < g.units; unit++) {
    uint32_t x0, y0, z0;
    compact::unit_shape shape = compact::shape_of_unit(g, unit, &x0, &y0, &z0);
    shape.tables = tables.data() + z0;
    compact::load_unit(g, unit, u.data());
    offset[unit] = out.bits();
    compact::encode_unit(shape, u.data(), &out);
    ASSERT_LE(out.bits() - offset[unit], bound) << "unit " << unit;
  }
  out.finish(compact::stream_padding_bytes(g.ux, g.uy, g.uz));
  ASSERT_FALSE(out.failed);
  std::vector<uint16_t> whole(compact::MAX_UNIT_CELLS), a(compact::MAX_UNIT_CELLS), b(compact::MAX_UNIT_CELLS);
  for (uint64_t unit = 0; unit < g.units; unit++) {
    uint32_t x0, y0, z0;
    compact::unit_shape shape = compact::shape_of_unit(g, unit, &x0, &y0, &z0);
    shape.tables = tables.data() + z0;
    compact::load_unit(g, unit, u.data());
    const uint32_t cells = shape.w * shape.h * shape.d;
    std::fill(whole.begin(), whole.end(), 0xBEEF);
    compact::decode_unit(shape, out.bytes, offset[unit], shape.d, shape.h, whole.data());
    ASSERT_TRUE(std::equal(u.begin(), u.begin() + cells, whole.begin())) << "unit " << unit;
    EXPECT_EQ(whole[cells], 0xBEEF) << "written past the unit";
    for (uint32_t i = 0; i < cells; i++) {
      const uint32_t s = i / (shape.w * shape.h), row = i / shape.w % shape.h, column = i % shape.w;
      ASSERT_EQ(compact::decode_unit_cell(shape, out.bytes, offset[unit], s, row, column), u[i])
          << "unit " << unit << " cell " << i;
    }
    const int32_t shift = r.is_signed ? 32768 : 0;
    for (const window_part& p : parts_of(shape)) {
      SCOPED_TRACE("unit " + std::to_string(unit));
      check_window_parts(shape, out.bytes, offset[unit], u.data(), nullptr, nullptr, shift, p);
    }
    // Beside the unit after it, when that has the same shape (the same row of units).
    if (unit + 1 < g.units && (unit + 1) % g.units_x != 0) {
      uint32_t x1, y1, z1;
      const compact::unit_shape next = compact::shape_of_unit(g, unit + 1, &x1, &y1, &z1);
      if (next.w != shape.w) continue;
      compact::decode_unit_pair(shape, out.bytes, offset[unit], offset[unit + 1], shape.d, shape.h, a.data(), b.data());
      compact::decode_unit(shape, out.bytes, offset[unit + 1], shape.d, shape.h, whole.data());
      ASSERT_TRUE(std::equal(u.begin(), u.begin() + cells, a.begin())) << "pair at unit " << unit;
      ASSERT_TRUE(std::equal(whole.begin(), whole.begin() + cells, b.begin())) << "pair at unit " << unit;
      for (const window_part& p : parts_of(shape)) {
        SCOPED_TRACE("pair at unit " + std::to_string(unit));
        check_window_parts(shape, out.bytes, offset[unit], u.data(), &offset[unit + 1], whole.data(), shift, p);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, UnitCoder, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<coder_case>& p) { return std::string(p.param.name); });

// A residual of every size in every parameter: Rice codes and their escapes, gamma codes of every
// length, read back by the reader's own primitives.
TEST(UnitCoderCodes, RiceAndGammaCodesReadBack) {
  compact::bit_writer out;
  std::vector<std::pair<uint32_t, uint32_t>> written;
  for (uint32_t k = 0; k <= compact::MAX_RICE_PARAMETER; k++) {
    for (uint32_t r : {0u, 1u, 2u, 3u, 7u, 8u, 100u, 1000u, 32767u, 65534u, 65535u}) {
      compact::put_rice(&out, r, k);
      written.emplace_back(r, k);
    }
  }
  for (uint32_t n : {1u, 2u, 3u, 255u, 256u, 65535u, 65536u}) compact::put_gamma(&out, n);
  out.finish(16);
  uint64_t pos = 0;
  for (const auto& [r, k] : written) {
    uint32_t got;
    const uint32_t bits = compact::take_rice(compact::peek_bits(out.bytes, pos), k, &got);
    ASSERT_EQ(got, r) << "k " << k;
    ASSERT_LE(bits, compact::MAX_CODE_BITS);
    pos += bits;
  }
  for (uint32_t n : {1u, 2u, 3u, 255u, 256u, 65535u, 65536u}) {
    uint32_t got;
    const uint32_t bits = compact::take_gamma(compact::peek_bits(out.bytes, pos), &got);
    ASSERT_EQ(got, n - 1);
    ASSERT_LE(bits, compact::MAX_GAMMA_BITS);
    pos += bits;
  }
}

}  // namespace

namespace {

// The reader finds a cell's unit by multiplying with a reciprocal instead of dividing: exact for
// every coordinate and every unit side.
TEST(UnitCoderCodes, DivisionByMultiplicationIsExactForEveryCoordinate) {
  for (uint32_t side = 1; side <= compact::MAX_UNIT_SIDE; side++) {
    const uint64_t inverse = ((uint64_t{1} << 32) + side - 1) / side;
    for (uint32_t v = 0; v < 65536; v++) ASSERT_EQ(compact_divide(v, inverse), v / side) << v << " / " << side;
  }
}

}  // namespace

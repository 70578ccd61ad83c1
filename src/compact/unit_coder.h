/*
 * Coding of one unit: a block of w x h cells in d consecutive bands (a unit clipped at the
 * raster's edges), each band a slice.
 *
 * Values are coded in a domain where prediction works with plain integer arithmetic: a sample u
 * (0 ... 65535; a signed raster's samples shifted by 32768 first, so that order is kept) is coded
 * as itself, c = u - 32768, or as its difference from the same cell of the slice before,
 * c = u - u_before, both taken modulo 2^16 into -32768 ... 32767. Inside a slice every cell is
 * predicted from its decoded neighbours (the first from the band's base, the first row from the
 * left, the first column from above, the rest by the median edge detector) and the residual,
 * modulo 2^16 and zigzag-mapped to 0 ... 65535, is Rice-coded with the band's parameter for the
 * cell's position class and context.
 *
 * A unit:  1 bit "all cells equal"; if set, a gamma code of zigzag(c - equal base) + 1 for the
 *          first band's equal base and the unit ends. Otherwise each slice in turn: when the band has slice
 *          flags, 1 bit "all cells of the slice equal" and then its gamma-coded value; else the
 *          codes of its cells, row after row.
 */
#ifndef VEXIL_COMPACT_UNIT_CODER_H
#define VEXIL_COMPACT_UNIT_CODER_H

#include <cstddef>
#include <cstdint>

#include "compact/bit_stream.h"
#include "compact/compact_format.h"

namespace compact {

/* x modulo 2^16, as -32768 ... 32767. */
static inline int32_t wrap16(int32_t x) { return static_cast<int16_t>(static_cast<uint16_t>(x)); }
static inline uint32_t zigzag(int32_t r) {
  return ((static_cast<uint32_t>(r) << 1) ^ static_cast<uint32_t>(r >> 31)) & 0xFFFFu;
}
static inline int32_t unzigzag(uint32_t z) { return static_cast<int32_t>(z >> 1) ^ -static_cast<int32_t>(z & 1); }

/* The median edge detector: the smaller of left and up when the corner is above both, the larger
 * when below both, else left + up - corner; which is that plane clamped between the two. */
static inline int32_t predict_median(int32_t left, int32_t up, int32_t corner) {
  const int32_t lo = left < up ? left : up, hi = left < up ? up : left;
  // Written as a max and a min so that it compiles to conditional moves: the clamp goes either
  // way at random on noisy data, where a branch would be mispredicted.
  const int32_t plane = left + up - corner;
  const int32_t above_lo = plane > lo ? plane : lo;
  return above_lo < hi ? above_lo : hi;
}

static inline int32_t predict_mean(int32_t left, int32_t up) { return (left + up) >> 1; }

template <int PREDICTOR>
static inline int32_t predict_inside(int32_t left, int32_t up, int32_t corner) {
  return PREDICTOR == PREDICT_MEAN ? predict_mean(left, up) : predict_median(left, up, corner);
}

/*
 * Residuals of one slice of coded values c (w x h, row-major) under `predictor`: zz[i], the
 * zigzag residual of cell i, and where[i], its parameter index (class * CONTEXTS + context).
 */
void compute_residuals(const int32_t* c, uint32_t w, uint32_t h, int32_t base, int predictor, uint32_t* zz,
                       uint8_t* where);

/* Rice code of r (0 ... 65535) with parameter k, escaped when the quotient is too long. */
static inline void put_rice(bit_writer* out, uint32_t r, uint32_t k) {
  const uint32_t q = r >> k;
  if (q < ESCAPE_QUOTIENT) {
    out->put((uint64_t{1} << q) - 1, q + 1);  // q ones and the closing zero
    if (k != 0) out->put(r & ((1u << k) - 1), k);
  } else {
    out->put((uint64_t{1} << ESCAPE_QUOTIENT) - 1, ESCAPE_QUOTIENT);
    out->put(r, 16);
  }
}

/* Elias gamma code of n (1 ... 65536): bit_length(n) - 1 zeros, a one, then n's bits below its top. */
static inline void put_gamma(bit_writer* out, uint32_t n) {
  const uint32_t zeros = bit_length(n) - 1;
  out->put(uint64_t{1} << zeros, zeros + 1);
  if (zeros != 0) out->put(n & ((1u << zeros) - 1), zeros);
}

/* The bits of a Rice code at the low end of `bits` (at least MAX_CODE_BITS of them valid): the
 * residual into *r (masked to 16 bits, whatever the bits) and the bits used. */
static inline uint32_t take_rice(uint64_t bits, uint32_t k, uint32_t* r) {
  const uint32_t q = static_cast<uint32_t>(__builtin_ctzll(~bits | (uint64_t{1} << ESCAPE_QUOTIENT)));
  if (__builtin_expect(q < ESCAPE_QUOTIENT, 1)) {
    *r = ((q << k) | (static_cast<uint32_t>(bits >> (q + 1)) & ((1u << k) - 1))) & 0xFFFFu;
    return q + 1 + k;
  }
  *r = static_cast<uint32_t>(bits >> ESCAPE_QUOTIENT) & 0xFFFFu;
  return ESCAPE_QUOTIENT + 16;
}

/* A gamma code at the low end of `bits`: n - 1 into *value (masked to 16 bits) and the bits used. */
static inline uint32_t take_gamma(uint64_t bits, uint32_t* value) {
  const uint32_t zeros = static_cast<uint32_t>(__builtin_ctzll(bits | (uint64_t{1} << MAX_GAMMA_ZEROS)));
  const uint32_t n = (1u << zeros) | (static_cast<uint32_t>(bits >> (zeros + 1)) & ((1u << zeros) - 1));
  *value = (n - 1) & 0xFFFFu;
  return 2 * zeros + 1;
}

/* Where a unit lies: its cells per row and rows (clipped), its bands, and the tables of them. */
struct unit_shape {
  uint32_t w;               /* cells per row, 1 ... unit_x */
  uint32_t h;               /* rows, 1 ... unit_y */
  uint32_t d;               /* bands, 1 ... unit_z */
  const band_table* tables; /* the tables of the unit's d bands, its first band first */
};

/*
 * Codes one unit. u holds its samples (already shifted for a signed raster), slice after slice,
 * w x h each, row-major.
 */
void encode_unit(const unit_shape& shape, const uint16_t* u, bit_writer* out);

/*
 * Decodes slices 0 ... slices - 1 of the unit that starts at bit `pos` of `stream`, the last of
 * them only in its first `last_rows` rows, into out (slice s at out + s * w * h, row-major). The
 * bits from pos on must be readable for max_unit_bits() plus 8 bytes; any bits decode to some
 * values without reading further.
 */
void decode_unit(const unit_shape& shape, const uint8_t* stream, uint64_t pos, uint32_t slices, uint32_t last_rows,
                 uint16_t* out);

/* decode_unit of two units of the same shape and bands, at bits pos_a and pos_b, into out_a and
 * out_b: the same values, decoded side by side (faster than one after the other). */
void decode_unit_pair(const unit_shape& shape, const uint8_t* stream, uint64_t pos_a, uint64_t pos_b, uint32_t slices,
                      uint32_t last_rows, uint16_t* out_a, uint16_t* out_b);

/* Where a window read puts one unit's values: columns x_begin ... x_end - 1 of the unit's rows from
 * y_begin on, of its slices from the window's first band on, as values (samples less the raster's
 * shift), straight into the window. */
struct unit_window {
  int32_t* out;        /* the value of column x_begin, row y_begin of the unit's first slice written */
  size_t row_stride;   /* values from a row of the window to the next */
  size_t slice_stride; /* values from a band of the window to the next */
  uint32_t x_begin;    /* first column written, 0 ... w - 1 */
  uint32_t x_end;      /* one past the last column written, x_begin + 1 ... w */
  uint32_t y_begin;    /* first row written, below last_rows */
};

/*
 * Slices from ... slices - 1 of the unit at bit pos, rows y_begin ... last_rows - 1 of each, into
 * `to` as sample - shift (shift 0, or 32768 for a signed raster). Of the slices before `from`,
 * those before the last one coded as itself are only stepped over (by their residuals); the last
 * slice is decoded up to row last_rows - 1. Bits as for decode_unit.
 */
void decode_unit_window(const unit_shape& shape, const uint8_t* stream, uint64_t pos, uint32_t from, uint32_t slices,
                        uint32_t last_rows, int32_t shift, const unit_window& to);

/* decode_unit_window of two units of the same shape and bands, in lockstep (as decode_unit_pair). */
void decode_unit_window_pair(const unit_shape& shape, const uint8_t* stream, uint64_t pos_a, uint64_t pos_b,
                             uint32_t from, uint32_t slices, uint32_t last_rows, int32_t shift, const unit_window& to_a,
                             const unit_window& to_b);

/* Sample (row, column) of slice `slice` of the unit at bit pos, decoding only what leads to it:
 * the slices before it, and its own cells up to that one. Bits as for decode_unit. */
uint16_t decode_unit_cell(const unit_shape& shape, const uint8_t* stream, uint64_t pos, uint32_t slice, uint32_t row,
                          uint32_t column);

}  // namespace compact

#endif

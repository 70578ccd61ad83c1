/*
 * The unit coder of unit_coder.h. The decoder is the query's hot path: it reads each code with
 * one unaligned 64-bit load, finds the unary part with one count of trailing ones, and keeps the
 * neighbours' residuals of the slice in a small array, so that a cell costs a table look-up, a
 * clamp and a few shifts, without a branch but the escape's.
 */
#include "compact/unit_coder.h"

#include <cassert>
#include <utility>

/* On x86-64 the decoders are also compiled for processors with BMI2 (shifts by a register
 * without the count register, bit-field extraction) and picked at load time; every other build,
 * and older processors, run the plain version. */
/* (Not under ThreadSanitizer, whose instrumented load-time resolvers would run before it starts;
 * VEXIL_PLAIN_DECODERS builds the plain version only, which the tests check too.) */
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__) && \
    !defined(VEXIL_PLAIN_DECODERS)
#define DECODER_CLONES __attribute__((target_clones("default", "arch=x86-64-v3")))
#else
#define DECODER_CLONES
#endif
#define DECODER_INLINE inline __attribute__((always_inline))

namespace compact {

namespace {

constexpr uint32_t at(uint32_t cls, uint32_t context) { return cls * CONTEXTS + context; }
constexpr uint32_t wide(uint32_t cls) { return cls * WIDE_CONTEXTS; }

/* The decoder's index of a context within its class in band_table.wide_rice: the leading zeros
 * of the neighbours' sum v (or 1) instead of floor(log2(v)) = 31 minus them, which saves the
 * subtraction in every code's chain of dependent reads. Context 0 is at ZERO_CONTEXT. */
inline uint32_t zeros_of(uint32_t v) { return static_cast<uint32_t>(__builtin_clz(v | 1)); }
constexpr uint32_t ZERO_CONTEXT = WIDE_CONTEXTS - 1;
static_assert(WIDE_CONTEXTS == 32, "a class's contexts are indexed by the leading zeros of 32 bits");

/* The coded values of slice s of u: itself, or its difference from slice s - 1. */
void coded_values(const uint16_t* u, uint32_t cells, uint32_t s, uint8_t mode, int32_t* c) {
  const uint16_t* now = u + static_cast<size_t>(s) * cells;
  if (mode == MODE_DIFFERENCE) {
    const uint16_t* before = now - cells;
    for (uint32_t i = 0; i < cells; i++) c[i] = wrap16(static_cast<int32_t>(now[i]) - before[i]);
  } else {
    for (uint32_t i = 0; i < cells; i++) c[i] = static_cast<int32_t>(now[i]) - 32768;
  }
}

bool all_same(const int32_t* c, uint32_t cells) {
  for (uint32_t i = 1; i < cells; i++) {
    if (c[i] != c[0]) return false;
  }
  return true;
}

/* Turns decoded coded values of slice s into samples. */
DECODER_INLINE void samples_of(const int32_t* c, uint32_t count, uint32_t cells, uint32_t s, uint8_t mode,
                               uint16_t* out) {
  uint16_t* now = out + static_cast<size_t>(s) * cells;
  if (mode == MODE_DIFFERENCE) {
    const uint16_t* before = now - cells;
    for (uint32_t i = 0; i < count; i++) now[i] = static_cast<uint16_t>(before[i] + c[i]);
  } else {
    for (uint32_t i = 0; i < count; i++) now[i] = static_cast<uint16_t>(c[i] + 32768);
  }
}

/* unzigzag for the decoders' chains: on x86-64 the shift that halves z leaves its low bit in the
 * carry flag, which a subtract-with-borrow turns into the sign mask (four instructions where the
 * compiler's and-negate-shift-xor takes six). */
DECODER_INLINE int32_t decode_zigzag(uint32_t z) {
#if defined(__x86_64__) && defined(__GNUC__)
  uint32_t half = z, sign;
  __asm__("shrl $1, %0\n\tsbbl %1, %1" : "+r"(half), "=r"(sign) : : "cc");
  return static_cast<int32_t>(half ^ sign);
#else
  return unzigzag(z);
#endif
}

/* One Rice code at bit pos: the residual, and pos moved past it. From damaged bits the residual
 * may exceed 16 bits (never 21): the contexts it feeds are looked up in wide_rice. The mask is
 * written with a shift, which BMI2 builds turn into one bit-field instruction. */
DECODER_INLINE uint32_t next_rice(const uint8_t* stream, uint64_t* pos, uint32_t k) {
  const uint64_t bits = peek_bits(stream, *pos);
  // The trailing ones of bits are the trailing zeros of bits + 1 (all 64 ones give 0, capped too).
  const uint32_t q = static_cast<uint32_t>(__builtin_ctzll((bits + 1) | (uint64_t{1} << ESCAPE_QUOTIENT)));
  if (__builtin_expect(q < ESCAPE_QUOTIENT, 1)) {
    *pos += q + 1 + k;
    return (q << k) | (static_cast<uint32_t>(bits >> (q + 1)) & ((1u << k) - 1));
  }
  *pos += ESCAPE_QUOTIENT + 16;
  return static_cast<uint32_t>(bits >> ESCAPE_QUOTIENT) & 0xFFFFu;
}

/*
 * A position for one chain of codes that takes the next code's bits from the word loaded for
 * the code before, shifted past it: a shift instead of a load in the chain of dependent reads
 * from code to code. The word holds at least 57 bits from where it was loaded, so the shortcut
 * is right when the two codes together fit in 57 bits, which is checked after the fact: else
 * (and for an escape) the code is read again from the word loaded at its own position, which
 * was asked for meanwhile.
 */
struct rice_cursor {
  uint64_t pos;  /* the next code's first bit */
  uint64_t word; /* peek_bits at pos - used */
  uint32_t used; /* bits of word before pos, 0 ... 57 */
};

DECODER_INLINE rice_cursor cursor_at(const uint8_t* stream, uint64_t pos) {
  return rice_cursor{pos, peek_bits(stream, pos), 0};
}

/* The plain position, each code loaded at its own place: the window's, the unit's and the
 * search's decoders keep it (they overlap two units' chains side by side; the cursor was
 * measured on the lone cell's single chain only). */
struct rice_position {
  uint64_t pos;
};

DECODER_INLINE rice_position reader_at(const uint8_t*, uint64_t pos, rice_position*) { return rice_position{pos}; }
DECODER_INLINE rice_cursor reader_at(const uint8_t* stream, uint64_t pos, rice_cursor*) {
  return cursor_at(stream, pos);
}

constexpr uint32_t PEEK_BITS = 57;

/* next_rice at the cursor. */
DECODER_INLINE uint32_t next_rice(const uint8_t* stream, rice_cursor* at, uint32_t k) {
  const uint64_t fresh = peek_bits(stream, at->pos);
  const uint64_t bits = at->word >> at->used;
  const uint32_t q = static_cast<uint32_t>(__builtin_ctzll((bits + 1) | (uint64_t{1} << ESCAPE_QUOTIENT)));
  const uint32_t length = q + 1 + k;
  // Past the word's sure bits the shifted word has zeros, which end q or shorten the remainder:
  // either way the code then seems to reach past them, and is read again.
  if (__builtin_expect(q >= ESCAPE_QUOTIENT || at->used + length > PEEK_BITS, 0)) {
    const uint64_t before = at->pos;
    const uint32_t r = next_rice(stream, &at->pos, k);
    at->word = fresh;
    at->used = static_cast<uint32_t>(at->pos - before);
    return r;
  }
  at->pos += length;
  at->word = fresh;
  at->used = length;
  return (q << k) | (static_cast<uint32_t>(bits >> (q + 1)) & ((1u << k) - 1));
}

DECODER_INLINE uint32_t next_rice(const uint8_t* stream, rice_position* at, uint32_t k) {
  return next_rice(stream, &at->pos, k);
}

/* Residuals a slice decoder keeps: those of the row above and of its own row, since the contexts
 * look no further up (row y at zz + (y & 1) * w). */
constexpr uint32_t RESIDUAL_SCRATCH = 2 * MAX_UNIT_SIDE;
inline uint32_t* residual_row(uint32_t* zz, uint32_t y, uint32_t w) { return zz + (y & 1) * w; }

/* Decodes the first `rows` rows of a w-wide slice into c, the last of them only in its first
 * `last_width` cells (1 ... w); zz is scratch of RESIDUAL_SCRATCH. The left neighbour's value and
 * residual stay in registers.
 * @return the position after the last code read. */
template <int PREDICTOR, typename Reader>
DECODER_INLINE uint64_t decode_slice(const uint8_t* stream, uint64_t pos, const uint8_t* rice, int32_t base, uint32_t w,
                                     uint32_t rows, uint32_t last_width, int32_t* c, uint32_t* zz) {
  Reader at = reader_at(stream, pos, static_cast<Reader*>(nullptr));
  uint32_t r = next_rice(stream, &at, rice[wide(CLASS_FIRST) + ZERO_CONTEXT]);
  int32_t left = wrap16(base + decode_zigzag(r));
  c[0] = left;
  zz[0] = r;
  const uint8_t* first_row = rice + wide(CLASS_FIRST_ROW);
  const uint32_t first_width = rows == 1 ? last_width : w;
  for (uint32_t x = 1; x < first_width; x++) {
    r = next_rice(stream, &at, first_row[zeros_of(2 * r)]);
    left = wrap16(left + decode_zigzag(r));
    c[x] = left;
    zz[x] = r;
  }
  const uint8_t* column = rice + wide(CLASS_FIRST_COLUMN);
  const uint8_t* inside = rice + wide(CLASS_INSIDE);
  // The two rows of residuals change places from row to row (a swap is cheaper than an index).
  uint32_t* zz_up = zz;
  uint32_t* zz_row = zz + w;
  for (uint32_t y = 1; y < rows; y++, std::swap(zz_up, zz_row)) {
    const int32_t* c_up = c + (y - 1) * w;
    int32_t* c_row = c + y * w;
    r = next_rice(stream, &at, column[zeros_of(2 * zz_up[0])]);
    left = wrap16(c_up[0] + decode_zigzag(r));
    c_row[0] = left;
    zz_row[0] = r;
    const uint32_t row_width = y + 1 == rows ? last_width : w;
    for (uint32_t x = 1; x < row_width; x++) {
      r = next_rice(stream, &at, inside[zeros_of(r + zz_up[x])]);
      left = wrap16(predict_inside<PREDICTOR>(left, c_up[x], c_up[x - 1]) + decode_zigzag(r));
      c_row[x] = left;
      zz_row[x] = r;
    }
  }
  return at.pos;
}

/* Moves past a whole slice of a unit (w x h) without its values: only the residuals, which the
 * code lengths depend on, into zz (RESIDUAL_SCRATCH). @return the position after it. */
template <typename Reader = rice_position>
DECODER_INLINE uint64_t skip_slice(const band_table& t, const uint8_t* stream, uint64_t pos, uint32_t w, uint32_t h,
                                   uint32_t* zz) {
  if (t.slice_flags) {
    const uint64_t bits = peek_bits(stream, pos);
    pos++;
    if (bits & 1) {
      uint32_t z;
      return pos + take_gamma(bits >> 1, &z);
    }
  }
  const uint8_t* rice = t.wide_rice;
  Reader at = reader_at(stream, pos, static_cast<Reader*>(nullptr));
  uint32_t r = next_rice(stream, &at, rice[wide(CLASS_FIRST) + ZERO_CONTEXT]);
  zz[0] = r;
  const uint8_t* first_row = rice + wide(CLASS_FIRST_ROW);
  for (uint32_t x = 1; x < w; x++) {
    r = next_rice(stream, &at, first_row[zeros_of(2 * r)]);
    zz[x] = r;
  }
  const uint8_t* column = rice + wide(CLASS_FIRST_COLUMN);
  const uint8_t* inside = rice + wide(CLASS_INSIDE);
  uint32_t* zz_up = zz;
  uint32_t* zz_row = zz + w;
  for (uint32_t y = 1; y < h; y++, std::swap(zz_up, zz_row)) {
    r = next_rice(stream, &at, column[zeros_of(2 * zz_up[0])]);
    zz_row[0] = r;
    for (uint32_t x = 1; x < w; x++) {
      r = next_rice(stream, &at, inside[zeros_of(r + zz_up[x])]);
      zz_row[x] = r;
    }
  }
  return at.pos;
}

/* skip_slice of two units' slices of one band, in lockstep (the two chains overlap); a band with
 * slice flags takes them one after the other. */
DECODER_INLINE void skip_slice_pair(const band_table& t, const uint8_t* stream, uint64_t* pos_a, uint64_t* pos_b,
                                    uint32_t w, uint32_t h, uint32_t* zz_a, uint32_t* zz_b) {
  if (t.slice_flags) {
    *pos_a = skip_slice(t, stream, *pos_a, w, h, zz_a);
    *pos_b = skip_slice(t, stream, *pos_b, w, h, zz_b);
    return;
  }
  uint64_t pa = *pos_a, pb = *pos_b;
  const uint8_t* rice = t.wide_rice;
  uint32_t ra = next_rice(stream, &pa, rice[wide(CLASS_FIRST) + ZERO_CONTEXT]);
  uint32_t rb = next_rice(stream, &pb, rice[wide(CLASS_FIRST) + ZERO_CONTEXT]);
  zz_a[0] = ra;
  zz_b[0] = rb;
  const uint8_t* first_row = rice + wide(CLASS_FIRST_ROW);
  for (uint32_t x = 1; x < w; x++) {
    ra = next_rice(stream, &pa, first_row[zeros_of(2 * ra)]);
    rb = next_rice(stream, &pb, first_row[zeros_of(2 * rb)]);
    zz_a[x] = ra;
    zz_b[x] = rb;
  }
  const uint8_t* column = rice + wide(CLASS_FIRST_COLUMN);
  const uint8_t* inside = rice + wide(CLASS_INSIDE);
  for (uint32_t y = 1; y < h; y++) {
    const uint32_t* up_a = residual_row(zz_a, y - 1, w);
    const uint32_t* up_b = residual_row(zz_b, y - 1, w);
    uint32_t* row_a = residual_row(zz_a, y, w);
    uint32_t* row_b = residual_row(zz_b, y, w);
    ra = next_rice(stream, &pa, column[zeros_of(2 * up_a[0])]);
    rb = next_rice(stream, &pb, column[zeros_of(2 * up_b[0])]);
    row_a[0] = ra;
    row_b[0] = rb;
    for (uint32_t x = 1; x < w; x++) {
      ra = next_rice(stream, &pa, inside[zeros_of(ra + up_a[x])]);
      rb = next_rice(stream, &pb, inside[zeros_of(rb + up_b[x])]);
      row_a[x] = ra;
      row_b[x] = rb;
    }
  }
  *pos_a = pa;
  *pos_b = pb;
}

/* The slice's codes as decode_slice reads them (the last row up to last_width), or its flag and
 * value: the first `rows` rows into c. @return the position after them. */
template <typename Reader = rice_position>
DECODER_INLINE uint64_t decode_coded_slice(const band_table& t, const uint8_t* stream, uint64_t pos, uint32_t w,
                                           uint32_t rows, uint32_t last_width, int32_t* c, uint32_t* zz) {
  if (t.slice_flags) {
    const uint64_t bits = peek_bits(stream, pos);
    pos++;
    if (bits & 1) {
      uint32_t z;
      pos += take_gamma(bits >> 1, &z);
      const int32_t v = wrap16(t.base + unzigzag(z));
      for (uint32_t i = 0; i < rows * w; i++) c[i] = v;
      return pos;
    }
  }
  return t.predictor == PREDICT_MEAN
             ? decode_slice<PREDICT_MEAN, Reader>(stream, pos, t.wide_rice, t.base, w, rows, last_width, c, zz)
             : decode_slice<PREDICT_MEDIAN, Reader>(stream, pos, t.wide_rice, t.base, w, rows, last_width, c, zz);
}

template <int PREDICTOR>
void residuals_with(const int32_t* c, uint32_t w, uint32_t h, int32_t base, uint32_t* zz, uint8_t* where) {
  zz[0] = zigzag(wrap16(c[0] - base));
  where[0] = at(CLASS_FIRST, 0);
  for (uint32_t x = 1; x < w; x++) {
    zz[x] = zigzag(wrap16(c[x] - c[x - 1]));
    where[x] = static_cast<uint8_t>(at(CLASS_FIRST_ROW, log2_floor(2 * zz[x - 1])));
  }
  for (uint32_t y = 1; y < h; y++) {
    const uint32_t i0 = y * w;
    zz[i0] = zigzag(wrap16(c[i0] - c[i0 - w]));
    where[i0] = static_cast<uint8_t>(at(CLASS_FIRST_COLUMN, log2_floor(2 * zz[i0 - w])));
    for (uint32_t i = i0 + 1; i < i0 + w; i++) {
      zz[i] = zigzag(wrap16(c[i] - predict_inside<PREDICTOR>(c[i - 1], c[i - w], c[i - w - 1])));
      where[i] = static_cast<uint8_t>(at(CLASS_INSIDE, log2_floor(zz[i - 1] + zz[i - w])));
    }
  }
}

/* Two slices of the same bands and shape (two units side by side), decoded in lockstep: the two
 * chains of dependent reads are independent, so the processor overlaps them. As decode_slice,
 * with whole rows. W is the width when known at compile time (the default unit's: every index is
 * then a constant and the rows unrolled), 0 for w. */
template <int PREDICTOR, uint32_t W>
DECODER_INLINE void decode_slice_pair_of(const uint8_t* stream, uint64_t* pos_a, uint64_t* pos_b, const uint8_t* rice,
                                         int32_t base, uint32_t w_given, uint32_t rows, int32_t* c_a, uint32_t* zz_a,
                                         int32_t* c_b, uint32_t* zz_b) {
  const uint32_t w = W != 0 ? W : w_given;
  uint64_t pa = *pos_a, pb = *pos_b;
  uint32_t ra = next_rice(stream, &pa, rice[wide(CLASS_FIRST) + ZERO_CONTEXT]);
  uint32_t rb = next_rice(stream, &pb, rice[wide(CLASS_FIRST) + ZERO_CONTEXT]);
  int32_t la = wrap16(base + decode_zigzag(ra)), lb = wrap16(base + decode_zigzag(rb));
  c_a[0] = la;
  zz_a[0] = ra;
  c_b[0] = lb;
  zz_b[0] = rb;
  const uint8_t* first_row = rice + wide(CLASS_FIRST_ROW);
  for (uint32_t x = 1; x < w; x++) {
    ra = next_rice(stream, &pa, first_row[zeros_of(2 * ra)]);
    rb = next_rice(stream, &pb, first_row[zeros_of(2 * rb)]);
    la = wrap16(la + decode_zigzag(ra));
    lb = wrap16(lb + decode_zigzag(rb));
    c_a[x] = la;
    zz_a[x] = ra;
    c_b[x] = lb;
    zz_b[x] = rb;
  }
  const uint8_t* column = rice + wide(CLASS_FIRST_COLUMN);
  const uint8_t* inside = rice + wide(CLASS_INSIDE);
  for (uint32_t y = 1; y < rows; y++) {
    const int32_t* up_a = c_a + (y - 1) * w;
    const int32_t* up_b = c_b + (y - 1) * w;
    int32_t* row_a = c_a + y * w;
    int32_t* row_b = c_b + y * w;
    const uint32_t* zz_up_a = residual_row(zz_a, y - 1, w);
    const uint32_t* zz_up_b = residual_row(zz_b, y - 1, w);
    uint32_t* zz_row_a = residual_row(zz_a, y, w);
    uint32_t* zz_row_b = residual_row(zz_b, y, w);
    ra = next_rice(stream, &pa, column[zeros_of(2 * zz_up_a[0])]);
    rb = next_rice(stream, &pb, column[zeros_of(2 * zz_up_b[0])]);
    la = wrap16(up_a[0] + decode_zigzag(ra));
    lb = wrap16(up_b[0] + decode_zigzag(rb));
    row_a[0] = la;
    zz_row_a[0] = ra;
    row_b[0] = lb;
    zz_row_b[0] = rb;
    for (uint32_t x = 1; x < w; x++) {
      ra = next_rice(stream, &pa, inside[zeros_of(ra + zz_up_a[x])]);
      rb = next_rice(stream, &pb, inside[zeros_of(rb + zz_up_b[x])]);
      la = wrap16(predict_inside<PREDICTOR>(la, up_a[x], up_a[x - 1]) + decode_zigzag(ra));
      lb = wrap16(predict_inside<PREDICTOR>(lb, up_b[x], up_b[x - 1]) + decode_zigzag(rb));
      row_a[x] = la;
      zz_row_a[x] = ra;
      row_b[x] = lb;
      zz_row_b[x] = rb;
    }
  }
  *pos_a = pa;
  *pos_b = pb;
}

/*
 * decode_slice_pair of two default-width slices (DEFAULT_UNIT_X cells a row) whose values are
 * added to the running sums sum_a and sum_b (`add`), or become them. The values and residuals
 * are kept in arrays of this function, so that every neighbour is at a constant offset from one
 * row index: with the caller's arrays the compiler spends registers on a pointer per row and
 * unit, and spills the chains' own state.
 */
template <int PREDICTOR>
DECODER_INLINE void decode_default_pair(const uint8_t* stream, uint64_t* pos_a, uint64_t* pos_b, const uint8_t* rice,
                                        int32_t base, uint32_t rows, bool add, int32_t* sum_a, int32_t* sum_b) {
  constexpr uint32_t W = DEFAULT_UNIT_X;
  int32_t c_a[W * MAX_UNIT_SIDE], c_b[W * MAX_UNIT_SIDE];
  uint32_t zz_a[W * MAX_UNIT_SIDE], zz_b[W * MAX_UNIT_SIDE];
  uint64_t pa = *pos_a, pb = *pos_b;
  uint32_t ra = next_rice(stream, &pa, rice[wide(CLASS_FIRST) + ZERO_CONTEXT]);
  uint32_t rb = next_rice(stream, &pb, rice[wide(CLASS_FIRST) + ZERO_CONTEXT]);
  int32_t la = wrap16(base + decode_zigzag(ra)), lb = wrap16(base + decode_zigzag(rb));
  c_a[0] = la;
  zz_a[0] = ra;
  c_b[0] = lb;
  zz_b[0] = rb;
  const uint8_t* first_row = rice + wide(CLASS_FIRST_ROW);
  for (uint32_t x = 1; x < W; x++) {
    ra = next_rice(stream, &pa, first_row[zeros_of(2 * ra)]);
    rb = next_rice(stream, &pb, first_row[zeros_of(2 * rb)]);
    la = wrap16(la + decode_zigzag(ra));
    lb = wrap16(lb + decode_zigzag(rb));
    c_a[x] = la;
    zz_a[x] = ra;
    c_b[x] = lb;
    zz_b[x] = rb;
  }
  const uint8_t* column = rice + wide(CLASS_FIRST_COLUMN);
  const uint8_t* inside = rice + wide(CLASS_INSIDE);
  for (uint32_t i = W; i < rows * W; i += W) {
    ra = next_rice(stream, &pa, column[zeros_of(2 * zz_a[i - W])]);
    rb = next_rice(stream, &pb, column[zeros_of(2 * zz_b[i - W])]);
    la = wrap16(c_a[i - W] + decode_zigzag(ra));
    lb = wrap16(c_b[i - W] + decode_zigzag(rb));
    c_a[i] = la;
    zz_a[i] = ra;
    c_b[i] = lb;
    zz_b[i] = rb;
    for (uint32_t x = 1; x < W; x++) {
      ra = next_rice(stream, &pa, inside[zeros_of(ra + zz_a[i - W + x])]);
      rb = next_rice(stream, &pb, inside[zeros_of(rb + zz_b[i - W + x])]);
      la = wrap16(predict_inside<PREDICTOR>(la, c_a[i - W + x], c_a[i - W + x - 1]) + decode_zigzag(ra));
      lb = wrap16(predict_inside<PREDICTOR>(lb, c_b[i - W + x], c_b[i - W + x - 1]) + decode_zigzag(rb));
      c_a[i + x] = la;
      zz_a[i + x] = ra;
      c_b[i + x] = lb;
      zz_b[i + x] = rb;
    }
  }
  *pos_a = pa;
  *pos_b = pb;
  const uint32_t count = rows * W;
  if (add) {
    for (uint32_t i = 0; i < count; i++) sum_a[i] += c_a[i];
    for (uint32_t i = 0; i < count; i++) sum_b[i] += c_b[i];
  } else {
    for (uint32_t i = 0; i < count; i++) sum_a[i] = c_a[i];
    for (uint32_t i = 0; i < count; i++) sum_b[i] = c_b[i];
  }
}

template <int PREDICTOR>
DECODER_INLINE void decode_slice_pair(const uint8_t* stream, uint64_t* pos_a, uint64_t* pos_b, const uint8_t* rice,
                                      int32_t base, uint32_t w, uint32_t rows, int32_t* c_a, uint32_t* zz_a,
                                      int32_t* c_b, uint32_t* zz_b) {
  if (w == DEFAULT_UNIT_X) {
    decode_slice_pair_of<PREDICTOR, DEFAULT_UNIT_X>(stream, pos_a, pos_b, rice, base, w, rows, c_a, zz_a, c_b, zz_b);
  } else {
    decode_slice_pair_of<PREDICTOR, 0>(stream, pos_a, pos_b, rice, base, w, rows, c_a, zz_a, c_b, zz_b);
  }
}

/* The first slice a read of slice `from` on decodes: the last one up to it coded as itself (the
 * first slice always counts as such); the ones before are only stepped over. */
DECODER_INLINE uint32_t first_needed_slice(const unit_shape& shape, uint32_t from) {
  uint32_t s = from;
  while (s > 0 && shape.tables[s].mode == MODE_DIFFERENCE) s--;
  return s;
}

/* Adds a slice's coded values to the running sums of the slices before (a slice coded as its
 * difference): a sample is 32768 plus the sum, modulo 2^16, from the last slice coded as itself. */
DECODER_INLINE void add_slice(const int32_t* c, uint32_t count, int32_t* sum) {
  for (uint32_t i = 0; i < count; i++) sum[i] += c[i];
}

/* Rows y_begin ... rows - 1 of a slice's running sums into slice k of the window. A whole row of
 * a default unit takes a loop of fixed length, a few vector instructions. */
DECODER_INLINE void put_values(const int32_t* sum, uint32_t w, uint32_t rows, int32_t shift, const unit_window& to,
                               uint32_t k) {
  int32_t* out = to.out + k * to.slice_stride;
  if (w == DEFAULT_UNIT_X && to.x_begin == 0 && to.x_end == DEFAULT_UNIT_X && to.y_begin == 0 &&
      rows == DEFAULT_UNIT_Y) {
    // A whole default unit, the most frequent case: every offset a constant.
    for (uint32_t y = 0; y < DEFAULT_UNIT_Y; y++) {
      for (uint32_t i = 0; i < DEFAULT_UNIT_X; i++) {
        out[y * to.row_stride + i] = ((sum[y * DEFAULT_UNIT_X + i] + 32768) & 0xFFFF) - shift;
      }
    }
    return;
  }
  if (w == DEFAULT_UNIT_X && to.x_begin == 0 && to.x_end == DEFAULT_UNIT_X) {
    for (uint32_t y = to.y_begin; y < rows; y++, out += to.row_stride) {
      const int32_t* row = sum + y * DEFAULT_UNIT_X;
      for (uint32_t i = 0; i < DEFAULT_UNIT_X; i++) out[i] = ((row[i] + 32768) & 0xFFFF) - shift;
    }
    return;
  }
  for (uint32_t y = to.y_begin; y < rows; y++, out += to.row_stride) {
    const int32_t* row = sum + y * w + to.x_begin;
    for (uint32_t i = 0; i < to.x_end - to.x_begin; i++) out[i] = ((row[i] + 32768) & 0xFFFF) - shift;
  }
}

/* A unit whose cells are all equal into the window: `slices` slices of rows y_begin ... rows - 1. */
DECODER_INLINE void put_equal_unit(const unit_shape& shape, uint64_t head, uint32_t slices, uint32_t rows,
                                   int32_t shift, const unit_window& to) {
  uint32_t z;
  take_gamma(head >> 1, &z);
  const int32_t value = wrap16(shape.tables[0].equal_base + unzigzag(z)) + 32768 - shift;
  for (uint32_t k = 0; k < slices; k++) {
    int32_t* out = to.out + k * to.slice_stride;
    for (uint32_t y = to.y_begin; y < rows; y++, out += to.row_stride) {
      for (uint32_t i = 0; i < to.x_end - to.x_begin; i++) out[i] = value;
    }
  }
}
}  // namespace

void compute_residuals(const int32_t* c, uint32_t w, uint32_t h, int32_t base, int predictor, uint32_t* zz,
                       uint8_t* where) {
  if (predictor == PREDICT_MEAN) {
    residuals_with<PREDICT_MEAN>(c, w, h, base, zz, where);
  } else {
    residuals_with<PREDICT_MEDIAN>(c, w, h, base, zz, where);
  }
}

void encode_unit(const unit_shape& shape, const uint16_t* u, bit_writer* out) {
  const uint32_t cells = shape.w * shape.h;
  const uint32_t total = cells * shape.d;
  bool equal = true;
  for (uint32_t i = 1; i < total && equal; i++) equal = u[i] == u[0];
  out->put(equal ? 1 : 0, 1);
  if (equal) {
    put_gamma(out, zigzag(wrap16(static_cast<int32_t>(u[0]) - 32768 - shape.tables[0].equal_base)) + 1);
    return;
  }
  int32_t c[MAX_UNIT_CELLS];
  uint32_t zz[MAX_UNIT_CELLS];
  uint8_t where[MAX_UNIT_CELLS];
  for (uint32_t s = 0; s < shape.d; s++) {
    const band_table& t = shape.tables[s];
    assert(s != 0 || t.mode == MODE_ITSELF);
    coded_values(u, cells, s, t.mode, c);
    if (t.slice_flags) {
      const bool same = all_same(c, cells);
      out->put(same ? 1 : 0, 1);
      if (same) {
        put_gamma(out, zigzag(wrap16(c[0] - t.base)) + 1);
        continue;
      }
    }
    compute_residuals(c, shape.w, shape.h, t.base, t.predictor, zz, where);
    for (uint32_t i = 0; i < cells; i++) put_rice(out, zz[i], t.rice[where[i]]);
  }
}

DECODER_CLONES void decode_unit(const unit_shape& shape, const uint8_t* stream, uint64_t pos, uint32_t slices,
                                uint32_t last_rows, uint16_t* out) {
  assert(slices >= 1 && slices <= shape.d && last_rows >= 1 && last_rows <= shape.h);
  const uint32_t cells = shape.w * shape.h;
  const uint64_t head = peek_bits(stream, pos);
  pos++;
  if (head & 1) {
    uint32_t z;
    take_gamma(head >> 1, &z);
    const uint16_t v = static_cast<uint16_t>(wrap16(shape.tables[0].equal_base + unzigzag(z)) + 32768);
    const uint32_t count = (slices - 1) * cells + last_rows * shape.w;
    for (uint32_t i = 0; i < count; i++) out[i] = v;
    return;
  }
  int32_t c[MAX_UNIT_CELLS];
  uint32_t zz[RESIDUAL_SCRATCH];
  for (uint32_t s = 0; s < slices; s++) {
    const band_table& t = shape.tables[s];
    // A damaged table cannot make the first slice refer to one before it: the reader refuses it.
    const uint8_t mode = s == 0 ? static_cast<uint8_t>(MODE_ITSELF) : t.mode;
    const uint32_t rows = s + 1 == slices ? last_rows : shape.h;
    pos = decode_coded_slice(t, stream, pos, shape.w, rows, shape.w, c, zz);
    samples_of(c, rows * shape.w, cells, s, mode, out);
  }
}

DECODER_CLONES void decode_unit_pair(const unit_shape& shape, const uint8_t* stream, uint64_t pos_a, uint64_t pos_b,
                                     uint32_t slices, uint32_t last_rows, uint16_t* out_a, uint16_t* out_b) {
  const uint32_t cells = shape.w * shape.h;
  if ((peek_bits(stream, pos_a) & 1) || (peek_bits(stream, pos_b) & 1)) {
    decode_unit(shape, stream, pos_a, slices, last_rows, out_a);
    decode_unit(shape, stream, pos_b, slices, last_rows, out_b);
    return;
  }
  pos_a++;
  pos_b++;
  int32_t c_a[MAX_UNIT_CELLS], c_b[MAX_UNIT_CELLS];
  uint32_t zz_a[RESIDUAL_SCRATCH], zz_b[RESIDUAL_SCRATCH];
  for (uint32_t s = 0; s < slices; s++) {
    const band_table& t = shape.tables[s];
    const uint8_t mode = s == 0 ? static_cast<uint8_t>(MODE_ITSELF) : t.mode;
    const uint32_t rows = s + 1 == slices ? last_rows : shape.h;
    // A slice that is one value in either unit is read alone; the rest in lockstep.
    if (t.slice_flags && ((peek_bits(stream, pos_a) | peek_bits(stream, pos_b)) & 1)) {
      pos_a = decode_coded_slice(t, stream, pos_a, shape.w, rows, shape.w, c_a, zz_a);
      pos_b = decode_coded_slice(t, stream, pos_b, shape.w, rows, shape.w, c_b, zz_b);
    } else {
      if (t.slice_flags) {
        pos_a++;
        pos_b++;
      }
      if (t.predictor == PREDICT_MEAN) {
        decode_slice_pair<PREDICT_MEAN>(stream, &pos_a, &pos_b, t.wide_rice, t.base, shape.w, rows, c_a, zz_a, c_b,
                                        zz_b);
      } else {
        decode_slice_pair<PREDICT_MEDIAN>(stream, &pos_a, &pos_b, t.wide_rice, t.base, shape.w, rows, c_a, zz_a, c_b,
                                          zz_b);
      }
    }
    samples_of(c_a, rows * shape.w, cells, s, mode, out_a);
    samples_of(c_b, rows * shape.w, cells, s, mode, out_b);
  }
}

DECODER_CLONES void decode_unit_window(const unit_shape& shape, const uint8_t* stream, uint64_t pos, uint32_t from,
                                       uint32_t slices, uint32_t last_rows, int32_t shift, const unit_window& to) {
  assert(from < slices && slices <= shape.d && to.y_begin < last_rows && last_rows <= shape.h);
  const uint64_t head = peek_bits(stream, pos);
  pos++;
  if (head & 1) {
    put_equal_unit(shape, head, slices - from, last_rows, shift, to);
    return;
  }
  const uint32_t first = first_needed_slice(shape, from);
  uint32_t zz[RESIDUAL_SCRATCH];
  for (uint32_t s = 0; s < first; s++) pos = skip_slice(shape.tables[s], stream, pos, shape.w, shape.h, zz);
  // A slice coded as itself is decoded straight into the sums, one coded as a difference beside
  // them and then added.
  int32_t sum[MAX_UNIT_CELLS], c[MAX_UNIT_CELLS];
  for (uint32_t s = first; s < slices; s++) {
    const band_table& t = shape.tables[s];
    const uint32_t rows = s + 1 == slices ? last_rows : shape.h;
    const bool itself = s == first || t.mode == MODE_ITSELF;
    pos = decode_coded_slice(t, stream, pos, shape.w, rows, shape.w, itself ? sum : c, zz);
    if (!itself) add_slice(c, rows * shape.w, sum);
    if (s >= from) put_values(sum, shape.w, last_rows, shift, to, s - from);
  }
}

DECODER_CLONES void decode_unit_window_pair(const unit_shape& shape, const uint8_t* stream, uint64_t pos_a,
                                            uint64_t pos_b, uint32_t from, uint32_t slices, uint32_t last_rows,
                                            int32_t shift, const unit_window& to_a, const unit_window& to_b) {
  if ((peek_bits(stream, pos_a) | peek_bits(stream, pos_b)) & 1) {
    decode_unit_window(shape, stream, pos_a, from, slices, last_rows, shift, to_a);
    decode_unit_window(shape, stream, pos_b, from, slices, last_rows, shift, to_b);
    return;
  }
  pos_a++;
  pos_b++;
  const uint32_t first = first_needed_slice(shape, from);
  uint32_t zz_a[RESIDUAL_SCRATCH], zz_b[RESIDUAL_SCRATCH];
  for (uint32_t s = 0; s < first; s++)
    skip_slice_pair(shape.tables[s], stream, &pos_a, &pos_b, shape.w, shape.h, zz_a, zz_b);
  int32_t sum_a[MAX_UNIT_CELLS], sum_b[MAX_UNIT_CELLS], c_a[MAX_UNIT_CELLS], c_b[MAX_UNIT_CELLS];
  for (uint32_t s = first; s < slices; s++) {
    const band_table& t = shape.tables[s];
    const uint32_t rows = s + 1 == slices ? last_rows : shape.h;
    const bool itself = s == first || t.mode == MODE_ITSELF;
    int32_t* into_a = itself ? sum_a : c_a;
    int32_t* into_b = itself ? sum_b : c_b;
    // A slice that is one value in either unit is read alone; the rest in lockstep.
    if (t.slice_flags && ((peek_bits(stream, pos_a) | peek_bits(stream, pos_b)) & 1)) {
      pos_a = decode_coded_slice(t, stream, pos_a, shape.w, rows, shape.w, into_a, zz_a);
      pos_b = decode_coded_slice(t, stream, pos_b, shape.w, rows, shape.w, into_b, zz_b);
    } else {
      if (t.slice_flags) {
        pos_a++;
        pos_b++;
      }
      if (shape.w == DEFAULT_UNIT_X) {
        if (t.predictor == PREDICT_MEAN) {
          decode_default_pair<PREDICT_MEAN>(stream, &pos_a, &pos_b, t.wide_rice, t.base, rows, !itself, sum_a, sum_b);
        } else {
          decode_default_pair<PREDICT_MEDIAN>(stream, &pos_a, &pos_b, t.wide_rice, t.base, rows, !itself, sum_a, sum_b);
        }
        if (s >= from) {
          put_values(sum_a, shape.w, last_rows, shift, to_a, s - from);
          put_values(sum_b, shape.w, last_rows, shift, to_b, s - from);
        }
        continue;
      }
      if (t.predictor == PREDICT_MEAN) {
        decode_slice_pair<PREDICT_MEAN>(stream, &pos_a, &pos_b, t.wide_rice, t.base, shape.w, rows, into_a, zz_a,
                                        into_b, zz_b);
      } else {
        decode_slice_pair<PREDICT_MEDIAN>(stream, &pos_a, &pos_b, t.wide_rice, t.base, shape.w, rows, into_a, zz_a,
                                          into_b, zz_b);
      }
    }
    if (!itself) {
      add_slice(c_a, rows * shape.w, sum_a);
      add_slice(c_b, rows * shape.w, sum_b);
    }
    if (s >= from) {
      put_values(sum_a, shape.w, last_rows, shift, to_a, s - from);
      put_values(sum_b, shape.w, last_rows, shift, to_b, s - from);
    }
  }
}

DECODER_CLONES uint16_t decode_unit_cell(const unit_shape& shape, const uint8_t* stream, uint64_t pos, uint32_t slice,
                                         uint32_t row, uint32_t column) {
  assert(slice < shape.d && row < shape.h && column < shape.w);
  const uint64_t head = peek_bits(stream, pos);
  pos++;
  if (head & 1) {
    uint32_t z;
    take_gamma(head >> 1, &z);
    return static_cast<uint16_t>(wrap16(shape.tables[0].equal_base + unzigzag(z)) + 32768);
  }
  // Slices are predicted within themselves: only the cell's own values are added up across them,
  // from the last slice coded as itself; the slices before that one are only stepped over.
  int32_t c[MAX_UNIT_CELLS];
  uint32_t zz[RESIDUAL_SCRATCH];
  const uint32_t at_cell = row * shape.w + column;
  uint32_t first_needed = slice;
  while (first_needed > 0 && shape.tables[first_needed].mode == MODE_DIFFERENCE) first_needed--;
  // One unit's lone chain of codes: each code's bits come from the word loaded for the one before.
  for (uint32_t s = 0; s < first_needed; s++)
    pos = skip_slice<rice_cursor>(shape.tables[s], stream, pos, shape.w, shape.h, zz);
  int32_t sample = 0;
  for (uint32_t s = first_needed; s <= slice; s++) {
    const band_table& t = shape.tables[s];
    const bool own = s == slice;
    pos = decode_coded_slice<rice_cursor>(t, stream, pos, shape.w, own ? row + 1 : shape.h, own ? column + 1 : shape.w,
                                          c, zz);
    sample = s == first_needed ? c[at_cell] + 32768 : sample + c[at_cell];
  }
  return static_cast<uint16_t>(sample);
}

}  // namespace compact

/*
 * The unit coder of unit_coder.h. The decoder is the query's hot path: it reads each code with
 * one unaligned 64-bit load, finds the unary part with one count of trailing ones, and keeps the
 * neighbours' residuals of the slice in a small array, so that a cell costs a table look-up, a
 * clamp and a few shifts, without a branch but the escape's.
 */
#include "compact/unit_coder.h"

#include <cassert>

/* On x86-64 the decoders are also compiled for processors with BMI2 (shifts by a register
 * without the count register, bit-field extraction) and picked at load time; every other build,
 * and older processors, run the plain version. */
/* (Not under ThreadSanitizer, whose instrumented load-time resolvers would run before it starts.) */
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define DECODER_CLONES __attribute__((target_clones("default", "arch=x86-64-v3")))
#else
#define DECODER_CLONES
#endif
#define DECODER_INLINE inline __attribute__((always_inline))

namespace compact {

namespace {

constexpr uint32_t at(uint32_t cls, uint32_t context) { return cls * CONTEXTS + context; }
constexpr uint32_t wide(uint32_t cls) { return cls * WIDE_CONTEXTS; }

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

/* One Rice code at bit pos: the residual, and pos moved past it. From damaged bits the residual
 * may exceed 16 bits (never 21): the contexts it feeds are looked up in wide_rice. The mask is
 * written with a shift, which BMI2 builds turn into one bit-field instruction. */
DECODER_INLINE uint32_t next_rice(const uint8_t* stream, uint64_t* pos, uint32_t k) {
  const uint64_t bits = peek_bits(stream, *pos);
  const uint32_t q = static_cast<uint32_t>(__builtin_ctzll(~bits | (uint64_t{1} << ESCAPE_QUOTIENT)));
  if (__builtin_expect(q < ESCAPE_QUOTIENT, 1)) {
    *pos += q + 1 + k;
    return (q << k) | (static_cast<uint32_t>(bits >> (q + 1)) & ((1u << k) - 1));
  }
  *pos += ESCAPE_QUOTIENT + 16;
  return static_cast<uint32_t>(bits >> ESCAPE_QUOTIENT) & 0xFFFFu;
}

/* Decodes the first `rows` rows of a w-wide slice into c, the last of them only in its first
 * `last_width` cells (1 ... w); zz is scratch of the same size. The left neighbour's value and
 * residual stay in registers.
 * @return the position after the last code read. */
template <int PREDICTOR>
DECODER_INLINE uint64_t decode_slice(const uint8_t* stream, uint64_t pos, const uint8_t* rice, int32_t base, uint32_t w,
                                     uint32_t rows, uint32_t last_width, int32_t* c, uint32_t* zz) {
  uint32_t r = next_rice(stream, &pos, rice[wide(CLASS_FIRST)]);
  int32_t left = wrap16(base + unzigzag(r));
  c[0] = left;
  zz[0] = r;
  const uint8_t* first_row = rice + wide(CLASS_FIRST_ROW);
  const uint32_t first_width = rows == 1 ? last_width : w;
  for (uint32_t x = 1; x < first_width; x++) {
    r = next_rice(stream, &pos, first_row[log2_floor(2 * r)]);
    left = wrap16(left + unzigzag(r));
    c[x] = left;
    zz[x] = r;
  }
  const uint8_t* column = rice + wide(CLASS_FIRST_COLUMN);
  const uint8_t* inside = rice + wide(CLASS_INSIDE);
  for (uint32_t y = 1; y < rows; y++) {
    const int32_t* c_up = c + (y - 1) * w;
    const uint32_t* zz_up = zz + (y - 1) * w;
    int32_t* c_row = c + y * w;
    uint32_t* zz_row = zz + y * w;
    r = next_rice(stream, &pos, column[log2_floor(2 * zz_up[0])]);
    left = wrap16(c_up[0] + unzigzag(r));
    c_row[0] = left;
    zz_row[0] = r;
    const uint32_t row_width = y + 1 == rows ? last_width : w;
    for (uint32_t x = 1; x < row_width; x++) {
      r = next_rice(stream, &pos, inside[log2_floor(r + zz_up[x])]);
      left = wrap16(predict_inside<PREDICTOR>(left, c_up[x], c_up[x - 1]) + unzigzag(r));
      c_row[x] = left;
      zz_row[x] = r;
    }
  }
  return pos;
}

/* Moves past a whole slice of a unit (w x h) without its values: only the residuals, which the
 * code lengths depend on, into zz. @return the position after it. */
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
  uint32_t r = next_rice(stream, &pos, rice[wide(CLASS_FIRST)]);
  zz[0] = r;
  const uint8_t* first_row = rice + wide(CLASS_FIRST_ROW);
  for (uint32_t x = 1; x < w; x++) {
    r = next_rice(stream, &pos, first_row[log2_floor(2 * r)]);
    zz[x] = r;
  }
  const uint8_t* column = rice + wide(CLASS_FIRST_COLUMN);
  const uint8_t* inside = rice + wide(CLASS_INSIDE);
  for (uint32_t y = 1; y < h; y++) {
    const uint32_t* zz_up = zz + (y - 1) * w;
    uint32_t* zz_row = zz + y * w;
    r = next_rice(stream, &pos, column[log2_floor(2 * zz_up[0])]);
    zz_row[0] = r;
    for (uint32_t x = 1; x < w; x++) {
      r = next_rice(stream, &pos, inside[log2_floor(r + zz_up[x])]);
      zz_row[x] = r;
    }
  }
  return pos;
}

/* The slice's codes as decode_slice reads them (the last row up to last_width), or its flag and
 * value: the first `rows` rows into c. @return the position after them. */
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
             ? decode_slice<PREDICT_MEAN>(stream, pos, t.wide_rice, t.base, w, rows, last_width, c, zz)
             : decode_slice<PREDICT_MEDIAN>(stream, pos, t.wide_rice, t.base, w, rows, last_width, c, zz);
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
 * chains of dependent reads are independent, so the processor overlaps them. As decode_slice. */
template <int PREDICTOR>
DECODER_INLINE void decode_slice_pair(const uint8_t* stream, uint64_t* pos_a, uint64_t* pos_b, const uint8_t* rice,
                                      int32_t base, uint32_t w, uint32_t rows, int32_t* c_a, uint32_t* zz_a,
                                      int32_t* c_b, uint32_t* zz_b) {
  uint64_t pa = *pos_a, pb = *pos_b;
  uint32_t ra = next_rice(stream, &pa, rice[wide(CLASS_FIRST)]);
  uint32_t rb = next_rice(stream, &pb, rice[wide(CLASS_FIRST)]);
  int32_t la = wrap16(base + unzigzag(ra)), lb = wrap16(base + unzigzag(rb));
  c_a[0] = la;
  zz_a[0] = ra;
  c_b[0] = lb;
  zz_b[0] = rb;
  const uint8_t* first_row = rice + wide(CLASS_FIRST_ROW);
  for (uint32_t x = 1; x < w; x++) {
    ra = next_rice(stream, &pa, first_row[log2_floor(2 * ra)]);
    rb = next_rice(stream, &pb, first_row[log2_floor(2 * rb)]);
    la = wrap16(la + unzigzag(ra));
    lb = wrap16(lb + unzigzag(rb));
    c_a[x] = la;
    zz_a[x] = ra;
    c_b[x] = lb;
    zz_b[x] = rb;
  }
  const uint8_t* column = rice + wide(CLASS_FIRST_COLUMN);
  const uint8_t* inside = rice + wide(CLASS_INSIDE);
  for (uint32_t y = 1; y < rows; y++) {
    const uint32_t up = (y - 1) * w, row = y * w;
    ra = next_rice(stream, &pa, column[log2_floor(2 * zz_a[up])]);
    rb = next_rice(stream, &pb, column[log2_floor(2 * zz_b[up])]);
    la = wrap16(c_a[up] + unzigzag(ra));
    lb = wrap16(c_b[up] + unzigzag(rb));
    c_a[row] = la;
    zz_a[row] = ra;
    c_b[row] = lb;
    zz_b[row] = rb;
    for (uint32_t x = 1; x < w; x++) {
      ra = next_rice(stream, &pa, inside[log2_floor(ra + zz_a[up + x])]);
      rb = next_rice(stream, &pb, inside[log2_floor(rb + zz_b[up + x])]);
      la = wrap16(predict_inside<PREDICTOR>(la, c_a[up + x], c_a[up + x - 1]) + unzigzag(ra));
      lb = wrap16(predict_inside<PREDICTOR>(lb, c_b[up + x], c_b[up + x - 1]) + unzigzag(rb));
      c_a[row + x] = la;
      zz_a[row + x] = ra;
      c_b[row + x] = lb;
      zz_b[row + x] = rb;
    }
  }
  *pos_a = pa;
  *pos_b = pb;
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
  uint32_t zz[MAX_UNIT_CELLS];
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
  uint32_t zz_a[MAX_UNIT_CELLS], zz_b[MAX_UNIT_CELLS];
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
  uint32_t zz[MAX_UNIT_CELLS];
  const uint32_t at_cell = row * shape.w + column;
  uint32_t first_needed = slice;
  while (first_needed > 0 && shape.tables[first_needed].mode == MODE_DIFFERENCE) first_needed--;
  for (uint32_t s = 0; s < first_needed; s++) pos = skip_slice(shape.tables[s], stream, pos, shape.w, shape.h, zz);
  int32_t sample = 0;
  for (uint32_t s = first_needed; s <= slice; s++) {
    const band_table& t = shape.tables[s];
    const bool own = s == slice;
    pos = decode_coded_slice(t, stream, pos, shape.w, own ? row + 1 : shape.h, own ? column + 1 : shape.w, c, zz);
    sample = s == first_needed ? c[at_cell] + 32768 : sample + c[at_cell];
  }
  return static_cast<uint16_t>(sample);
}

}  // namespace compact

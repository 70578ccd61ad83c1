/*
 * How values of every sample type become the 16-bit planes that the unit coder stores, and back.
 * A value of 8 or 16 bits is one plane (8-bit values as 16-bit samples: the coder pays nothing for
 * the unused high bits). A wider value is first turned into its ordered code, an unsigned integer
 * of its width that sorts as the values do (unsigned as they are, signed offset binary, floats
 * with their sign-magnitude bits made monotonic), so that neighbouring values have neighbouring
 * codes and predictions stay small; the code is then cut into 2 (32-bit) or 4 (64-bit) planes,
 * the most significant first, stored as consecutive bands of the file. Every map here is a
 * bijection on bit patterns: NaN payloads, -0 and denormals come back as they went in.
 */
#ifndef VEXIL_COMPACT_VALUE_TYPES_H
#define VEXIL_COMPACT_VALUE_TYPES_H

#include <cstdint>
#include <cstring>

#include "compact/compact_format.h"

namespace compact {

/* Bytes of one value of sample type t (< SAMPLE_TYPES). */
inline uint32_t bytes_of_type(uint32_t t) {
  static const uint8_t BYTES[SAMPLE_TYPES] = {2, 2, 1, 1, 4, 4, 4, 8};
  return BYTES[t];
}

/* 16-bit planes one value of type t takes. */
inline uint32_t planes_of_type(uint32_t t) { return bytes_of_type(t) <= 2 ? 1 : bytes_of_type(t) / 2; }

inline bool is_float_type(uint32_t t) { return t == SAMPLE_FLOAT32 || t == SAMPLE_FLOAT64; }

/* Whether the single plane of type t holds a signed sample (offset binary in the coder). */
inline bool plane_is_signed(uint32_t t) { return t == SAMPLE_SIGNED || t == SAMPLE_INT8; }

/* The ordered code of a wide value's bit pattern (types of 2 or 4 planes). */
inline uint64_t ordered_code(uint32_t t, uint64_t bits) {
  switch (t) {
    case SAMPLE_INT32:
      return bits ^ 0x80000000u;
    case SAMPLE_FLOAT32:
      return (bits & 0x80000000u) != 0 ? ~bits & 0xFFFFFFFFu : bits | 0x80000000u;
    case SAMPLE_FLOAT64:
      return (bits >> 63) != 0 ? ~bits : bits | (uint64_t{1} << 63);
    default:
      return bits;
  }
}

/* The bit pattern whose ordered code is `code` (the inverse of ordered_code). */
inline uint64_t bits_of_code(uint32_t t, uint64_t code) {
  switch (t) {
    case SAMPLE_INT32:
      return code ^ 0x80000000u;
    case SAMPLE_FLOAT32:
      return (code & 0x80000000u) != 0 ? code & 0x7FFFFFFFu : ~code & 0xFFFFFFFFu;
    case SAMPLE_FLOAT64:
      return (code >> 63) != 0 ? code & ~(uint64_t{1} << 63) : ~code;
    default:
      return code;
  }
}

/* The bit pattern of value i of type t in `values` (native byte order), zero-extended. */
inline uint64_t load_value_bits(uint32_t t, const void* values, size_t i) {
  const uint32_t n = bytes_of_type(t);
  uint64_t v = 0;
  memcpy(&v, static_cast<const uint8_t*>(values) + i * n, n);  // little-endian host (as everywhere here)
  return v;
}

/* Stores the low bytes of `bits` as value i of type t in `values`. */
inline void store_value_bits(uint32_t t, void* values, size_t i, uint64_t bits) {
  const uint32_t n = bytes_of_type(t);
  memcpy(static_cast<uint8_t*>(values) + i * n, &bits, n);
}

/* Value i of type t as a double: exact for every type but float64 (which it is). */
inline double load_value_as_double(uint32_t t, const void* values, size_t i) {
  const uint64_t b = load_value_bits(t, values, i);
  switch (t) {
    case SAMPLE_UNSIGNED:
      return static_cast<uint16_t>(b);
    case SAMPLE_SIGNED:
      return static_cast<int16_t>(static_cast<uint16_t>(b));
    case SAMPLE_UINT8:
      return static_cast<uint8_t>(b);
    case SAMPLE_INT8:
      return static_cast<int8_t>(static_cast<uint8_t>(b));
    case SAMPLE_UINT32:
      return static_cast<uint32_t>(b);
    case SAMPLE_INT32:
      return static_cast<int32_t>(static_cast<uint32_t>(b));
    case SAMPLE_FLOAT32: {
      const uint32_t w = static_cast<uint32_t>(b);
      float f;
      memcpy(&f, &w, sizeof f);
      return f;
    }
    default: {
      double d;
      memcpy(&d, &b, sizeof d);
      return d;
    }
  }
}

}  // namespace compact

#endif

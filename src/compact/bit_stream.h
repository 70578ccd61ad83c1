/*
 * Bit streams of the compact layout, least significant bit first: bit i of the stream is bit
 * i % 8 of byte i / 8. The writer grows a buffer of its own (malloc, so that a failed allocation
 * is a flag, not an exception); the reader is a position over bytes that the caller guarantees
 * readable for 8 bytes past any position it reads at (the file's padding).
 */
#ifndef VEXIL_COMPACT_BIT_STREAM_H
#define VEXIL_COMPACT_BIT_STREAM_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace compact {

/* 8 bytes from p as a little-endian number. */
static inline uint64_t load_le64(const uint8_t* p) {
  uint64_t v;
  memcpy(&v, p, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

static inline void store_le64(uint8_t* p, uint64_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  memcpy(p, &v, sizeof v);
}

/* At least 57 bits of the stream from bit `pos` on, in the low bits. */
static inline uint64_t peek_bits(const uint8_t* base, uint64_t pos) {
  return load_le64(base + (pos >> 3)) >> (pos & 7);
}

/* floor(log2(v)) for v >= 2, and 0 for 0 and 1: without a branch on v. */
static inline uint32_t log2_floor(uint32_t v) { return 31 - static_cast<uint32_t>(__builtin_clz(v | 1)); }

/* Number of bits needed for v (0 for 0). */
static inline uint32_t bit_length(uint64_t v) { return v == 0 ? 0 : 64 - static_cast<uint32_t>(__builtin_clzll(v)); }

/* A growing bit stream. Invariant: `pending` holds `pending_bits` < 32 bits not yet in bytes. */
struct bit_writer {
  uint8_t* bytes = nullptr; /* owned, malloc'd */
  size_t size = 0;          /* bytes written */
  size_t capacity = 0;      /* bytes allocated */
  uint64_t pending = 0;
  uint32_t pending_bits = 0;
  bool failed = false; /* an allocation failed: the stream is incomplete */

  bit_writer() = default;
  bit_writer(const bit_writer&) = delete;
  bit_writer& operator=(const bit_writer&) = delete;
  ~bit_writer() { free(bytes); }

  /* Bits written so far. */
  uint64_t bits() const { return uint64_t{size} * 8 + pending_bits; }

  /* Appends the low `count` bits of v (count at most 32; v has no bits above them). */
  void put(uint64_t v, uint32_t count) {
    if (failed) return;
    pending |= v << pending_bits;
    pending_bits += count;
    if (pending_bits >= 32) {
      if (size + 4 > capacity && !grow(4)) return;
      const uint32_t low = static_cast<uint32_t>(pending);
      for (int i = 0; i < 4; i++) bytes[size + i] = static_cast<uint8_t>(low >> (8 * i));
      size += 4;
      pending >>= 32;
      pending_bits -= 32;
    }
  }

  /* Appends `count` bits of another stream's bytes (bit 0 of from[0] first). */
  void append(const uint8_t* from, uint64_t count) {
    uint64_t i = 0;
    for (; i + 32 <= count; i += 32) {
      uint32_t w = 0;
      for (int b = 0; b < 4; b++) w |= static_cast<uint32_t>(from[i / 8 + b]) << (8 * b);
      put(w, 32);
    }
    for (; i + 8 <= count; i += 8) put(from[i / 8], 8);
    if (i < count) put(from[i / 8] & ((1u << (count - i)) - 1), static_cast<uint32_t>(count - i));
  }

  /* Writes out the pending bits, padded with zeros to whole bytes, and `zeros` more zero bytes. */
  void finish(size_t zeros) {
    const size_t tail = (pending_bits + 7) / 8;
    if (size + tail + zeros > capacity && !grow(tail + zeros)) return;
    for (size_t i = 0; i < tail; i++) bytes[size++] = static_cast<uint8_t>(pending >> (8 * i));
    memset(bytes + size, 0, zeros);
    size += zeros;
    pending = 0;
    pending_bits = 0;
  }

 private:
  bool grow(size_t more) {
    size_t want = capacity < 256 ? 256 : capacity * 2;
    while (want < size + more) want *= 2;
    uint8_t* p = static_cast<uint8_t*>(realloc(bytes, want));
    if (p == nullptr) {
      failed = true;
      return false;
    }
    bytes = p;
    capacity = want;
    return true;
  }
};

}  // namespace compact

#endif

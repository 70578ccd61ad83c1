// ranklines: a read-only copy of a bitmap laid out so that the bit at any position and the rank
// up to it come from one 64-byte cache line.
//
// Line l holds bits 448 l ... 448 l + 447 of the bitmap in its words 1 ... 7 (64 bits each, bit p
// at bit p mod 64 of word 1 + (p mod 448) / 64) and, in word 0, the header:
//   bits  0-31  the 1 bits of the bitmap before the line;
//   bits 32-40  the 1 bits of the line's words 1-2, bits 41-49 of words 1-4, bits 50-58 of words 1-6.
// A rank therefore adds the header's counts and at most two word counts. Bits at positions n and
// above are 0. Space: one 64-bit header per 448 bits, 14 % of the bitmap.
//
// The lines are aligned to 64 bytes and owned by whoever creates them. Queries check nothing:
// positions must be below n. The rank templates take the HW flag of popcount.h.
#ifndef DACS_RANKLINES_H
#define DACS_RANKLINES_H

#include <stdint.h>

#include "dacs/popcount.h"

constexpr uint32_t RANK_LINE_WORDS = 8;                          // 64-bit words per line
constexpr uint32_t RANK_LINE_BITS = 64 * (RANK_LINE_WORDS - 1);  // bits of the bitmap per line
constexpr uint32_t RANK_LINE_FIELD_BITS = 9;                     // width of a header's pair count

// Copies the first n bits of bits (n / 32 + 1 words readable) into lines. @return the lines (free
// them with destroyRankLines), or NULL for n = 0 or when memory runs out.
uint64_t* createRankLines(const uint32_t* bits, uint32_t n);
// Releases lines made by createRankLines; accepts NULL.
void destroyRankLines(uint64_t* lines);
// Bytes that createRankLines allocates for n bits.
uint64_t rankLinesBytes(uint32_t n);

// The line that holds bit p.
DACS_ALWAYS_INLINE const uint64_t* rankLine(const uint64_t* lines, uint32_t p) {
  return lines + static_cast<uint64_t>(p / RANK_LINE_BITS) * RANK_LINE_WORDS;
}

// Bit p (0 or 1).
DACS_ALWAYS_INLINE uint32_t bitOfLines(const uint64_t* lines, uint32_t p) {
  const uint32_t o = p % RANK_LINE_BITS;
  return static_cast<uint32_t>(rankLine(lines, p)[1 + o / 64] >> (o % 64)) & 1u;
}

// Number of 1 bits at positions 0 ... p, inclusive of p (p below n).
template <bool HW>
DACS_ALWAYS_INLINE uint32_t rankOfLines(const uint64_t* lines, uint32_t p) {
  const uint64_t* line = rankLine(lines, p);
  const uint32_t o = p % RANK_LINE_BITS;
  const uint32_t w = o / 64;
  const uint64_t header = line[0];
  const uint32_t pairs = w / 2;
  uint32_t r = static_cast<uint32_t>(header);
  if (pairs != 0) r += static_cast<uint32_t>(header >> (32 + RANK_LINE_FIELD_BITS * (pairs - 1))) & 511u;
  // For an odd w the word before it counts whole; line[w] is that word (for w 0, the header, masked).
  r += popcount64<HW>(line[w] & ((w & 1u) != 0 ? ~0ull : 0ull));
  return r + popcount64<HW>(line[1 + w] & (~0ull >> (63 - o % 64)));
}

// Number of 1 bits at positions 0 ... p - 1, exclusive of p (p up to n; 0 for p = 0).
template <bool HW>
DACS_ALWAYS_INLINE uint32_t rankBeforeOfLines(const uint64_t* lines, uint32_t p) {
  const uint64_t* line = rankLine(lines, p);
  const uint32_t o = p % RANK_LINE_BITS;
  const uint32_t w = o / 64;
  const uint64_t header = line[0];
  const uint32_t pairs = w / 2;
  uint32_t r = static_cast<uint32_t>(header);
  if (pairs != 0) r += static_cast<uint32_t>(header >> (32 + RANK_LINE_FIELD_BITS * (pairs - 1))) & 511u;
  r += popcount64<HW>(line[w] & ((w & 1u) != 0 ? ~0ull : 0ull));
  return r + popcount64<HW>(line[1 + w] & ((1ull << (o % 64)) - 1ull));
}

#endif  // DACS_RANKLINES_H

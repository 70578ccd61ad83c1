// dacslines: a read-only copy of a DACs list laid out for random reads, one cache line per level.
//
// A list (dacs.h) keeps each level's chunks in one bit array and their end markers in another,
// with the rank that leads to the next level in a directory beside them: a value costs up to
// three cache misses per level, and its levels are as narrow as make the list smallest (on a
// band's Max list often one bit wide, so most values need two levels or more). Here the values
// are split afresh into at most two levels: level 0 the narrowest in which 9 in 10 values end,
// level 1 the rest of the bits of the others (value = c0 + c1 * 2^w0). Every level is cut into
// groups of G consecutive chunks, and each group is one 64-byte line (eight 64-bit words; bit b of
// the line is bit b % 64 of word b / 64):
//   bits  0-31          the values of the level before the group that continue to the next level
//                       (their end bit is 0);
//   bits 32-63          0;
//   bits 64 ... 64+G-1  the end bits of the group's values (1: the value ends at this level; every
//                       bit of the last level is 1);
//   then G fields of w bits, the chunks, value i of the group at bit 64 + G + i w.
// G = floor(448 / (w + 1)) for the level's width w, so a group always fits. A value continuing
// from value i of a group has its next chunk at index (header count) + (0 end bits among values
// 0 ... i - 1 of the group) in the next level (its index among the values that continue).
// Space: 512 bits per G chunks of w bits, (w + 1) * 8 / 7 bits per chunk or a little more; for a
// band's Max list 1.3 to 1.45 times the list itself (Landsat sample, 512 x 512 x 224 cube), for
// at most 1.1 lines read per value where the list's own levels take 1.2 to 1.8.
//
// A record owns its lines and is read-only once built; reads check nothing (index below length).
#ifndef DACS_DACSLINES_H
#define DACS_DACSLINES_H

#include <stdint.h>

#include "dacs/dacs.h"
#include "dacs/popcount.h"

constexpr uint32_t DACS_LINE_WORDS = 8;        // 64-bit words per line
constexpr uint32_t DACS_LINE_DATA_BITS = 448;  // bits of end markers and chunks per line
// Share of the values that end at level 0: level 0 is the narrowest in which at least 9 in 10 do.
constexpr uint64_t DACS_LINE_ENDING_SHARE_NUM = 9;
constexpr uint64_t DACS_LINE_ENDING_SHARE_DEN = 10;

__extension__ typedef unsigned __int128 dacs_u128;

typedef struct sDACsLevel {
  const uint64_t* lines;  // ceil(chunks / group) lines, 64-byte aligned (owned by the record)
  uint32_t width;         // chunk bits, 1 ... 32
  uint32_t group;         // chunks per line: floor(448 / (width + 1))
  uint64_t magic;         // ceil(2^41 / group): floor(i / group) = (i * magic) >> 41 for every 32-bit i
  uint32_t first;         // bit of a line where the chunks start: 64 + group
  uint32_t offset;        // the list's tablebase entry of the level
} DACsLevel;

typedef struct sDACsLines {
  uint32_t listLength;  // values of the list
  uint32_t last;        // index of the last level
  DACsLevel level[32];  // levels 0 ... last
  uint64_t* memory;     // one block holding every level's lines (owned)
  uint64_t bytes;       // bytes of that block
} DACsLines;

// Lays out the list in lines. @return the record (free it with destroyDACsLines), or NULL when
// memory runs out or the list has no levels.
DACsLines* createDACsLines(const FTRep* rep);
// The same lines over values[0 ... n - 1] (only read), for values that were never a list: they
// read back as the values themselves. @return the record, or NULL when memory runs out.
DACsLines* createDACsLinesOfValues(const uint32_t* values, uint32_t n);
// Releases a record; accepts NULL.
void destroyDACsLines(DACsLines* lines);

// Line of level l that holds chunk i, and i's place in it.
DACS_ALWAYS_INLINE const uint64_t* dacsLine(const DACsLevel& l, uint32_t i, uint32_t* within) {
  const uint32_t q = static_cast<uint32_t>((static_cast<dacs_u128>(i) * l.magic) >> 41);
  *within = i - q * l.group;
  return l.lines + static_cast<uint64_t>(q) * DACS_LINE_WORDS;
}

// The w-bit field at bit b of a line (b + w <= 512).
DACS_ALWAYS_INLINE uint32_t dacsLineField(const uint64_t* line, uint32_t b, uint32_t w) {
  const uint32_t word = b / 64, o = b % 64;
  const uint64_t lo = line[word];
  const uint64_t hi = line[word < DACS_LINE_WORDS - 1 ? word + 1 : word];
  // (hi << 1) << (63 - o) is hi << (64 - o) for o > 0 and 0 for o = 0, with no shift by 64.
  const uint64_t v = (lo >> o) | ((hi << 1) << (63 - o));
  return static_cast<uint32_t>(v & ((1ull << w) - 1ull));
}

// Whether value `within` of a line's group ends at its level.
DACS_ALWAYS_INLINE bool dacsLineEnds(const uint64_t* line, uint32_t within) {
  return ((line[1 + within / 64] >> (within % 64)) & 1u) != 0;
}

// Index in the next level of value `within` of a line's group, which continues.
template <bool HW>
DACS_ALWAYS_INLINE uint32_t dacsLineNext(const uint64_t* line, uint32_t within) {
  const uint32_t w = within / 64;
  uint32_t ones = 0;
  for (uint32_t k = 0; k < 4; ++k) {
    const uint64_t mask = k < w ? ~0ull : (k == w ? (1ull << (within % 64)) - 1ull : 0ull);
    ones += popcount64<HW>(line[1 + k] & mask);
  }
  return static_cast<uint32_t>(line[0]) + within - ones;
}

// Value i of the list (i below listLength): the same as accessFT.
template <bool HW>
DACS_ALWAYS_INLINE uint32_t accessDACsLines(const DACsLines* d, uint32_t i) {
  uint32_t within = 0;
  const uint64_t* line = dacsLine(d->level[0], i, &within);
  uint32_t c = dacsLineField(line, d->level[0].first + within * d->level[0].width, d->level[0].width);
  if (d->last == 0 || dacsLineEnds(line, within)) return c;
  uint32_t partial = c, mult = d->level[0].width, j = 0;
  for (;;) {
    i = dacsLineNext<HW>(line, within);
    const DACsLevel& l = d->level[++j];
    line = dacsLine(l, i, &within);
    c = dacsLineField(line, l.first + within * l.width, l.width);
    if (j == d->last || dacsLineEnds(line, within)) return partial + (c << mult) + l.offset;
    partial += c << mult;
    mult += l.width;
  }
}

#endif  // DACS_DACSLINES_H

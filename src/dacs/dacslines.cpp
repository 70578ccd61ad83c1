// dacslines: laying a list out in lines.
#include "dacs/dacslines.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Appends chunks with their end bits to the lines of one level, keeping each line's count of
// the values before it that continue.
struct line_writer {
  const DACsLevel& level;
  uint64_t* line;
  uint32_t within = 0;
  uint32_t continuing = 0;
  explicit line_writer(const DACsLevel& l) : level(l), line(const_cast<uint64_t*>(l.lines)) {}
  void put(uint32_t chunk, bool ends) {
    if (within == level.group) {
      line += DACS_LINE_WORDS;
      within = 0;
    }
    if (within == 0) line[0] = continuing;
    if (ends) {
      line[1 + within / 64] |= 1ull << (within % 64);
    } else {
      ++continuing;
    }
    const uint32_t b = level.first + within * level.width;
    line[b / 64] |= static_cast<uint64_t>(chunk) << (b % 64);
    if (b % 64 + level.width > 64) line[b / 64 + 1] |= static_cast<uint64_t>(chunk) >> (64 - b % 64);
    ++within;
  }
};

// Values of an array, for one pass or more.
struct array_values {
  const uint32_t* values;
  template <typename F>
  void each(uint32_t n, F f) const {
    for (uint32_t i = 0; i < n; ++i) f(values[i]);
  }
};

// Values of a DACs list, decoded anew for every pass a block at a time: the lines are laid out
// without the whole list decoded beside them (as large as the lines themselves).
constexpr uint32_t DECODED_BLOCK = 1024;
struct list_values {
  const FTRep* rep;
  template <typename F>
  void each(uint32_t n, F f) const {
    FTCursor cursor;
    startFTCursor(&cursor, rep);
    uint32_t block[DECODED_BLOCK];
    for (uint32_t first = 0; first < n; first += DECODED_BLOCK) {
      const uint32_t count = n - first < DECODED_BLOCK ? n - first : DECODED_BLOCK;
      readFTCursor(&cursor, block, count);
      for (uint32_t i = 0; i < count; ++i) f(block[i]);
    }
  }
};

template <typename Values>
DACsLines* lay_out(const Values& values, uint32_t n) {
  // Widths by value bits: the narrowest level 0 in which DACS_LINE_ENDING_SHARE of the values end,
  // and one level above it for the rest (a single level when that takes all the bits).
  uint64_t by_bits[33] = {0};
  values.each(n, [&by_bits](uint32_t v) { ++by_bits[v == 0 ? 0 : 32 - __builtin_clz(v)]; });
  uint32_t top_bits = 32;
  while (top_bits > 1 && by_bits[top_bits] == 0) --top_bits;
  uint32_t width0 = 1;
  uint64_t ending = by_bits[0] + by_bits[1];
  while (width0 < top_bits &&
         ending * DACS_LINE_ENDING_SHARE_DEN < static_cast<uint64_t>(n) * DACS_LINE_ENDING_SHARE_NUM) {
    ++width0;
    ending += by_bits[width0];
  }
  DACsLines* d = static_cast<DACsLines*>(calloc(1, sizeof(DACsLines)));
  if (d == nullptr) return nullptr;
  d->listLength = n;
  d->last = width0 < top_bits ? 1 : 0;
  const uint32_t chunks[2] = {n, static_cast<uint32_t>(n - ending)};
  uint64_t line_count[2] = {0, 0};
  uint64_t total = 0;
  for (uint32_t j = 0; j <= d->last; ++j) {
    DACsLevel& l = d->level[j];
    l.width = j == 0 ? width0 : top_bits - width0;
    l.group = DACS_LINE_DATA_BITS / (l.width + 1);
    l.magic = ((1ull << 41) + l.group - 1) / l.group;
    l.first = 64 + l.group;
    l.offset = 0;
    line_count[j] = (static_cast<uint64_t>(chunks[j]) + l.group - 1) / l.group;
    if (line_count[j] == 0) line_count[j] = 1;
    total += line_count[j];
  }
  d->bytes = total * DACS_LINE_WORDS * sizeof(uint64_t);
  void* mem = nullptr;
  if (posix_memalign(&mem, 64, static_cast<size_t>(d->bytes)) != 0) {
    free(d);
    return nullptr;
  }
  d->memory = static_cast<uint64_t*>(mem);
  memset(d->memory, 0, static_cast<size_t>(d->bytes));
  d->level[0].lines = d->memory;
  if (d->last == 1) d->level[1].lines = d->memory + line_count[0] * DACS_LINE_WORDS;
  // Level 0: every value's low bits, ending there when below 2^width0; level 1: the high bits of
  // the others, in order. A value reads back as c0 + (c1 << width0) = the value.
  line_writer out0(d->level[0]), out1(d->level[d->last]);
  const uint64_t limit = 1ull << width0;
  const bool one_level = d->last == 0;
  values.each(n, [&](uint32_t v) {
    const bool ends = one_level || v < limit;
    out0.put(v & static_cast<uint32_t>(limit - 1), ends);
    if (!ends) out1.put(v >> width0, true);
  });
  return d;
}

}  // namespace

DACsLines* createDACsLines(const FTRep* rep) {
  if (rep == nullptr || rep->nLevels == 0 || rep->nLevels > 32) return nullptr;
  return lay_out(list_values{rep}, rep->listLength);
}

DACsLines* createDACsLinesOfValues(const uint32_t* values, uint32_t n) { return lay_out(array_values{values}, n); }

void destroyDACsLines(DACsLines* lines) {
  if (lines == nullptr) return;
  free(lines->memory);
  free(lines);
}

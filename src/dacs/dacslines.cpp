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

}  // namespace

DACsLines* createDACsLines(const FTRep* rep) {
  if (rep == nullptr || rep->nLevels == 0 || rep->nLevels > 32) return nullptr;
  const uint32_t n = rep->listLength;
  uint32_t* const values = decompressFT(const_cast<FTRep*>(rep), n);
  DACsLines* d = createDACsLinesOfValues(values, n);
  Free(values);
  return d;
}

DACsLines* createDACsLinesOfValues(const uint32_t* values, uint32_t n) {
  // Widths by value bits: the narrowest level 0 in which DACS_LINE_ENDING_SHARE of the values end,
  // and one level above it for the rest (a single level when that takes all the bits).
  uint64_t by_bits[33] = {0};
  for (uint32_t i = 0; i < n; ++i) ++by_bits[values[i] == 0 ? 0 : 32 - __builtin_clz(values[i])];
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
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t v = values[i];
    const bool ends = d->last == 0 || v < limit;
    out0.put(v & static_cast<uint32_t>(limit - 1), ends);
    if (!ends) out1.put(v >> width0, true);
  }
  return d;
}

void destroyDACsLines(DACsLines* lines) {
  if (lines == nullptr) return;
  free(lines->memory);
  free(lines);
}

// dacslines: laying a list out in lines.
#include "dacs/dacslines.h"

#include <stdlib.h>
#include <string.h>

namespace {

uint32_t chunks_of(const FTRep* rep, uint32_t j) { return rep->levelsIndex[j + 1] - rep->levelsIndex[j]; }

// ORs bits from ... from + count - 1 of src into the line from bit dst on (src holds every word a
// field of those bits touches; dst + count <= 512).
void copy_bits(uint64_t* line, uint32_t dst, const uint32_t* src, uint32_t from, uint32_t count) {
  while (count > 0) {
    const uint32_t len = count < 32 ? count : 32;
    const uint64_t v = bitread(src, from, len);
    line[dst / 64] |= v << (dst % 64);
    if (dst % 64 + len > 64) line[dst / 64 + 1] |= v >> (64 - dst % 64);
    dst += len;
    from += len;
    count -= len;
  }
}

// Sets bits dst ... dst + count - 1 of the line.
void set_ones(uint64_t* line, uint32_t dst, uint32_t count) {
  for (uint32_t b = dst; b < dst + count; ++b) line[b / 64] |= 1ull << (b % 64);
}

}  // namespace

DACsLines* createDACsLines(const FTRep* rep) {
  if (rep == nullptr || rep->nLevels == 0 || rep->nLevels > 32) return nullptr;
  DACsLines* d = static_cast<DACsLines*>(calloc(1, sizeof(DACsLines)));
  if (d == nullptr) return nullptr;
  d->listLength = rep->listLength;
  d->last = rep->nLevels - 1u;
  uint64_t line_count[32];
  uint64_t total = 0;
  for (uint32_t j = 0; j <= d->last; ++j) {
    DACsLevel& l = d->level[j];
    l.width = rep->base_bits[j];
    l.group = DACS_LINE_DATA_BITS / (l.width + 1);
    l.magic = ((1ull << 41) + l.group - 1) / l.group;
    l.first = 64 + l.group;
    l.offset = rep->tablebase[j];
    line_count[j] = (static_cast<uint64_t>(chunks_of(rep, j)) + l.group - 1) / l.group;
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
  uint64_t* next = d->memory;
  for (uint32_t j = 0; j <= d->last; ++j) {
    DACsLevel& l = d->level[j];
    uint64_t* lines = next;
    l.lines = lines;
    next += line_count[j] * DACS_LINE_WORDS;
    // A line at a time: its end bits and its chunks are each one run of bits of the list.
    const uint32_t chunks = chunks_of(rep, j);
    uint32_t continuing = 0;
    for (uint32_t k0 = 0; k0 < chunks; k0 += l.group) {
      uint64_t* line = lines + static_cast<uint64_t>(k0 / l.group) * DACS_LINE_WORDS;
      const uint32_t count = chunks - k0 < l.group ? chunks - k0 : l.group;
      line[0] = continuing;
      if (j == d->last) {
        set_ones(line, 64, count);
      } else {
        copy_bits(line, 64, rep->bS->data, rep->levelsIndex[j] + k0, count);
        uint32_t ends = 0;
        for (uint32_t w = 1; w <= 4; ++w) ends += popcount64<false>(line[w]);
        continuing += count - ends;
      }
      copy_bits(line, l.first, rep->levels, rep->iniLevel[j] + k0 * l.width, count * l.width);
    }
  }
  return d;
}

void destroyDACsLines(DACsLines* lines) {
  if (lines == nullptr) return;
  free(lines->memory);
  free(lines);
}

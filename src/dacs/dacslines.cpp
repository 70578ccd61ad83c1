// dacslines: laying a list out in lines.
#include "dacs/dacslines.h"

#include <stdlib.h>
#include <string.h>

namespace {

uint32_t chunks_of(const FTRep* rep, uint32_t j) { return rep->levelsIndex[j + 1] - rep->levelsIndex[j]; }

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
    const uint32_t chunks = chunks_of(rep, j);
    uint32_t continuing = 0;
    for (uint32_t k = 0; k < chunks; ++k) {
      uint64_t* line = lines + static_cast<uint64_t>(k / l.group) * DACS_LINE_WORDS;
      const uint32_t within = k % l.group;
      if (within == 0) line[0] = continuing;
      const bool ends = j == d->last || bitget(rep->bS->data, rep->levelsIndex[j] + k) != 0;
      if (ends) {
        line[1 + within / 64] |= 1ull << (within % 64);
      } else {
        ++continuing;
      }
      const uint64_t chunk = bitread(rep->levels, rep->iniLevel[j] + k * l.width, l.width);
      const uint32_t b = l.first + within * l.width;
      line[b / 64] |= chunk << (b % 64);
      if (b % 64 + l.width > 64) line[b / 64 + 1] |= chunk >> (64 - b % 64);
    }
  }
  return d;
}

void destroyDACsLines(DACsLines* lines) {
  if (lines == nullptr) return;
  free(lines->memory);
  free(lines);
}

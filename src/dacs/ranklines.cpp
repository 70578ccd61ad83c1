// ranklines: building the lines.
#include "dacs/ranklines.h"

#include <stdlib.h>
#include <string.h>

uint64_t rankLinesBytes(uint32_t n) {
  return (static_cast<uint64_t>(n) / RANK_LINE_BITS + 1) * RANK_LINE_WORDS * sizeof(uint64_t);
}

uint64_t* createRankLines(const uint32_t* bits, uint32_t n) {
  if (n == 0) return nullptr;
  const uint64_t bytes = rankLinesBytes(n);
  void* mem = nullptr;
  if (posix_memalign(&mem, 64, static_cast<size_t>(bytes)) != 0) return nullptr;
  uint64_t* lines = static_cast<uint64_t*>(mem);
  // The loop below ORs words in, and positions from n up must read as 0.
  memset(lines, 0, static_cast<size_t>(bytes));
  for (uint32_t p = 0; p < n; p += 32) {
    const uint32_t count = n - p < 32 ? n - p : 32;
    // Source bits from n up would inflate the header counts; a full word skips the mask since 1u
    // << 32 is undefined.
    const uint32_t word = count == 32 ? bits[p / 32] : bits[p / 32] & ((1u << count) - 1u);
    // 448 is a multiple of 32, so a source word never straddles two lines.
    const uint32_t o = p % RANK_LINE_BITS;
    lines[static_cast<uint64_t>(p / RANK_LINE_BITS) * RANK_LINE_WORDS + 1 + o / 64] |= static_cast<uint64_t>(word)
                                                                                       << (o % 64);
  }
  const uint64_t count = static_cast<uint64_t>(n) / RANK_LINE_BITS + 1;
  uint32_t before = 0;
  for (uint64_t l = 0; l < count; ++l) {
    uint64_t* line = lines + l * RANK_LINE_WORDS;
    uint32_t in_line = 0;
    uint64_t header = before;
    for (uint32_t w = 0; w + 1 < RANK_LINE_WORDS; ++w) {
      in_line += popcount64<false>(line[1 + w]);
      // Running counts through words 2, 4 and 6 (w = 1, 3, 5) land at bits 32, 41 and 50; the
      // largest, 384, fits 9 bits.
      if (w % 2 == 1 && w < 6) header |= static_cast<uint64_t>(in_line) << (32 + RANK_LINE_FIELD_BITS * (w / 2));
    }
    line[0] = header;
    before += in_line;
  }
  return lines;
}

void destroyRankLines(uint64_t* lines) { free(lines); }

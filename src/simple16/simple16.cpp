// Simple-16 encoder (greedy over the selectors) and decoder (table-driven, see expand_word).
#include "simple16/simple16.h"

#include <cstdio>
#include "status/console.h"

constexpr int s16_cnum[16] = {28, 21, 21, 21, 14, 9, 8, 7, 6, 6, 5, 5, 4, 3, 2, 1};

constexpr int cbits[16][28] = {
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},  // 28 x 1
    {2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},                       // 7 x 2, 14 x 1
    {1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1},                       // 7 x 1, 7 x 2, 7 x 1
    {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2},                       // 14 x 1, 7 x 2
    {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2},                                            // 14 x 2
    {4, 3, 3, 3, 3, 3, 3, 3, 3},                                                           // 1 x 4, 8 x 3
    {3, 4, 4, 4, 4, 3, 3, 3},                                                              // 1 x 3, 4 x 4, 3 x 3
    {4, 4, 4, 4, 4, 4, 4},                                                                 // 7 x 4
    {5, 5, 5, 5, 4, 4},                                                                    // 4 x 5, 2 x 4
    {4, 4, 5, 5, 5, 5},                                                                    // 2 x 4, 4 x 5
    {6, 6, 6, 5, 5},                                                                       // 3 x 6, 2 x 5
    {5, 5, 6, 6, 6},                                                                       // 2 x 5, 3 x 6
    {7, 7, 7, 7},                                                                          // 4 x 7
    {10, 9, 9},                                                                            // 1 x 10, 2 x 9
    {14, 14},                                                                              // 2 x 14
    {28},                                                                                  // 1 x 28
};

namespace {

constexpr int SELECTOR_SHIFT = 28;

// Shift and mask of every slot, derived from cbits; slots past a pattern's end have mask 0, so a
// word can be expanded over a fixed number of slots without looking at its count.
struct Slots {
  unsigned char shift[16][28];
  unsigned int mask[16][28];
};

constexpr Slots make_slots() {
  Slots t{};
  for (int k = 0; k < 16; ++k)
    for (int j = 0, offset = 0; j < s16_cnum[k]; offset += cbits[k][j++]) {
      t.shift[k][j] = static_cast<unsigned char>(offset);
      t.mask[k][j] = (1u << cbits[k][j]) - 1u;  // widths are at most 28 bits
    }
  return t;
}

constexpr Slots SLOTS = make_slots();

// Selectors 5-15 hold at most 9 values, 0-4 at least 14.
constexpr int FIRST_SPARSE = 5;
constexpr int SPARSE_SLOTS = 9;

// Expands every slot of the word's half of the table: 28 for a dense pattern, 9 for a sparse one.
// Two fixed-length loops instead of a jump per selector: neighbouring words of a band list change
// pattern too often for a jump on the selector to be predicted. @return the word's value count.
inline int expand_word(unsigned int w, unsigned int* p) {
  const unsigned int k = w >> SELECTOR_SHIFT;
  if (k < FIRST_SPARSE) {
    for (int j = 0; j < 28; ++j) p[j] = (w >> SLOTS.shift[k][j]) & SLOTS.mask[k][j];
  } else {
    for (int j = 0; j < SPARSE_SLOTS; ++j) p[j] = (w >> SLOTS.shift[k][j]) & SLOTS.mask[k][j];
  }
  return s16_cnum[k];
}

}  // namespace

int s16_encode(unsigned int* w, const unsigned int* p, unsigned int size) {
  if (size > 0 && p[0] > S16_MAX_VALUE) {
    console_err("s16_encode: value %u is above 2^28 - 1 and cannot be encoded\n", p[0]);
    return -1;
  }
  // Greedy: the first selector whose leading slots all hold the next values wins. Selector 15
  // takes any value up to S16_MAX_VALUE, so the loop always returns once p[0] passed the check.
  for (int k = 0; k < 16; ++k) {
    const unsigned int m = size < unsigned(s16_cnum[k]) ? size : unsigned(s16_cnum[k]);
    unsigned int word = unsigned(k) << SELECTOR_SHIFT;
    int offset = 0;
    unsigned int j = 0;
    for (; j < m && (p[j] >> cbits[k][j]) == 0; ++j) {
      word |= p[j] << offset;
      offset += cbits[k][j];
    }
    if (j == m) {
      *w = word;
      return int(m);
    }
  }
  return -1;  // not reached
}

int s16_compress(const unsigned int* input, unsigned int* output, int size) {
  int words = 0;
  for (int left = size; left > 0; ++words) {
    const int used = s16_encode(output + words, input, unsigned(left));
    if (used < 0) return -1;
    input += used;
    left -= used;
  }
  return words;
}

int s16_decode(unsigned int w, unsigned int* p) {
  const unsigned int k = w >> SELECTOR_SHIFT;
  for (int j = 0; j < s16_cnum[k]; ++j) p[j] = (w >> SLOTS.shift[k][j]) & SLOTS.mask[k][j];
  return s16_cnum[k];
}

int s16_decompress(const unsigned int* input, unsigned int* output, int size) {
  int words = 0;
  for (int left = size; left > 0; ++words) {
    const int produced = expand_word(input[words], output);
    output += produced;
    left -= produced;
  }
  return words;
}

int s16_decompress_checked(const unsigned int* input, int input_words, unsigned int* output, int size) {
  int words = 0;
  for (int left = size; left > 0; ++words) {
    if (words >= input_words) return -1;
    const int produced = expand_word(input[words], output);
    output += produced;
    left -= produced;
  }
  return words;
}

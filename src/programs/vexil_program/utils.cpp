/*
 * Measures the entropy of samples by counting their distinct 16-bit values into compact histogram
 * slots, then summing over the filled slots alone.
 */
#include "programs/vexil_program/utils.h"

#include <cmath>
#include <vector>

int32_t makehist(const int32_t* S, int32_t* hist, uint32_t len) {
  // slot_of[v] is 1 + the slot of value v, 0 while v has not been seen.
  std::vector<int32_t> slot_of(HISTOGRAM_SLOTS, 0);
  int32_t histlen = 0;
  for (uint32_t i = 0; i < len; i++) {
    // The mask keeps negative samples inside slot_of: -1 counts as 65535.
    const uint32_t v = static_cast<uint32_t>(S[i]) & 0xFFFFu;
    if (slot_of[v] == 0) slot_of[v] = ++histlen;
    hist[slot_of[v] - 1]++;
  }
  return histlen;
}

double entropy(const int32_t* hist, uint32_t histlen, uint32_t len) {
  double h = 0.0;
  for (uint32_t i = 0; i < histlen; i++) {
    const double p = static_cast<double>(hist[i]) / static_cast<double>(len);
    // A zero p would give 0 times minus infinity, a NaN. Counts 2, 1, 1 of 4 give 1.5 bits.
    if (p > 0.0) h -= p * std::log2(p);
  }
  return h;
}

double compute_entropy(const int32_t* vect, uint32_t vect_len, uint32_t /*band*/) {
  std::vector<int32_t> hist(HISTOGRAM_SLOTS, 0);
  const int32_t histlen = makehist(vect, hist.data(), vect_len);
  return entropy(hist.data(), static_cast<uint32_t>(histlen), vect_len);
}

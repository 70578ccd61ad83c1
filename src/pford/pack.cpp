#include "pford/pack.h"

void pack(const unsigned int* v, unsigned int b, unsigned int n, unsigned int* w) {
  for (unsigned int i = 0, bit = 0; i < n; ++i, bit += b) {
    const unsigned int word = bit / 32, offset = bit % 32;
    if (offset + b <= 32) {
      w[word] |= v[i] << (32 - offset - b);
    } else {
      // The value straddles two words: its high part ends word `word`, the low `spill` bits
      // open the next one. That next word is still empty, so it is assigned.
      const unsigned int spill = offset + b - 32;
      w[word] |= v[i] >> spill;
      w[word + 1] = v[i] << (32 - spill);
    }
  }
}

/*
 * Puts band numbers into a seeded random order, compares reorder entries by descending data, and
 * writes an order as 16-bit numbers through an atomic_file that is committed only after every
 * write succeeded.
 */
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "tree/build_stages.h"
#include "tree/safe_files.h"
#include "tree/tree.h"

int32_t shuffle_array(int32_t nz, std::vector<uint16_t>& my_vector) {
  return shuffle_array_seeded(nz, my_vector, static_cast<unsigned>(time(nullptr)));
}

int32_t shuffle_array_seeded(int32_t nz, std::vector<uint16_t>& my_vector, unsigned seed) {
  srand(seed);
  // The exchanges below index from 0, so my_vector must come in empty for them to cover the
  // appended numbers.
  for (int32_t i = 0; i < nz; i++) my_vector.push_back(static_cast<uint16_t>(i));
  // Each entry from the second on is exchanged with a drawn entry at or before it.
  for (int32_t i = 1; i < nz; i++) {
    // For i = 3 this draws 0 ... 3; drawing i itself leaves the entry in place.
    const int32_t j = static_cast<int32_t>(static_cast<unsigned>(rand()) % static_cast<unsigned>(i + 1));
    const uint16_t held = my_vector[i];
    my_vector[i] = my_vector[j];
    my_vector[j] = held;
  }
  return 0;
}

bool sort_bands(const reorder& a, const reorder& b) { return a.data > b.data; }

int write_band_order(const char* fname, const std::vector<uint16_t>& order) {
  atomic_file out;
  if (atomic_open(&out, fname) != 0) return 1;
  int status = 0;
  for (const uint16_t band : order) {
    // Low byte first on every host: band 258 becomes the bytes 2, 1.
    const unsigned char bytes[2] = {static_cast<unsigned char>(band & 0xFF), static_cast<unsigned char>(band >> 8)};
    if (fwrite(bytes, 1, 2, out.f) != 2) status = 1;
  }
  if (status != 0) {
    atomic_abandon(&out);
    return 1;
  }
  return atomic_commit(&out) != 0 ? 1 : 0;
}

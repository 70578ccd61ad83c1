/*
 * Gathers a search's cells as per-band window offsets and later turns them back into coordinates.
 * start_found_cells must run first, since it sizes the band lists and sets the origin and width
 * that packing and unpacking share. Batches are then appended, sorting is optional, and the count
 * gives the length the three output arrays need.
 */
#include "found_cells.h"

#include <algorithm>

namespace {

constexpr unsigned DIGIT_BITS = 16;
constexpr size_t DIGITS = size_t{1} << DIGIT_BITS;
// Below this many cells a comparison sort is faster than clearing the radix counts.
constexpr size_t RADIX_MIN_CELLS = 1u << 14;

// Least-significant-digit radix sort of first[0 ... n - 1], 16 bits a pass, as many passes as
// the largest offset needs: linear in the cells, where a broad search finds millions.
void radix_sort(uint32_t* first, size_t n, uint32_t largest, std::vector<uint32_t>* scratch) {
  scratch->resize(n);
  uint32_t* from = first;
  uint32_t* to = scratch->data();
  std::vector<size_t> counts(DIGITS);
  // A largest offset of 70000 takes two passes (70000 >> 16 is 1), one below 65536 a single pass.
  for (unsigned shift = 0; shift < 32 && (largest >> shift) != 0; shift += DIGIT_BITS) {
    std::fill(counts.begin(), counts.end(), 0);
    for (size_t i = 0; i < n; i++) counts[(from[i] >> shift) & (DIGITS - 1)]++;
    size_t position = 0;
    // Turns counts into start positions: 2, 0, 3 become 0, 2, 2.
    for (size_t& c : counts) {
      const size_t here = c;
      c = position;
      position += here;
    }
    // Scanning forward keeps equal digits in order, which the second pass relies on.
    for (size_t i = 0; i < n; i++) to[counts[(from[i] >> shift) & (DIGITS - 1)]++] = from[i];
    std::swap(from, to);
  }
  // After an odd number of passes the result lies in scratch.
  if (from != first) std::copy(from, from + n, first);
}

}  // namespace

void start_found_cells(found_cells* found, uint32_t x0, uint32_t y0, uint32_t width, uint32_t z0, uint32_t z1) {
  found->x0 = x0;
  found->y0 = y0;
  found->z0 = z0;
  found->width = width;
  found->bands.assign(static_cast<size_t>(z1 - z0) + 1, {});
}

int collect_found_cells(void* user, const vexil_position* cells, size_t count) {
  auto* found = static_cast<found_cells*>(user);
  for (size_t i = 0; i < count; i++) {
    const vexil_position& c = cells[i];
    // With x0 5, y0 20 and width 10, cell (8, 22) becomes 23; unpacking gives row 23 / 10 = 2,
    // column 23 % 10 = 3.
    found->bands[c.z - found->z0].push_back((c.y - found->y0) * found->width + (c.x - found->x0));
  }
  return 0;
}

void sort_found_cells(found_cells* found) {
  std::vector<uint32_t> scratch;
  for (std::vector<uint32_t>& band : found->bands) {
    if (band.size() < RADIX_MIN_CELLS) {
      std::sort(band.begin(), band.end());
    } else {
      radix_sort(band.data(), band.size(), *std::max_element(band.begin(), band.end()), &scratch);
    }
  }
}

size_t count_found_cells(const found_cells& found) {
  size_t n = 0;
  for (const std::vector<uint32_t>& band : found.bands) n += band.size();
  return n;
}

void unpack_found_cells(const found_cells& found, int64_t* z, int64_t* y, int64_t* x) {
  size_t i = 0;
  for (size_t b = 0; b < found.bands.size(); b++) {
    for (const uint32_t offset : found.bands[b]) {
      z[i] = found.z0 + b;
      y[i] = found.y0 + offset / found.width;
      x[i] = found.x0 + offset % found.width;
      i++;
    }
  }
}

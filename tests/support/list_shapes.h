/*
 * Lists for the round trips of the integer codecs: a few shapes of values, each drawn from a
 * fixed seed and kept at or below the largest value the codec under test can store.
 */
#ifndef VEXIL_TESTS_LIST_SHAPES_H
#define VEXIL_TESTS_LIST_SHAPES_H

#include <cstdint>
#include <random>
#include <vector>

namespace codec_test {

enum Shape { ZEROS, ONES, SMALL, BAND_LIKE, OUTLIERS, NEAR_LIMIT, MIXED_WIDTHS };

inline const char* shape_name(Shape shape) {
  static const char* const names[] = {"Zeros", "Ones", "Small", "BandLike", "Outliers", "NearLimit", "MixedWidths"};
  return names[shape];
}

/* n values of `shape`, none above max_value (2^28 - 1 for Simple-9 and Simple-16, 2^32 - 1 for
 * PForDelta): BAND_LIKE is mostly below 256 with some 16-bit values, OUTLIERS mostly below 16
 * with one in 32 anywhere up to max_value, MIXED_WIDTHS of every bit width up to max_value's. */
inline std::vector<uint32_t> make_list(Shape shape, size_t n, unsigned int seed, uint32_t max_value) {
  std::mt19937 rng(seed);
  uint32_t max_width = 0;
  while (max_width < 32 && (max_value >> max_width) != 0) max_width++;
  std::vector<uint32_t> v(n);
  for (uint32_t& x : v) {
    switch (shape) {
      case ZEROS:
        x = 0;
        break;
      case ONES:
        x = 1;
        break;
      case SMALL:
        x = rng() % 16;
        break;
      case BAND_LIKE:
        x = rng() % 16 == 0 ? rng() % 65536 : rng() % 256;
        break;
      case OUTLIERS:
        x = rng() % 32 == 0 ? static_cast<uint32_t>(rng()) & max_value : rng() % 16;
        break;
      case NEAR_LIMIT:
        x = max_value - rng() % 4;
        break;
      case MIXED_WIDTHS: {
        const uint32_t width = rng() % (max_width + 1);
        x = width == 0 ? 0u : static_cast<uint32_t>(rng()) >> (32 - width);
        break;
      }
    }
  }
  return v;
}

}  // namespace codec_test

#endif

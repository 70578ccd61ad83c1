/*
 * affine_values: the value of an integer under a map, the map's section, and the search for a
 * map. The search guesses the scale from the values' spacing (the span over the number of steps
 * of the smallest gap), tries it as it is and as its decimals of 1 ... 9 digits, and the offsets
 * of a few digits that the values' residue allows; each guess is tried on a sample of the values
 * and then on all of them, and only one that gives every value back bit for bit is kept.
 */
#include "compact/affine_values.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "compact/compact_format.h"
#include "compact/value_types.h"

namespace compact {

uint64_t affine_value_bits(uint32_t value_type, uint32_t rounding, double scale, double offset, int64_t n) {
  // Volatile intermediates: each step is rounded to its type, never fused into one (an FMA
  // would round once and give other bits than the program that made the values).
  if (value_type == SAMPLE_FLOAT32 && rounding == ROUND_IN_TYPE) {
    volatile float product = static_cast<float>(n) * static_cast<float>(scale);
    const float v = product + static_cast<float>(offset);
    uint32_t bits;
    memcpy(&bits, &v, sizeof bits);
    return bits;
  }
  volatile double product = static_cast<double>(n) * scale;
  const double sum = product + offset;
  if (value_type == SAMPLE_FLOAT32) {
    const float v = static_cast<float>(sum);
    uint32_t bits;
    memcpy(&bits, &v, sizeof bits);
    return bits;
  }
  uint64_t bits;
  memcpy(&bits, &sum, sizeof bits);
  return bits;
}

namespace {

void put_u32(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }
void put_f64(uint8_t* p, double v) { memcpy(p, &v, 8); }

double rounded_to_digits(double v, int digits) {
  if (v == 0) return 0;
  const double e = std::floor(std::log10(std::fabs(v)));
  const double unit = std::pow(10.0, e - digits + 1);
  return std::round(v / unit) * unit;
}

/* The integer of value v under (scale, offset), or false. Tries the nearest quotient and its two
 * neighbours: two integers may round to one value, and the quotient itself is rounded. */
bool integer_of(uint32_t t, uint32_t rounding, double scale, double offset, uint64_t bits, double v, int64_t* n) {
  const double q = (v - offset) / scale;
  if (!(std::fabs(q) < 4.5e9)) return false;
  const int64_t guess = std::llround(q);
  for (const int64_t c : {guess, guess - 1, guess + 1}) {
    if (affine_value_bits(t, rounding, scale, offset, c) == bits) {
      *n = c;
      return true;
    }
  }
  return false;
}

/* Whether (scale, offset) gives back every value of band [begin, end): first on a sample. */
bool band_fits(uint32_t t, uint32_t rounding, double scale, double offset, const void* values, size_t begin, size_t end,
               int64_t* out) {
  const size_t count = end - begin;
  const size_t step = std::max<size_t>(1, count / 256);
  int64_t n = 0;
  for (size_t i = begin; i < end; i += step) {
    if (!integer_of(t, rounding, scale, offset, load_value_bits(t, values, i), load_value_as_double(t, values, i), &n))
      return false;
  }
  for (size_t i = begin; i < end; i++) {
    if (!integer_of(t, rounding, scale, offset, load_value_bits(t, values, i), load_value_as_double(t, values, i),
                    &out[i - begin]))
      return false;
  }
  return true;
}

/* The scales worth trying for the sorted distinct values d: the spacing's estimate, its
 * decimals, and (for values computed in float32) their float32 neighbours. */
std::vector<double> scale_guesses(uint32_t t, uint32_t rounding, const std::vector<double>& d) {
  std::vector<double> out;
  if (d.size() < 2) {
    out.push_back(1.0);
    return out;
  }
  double gap = INFINITY;
  for (size_t i = 1; i < d.size(); i++) gap = std::min(gap, d[i] - d[i - 1]);
  // The smallest gap is the scale give or take the values' rounding; a value some tens of steps
  // away fixes the count of steps to it, and so a better scale, and so on to the largest value,
  // so that the count is never off by one however many steps the span holds.
  double estimate = gap;
  for (double reach = 64 * gap;;) {
    const size_t j = static_cast<size_t>(std::upper_bound(d.begin(), d.end(), d.front() + reach) - d.begin()) - 1;
    const double steps = std::round((d[j] - d.front()) / estimate);
    if (!(steps >= 1 && steps < 4.3e9)) return out;
    estimate = (d[j] - d.front()) / steps;
    if (j + 1 == d.size()) break;
    reach = std::fmax(64 * reach, 64 * (d[j] - d.front()));  // grows, so the loop ends
  }
  // The smallest gap may span several steps (integers that never occur), so its fractions too; and
  // the estimate carries the values' rounding (a value near 0 made as a difference of larger
  // ones carries theirs), so decimals near it are tried, the verification picking the exact one.
  // In the order they are tried, the likelier first: the whole estimate before its fractions, a
  // short decimal before a long one, a float32 neighbour (a rounded decimal) last.
  const bool in_float = t == SAMPLE_FLOAT32 && rounding == ROUND_IN_TYPE;
  const auto add = [&](double v) {
    if (std::find(out.begin(), out.end(), v) == out.end()) out.push_back(v);
  };
  for (int part = 1; part <= 16; part++) {
    const double e = estimate / part;
    std::vector<double> near;
    for (int digits = 1; digits <= 9; digits++) {
      const double r = rounded_to_digits(e, digits);
      if (std::fabs(r - e) <= std::fabs(e) * 1e-3) near.push_back(r);
    }
    near.push_back(e);
    for (const double r : near) add(in_float ? static_cast<float>(r) : r);
    if (in_float) {
      for (const double r : near) {
        add(std::nextafter(static_cast<float>(r), INFINITY));
        add(std::nextafter(static_cast<float>(r), -INFINITY));
      }
    }
  }
  return out;
}

/* Offsets of few digits that put the smallest value d0 on the grid of `scale`, 0 and d0 first,
 * then those of 1 ... 4 digits, largest units first. */
std::vector<double> offset_guesses(uint32_t t, uint32_t rounding, double scale, double d0) {
  std::vector<double> out = {0.0, d0};
  constexpr size_t MOST_GUESSES = 400;
  for (int digits = 1; digits <= 4 && out.size() < MOST_GUESSES; digits++) {
    const int most = static_cast<int>(std::pow(10, digits)) - 1;
    for (int e = 5; e >= -8 && out.size() < MOST_GUESSES; e--) {
      const double unit = std::pow(10.0, e);
      for (int q = -most; q <= most && out.size() < MOST_GUESSES; q++) {
        if (q % 10 == 0 || (digits > 1 && std::abs(q) <= most / 10)) continue;  // seen with fewer digits
        const double o = q * unit;
        const double steps = (d0 - o) / scale;
        if (std::fabs(steps - std::round(steps)) < 0.05) out.push_back(o);
      }
    }
  }
  if (t == SAMPLE_FLOAT32 && rounding == ROUND_IN_TYPE) {
    for (double& o : out) o = static_cast<float>(o);
  }
  return out;
}

}  // namespace

std::vector<uint8_t> encode_affine_section(const affine_map& m) {
  std::vector<uint8_t> out(AFFINE_HEADER_BYTES + AFFINE_BAND_BYTES * m.scale.size());
  put_u32(out.data(), m.stored_type);
  put_u32(out.data() + 4, m.rounding);
  for (size_t z = 0; z < m.scale.size(); z++) {
    put_f64(out.data() + AFFINE_HEADER_BYTES + AFFINE_BAND_BYTES * z, m.scale[z]);
    put_f64(out.data() + AFFINE_HEADER_BYTES + AFFINE_BAND_BYTES * z + 8, m.offset[z]);
  }
  return out;
}

bool read_affine_header(const uint8_t* p, uint64_t length, uint32_t* stored_type, uint32_t* rounding) {
  if (length < AFFINE_HEADER_BYTES) return false;
  memcpy(stored_type, p, 4);
  memcpy(rounding, p + 4, 4);
  const bool integer = *stored_type == SAMPLE_UNSIGNED || *stored_type == SAMPLE_SIGNED ||
                       *stored_type == SAMPLE_UINT32 || *stored_type == SAMPLE_INT32;
  return integer && *rounding <= ROUND_IN_DOUBLE;
}

void read_affine_band(const uint8_t* p, uint32_t z, double* scale, double* offset) {
  memcpy(scale, p + AFFINE_HEADER_BYTES + AFFINE_BAND_BYTES * z, 8);
  memcpy(offset, p + AFFINE_HEADER_BYTES + AFFINE_BAND_BYTES * z + 8, 8);
}

namespace {

/* A map of every band under one rounding into *map and *integers. @return false when a band has none. */
bool detect_with(uint32_t t, uint32_t rounding, const void* values, size_t per_band, uint32_t nz, affine_map* map,
                 std::vector<int64_t>* integers) {
  integers->assign(per_band * nz, 0);
  map->rounding = rounding;
  map->scale.assign(nz, 0);
  map->offset.assign(nz, 0);
  for (uint32_t z = 0; z < nz; z++) {
    const size_t begin = per_band * z, end = begin + per_band;
    std::vector<double> d;
    d.reserve(per_band);
    for (size_t i = begin; i < end; i++) {
      const double v = load_value_as_double(t, values, i);
      if (!std::isfinite(v)) return false;
      d.push_back(v);
    }
    std::sort(d.begin(), d.end());
    d.erase(std::unique(d.begin(), d.end()), d.end());
    const double reach = std::fmax(std::fabs(d.front()), std::fabs(d.back())) + (d.back() - d.front());
    bool found = false;
    for (const double scale : scale_guesses(t, rounding, d)) {
      if (!(scale > 0)) continue;
      for (const double offset : offset_guesses(t, rounding, scale, d.front())) {
        // An offset far beyond the values and 2^16 steps reaches them only through the rounding
        // of huge sums, with huge integers.
        if (std::fabs(offset) > 4 * reach + 65536 * scale) continue;
        if (band_fits(t, rounding, scale, offset, values, begin, end, integers->data() + begin)) {
          map->scale[z] = scale;
          map->offset[z] = offset;
          found = true;
          break;
        }
      }
      if (found) break;
    }
    if (!found) return false;
  }
  return true;
}

}  // namespace

bool detect_affine(uint32_t t, const void* values, size_t per_band, uint32_t nz, affine_map* map,
                   std::vector<int64_t>* integers) {
  // Both roundings may find a map (one with integers a few times larger, say): the one of the
  // narrower integers is kept.
  bool any = false;
  int64_t best_width = 0;
  for (const uint32_t rounding : {ROUND_IN_TYPE, ROUND_IN_DOUBLE}) {
    affine_map m;
    std::vector<int64_t> n;
    if (!detect_with(t, rounding, values, per_band, nz, &m, &n)) continue;
    const auto [lo, hi] = std::minmax_element(n.begin(), n.end());
    if (any && *hi - *lo >= best_width) continue;
    any = true;
    best_width = *hi - *lo;
    *map = m;
    *integers = std::move(n);
  }
  if (!any) return false;
  const auto [lo, hi] = std::minmax_element(integers->begin(), integers->end());
  if (*lo >= 0 && *hi <= 65535) {
    map->stored_type = SAMPLE_UNSIGNED;
  } else if (*lo >= -32768 && *hi <= 32767) {
    map->stored_type = SAMPLE_SIGNED;
  } else if (*lo >= 0 && *hi <= 0xFFFFFFFFll) {
    map->stored_type = SAMPLE_UINT32;
  } else if (*lo >= INT32_MIN && *hi <= INT32_MAX) {
    map->stored_type = SAMPLE_INT32;
  } else {
    return false;
  }
  return true;
}

}  // namespace compact

/*
 * Turns the text of a band list into 1-based band numbers, going item by item and stopping at the
 * first one it refuses, with the bands accepted before it still in *bands.
 */
#include "vx/band_list.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace {

// A whole decimal number of at least 1, nothing else. @return 0 when it is not one.
uint32_t parse_band_number(const std::string& text) {
  // Nine digits at most keep the value under 2^32, so the cast loses nothing. Signs and spaces are
  // refused, and "0" itself comes out as the failure value.
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return 0;
  return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
}

}  // namespace

bool parse_band_list(const std::string& text, uint32_t count, std::vector<uint32_t>* bands, std::string* why) {
  bands->clear();
  size_t start = 0;
  // With <=, an empty text or a trailing comma still gives one last empty item, which is refused:
  // after "1," start is 2, the text's size.
  while (start <= text.size()) {
    const size_t comma = text.find(',', start);
    const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const size_t dash = item.find('-');
    const uint32_t first = parse_band_number(item.substr(0, dash));
    // Only the first dash splits, so "1-4-7" fails on "4-7".
    const uint32_t last = dash == std::string::npos ? first : parse_band_number(item.substr(dash + 1));
    if (first == 0 || last == 0) {
      *why = "\"" + item + "\" is not a band or a range of bands (bands count from 1, e.g. 1-4,7)";
      return false;
    }
    if (last < first) {
      *why = "the range " + item + " runs backwards";
      return false;
    }
    if (count != 0 && last > count) {
      *why = "band " + std::to_string(last) + " does not exist: the raster has " + std::to_string(count) + " bands";
      return false;
    }
    for (uint32_t b = first; b <= last; b++) {
      if (std::find(bands->begin(), bands->end(), b) != bands->end()) {
        *why = "band " + std::to_string(b) + " is listed twice";
        return false;
      }
      bands->push_back(b);
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return true;
}

std::vector<uint32_t> all_bands(uint32_t count) {
  std::vector<uint32_t> bands;
  for (uint32_t b = 1; b <= count; b++) bands.push_back(b);
  return bands;
}

/*
 * Band lists as users write them: "1-4,7" is bands 1, 2, 3, 4 and 7, counted from 1 as GDAL
 * counts them. Ranges are inclusive, items are kept in the order given, and a band may not
 * appear twice.
 */
#ifndef VX_BAND_LIST_H
#define VX_BAND_LIST_H

#include <cstdint>
#include <string>
#include <vector>

/* Parses `text` into 1-based band numbers, each from 1 to `count` (0: no upper bound).
 * @return true, or false with *why saying what is wrong. */
bool parse_band_list(const std::string& text, uint32_t count, std::vector<uint32_t>* bands, std::string* why);

/* Every band 1 ... count. */
std::vector<uint32_t> all_bands(uint32_t count);

#endif

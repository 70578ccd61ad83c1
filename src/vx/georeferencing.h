/*
 * The georeferencing vx keeps with a structure and gives back on export: the record of
 * georeferencing/georef_record.h (doc/georeferencing.md), taken from and set on GDAL datasets by
 * gdal_driver/georef_gdal.h. These are the names vx's commands call.
 */
#ifndef VX_GEOREFERENCING_H
#define VX_GEOREFERENCING_H

#include <gdal_priv.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gdal_driver/georef_gdal.h"
#include "georeferencing/georef_record.h"

/* The record's text for the given bands (1-based) of `source`, whose samples are of `type`
 * (the name vx gives it: "Byte", "Int8", "UInt16" or "Int16"). */
std::string describe_georeferencing(GDALDataset* source, const std::vector<uint32_t>& bands, const std::string& type);
/* What a headerless file can tell: its sample type and bands. */
std::string describe_raw_raster(const std::vector<uint32_t>& bands, const std::string& type);

/* The record of a structure's metadata text, written by vx or the Python package today or
 * before; an empty record (present false) when the text holds none or is damaged. */
georef_record parse_georeferencing(const std::string& text);

/* Sets on `target` the georeferencing of `meta` for the window that starts at column x0, row y0
 * of the raster, and on band i + 1 the fields of meta.bands[band_entries[i]] (-1 for none).
 * @return true, or false with *why. */
bool apply_georeferencing(GDALDataset* target, const georef_record& meta, uint32_t x0, uint32_t y0,
                          const std::vector<int>& band_entries, std::string* why);

/* The creation options that repeat the GeoTIFF layout meta recorded (empty when it recorded
 * none), and the overview factors to build afterwards. */
std::vector<std::string> recorded_gtiff_options(const georef_record& meta);
std::vector<int> recorded_overview_factors(const georef_record& meta);

#endif

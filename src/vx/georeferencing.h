/*
 * The georeferencing of a raster as JSON text, kept with its structure (the build's metadata)
 * so that an export gives the raster back as it came: geotransform, projection (WKT), the
 * sample type of the source, the dataset's metadata, and for every band kept its number in the
 * source, description, nodata value, scale, offset, unit, colour interpretation and metadata;
 * for a GeoTIFF also how its file was laid out (compression, interleaving, blocks, overviews),
 * which an export to GeoTIFF repeats unless told otherwise.
 *
 * The text is one JSON object: {"format": "vx-georeferencing", "version": 1, ...}. A structure
 * built from a headerless file has only the sample type and the band numbers.
 */
#ifndef VX_GEOREFERENCING_H
#define VX_GEOREFERENCING_H

#include <gdal_priv.h>

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

/* The name of the format and its version in the text. */
constexpr const char* GEOREFERENCING_FORMAT = "vx-georeferencing";
constexpr int GEOREFERENCING_VERSION = 1;

/* The georeferencing of `source` for the given bands (1-based) whose samples are of `type`
 * (the name vx gives it: "Byte", "Int8", "UInt16" or "Int16"). */
nlohmann::ordered_json describe_georeferencing(GDALDataset* source, const std::vector<uint32_t>& bands,
                                               const std::string& type);
/* What a headerless file can tell: its sample type and bands. */
nlohmann::ordered_json describe_raw_raster(const std::vector<uint32_t>& bands, const std::string& type);

/* Parses the metadata text of a structure: an empty text, one that is not ours, or one whose
 * fields do not have their types (a damaged file) gives an empty object, no georeferencing.
 * Every field of a result that is not empty has its type, so reading it cannot throw. */
nlohmann::ordered_json parse_georeferencing(const std::string& text);

/* Sets on `target` the georeferencing of `meta` for the window that starts at column x0, row
 * y0 of the raster (0, 0 for the whole), and for every band of target the band fields of entry
 * band_entries[i] of meta's bands (indexes into meta["bands"]; -1 for none).
 * @return true, or false with *why. */
bool apply_georeferencing(GDALDataset* target, const nlohmann::ordered_json& meta, uint32_t x0, uint32_t y0,
                          const std::vector<int>& band_entries, std::string* why);

/* The creation options that repeat the GeoTIFF layout meta recorded (empty when it recorded
 * none), and the overview factors to build afterwards. */
std::vector<std::string> recorded_gtiff_options(const nlohmann::ordered_json& meta);
std::vector<int> recorded_overview_factors(const nlohmann::ordered_json& meta);

#endif

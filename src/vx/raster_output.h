/*
 * Rasters written from a structure: a window of its bands, with the georeferencing kept at
 * build time restored (the geotransform moved to the window's origin), through any GDAL driver
 * that writes rasters, or as a headerless file of 16-bit samples, band after band.
 *
 * The sample type is the source's: Byte stays Byte, signed samples are written as Int16,
 * 16-bit ones as they were. An export to GeoTIFF without creation options repeats the layout
 * the source GeoTIFF had (compression, interleaving, blocks, overviews).
 */
#ifndef VX_RASTER_OUTPUT_H
#define VX_RASTER_OUTPUT_H

#include <cstdint>
#include <vector>

#include "vx/commands.h"
#include "vx/structure_handle.h"

/* Writes bands (1-based) of the window of s as out asks. @return an exit status after the
 * message of a failure. */
int write_structure_raster(const structure_handle& s, const output_request& out, const vexil_window& window,
                           const std::vector<uint32_t>& bands);

/* Reads band `band` (1-based) of the window into values (width * height). @return true, or
 * false after the message. */
bool read_band_window(const structure_handle& s, const vexil_window& window, uint32_t band,
                      std::vector<vexil_value>* values);

/* Reads band `band` (1-based) of the window into bytes as values of the structure's own type.
 * @return true, or false after the message. */
bool read_band_typed(const structure_handle& s, const vexil_window& window, uint32_t band,
                     std::vector<unsigned char>* bytes);

#endif

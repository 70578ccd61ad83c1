/*
 * The georeferencing record (georeferencing/georef_record.h) to and from a GDAL dataset: what
 * vx build and the driver's CreateCopy record of a source, and what vx export and the driver
 * give back. Kept apart from the record itself so that the record needs no GDAL.
 *
 * Metadata domains are recorded except IMAGE_STRUCTURE (how the source's file stores its
 * samples, which the layout record keeps for GeoTIFF), DERIVED_SUBDATASETS (made up by GDAL on
 * opening) and the xml: and json: domains (one document each, not key/value items).
 */
#ifndef VEXIL_GEOREF_GDAL_H
#define VEXIL_GEOREF_GDAL_H

#include <gdal_priv.h>

#include <cstdint>
#include <string>
#include <vector>

#include "georeferencing/georef_record.h"

/* The record of `source` for its bands `bands` (1-based, in the structure's order), whose
 * samples are of `type` ("Byte", "Int8", "UInt16" or "Int16"). */
georef_record georef_from_dataset(GDALDataset* source, const std::vector<uint32_t>& bands, const std::string& type);

/* What a headerless file can tell: its sample type and band numbers. */
georef_record georef_from_raw(const std::vector<uint32_t>& bands, const std::string& type);

/* Sets on `target` the record's dataset fields for the window whose first cell is column x0, row
 * y0 of the raster, and on band i + 1 of target the fields of record.bands[band_entries[i]]
 * (-1: none). @return true, or false with *why. */
bool georef_apply(GDALDataset* target, const georef_record& record, uint32_t x0, uint32_t y0,
                  const std::vector<int>& band_entries, std::string* why);

/* The fields of one band entry set on `band`. @return true, or false with *why. */
bool georef_apply_band(GDALRasterBand* band, const georef_band& entry, std::string* why);

/* The CRS of the record, axis order as GDAL's rasters use it (x east, y north); false when it
 * has none or its WKT does not read. */
bool georef_spatial_ref(const georef_record& record, OGRSpatialReference* srs);

/* The GDAL data type of the record's sample type; GDT_Unknown for an unknown one. */
GDALDataType georef_gdal_type(const std::string& type);

/* true when the record's samples are Int8 and this GDAL has no Int8 type (before 3.7): a band of
 * them is then a Byte band whose IMAGE_STRUCTURE says PIXELTYPE=SIGNEDBYTE, holding their bytes. */
bool georef_signed_bytes(const georef_record& record);

/* The GeoTIFF creation options that repeat the recorded layout (none when there is none), and
 * the overview factors to build afterwards. */
std::vector<std::string> georef_gtiff_options(const georef_record& record);
std::vector<int> georef_overview_factors(const georef_record& record);

#endif

/*
 * The georeferencing record kept with a structure as its metadata text: everything a GDAL
 * dataset says about its raster beyond the samples, so that an export, the GDAL driver and
 * the Python package give the raster back as it came. One JSON object (doc/georeferencing.md):
 *
 *   {"format": "vexil-georeferencing", "version": 2, "driver", "data_type", "geotransform",
 *    "crs": {"wkt", "projjson", "epsg"}, "metadata": {domain: {key: value}}, "bands": [...],
 *    "layout": {...}}
 *
 * This module reads and writes that text and nothing else: it knows no GDAL, so the query
 * library and the Python package can use it. Records written before it (vx's version 1 and the
 * Python package's {"crs", "transform", "nodata", "band_names"}) are read into the same record.
 * Reading never throws and never fails on a text it does not know: that is "no record".
 */
#ifndef VEXIL_GEOREF_RECORD_H
#define VEXIL_GEOREF_RECORD_H

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

/* The name of the format and the version this module writes. */
constexpr const char* GEOREF_FORMAT = "vexil-georeferencing";
constexpr int GEOREF_VERSION = 2;

/* Key/value pairs of one metadata domain, in the order the source listed them. */
typedef std::vector<std::pair<std::string, std::string>> georef_items;
/* Metadata domains by name ("" is the default domain), in the source's order. */
typedef std::vector<std::pair<std::string, georef_items>> georef_domains;

/* A number that may be absent (nodata, scale, offset). */
typedef struct _georef_number {
  bool present = false;
  double value = 0;
} georef_number;

/* One band kept in the structure, in the structure's band order. */
typedef struct _georef_band {
  uint32_t source_band = 0; /* its number in the source, 1-based; 0 unknown */
  std::string description;  /* "" for none */
  georef_number nodata;     /* in the band's sample type */
  georef_number scale;
  georef_number offset;
  std::string unit;                            /* "" for none */
  std::string color_interpretation;            /* GDAL's name ("Gray", "Palette", ...), "" unknown */
  std::vector<std::array<int, 4>> color_table; /* r, g, b, alpha (0 ... 255) per entry; empty: none */
  georef_domains metadata;                     /* the band's metadata domains */
} georef_band;

/* How a GeoTIFF source was laid out in its file, repeated by an export to GeoTIFF. */
typedef struct _georef_layout {
  bool present = false;
  int block_x = 0; /* the first band's block size */
  int block_y = 0;
  bool tiled = false;               /* tiles, not strips */
  std::string compression = "NONE"; /* the COMPRESS creation option's value */
  std::string interleave = "PIXEL";
  std::string predictor;      /* "" for none */
  std::vector<int> overviews; /* overview factors, 2 for half size, ... */
} georef_layout;

/* The whole record. An empty record (present false) is "no georeferencing". */
typedef struct _georef_record {
  bool present = false;
  std::string driver;    /* the source's GDAL driver ("GTiff"), "raw" for a headerless file */
  std::string data_type; /* the source's sample type: "Byte", "Int8", "UInt16" or "Int16"; "" unknown */
  bool has_geotransform = false;
  std::array<double, 6> geotransform{}; /* GDAL's order: x0, dx/dcol, dx/drow, y0, dy/dcol, dy/drow */
  std::string crs_wkt;                  /* WKT2 (2019), "" for none */
  std::string crs_projjson;             /* the same CRS as PROJJSON text, "" when unknown: it keeps what WKT drops
                                           (the identifiers of a datum ensemble's members) */
  int epsg = 0;                         /* the CRS's EPSG code when it has one, else 0 */
  georef_domains metadata;              /* the dataset's metadata domains */
  std::vector<georef_band> bands;
  georef_layout layout;
} georef_record;

/* Reads a metadata text into *out: a record of this module, or one of the two older records.
 * @return 0 when a record was read; 1 when the text is empty, not JSON, none of the three, or a
 * record with a field of the wrong type (a damaged file). *out is an empty record then. */
int georef_parse(const std::string& text, georef_record* out);

/* The record as the JSON text this module writes (compact, fields in the documented order). */
std::string georef_write(const georef_record& record);

/* The text of georef_parse's record written again: any accepted record in today's form; "" when
 * georef_parse refuses the text. */
std::string georef_normalize(const std::string& text);

/* The items of `domain` in `domains`, or NULL when it has none. */
const georef_items* georef_find_domain(const georef_domains& domains, const std::string& domain);

#endif

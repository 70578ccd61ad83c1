/*
 * The rasters vx builds from: any raster GDAL opens (GeoTIFF, ENVI, NetCDF, VRT ...), or a
 * headerless file of 16-bit samples, band after band. Integers of 8, 16 and 32 bits, signed or
 * not, and floats of 32 and 64 bits are taken (8-bit ones widened to 16 bits in `samples`, for the
 * tree; 32- and 64-bit ones kept in `values`); complex and 64-bit integer samples are refused.
 * The samples end up in memory as the build library takes them, with the georeferencing as JSON.
 */
#ifndef VX_RASTER_INPUT_H
#define VX_RASTER_INPUT_H

#include <cstdint>
#include <string>
#include <vector>

/* One overview level of the source, read as the raster is. */
struct overview_samples {
  uint32_t nx = 0;
  uint32_t ny = 0;
  std::vector<uint16_t> samples; /* the raster's bands, laid out as raster_samples.samples */
};

/* A raster read into memory. */
struct raster_samples {
  uint32_t nx = 0;                         /* columns */
  uint32_t ny = 0;                         /* rows */
  uint32_t nz = 0;                         /* bands kept */
  bool is_signed = false;                  /* the samples are the bit patterns of int16 */
  std::string source_type;                 /* GDAL's name of the type: "Byte", "Int8", "UInt16", ... "Float64" */
  int data_type = 0;                       /* the same as VEXIL_TYPE_* (vexil/query.h) */
  std::vector<uint16_t> samples;           /* nz bands of ny rows of nx samples, for types of at most 16 bits */
  std::vector<uint8_t> values;             /* the same of wider types: nz bands of ny rows of nx values */
  std::string metadata;                    /* the georeferencing as JSON text (georeferencing.h) */
  uint64_t source_file_bytes = 0;          /* bytes of the file(s) the raster was read from, 0 when unknown */
  std::vector<overview_samples> overviews; /* the source's own overview levels, largest first (GDAL
                                              sources whose kept bands all have the same levels) */
};

/* Bytes of one of the source's own samples: 1 for Byte and Int8, 2 for 16-bit types, 4 and 8. Every size
 * shown to a user is a share of the source's samples at this width, not of the widened ones. */
uint32_t source_sample_bytes(const raster_samples& raster);

/* The words for the source's raw samples in a size line: "raw 8-bit samples", "raw 16-bit samples" ... */
std::string raw_samples_words(const raster_samples& raster);

/* "" when a raster of nx x ny cells per band fits the layout ("tree" or "compact"), else why not. */
std::string refusal_for_layout(const raster_samples& raster, const std::string& layout);

/* How a headerless file is laid out. */
struct raw_layout {
  uint32_t nx = 0;
  uint32_t ny = 0;
  uint32_t nz = 0;
  bool big_endian = true;
  bool is_signed = false;
};

/* Statuses of the readers: a value the user gave that cannot be right (a band that does not
 * exist), or a raster that cannot be read or taken. */
constexpr int READ_OK = 0;
constexpr int READ_FAILED = 1;
constexpr int READ_BAD_VALUE = 2;

/* Reads the bands `band_text` names (a band list, band_list.h; empty: every band) of the raster
 * at `path` through GDAL. @return READ_OK, or another status with *why. */
int read_gdal_raster(const std::string& path, const std::string& band_text, raster_samples* out, std::string* why);

/* Reads a headerless file of layout.nz bands of 16-bit samples; its size must be
 * nx * ny * nz * 2 bytes. @return READ_OK, or another status with *why. */
int read_raw_raster(const std::string& path, const raw_layout& layout, const std::string& band_text,
                    raster_samples* out, std::string* why);

#endif

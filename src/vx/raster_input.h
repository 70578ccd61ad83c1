/*
 * The rasters vx builds from: any raster GDAL opens (GeoTIFF, ENVI, NetCDF, VRT ...), or a
 * headerless file of 16-bit samples, band after band. Samples of 8 and 16 bits, signed or not,
 * are taken (8-bit ones widened); wider or floating-point samples are refused, with what to do.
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
  std::string source_type;                 /* "Byte", "Int8", "UInt16" or "Int16" */
  std::vector<uint16_t> samples;           /* nz bands of ny rows of nx samples */
  std::string metadata;                    /* the georeferencing as JSON text (georeferencing.h) */
  uint64_t source_file_bytes = 0;          /* bytes of the file(s) the raster was read from, 0 when unknown */
  std::vector<overview_samples> overviews; /* the source's own overview levels, largest first (GDAL
                                              sources whose kept bands all have the same levels) */
};

/* Bytes of one of the source's own samples: 1 for Byte and Int8, 2 for 16-bit types. Every size
 * shown to a user is a share of the source's samples at this width, not of the widened ones. */
uint32_t source_sample_bytes(const raster_samples& raster);

/* The words for the source's raw samples in a size line: "raw 8-bit samples" or "raw 16-bit samples". */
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

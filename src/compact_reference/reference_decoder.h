/*
 * A plain reference decoder of the compact layout, written from doc/compact-format.md: it checks
 * a whole file (header, checksums, geometry, tables, directory) and decodes every sample of every
 * band, unit after unit, one bit at a time. It shares no code with the fast decoders of
 * src/compact/, so that tests and a fuzz target can compare the two readings; it is not meant
 * to be fast. Every read is bounds-checked: any bytes give a status, never a fault.
 */
#ifndef VEXIL_COMPACT_REFERENCE_REFERENCE_DECODER_H
#define VEXIL_COMPACT_REFERENCE_REFERENCE_DECODER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

/* A decoded raster. Owns values; release it with reference_raster_release. */
struct reference_raster {
  uint32_t nx = 0, ny = 0, nz = 0;             /* columns, rows, bands */
  int is_signed = 0;                           /* 1: values are -32768 ... 32767, else 0 ... 65535 */
  uint32_t unit_x = 0, unit_y = 0, unit_z = 0; /* the file's unit shape */
  int32_t* values = nullptr;                   /* [(z * ny + y) * nx + x] (malloc'd, owned), nx * ny * nz of them */
  std::string metadata;                        /* the metadata section's bytes */
  /* The values the planes make (doc/compact-format.md, "Values wider than 16 bits"); values
   * above holds the planes then, nz of them. */
  uint32_t sample_type = 0;         /* 0 ... 7: uint16, int16, uint8, int8, uint32, int32, float32, float64 */
  uint32_t bands = 0;               /* bands of values: nz / planes */
  std::vector<uint64_t> value_bits; /* [(z * ny + y) * nx + x] each value's bits in its type, zero-extended */
};

/* Frees r->values and resets r. Accepts a record that holds nothing. */
void reference_raster_release(reference_raster* r);

/*
 * Checks the compact file in bytes[0 ... size - 1] and decodes every sample into *out (released
 * first). A raster of more than max_cells cells (0: no bound) is refused before anything is
 * allocated for it.
 * @return 0 (VEXIL_OK) with *out filled; VEXIL_ERROR_LOAD for a file that is damaged or not of
 * this layout, VEXIL_ERROR_MEMORY when the raster exceeds max_cells or cannot be allocated; then
 * *out holds nothing and *why (when not NULL) says why in one line.
 */
int reference_decode_file(const uint8_t* bytes, size_t size, uint64_t max_cells, reference_raster* out,
                          std::string* why);

/*
 * The overview levels of the compact file in bytes[0 ... size - 1], checked as
 * reference_decode_file checks a file's container: each level's (offset, length) in bytes, from
 * the list of the overviews section, largest first; none for a file without that section. The
 * levels' own bytes are not checked (reference_decode_file decodes each).
 * @return 0, or VEXIL_ERROR_LOAD with *why (when not NULL) for a damaged file or list.
 */
int reference_overview_levels(const uint8_t* bytes, size_t size, std::vector<std::pair<size_t, size_t>>* levels,
                              std::string* why);

#endif

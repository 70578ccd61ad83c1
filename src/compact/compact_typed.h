/*
 * Values of every sample type in the compact layout (value_types.h): a build from a raster of
 * any type, and reads that give each value back in its own type, bit for bit. The 16-bit reads of
 * compact_reader.h read the planes; these assemble them into values.
 */
#ifndef VEXIL_COMPACT_COMPACT_TYPED_H
#define VEXIL_COMPACT_COMPACT_TYPED_H

#include <cstddef>
#include <cstdint>

#include "compact/compact_reader.h"
#include "vexil/build.h"

/* A raster of values of one sample type in memory, band after band, row after row. */
struct compact_typed_raster {
  uint32_t nx, ny, nz;
  uint32_t type;      /* compact::SAMPLE_* */
  const void* values; /* nx * ny * nz values of that type, native byte order */
};

/* Writes the compact file of r at out_path, as compact_build does for 16-bit samples (and to the
 * same bytes for them): 8-bit values as they are, 32- and 64-bit ones as planes of their ordered
 * codes, floats that are an exact affine map of integers as those integers.
 * @return as compact_build. */
int compact_build_typed(const compact_typed_raster* r, const char* out_path, const vexil_build_options* options,
                        vexil_error* error);

/* The values of the window x0 ... x1 - 1 by y0 ... y1 - 1 of bands z0 ... z1 (of f->bands), laid out
 * as compact_read_window lays them, into out as values of f->sample_type.
 * @return VEXIL_OK or VEXIL_ERROR_MEMORY (a band's planes are decoded into a buffer of its own). */
int compact_read_window_typed(const compact_file* f, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint32_t z0,
                              uint32_t z1, void* out);

/* The value of cell (x, y) of band z, as a value of f->sample_type, into out. */
void compact_read_cell_typed(const compact_file* f, uint32_t x, uint32_t y, uint32_t z, void* out);

#endif

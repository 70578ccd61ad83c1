/*
 * vexil build library: writes a structure from a raster held in memory, in either layout.
 *
 *   - the tree layout: a directory holding the files of one build (k<k>_data.dat, the Max and Min
 *     lists, k<k>_order.dat for the irregular grouping, k<k>_manifest.json), the same files that
 *     vexil writes into ./data5/ for that k, without vexil's positions file and timed queries;
 *   - the compact layout: one file of small independently coded 3-D units with a directory that
 *     finds any unit in two reads.
 *
 * Kept with either layout: the metadata text (k<k>_metadata.json in the tree's directory, a section
 * of the compact file).
 *
 * Both open with vexil_open (vexil/query.h) and answer every query the same way.
 *
 * Errors follow vexil/query.h: a status, VEXIL_OK (0) on success, and a one-line message in the
 * caller's vexil_error when one is passed. Nothing here ends the program.
 */
#ifndef VEXIL_BUILD_H
#define VEXIL_BUILD_H

#include <stddef.h>
#include <stdint.h>

#include "vexil/query.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Layouts. */
enum { VEXIL_LAYOUT_TREE = 0, VEXIL_LAYOUT_COMPACT = 1 };

/* Groupings of the tree layout's bands. */
enum { VEXIL_GROUPING_REGULAR = 0, VEXIL_GROUPING_IRREGULAR = 1 };

/* A raster in memory: nz bands of ny rows of nx samples, band after band, each band row after
 * row, so sample (x, y, z) is samples[((size_t)z * ny + y) * nx + x]. A signed raster holds the
 * bit patterns of int16 samples. */
typedef struct vexil_raster_view {
  uint32_t nx;             /* columns, 1 ... 65535 */
  uint32_t ny;             /* rows, 1 ... 65535 */
  uint32_t nz;             /* bands, at least 1 */
  int is_signed;           /* 1: the samples are int16 */
  const uint16_t* samples; /* nx * ny * nz samples */
} vexil_raster_view;

/* Called after each band (tree) or group of units (compact) is written, from the calling thread.
 * @return 0 to go on, anything else to stop the build (VEXIL_ERROR_STOPPED; nothing is left). */
typedef int (*vexil_progress_callback)(void* user, uint64_t done, uint64_t total);

/* How to build. Fill it with vexil_build_options_init, then set what you need. */
typedef struct vexil_build_options {
  uint32_t size; /* sizeof(vexil_build_options), set by vexil_build_options_init */
  int layout;    /* VEXIL_LAYOUT_TREE (default) or VEXIL_LAYOUT_COMPACT */
  /* tree layout */
  uint32_t k_val; /* arity, 2 ... 8 (default 2) */
  int grouping;   /* VEXIL_GROUPING_REGULAR (default) or VEXIL_GROUPING_IRREGULAR */
  uint32_t delta; /* regular grouping: a snapshot every delta bands (default 1) */
  /* compact layout: the unit shape, 0 for the layout's defaults */
  uint32_t unit_x;
  uint32_t unit_y;
  uint32_t unit_z;
  /* both */
  uint32_t threads;     /* worker threads, 0: one per core */
  const char* metadata; /* UTF-8 text kept with the structure as it is (the georeferencing as
                           JSON, say), or NULL; vexil_read_metadata gives it back */
  vexil_progress_callback progress;
  void* progress_user;
  size_t metadata_length; /* bytes of metadata, NUL bytes inside included; 0: up to its first NUL */
} vexil_build_options;

/* Sets every field to its default. */
VEXIL_API void vexil_build_options_init(vexil_build_options* options);

/*
 * Writes the structure of `raster` at `out_path`: a directory for the tree layout (created when
 * missing; its files of the same k are replaced), one file for the compact layout (replaced
 * when it exists). Files appear under temporary names and are renamed into place when complete,
 * so a failed or stopped build leaves no structure that opens.
 * @return VEXIL_OK, VEXIL_ERROR_ARGUMENT (NULL pointer, option out of range, empty raster),
 * VEXIL_ERROR_MEMORY, VEXIL_ERROR_STOPPED, or VEXIL_ERROR_WRITE when a file cannot be written.
 */
VEXIL_API int vexil_build(const vexil_raster_view* raster, const char* out_path, const vexil_build_options* options,
                          vexil_error* error);

#ifdef __cplusplus
}
#endif

#endif

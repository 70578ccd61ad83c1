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

/* The layouts, VEXIL_LAYOUT_TREE and VEXIL_LAYOUT_COMPACT, are declared in vexil/query.h. */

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
  /* Overview levels (doc/overviews.md), each stored as a compact image of its own beside the raster:
   * either given whole (the source's own levels, kept exactly) or computed by factors. */
  const vexil_raster_view* overview_levels; /* given levels, largest first: the raster's nz and sign, each
                                               smaller than the one before on a side; NULL: none given */
  uint32_t overview_level_count;            /* entries of overview_levels, 0 ... VEXIL_MAX_OVERVIEWS */
  const uint32_t* overview_factors;         /* levels to compute: increasing powers of two from 2 (2, 4, 8 ...),
                                               a level of factor f being ceil(nx / f) x ceil(ny / f); NULL: none */
  uint32_t overview_factor_count;           /* entries of overview_factors; not with overview_levels */
  int overview_resampling;                  /* VEXIL_RESAMPLE_AUTO (default), _AVERAGE or _NEAREST */
} vexil_build_options;

/* How computed overview levels are resampled: AVERAGE takes the mean of each block of f x f cells
 * (cut at the raster's edges), leaving out the band's nodata cells, rounded half up; a block of
 * nodata only is nodata. NEAREST takes the block's first cell (top left). AUTO is NEAREST when
 * the georeferencing record in the metadata gives a band a colour table or a "Palette" colour
 * interpretation, or has a metadata item RESAMPLING (any domain) that starts with "NEAREST" or
 * "MODE"; else AVERAGE. */
enum { VEXIL_RESAMPLE_AUTO = 0, VEXIL_RESAMPLE_AVERAGE = 1, VEXIL_RESAMPLE_NEAREST = 2 };

/* Sets every field to its default. */
VEXIL_API void vexil_build_options_init(vexil_build_options* options);

/*
 * Writes the structure of `raster` at `out_path`: a directory for the tree layout (created when
 * missing; its files of the same k are replaced), one file for the compact layout (replaced
 * when it exists). Overview levels go into the compact file's overviews section, or into
 * overview_<n>.vxc (n = 1 for the largest level) in the tree's directory. Files appear under temporary names and are
 * renamed into place when complete, so a failed or stopped build leaves no structure that opens.
 * @return VEXIL_OK, VEXIL_ERROR_ARGUMENT (NULL pointer, option out of range, empty raster),
 * VEXIL_ERROR_MEMORY, VEXIL_ERROR_STOPPED, or VEXIL_ERROR_WRITE when a file cannot be written.
 */
VEXIL_API int vexil_build(const vexil_raster_view* raster, const char* out_path, const vexil_build_options* options,
                          vexil_error* error);

/* A raster of values of any data type (VEXIL_TYPE_*, vexil/query.h): nz bands of ny rows of nx
 * values, laid out as vexil_raster_view lays out its samples, in the machine's byte order. */
typedef struct vexil_typed_raster_view {
  uint32_t nx;        /* columns, 1 ... 65535 */
  uint32_t ny;        /* rows, 1 ... 65535 */
  uint32_t nz;        /* bands, at least 1 */
  int type;           /* VEXIL_TYPE_* */
  const void* values; /* nx * ny * nz values of that type */
} vexil_typed_raster_view;

/*
 * vexil_build for a raster of any type. The compact layout keeps every value bit for bit in its
 * own type; floats that are an exact affine map of integers (integer x scale + offset, as a
 * reflectance product is made from digital numbers) are stored as those integers. The tree layout
 * holds 16-bit samples: it takes UInt16 and Int16, Byte and Int8 widened, and refuses wider types
 * (VEXIL_ERROR_ARGUMENT, naming the compact layout). Int16 and UInt16 build as vexil_build does,
 * to the same bytes. @return as vexil_build.
 */
VEXIL_API int vexil_build_typed(const vexil_typed_raster_view* raster, const char* out_path,
                                const vexil_build_options* options, vexil_error* error);

/* vexil_build_replace for a raster of any type, built as vexil_build_typed builds it.
 * @return as vexil_build_replace. */
VEXIL_API int vexil_build_typed_replace(const vexil_typed_raster_view* raster, const char* out_path,
                                        const vexil_build_options* options, const char* source_path, int flags,
                                        vexil_error* error);

/* Flags of vexil_build_replace. */
enum {
  VEXIL_REPLACE_EXISTING = 1, /* an existing out_path may be replaced */
  VEXIL_REPLACE_EVERY_K = 2   /* a tree directory loses the trees of every k, not only of the k built */
};

/*
 * Writes the structure of `raster` as vexil_build does, but into a staging directory beside
 * out_path ("<out_path>.vx-<pid>-XXXXXX"), then puts it in place so that out_path holds the old
 * structure or the new one whole at every moment, whatever the layout on either side; a failed
 * or stopped build leaves out_path as it was and no staging directory. Staging directories of
 * earlier builds into out_path whose process no longer runs are removed first.
 * An existing out_path is refused unless flags has VEXIL_REPLACE_EXISTING; a directory that
 * holds files of no structure is refused for the compact layout; for the tree layout the
 * directory keeps every file but the lock and the files of the k built (subdirectories are
 * refused), the trees of other k included unless flags has VEXIL_REPLACE_EVERY_K. source_path: the raster file the
 * samples were read from, or NULL; an out_path that is that file, or would remove it, is refused.
 * @return the statuses of vexil_build; VEXIL_ERROR_ARGUMENT for a refused out_path,
 * VEXIL_ERROR_WRITE when the structure cannot be put in place.
 */
VEXIL_API int vexil_build_replace(const vexil_raster_view* raster, const char* out_path,
                                  const vexil_build_options* options, const char* source_path, int flags,
                                  vexil_error* error);

/* Removes the staging directories that builds into out_path left beside it when their process
 * was killed (it no longer runs), first renaming back an old structure that an interrupted swap
 * had moved into one while out_path is missing. vexil_build_replace does it first; a caller that
 * refuses an existing out_path before building calls it before looking. */
VEXIL_API void vexil_remove_stale_staging(const char* out_path);

#ifdef __cplusplus
}
#endif

#endif

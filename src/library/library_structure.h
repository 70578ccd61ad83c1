/*
 * The tree layout's record behind a vexil_structure handle (layout.h), and the descents that
 * answer its queries.
 *
 * The handle holds the loaded structure (structure_reader: every band's T with its rank
 * directory, eqB and Max list) and, beside it, every band's Min list with a dense rank directory
 * over its end markers (32 bits per 64 bits of markers), and one band_view per band that the
 * descents read. Everything is built by open_structure and never written again, so the descents
 * may run in many threads at once; each keeps its own cursors on its caller's stack.
 *
 * Node extremes, as the descents rebuild them (node numbering as in tree/tree.h):
 *   - snapshot: the root's maximum is Lmax[0], its minimum Lmin[0]; a child's maximum is its
 *     parent's minus its Lmax entry, and an internal child's minimum is its parent's plus
 *     Lmin[rank1(T, child) - 1]. A leaf is uniform: its minimum is its maximum.
 *   - band t stored against snapshot s: at a node, max t = max s + zigzag_decode(Lmax_t entry),
 *     and for an internal node of t min t = min s + zigzag_decode(Lmin_t[rank1(T_t, node) - 1]),
 *     where max s and min s are the snapshot's extremes over the same block (its node's, or the
 *     value of the snapshot leaf that covers the block). A leaf of t is uniform (eqB 0) or equal
 *     to s plus the leaf's difference (eqB 1), whose extremes are then those of s shifted.
 */
#ifndef VEXIL_LIBRARY_LIBRARY_STRUCTURE_H
#define VEXIL_LIBRARY_LIBRARY_STRUCTURE_H

#include <cstddef>
#include <cstdint>

#include "library/list_runs.h"
#include "status/error_status.h"
#include "vexil/query.h"
#include "tree/structure_reader.h"

/* One band as the descents read it; points into the handle's structure_reader. */
typedef struct _band_view {
  const uint32_t* T;           /* T words (t_size / 32 + 1 readable) */
  uint32_t t_size;             /* bits of T */
  const bitRankW32Int* T_rank; /* one count per word of T */
  const uint32_t* eqB;         /* eqB words of a band stored against a snapshot, else NULL */
  list_view lmax;              /* the Max list */
  list_view lmin;              /* the Min list (length 0 when the handle has no minima) */
  int32_t root_max;            /* Lmax entry 0 as stored (a zigzag code for a band against a snapshot) */
  int32_t root_min;            /* Lmin entry 0 as stored (0 without minima) */
  uint32_t reference;          /* reference snapshot (the band itself for a snapshot) */
  uint8_t snapshot;            /* 1 for a snapshot band */
} band_view;

typedef struct _tree_structure {
  structure_reader sr;       /* the loaded structure (owned) */
  uint32_t nx;               /* columns of the raster */
  uint32_t ny;               /* rows */
  uint32_t nz;               /* bands */
  uint32_t k_val;            /* arity */
  uint32_t nx_new;           /* padded side */
  uint32_t levels;           /* tree levels */
  uint32_t snapshots;        /* bands stored as snapshots */
  uint8_t has_minima;        /* 1 when the Min lists are loaded */
  uint8_t is_signed;         /* 1 when the samples are signed 16-bit (the manifest says so) */
  FTRep** lmin;              /* [band] Min list, NULL for an empty file or without minima (owned) */
  bitRankW32Int** lmin_rank; /* [band] dense directory over lmin[band]'s end markers (owned) */
  band_view* bands;          /* [band] */
  uint32_t delta;            /* the manifest's delta (0: irregular, or no manifest) */
  uint32_t files;            /* files the manifest lists plus the manifest; 0 without one */
  uint64_t stored_bytes;     /* bytes of the structure's files (vexil_info.stored_bytes) */
  char* metadata;            /* the metadata text, NUL-terminated, or NULL (owned) */
  size_t metadata_length;    /* its bytes */
} tree_structure;

/* Where a window's values go: band z's rectangle starts at out, row-major, `width` per row. */
typedef struct _window_target {
  vexil_value* out; /* value (x, y) of the band at out[(y - y0) * width + (x - x0)] */
  uint32_t x0, y0;  /* first column and row */
  uint32_t x1, y1;  /* one past the last column and row */
} window_target;

/* Writes the window of band z into target (one descent). Preconditions: z < nz, the window is
 * inside the raster and not empty. */
void decode_window_band(const tree_structure* s, uint32_t z, const window_target* target);

/* Value of cell (x, y) of band z (x < nx, y < ny, z < nz). */
vexil_value decode_cell(const tree_structure* s, uint32_t z, uint32_t x, uint32_t y);

/* The nz values of cell (x, y) into out, the descents of all bands taken level by level together.
 * @return 0, or 1 when its scratch memory cannot be allocated (out is not written then). */
int decode_spectrum(const tree_structure* s, uint32_t x, uint32_t y, vexil_value* out);

/* Receives what a range descent finds in one band: a block of cells (rows x cols from row r,
 * column c, all inside the window) whose every cell is in the range. */
typedef struct _range_sink {
  uint64_t count;                    /* cells found so far */
  vexil_position* buffer;            /* positions waiting for the callback, or NULL to count only */
  size_t buffered;                   /* entries of buffer in use */
  size_t capacity;                   /* entries of buffer */
  vexil_positions_callback callback; /* receives full buffers */
  void* user;                        /* passed to callback */
  int stopped;                       /* 1 once the callback asked to stop */
} range_sink;

/* Every cell of the window (x0 ... x1 - 1, y0 ... y1 - 1) of band z with lo <= value <= hi goes
 * to sink; stops early when sink->stopped becomes 1. Preconditions as decode_window_band. */
void search_band_range(const tree_structure* s, uint32_t z, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1,
                       vexil_value lo, vexil_value hi, range_sink* sink);

/* Hands the buffered positions to the callback. @return 0, or 1 when it asked to stop. */
int flush_range_sink(range_sink* sink);

#endif

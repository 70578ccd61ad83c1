/*
 * The tree query engine: every query of a loaded tree structure, for the timed runs of the vexil
 * program and for the query library alike. A tree_engine describes the loaded bands as the
 * descents read them; it owns nothing (its loader does) and nothing in it is written after
 * add_engine_tables, so the descents may run in many threads at once, each with its cursors on
 * its caller's stack.
 *
 *   - cells and spectra: the fast descents of fast_query.h over each band's band_tree, started
 *     at its fixed-level table, a band stored against a snapshot through its joint tree; lists of
 *     cells in lock step (fast_get_cells) once the trees outgrow the caches;
 *   - windows (window_descent.cpp) and range searches and counts (range_search.cpp): one descent
 *     per band over its band_view, which adds the Min list to what the band_tree holds.
 *
 * Node extremes, as the window and range descents rebuild them (node numbering as in
 * tree/tree.h):
 *   - snapshot: the root's maximum is Lmax[0], its minimum Lmin[0]; a child's maximum is its
 *     parent's minus its Lmax entry, and an internal child's minimum is its parent's plus
 *     Lmin[rank1(T, child) - 1]. A leaf is uniform: its minimum is its maximum.
 *   - band t stored against snapshot s: at a node, max t = max s + zigzag_decode(Lmax_t entry),
 *     and for an internal node of t min t = min s + zigzag_decode(Lmin_t[rank1(T_t, node) - 1]),
 *     where max s and min s are the snapshot's extremes over the same block (its node's, or the
 *     value of the snapshot leaf that covers the block). A leaf of t is uniform (eqB 0) or equal
 *     to s plus the leaf's difference (eqB 1), whose extremes are then those of s shifted.
 */
#ifndef VEXIL_TREE_ENGINE_TREE_ENGINE_H
#define VEXIL_TREE_ENGINE_TREE_ENGINE_H

#include <cstddef>
#include <cstdint>

#include "dacs/bitrankw32int.h"
#include "tree_engine/fast_query.h"
#include "tree_engine/list_runs.h"
#include "vexil/query.h"

/* One band as the window and range descents read it; points into the band's band_tree and lists. */
typedef struct _band_view {
  const uint32_t* T;           /* T words (t_size / 32 + 1 readable) */
  uint32_t t_size;             /* bits of T */
  const bitRankW32Int* T_rank; /* one count per word of T */
  const uint32_t* eqB;         /* eqB words of a band stored against a snapshot, else NULL */
  list_view lmax;              /* the Max list */
  list_view lmin;              /* the Min list (length 0 when the structure has no minima) */
  int32_t root_max;            /* Lmax entry 0 as stored (a zigzag code for a band against a snapshot) */
  int32_t root_min;            /* Lmin entry 0 as stored (0 without minima) */
  uint32_t reference;          /* reference snapshot (the band itself for a snapshot) */
  uint8_t snapshot;            /* 1 for a snapshot band */
} band_view;

/* The loaded bands of one structure. */
typedef struct _tree_engine {
  uint32_t nz;            /* bands */
  uint32_t k_val;         /* arity */
  uint32_t nx_new;        /* padded side, k_val^(levels - 1) */
  uint32_t levels;        /* tree levels */
  uint8_t has_minima;     /* 1 when every band_view carries its Min list */
  const band_view* bands; /* [band] (not owned) */
  const band_tree* trees; /* [band] the cell descents' trees, band_view's band in the same slot (not owned) */
  /* The cell descents read these two instead of the band_views: a byte and a word a band stay
   * in the caches where a band_view each would take a line. */
  const uint8_t* snapshot;   /* [band] 1 for a snapshot band (not owned) */
  const uint32_t* reference; /* [band] reference snapshot, the band itself for a snapshot (not owned) */
  uint64_t tree_bytes;       /* bytes the cell descents read (band_tree_bytes summed), set by add_engine_tables */
} tree_engine;

/* Adds to trees[0 ... nz - 1] the fixed-level tables over the nx x ny cells of the raster that
 * let a descent start below the top levels: snapshots first, then every band stored against one
 * (snapshot[b] 0, reference[b] its snapshot) as its joint tree with its reference or, where none
 * is made, tabled with it. A band left without (too shallow a tree, no memory) is descended from
 * its root, with the same answers. @return the bytes the cell descents then read. */
uint64_t add_engine_tables(band_tree* trees, const uint8_t* snapshot, const uint32_t* reference, uint32_t nz,
                           uint32_t k_val, uint32_t nx_new, uint32_t nx, uint32_t ny);

/* Value (as stored) of cell (x, y) of band z; x, y < nx_new, z < nz. Inline: a library call
 * of one cell is the descent and little else. */
static inline int32_t engine_cell(const tree_engine* e, uint32_t z, uint32_t x, uint32_t y) {
  if (e->snapshot[z]) return fast_get_cell_s(e->k_val, &e->trees[z], e->nx_new, y, x);
  return fast_get_cell_t(e->k_val, &e->trees[e->reference[z]], &e->trees[z], e->nx_new, y, x);
}

/* The stored values of count cells into out, each as engine_cell gives it. */
void engine_cells(const tree_engine* e, const vexil_position* cells, size_t count, vexil_value* out);

/* The nz stored values of cell (x, y) into out. */
void engine_spectrum(const tree_engine* e, uint32_t x, uint32_t y, vexil_value* out);

/* Where a window's values go: band z's rectangle starts at out, row-major, `width` per row. */
typedef struct _window_target {
  vexil_value* out; /* value (x, y) of the band at out[(y - y0) * width + (x - x0)] */
  uint32_t x0, y0;  /* first column and row */
  uint32_t x1, y1;  /* one past the last column and row */
} window_target;

/* Writes the window of band z into target (one descent). Preconditions: z < nz, the window is
 * inside the raster and not empty. */
void decode_window_band(const tree_engine* e, uint32_t z, const window_target* target);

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
void search_band_range(const tree_engine* e, uint32_t z, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1,
                       vexil_value lo, vexil_value hi, range_sink* sink);

/* Hands the buffered positions to the callback. @return 0, or 1 when it asked to stop. */
int flush_range_sink(range_sink* sink);

#endif

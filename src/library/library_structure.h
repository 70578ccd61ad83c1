/*
 * The tree layout's record behind a vexil_structure handle (layout.h): the loaded structure
 * (structure_reader: every band's T with its rank directory, eqB and Max list, and its band_tree
 * with the fixed-level tables and joint trees of add_engine_tables), every band's Min list with
 * a dense rank directory over its end markers (32 bits per 64 bits of markers), one band_view
 * per band, and the tree_engine over them that answers every query (tree_engine.h).
 * Everything is built by open_tree_structure and never written again, so queries may run in
 * many threads at once.
 */
#ifndef VEXIL_LIBRARY_LIBRARY_STRUCTURE_H
#define VEXIL_LIBRARY_LIBRARY_STRUCTURE_H

#include <cstddef>
#include <cstdint>

#include "status/error_status.h"
#include "tree_engine/tree_engine.h"
#include "vexil/query.h"
#include "tree/structure_reader.h"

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
  band_view* bands;          /* [band] (owned) */
  tree_engine engine;        /* over bands and sr.trees */
  uint32_t delta;            /* the manifest's delta (0: irregular, or no manifest) */
  uint32_t files;            /* files the manifest lists plus the manifest; 0 without one */
  uint64_t stored_bytes;     /* bytes of the structure's files (vexil_info.stored_bytes) */
  char* metadata;            /* the metadata text, NUL-terminated, or NULL (owned) */
  size_t metadata_length;    /* its bytes */
} tree_structure;

/* The nz stored values of cell (x, y) of s into out (x < nx, y < ny), as the engine gives them.
 * @return 0 (it needs no memory of its own). */
int decode_spectrum(const tree_structure* s, uint32_t x, uint32_t y, vexil_value* out);

#endif

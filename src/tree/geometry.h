/*
 * Tree geometry of a raster: how many levels its columns and rows need, the tree depth and
 * the side of the padded square every band is stored as.
 */
#ifndef VEXIL_GEOMETRY_H
#define VEXIL_GEOMETRY_H

#include <cstdint>

/* Tree geometry of a raster: levels the columns and the rows need, tree depth and padded side. */
typedef struct _geometry {
  double x_log;    /* ceil(ln nx / ln k), the quotient taken as computed */
  double y_log;    /* the same for ny */
  int32_t td;      /* max(x_log, y_log) narrowed to 8 bits, plus 1 */
  uint32_t nx_new; /* k^(td - 1) */
} geometry;

/* The geometry of an nx x ny band cut with arity k_val (k_val >= 2). */
geometry compute_geometry(uint32_t nx, uint32_t ny, uint16_t k_val);

#endif

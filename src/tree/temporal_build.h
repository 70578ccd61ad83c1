/*
 * The encoder of a band against a snapshot: its own tree, the bitmap eqB of leaves equal to
 * the snapshot plus a constant, and zigzag-coded differences of maxima and minima.
 */
#ifndef VEXIL_TEMPORAL_BUILD_H
#define VEXIL_TEMPORAL_BUILD_H

#include <cstdint>

#include "tree/tree.h"

/* Subdivides the node of side n at (r, c) on level l of band t against snapshot s, into slot `band`. */
child build_t(uint32_t k_val, const int32_t* vec_s, const int32_t* vec_t, uint32_t new_size, uint32_t n, uint32_t l,
              uint32_t r, uint32_t c, kdata* pkdata, uint32_t band);
/* Encodes band t against snapshot s in slot `element`, writes the Max and Min files of `band`
 * and the size record sB_test[9]. @return 0, or 1 (after the message naming the file) when a list
 * file cannot be written; the build stops there and the size record is then incomplete. */
int build_non_snapshot_raster(kdata* pkdata, const int32_t* vector_s, const int32_t* vector_t, uint32_t element,
                              uint32_t band);

#endif

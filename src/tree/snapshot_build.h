/*
 * The snapshot encoder: a band cut into its tree of maxima and minima (T, Lmax, Lmin), the
 * Max and Min list files written and the size record filled.
 */
#ifndef VEXIL_SNAPSHOT_BUILD_H
#define VEXIL_SNAPSHOT_BUILD_H

#include <cstdint>

#include "tree/tree.h"

/* Subdivides the node of side n at (r, c) whose children are on level l into slot `band`.
 * @return the node's maximum and minimum. */
maxmin build_s(uint32_t k_val, const int32_t* vec1, uint32_t nx_new, uint32_t n, uint32_t l, uint32_t r, uint32_t c,
               kdata* pkdata, uint32_t band);
/* Encodes a band as a snapshot in slot `element`, writes the Max and Min files of `band` and
 * the size record sB_test[9]. @return 0, or 1 (after the message naming the file) when a list
 * file cannot be written; the build stops there and the size record is then incomplete. */
int build_snapshot_raster(kdata* pkdata, const int32_t* vector, uint32_t element, uint32_t band);

#endif

/*
 * Building a structure of the compact layout: one file of independently coded 3-D units of the
 * raster (compact_format.h), written under a temporary name beside out_path and renamed into
 * place when complete. The units are coded by options->threads workers (0: one per core); the
 * progress callback, when given, runs on the calling thread after each group of units.
 */
#ifndef VEXIL_COMPACT_COMPACT_BUILD_H
#define VEXIL_COMPACT_COMPACT_BUILD_H

#include "vexil/build.h"

/* Writes the compact structure of `raster` at out_path. The unit shape is options->unit_x, unit_y
 * and unit_z (each side at most 64, at most 4096 cells; a 0 side takes its default, 4 x 4 x 3);
 * when all three are 0 the layout chooses 4 x 4 x 3, or 8 x 8 x 3 for a raster most of whose
 * 4 x 4 x 3 units are all equal (a sparse grid: fewer directory entries); options
 * may be NULL for all defaults; layout, k_val, grouping and delta are ignored.
 * @return VEXIL_OK, VEXIL_ERROR_ARGUMENT, VEXIL_ERROR_MEMORY, VEXIL_ERROR_STOPPED or
 * VEXIL_ERROR_WRITE, with a message in *error when error is not NULL. */
int compact_build(const vexil_raster_view* raster, const char* out_path, const vexil_build_options* options,
                  vexil_error* error);

#endif

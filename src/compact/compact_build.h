/*
 * Building a structure of the compact layout: one file of independently coded 3-D units of the
 * raster (compact_format.h), written under a temporary name beside out_path and renamed into
 * place when complete. The units are coded by options->threads workers (0: one per core); the
 * progress callback, when given, runs on the calling thread after each group of units.
 */
#ifndef VEXIL_COMPACT_COMPACT_BUILD_H
#define VEXIL_COMPACT_COMPACT_BUILD_H

#include <stdint.h>

#include "vexil/build.h"

/* An extra section for a compact file (compact_format.h): its kind, flags (SECTION_REQUIRED or
 * 0) and bytes, which the caller keeps until the build returns. */
struct compact_section_data {
  uint32_t kind;
  uint32_t flags;
  const uint8_t* bytes;
  uint64_t length;
};

/* Writes the compact structure of `raster` at out_path. The unit shape is options->unit_x, unit_y
 * and unit_z (each side at most 64, at most 4096 cells; a 0 side takes its default, 4 x 4 x 3);
 * when all three are 0 the layout chooses 4 x 4 x 3, or 8 x 8 x 3 for a raster most of whose
 * 4 x 4 x 3 units are all equal (a sparse grid: fewer directory entries); options
 * may be NULL for all defaults; layout, k_val, grouping and delta are ignored.
 * @return VEXIL_OK, VEXIL_ERROR_ARGUMENT, VEXIL_ERROR_MEMORY, VEXIL_ERROR_STOPPED or
 * VEXIL_ERROR_WRITE, with a message in *error when error is not NULL. */
int compact_build(const vexil_raster_view* raster, const char* out_path, const vexil_build_options* options,
                  vexil_error* error);

/* As compact_build, and the file also holds extra_count (at most MAX_EXTRA_SECTIONS) extra
 * sections of distinct kinds, written in this order after the base ones: a file of version 2
 * when there is any, else the version 1 file of compact_build.
 * @return as compact_build; VEXIL_ERROR_ARGUMENT for too many sections or two of one kind. */
int compact_build_with_sections(const vexil_raster_view* raster, const char* out_path,
                                const vexil_build_options* options, const compact_section_data* extras,
                                uint32_t extra_count, vexil_error* error);

/* As compact_build_with_sections over a raster of 16-bit planes (raster->is_signed: offset binary
 * in the coder) whose header names sample_type; `planes` planes make one value (consecutive bands),
 * and with more than one the default unit is 8 x 8 by the planes of one value. A file of version 2
 * when sample_type is neither 16-bit type or extra sections are given. */
int compact_build_planes(const vexil_raster_view* raster, const char* out_path, const vexil_build_options* options,
                         uint32_t sample_type, uint32_t planes, const compact_section_data* extras,
                         uint32_t extra_count, vexil_error* error);

#endif

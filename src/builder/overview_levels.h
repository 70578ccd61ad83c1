/*
 * Overview levels of a build: computing a reduced-resolution level from the raster (a block of
 * f x f cells to one), choosing how to resample from the georeferencing record, and writing the
 * levels where each layout keeps them (the compact file's overviews section, the tree directory's
 * overview_<n>.vxc files). Every level is a compact image of its own, built with the raster's
 * build options but no metadata and no progress reports.
 */
#ifndef VEXIL_BUILDER_OVERVIEW_LEVELS_H
#define VEXIL_BUILDER_OVERVIEW_LEVELS_H

#include <cstdint>
#include <string>
#include <vector>

#include "vexil/build.h"

/* One band's nodata value as the level computation leaves it out. */
typedef struct _level_nodata {
  bool present;
  int32_t value; /* as the samples read: signed for a signed raster */
} level_nodata;

/* A computed level: nx x ny cells of every band of its raster, laid out as vexil_raster_view. */
typedef struct _computed_level {
  uint32_t nx;
  uint32_t ny;
  std::vector<uint16_t> samples;
} computed_level;

/* The level of factor f (>= 2) of raster: ceil(nx / f) x ceil(ny / f) cells, each the mean of its
 * block's cells that are not its band's nodata (rounded half up, the block cut at the edges; a
 * block of nodata only gives nodata) or, with nearest, the block's top-left cell. nodata has nz
 * entries or is empty. May throw std::bad_alloc. */
void compute_level(const vexil_raster_view& raster, uint32_t factor, bool nearest,
                   const std::vector<level_nodata>& nodata, computed_level* out);

/* Whether AUTO resampling is nearest for this metadata text (vexil/build.h says when). */
bool metadata_asks_nearest(const char* metadata, size_t length);

/* Each band's nodata value from the metadata's georeferencing record (empty when none has one). */
std::vector<level_nodata> nodata_of_metadata(const char* metadata, size_t length, uint32_t nz, bool is_signed);

/* Checks the overview fields of options against raster. @return VEXIL_OK or VEXIL_ERROR_ARGUMENT. */
int check_overview_options(const vexil_raster_view* raster, const vexil_build_options* options, vexil_error* error);

/* The levels options asks for, computed or given, as views (into *storage for computed ones).
 * May throw std::bad_alloc. */
void gather_levels(const vexil_raster_view* raster, const vexil_build_options* options,
                   std::vector<computed_level>* storage, std::vector<vexil_raster_view>* levels);

/* Writes the compact structure of raster at out_path with levels in its overviews section (a file
 * of version 2; version 1 when levels is empty). Each level is built first beside out_path
 * (out_path.level<n>-<pid>, removed once read back). @return as vexil_build. */
int build_compact_with_levels(const vexil_raster_view* raster, const char* out_path, const vexil_build_options* options,
                              const std::vector<vexil_raster_view>& levels, vexil_error* error);

/* The name of level n (1-based) in a tree directory: "overview_<n>.vxc". */
std::string tree_overview_name(uint32_t n);

/* Writes levels as overview_1.vxc ... in dir and removes any overview_<n>.vxc beyond them.
 * @return VEXIL_OK or a status of the compact build. */
int write_tree_levels(const char* dir, const vexil_build_options* options, const std::vector<vexil_raster_view>& levels,
                      vexil_error* error);

#endif

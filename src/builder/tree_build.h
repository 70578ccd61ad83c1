/*
 * The tree layout's build from memory: the files vexil writes into ./data5/ for a raster and k
 * (the data file, every band's Max and Min list, the band order of an irregular build, the
 * manifest), written into any directory by the core's own build stages, so that they are the
 * same bytes. What vexil adds around a build (its trace, len.txt and the other text dumps, the
 * positions file, the timed queries) is left out, and nothing depends on the working directory,
 * so several threads may build into different directories at once.
 */
#ifndef VEXIL_BUILDER_TREE_BUILD_H
#define VEXIL_BUILDER_TREE_BUILD_H

#include "vexil/build.h"

/* Checks the tree options against the raster: k 2 ... 8, a grouping that the query library
 * reads back (irregular, or regular with delta 1 or of one band). @return VEXIL_OK, or
 * VEXIL_ERROR_ARGUMENT with a message that says why. */
int check_tree_options(const vexil_raster_view* raster, const vexil_build_options* options, vexil_error* error);

/* Builds the tree layout of `raster` in directory `dir` (created with its parents when missing),
 * taking the directory's build lock (vexil.lock, as vexil does) for the whole build. The
 * manifest of k is removed first and written last; options->metadata, when given, goes into
 * k<k>_metadata.json, which the manifest records too. A build that fails or is stopped removes
 * the files of k it was writing. The raster and options are checked by the caller.
 * @return VEXIL_OK, VEXIL_ERROR_MEMORY, VEXIL_ERROR_STOPPED or VEXIL_ERROR_WRITE. */
int build_tree_structure(const vexil_raster_view* raster, const char* dir, const vexil_build_options* options,
                         vexil_error* error);

#endif

/*
 * Opening a saved structure from its directory alone: the manifest gives the geometry and the
 * files to expect, their sizes and checksums are checked, then the loaders read them. A structure written
 * before manifests still opens when the raster's nx and ny are given, with a warning that it
 * cannot be checked; the leftovers of a build that stopped before its manifest never open.
 */
#ifndef VEXIL_SAVED_STRUCTURE_H
#define VEXIL_SAVED_STRUCTURE_H

#include <cstdint>

#include "tree/manifest.h"
#include "tree/structure_reader.h"

/* What an open found beside the structure. */
typedef struct _saved_structure_info {
  bool has_manifest;           /* false for a structure written before manifests */
  structure_manifest manifest; /* the manifest, when there is one */
  uint32_t nx, ny;             /* the raster's columns and rows */
  bool is_signed;              /* samples are signed 16-bit (from the manifest; false without one) */
} saved_structure_info;

/* Opens the structure of k_val in dir. nx and ny may be 0 (not given) when there is a manifest;
 * when given, they must agree with it. Every refusal is one line on stderr.
 * @return 0; 1 for a manifest that is malformed or disagrees, files that do not match it, an
 * unfinished build, a structure without manifest opened without nx and ny, or any refusal of
 * load_saved_structure_at; 3 for a Max list that cannot be read. */
int open_saved_structure(structure_reader* sr, saved_structure_info* info, const char* dir, uint32_t k_val, uint32_t nx,
                         uint32_t ny);

#endif

/*
 * Stopgap until structure_reader.h declares it: load_saved_structure for a structure directory
 * other than ./data5/. Declared here with the signature it will have there.
 */
#ifndef VEXIL_LIBRARY_TEMPORARY_LOADER_AT_H
#define VEXIL_LIBRARY_TEMPORARY_LOADER_AT_H

#include <cstdint>

#include "vexil/structure_reader.h"

/* load_saved_structure's behaviour and return values, with the files read from directory `dir`
 * (for example "run/data5") instead of "./data5/". */
int load_saved_structure_at(structure_reader* sr, const char* dir, uint32_t k_val, uint32_t nx, uint32_t ny);

#endif

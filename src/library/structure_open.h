/*
 * Opening a structure, with what the public vexil_open does not tell: the status of the loader
 * of saved structures, for the reader program, which passes it on as its exit status as its
 * other commands do (the loader has already written its refusal on standard error then).
 */
#ifndef VEXIL_LIBRARY_STRUCTURE_OPEN_H
#define VEXIL_LIBRARY_STRUCTURE_OPEN_H

#include "vexil/query.h"

/* vexil_open; *loader_status (when not NULL) gets the loader's status: 0 when it loaded or was
 * not reached, else 1 or 3 (load_saved_structure_at). */
int open_structure(const char* dir, const vexil_open_options* options, vexil_structure** out, vexil_error* error,
                   int* loader_status);

#endif

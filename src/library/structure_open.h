/*
 * Opening a structure, with what the public vexil_open does not tell: the status of the loader
 * of saved structures, for the reader program, which passes it on as its exit status as its
 * other commands do (the loader has already written its refusal on standard error then). Also
 * the tree layout's own open and close, which tree_layout.cpp puts in its table.
 */
#ifndef VEXIL_LIBRARY_STRUCTURE_OPEN_H
#define VEXIL_LIBRARY_STRUCTURE_OPEN_H

#include <cstdint>

#include "library/library_structure.h"
#include "vexil/query.h"

/* vexil_open; *loader_status (when not NULL) gets the loader's status: 0 when it loaded or was
 * not reached, else 1 or 3 (load_saved_structure_at). */
int open_structure(const char* dir, const vexil_open_options* options, vexil_structure** out, vexil_error* error,
                   int* loader_status);

/* Opens the tree structure of arity k_val (2 ... 65535) in dir into a new record; the options
 * are checked already. *loader_status as open_structure. @return VEXIL_OK, or a status after
 * set_error with *out NULL. */
int open_tree_structure(const char* dir, uint32_t k_val, const vexil_open_options* options, tree_structure** out,
                        vexil_error* error, int* loader_status);

/* Releases a record of open_tree_structure. Accepts NULL. */
void close_tree_structure(tree_structure* s);

#endif

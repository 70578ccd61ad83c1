/*
 * The working state of a build (kdata in vexil.h): the memory check before it, allocation
 * with the capacity of a complete tree, reset of slots, release, and the small arithmetic
 * shared by the builders (node counts of a complete tree, size records, zigzag codes).
 */
#ifndef VEXIL_WORKING_STATE_H
#define VEXIL_WORKING_STATE_H

#include <cstdint>

#include "vexil/vexil.h"

/* Nodes of a complete tree of `levels` levels with arity k_val: the sum of k_val^(2j) for
 * 0 <= j < levels, 0 for levels <= 0. @return that sum, or UINT64_MAX when it does not fit in
 * 64 bits. */
uint64_t complete_tree_nodes(uint16_t k_val, int32_t levels);
/* Refuses, before anything is allocated, a build that would exhaust the machine's memory only
 * once it is under way: the bytes that the build certainly writes into the arrays initialize
 * allocates and into the program's band buffers, against the physical memory. The record's
 * geometry, k_val, tau, nz, ny and nx are set; build_type is the program's (0 regular
 * grouping, 1 irregular grouping, anything else builds nothing and is never refused) and
 * get_cell_checking its check option. @return 0, or 1 after a message on stderr. */
int check_build_memory(const kdata* pkdata, char build_type, char get_cell_checking);
/* Allocates every array of the record (td, k_val, tau, nz set by the caller) and prints the
 * tree sizes. @return 0, or 1 when td <= 0 or an allocation fails. */
int initialize(kdata* pkdata);
/* Resets slot `band`, or every slot for -1. @return 1 when td <= 0, else 0. */
int clear_data(kdata* pkdata, int32_t band);
/* Releases everything `initialize` allocated; safe on a record that initialize left half-built. */
void free_memory(kdata* pkdata);
/* Adds the four byte counts of b to those of a; a->snapshot is kept. */
void structure_add(sB_data* a, const sB_data* b);
/* 0, -1, 1, -2, ... -> 0, 1, 2, 3, ... */
uint32_t zigzag_encode(int32_t num);
int32_t zigzag_decode(uint32_t num);

#endif

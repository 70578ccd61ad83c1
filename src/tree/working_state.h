/*
 * The working state of a build (kdata in tree.h): its set-up from the raster's sizes and the
 * build's options, the memory check before it, allocation with the capacity of the largest
 * tree a band of the raster's size can have, reset of slots, release, and the small arithmetic
 * shared by the builders (node counts of a complete tree, size records, zigzag codes).
 */
#ifndef VEXIL_WORKING_STATE_H
#define VEXIL_WORKING_STATE_H

#include <cstddef>
#include <cstdint>

#include "tree/geometry.h"
#include "tree/tree.h"

/* What a working state is set up from: the sizes of the raster and the build's options. */
typedef struct _working_state_params {
  uint32_t nx;          /* columns of a band, >= 1 */
  uint32_t ny;          /* rows of a band, >= 1 */
  uint32_t nz;          /* bands, 1 ... MAX_BANDS */
  uint8_t data_type;    /* 2 unsigned, 3 signed */
  uint16_t k_val;       /* arity, >= 2 */
  uint32_t tau;         /* slots - 1: delta, or 6 for the irregular grouping */
  int32_t encoder_type; /* list encoder (DACS in the program) */
  uint8_t reorder_type; /* band order option (REORDER_UNCHANGED unless asked) */
} working_state_params;

/* A step of the caller's between the geometry and the allocation (the program prints the
 * geometry and checks the memory there). It sees the record with its parameters, td and nx_new
 * set, and g, the geometry they came from. @return 0 to go on, or a status that stops the set-up
 * before anything is allocated. */
typedef int (*before_allocation_fn)(const kdata* pkdata, const geometry* g, void* context);

/* Sets up *pkdata for a build the way the program does: zeroes it, copies the parameters, sets
 * td and nx_new from compute_geometry, calls before_allocation (unless NULL) with `context`, then
 * initialize, which prints the tree sizes. @return 0; else before_allocation's status, or 1 when
 * initialize fails. Release with free_memory, whatever the result. */
int setup_working_state(kdata* pkdata, const working_state_params* params, before_allocation_fn before_allocation,
                        void* context);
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
/* Allocates every array of the record (td, k_val, tau, nz set by the caller; nx and ny, when
 * set, bound the trees the arrays are sized for, else the whole padded square does) and prints
 * the tree sizes, those of a complete tree. @return 0, or 1 when td <= 0 or an allocation fails. */
int initialize(kdata* pkdata);
/* Resets slot `band`, or every slot for -1. @return 1 when td <= 0, else 0. */
int clear_data(kdata* pkdata, int32_t band);
/* What an encoder needs of a slot before it builds there: every count and length 0, both bitmap
 * buffers and the lists as far as the last build filled them zeroed. The level arrays keep what
 * an earlier build left past their counts, which no build reads (clear_data clears those too). */
void reset_slot_for_build(kdata* pkdata, uint32_t slot);

/* Releases everything `initialize` allocated; safe on a record that initialize left half-built. */
void free_memory(kdata* pkdata);
/* Releases the arrays of the trees and lists (every level, list and bitmap buffer) once a build
 * has written its files, keeping the geometry, the counts and the size records; free_memory
 * releases the rest later. The record cannot build again. */
void release_build_arrays(kdata* pkdata);
/* Makes level `level` of every slot hold at least `needed` entries (vmax, and vmin, t and eqB
 * above the cells), and every list as many more as the level gained. Builders call it through
 * ensure_level_room. When memory runs out: initialize's message on the console, the end of a
 * program with status 1 (console_end), and in the library pkdata->out_of_memory set and false. */
bool grow_level_arrays(kdata* pkdata, int32_t level, uint64_t needed);
/* Makes room for `count` entries at `level` (cheap when there is room already). @return false,
 * nothing more to be appended, once memory has run out during the build. */
static inline bool ensure_level_room(kdata* pkdata, int32_t level, uint64_t count) {
  if (pkdata->out_of_memory != 0) return false;
  return count <= pkdata->level_capacity[level] || grow_level_arrays(pkdata, level, count);
}
/* Rows and columns of the band a builder reads: ny x nx of a dense band (band_stride set), the
 * whole padded square otherwise. Cells past them are 0. */
static inline uint32_t band_rows(const kdata* pkdata) { return pkdata->band_stride != 0 ? pkdata->ny : pkdata->nx_new; }
static inline uint32_t band_cols(const kdata* pkdata) { return pkdata->band_stride != 0 ? pkdata->nx : pkdata->nx_new; }
/* Row stride of the bands a builder reads. */
static inline uint32_t band_row_stride(const kdata* pkdata) {
  return pkdata->band_stride != 0 ? pkdata->band_stride : pkdata->nx_new;
}
/* Cell (r, c) of the padded square of a band held in the builders' layout. */
static inline int32_t band_cell(const kdata* pkdata, const int32_t* band, uint32_t r, uint32_t c) {
  if (r >= band_rows(pkdata) || c >= band_cols(pkdata)) return 0;
  return band[static_cast<size_t>(r) * band_row_stride(pkdata) + c];
}
/* Adds the four byte counts of b to those of a; a->snapshot is kept. */
void structure_add(sB_data* a, const sB_data* b);
/* 0, -1, 1, -2, ... -> 0, 1, 2, 3, ... */
uint32_t zigzag_encode(int32_t num);
int32_t zigzag_decode(uint32_t num);

#endif

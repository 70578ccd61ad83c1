/*
 * Working state of a build: set-up, allocation, reset and release of the kdata record, the
 * refusal of a build larger than the machine's memory, plus the small helpers (node counts,
 * size records, zigzag codes) that every stage shares.
 *
 * Every array is allocated zero-filled with calloc, once, with the capacity of the largest tree a
 * band of the raster's size can have (tree_capacity), so that builds of the program's bands never
 * allocate and a failed allocation can be reported (initialize returns 1). A band with nonzero
 * cells outside nx x ny (possible only for callers that fill padded squares themselves) makes a
 * builder grow a level through grow_level_arrays.
 * Tables of pointers are zero-filled too, which lets free_memory walk a record that initialize
 * abandoned half-way: a NULL entry simply ends that part of the walk.
 */
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tree/geometry.h"
#include "tree/tree.h"
#include "tree/build_trace.h"
#include "tree/working_state.h"
#include "status/console.h"

namespace {

constexpr const char* TREE_DEPTH_MESSAGE = "Tree depth cannot be 0 or less than 0.\n";

/* calloc of n elements of T; NULL when n * sizeof(T) would not fit in size_t. */
template <typename T>
T* zeroed(size_t n) {
  if (n == 0) n = 1;  // keep every array addressable, even an empty level
  if (n > SIZE_MAX / sizeof(T)) return nullptr;
  return static_cast<T*>(std::calloc(n, sizeof(T)));
}

/* Entries of the vmin, t and eqB arrays of level j: as many as vmax above the cells; the cells
 * (level td - 1) have none, so one entry keeps the array addressable. */
size_t inner_capacity(const kdata* kd, int32_t level) { return level + 1 < kd->td ? kd->level_capacity[level] : 1; }

/* Allocates a [slots][td][capacity] per-level table, vmax's capacities (inner false) or those
 * of vmin, t and eqB (inner true). @return 0, or 1 at the first failure. */
template <typename T>
int allocate_levels(T**** table, const kdata* kd, uint32_t slots, bool inner) {
  *table = zeroed<T**>(slots);
  if (*table == nullptr) return 1;
  for (uint32_t s = 0; s < slots; ++s) {
    (*table)[s] = zeroed<T*>(static_cast<size_t>(kd->td));
    if ((*table)[s] == nullptr) return 1;
    for (int32_t j = 0; j < kd->td; ++j) {
      (*table)[s][j] = zeroed<T>(inner ? inner_capacity(kd, j) : kd->level_capacity[j]);
      if ((*table)[s][j] == nullptr) return 1;
    }
  }
  return 0;
}

/* Resizes a zero-filled array of `old_n` entries to `n` (n > old_n), zeroing the new entries.
 * @return false, the array left as it was, when memory runs out. */
template <typename T>
bool grow_zeroed(T** array, size_t old_n, size_t n) {
  if (n > SIZE_MAX / sizeof(T)) return false;
  T* grown = static_cast<T*>(std::realloc(*array, n * sizeof(T)));
  if (grown == nullptr) return false;
  std::memset(grown + old_n, 0, (n - old_n) * sizeof(T));
  *array = grown;
  return true;
}

/* Grows the rows of a [rows][old_n] table to n entries. @return false when memory runs out. */
template <typename T>
bool grow_rows(T** table, uint32_t rows, size_t old_n, size_t n) {
  for (uint32_t i = 0; table != nullptr && i < rows; ++i) {
    if (!grow_zeroed(&table[i], old_n, n)) return false;
  }
  return true;
}

/* initialize's message for memory that runs out later in the build. @return false. */
bool fail_growth(kdata* kd) {
  console_err(
      "Error: not enough memory for the working state of a tree of depth %d with k_val %u (%u nodes per "
      "list).\n",
      kd->td, static_cast<unsigned>(kd->k_val), kd->num_elements);
  console_end(1);
  kd->out_of_memory = 1;
  return false;
}

/* Largest tree a band of rows x cols cells (in the top-left corner of the padded square, every
 * other cell 0) can have, level by level: the root, then k^2 children for every node of the
 * level above that covers a cell of the band (a node of padding only is uniform, a leaf), and
 * k^2 more for the uniform node whose children a builder has just appended and is about to
 * drop; never more than the level's k^(2j) nodes. Fills cap[0 ... td - 1]. @return false when
 * a level does not fit in 32 bits (the caller has bounded the complete tree already). */
bool tree_capacity(uint16_t k_val, int32_t td, uint32_t nx_new, uint32_t rows, uint32_t cols, uint64_t* cap) {
  const uint64_t k2 = static_cast<uint64_t>(k_val) * k_val;
  uint64_t complete = 1;   // k^(2j)
  uint64_t side = nx_new;  // side of a node of level j - 1
  for (int32_t j = 0; j < td; ++j) {
    if (j == 0) {
      cap[j] = 1;
      continue;
    }
    complete *= k2;
    const uint64_t parents = ((rows + side - 1) / side) * ((cols + side - 1) / side);
    const uint64_t bound = k2 * parents + k2;
    cap[j] = bound < complete ? bound : complete;
    if (cap[j] > UINT32_MAX) return false;
    side /= k_val;
  }
  return true;
}

/* Rows and columns of the band that the capacities cover: the raster's (a record set up by hand
 * without them: the whole square). */
uint32_t covered(uint32_t n, uint32_t nx_new) { return n == 0 || n > nx_new ? nx_new : n; }

/* Allocates a table of `rows` arrays of `cols` zeroed entries. @return 0, or 1 on failure. */
template <typename T>
int allocate_rows(T*** table, uint32_t rows, size_t cols) {
  *table = zeroed<T*>(rows);
  if (*table == nullptr) return 1;
  for (uint32_t i = 0; i < rows; ++i) {
    (*table)[i] = zeroed<T>(cols);
    if ((*table)[i] == nullptr) return 1;
  }
  return 0;
}

template <typename T>
int allocate_array(T** array, size_t n) {
  *array = zeroed<T>(n);
  return *array == nullptr ? 1 : 0;
}

template <typename T>
void release_levels(T**** table, uint32_t slots, int32_t td) {
  if (*table == nullptr) return;
  for (uint32_t s = 0; s < slots; ++s) {
    if ((*table)[s] == nullptr) continue;
    for (int32_t j = 0; j < td; ++j) std::free((*table)[s][j]);
    std::free((*table)[s]);
  }
  std::free(*table);
  *table = nullptr;
}

template <typename T>
void release_rows(T*** table, uint32_t rows) {
  if (*table == nullptr) return;
  for (uint32_t i = 0; i < rows; ++i) std::free((*table)[i]);
  std::free(*table);
  *table = nullptr;
}

template <typename T>
void release_array(T** array) {
  std::free(*array);
  *array = nullptr;
}

/* Allocation in the documented order; stops at the first failure. */
int allocate_all(kdata* kd) {
  const uint32_t slots = kd->tau + 1;
  const uint32_t bands = kd->nz;
  const size_t list = kd->list_capacity;
  const size_t words = kd->bitmap_words;

  const size_t lmin_list = kd->lmin_capacity;

  if (allocate_levels(&kd->vmax, kd, slots, false) != 0) return 1;
  if (allocate_levels(&kd->vmin, kd, slots, true) != 0) return 1;
  if (allocate_levels(&kd->t, kd, slots, true) != 0) return 1;
  if (allocate_levels(&kd->eqB, kd, slots, true) != 0) return 1;

  if (allocate_rows(&kd->lmax, slots, list) != 0) return 1;
  if (allocate_rows(&kd->lmin, slots, lmin_list) != 0) return 1;
  if (allocate_rows(&kd->lmax_final, bands, list) != 0) return 1;
  if (allocate_rows(&kd->lmin_final, bands, lmin_list) != 0) return 1;
  if (allocate_array(&kd->lmax_len_final, bands) != 0) return 1;
  if (allocate_array(&kd->lmin_len_final, bands) != 0) return 1;

  for (int i = 0; i < 2; ++i) {
    if (allocate_array(&kd->lmax_temp[i], list) != 0) return 1;
    if (allocate_array(&kd->lmin_temp[i], lmin_list) != 0) return 1;
    if (allocate_array(&kd->T_temp[i], words) != 0) return 1;
  }

  const size_t levels = static_cast<size_t>(kd->td);
  if (allocate_rows(&kd->vmax_count, slots, levels) != 0) return 1;
  if (allocate_rows(&kd->vmin_count, slots, levels) != 0) return 1;
  if (allocate_rows(&kd->t_count, slots, levels) != 0) return 1;
  if (allocate_rows(&kd->eqB_count, slots, levels) != 0) return 1;

  if (allocate_rows(&kd->T_packed, slots, words) != 0) return 1;
  if (allocate_rows(&kd->eqB_packed, slots, words) != 0) return 1;
  if (allocate_rows(&kd->T_packed_final, bands, words) != 0) return 1;
  if (allocate_rows(&kd->eqB_packed_final, bands, words) != 0) return 1;

  if (allocate_array(&kd->rMaxMin, slots) != 0) return 1;
  if (allocate_array(&kd->t_size, slots) != 0) return 1;
  if (allocate_array(&kd->t_size_final, bands) != 0) return 1;
  if (allocate_array(&kd->eqB_counter_final, bands) != 0) return 1;
  if (allocate_array(&kd->lmax_len, slots) != 0) return 1;
  if (allocate_array(&kd->lmin_len, slots) != 0) return 1;
  if (allocate_array(&kd->T_counter, slots) != 0) return 1;
  if (allocate_array(&kd->eqB_counter, slots) != 0) return 1;
  if (allocate_array(&kd->sB, bands) != 0) return 1;
  if (allocate_array(&kd->reordered_bands, bands) != 0) return 1;
  if (allocate_array(&kd->average_array, bands) != 0) return 1;
  return 0;
}

/* Bytes that a build certainly writes, whatever the data: each slot it builds in is cleared
 * over its capacities (vmax, vmin, lmax and lmin 4 bytes, t and eqB 1 byte per entry), and each
 * band buffer it reads into is filled (the raw band as uint16, the band as int32 cells). The
 * arrays are allocated zero-filled and cost nothing until then. Capacities are 32-bit numbers
 * (nodes is at most UINT32_MAX), so nothing here overflows. */
uint64_t bytes_written_by_build(const kdata& kd, uint64_t nodes, char build_type, char get_cell_checking) {
  uint64_t slots = 0;
  uint64_t buffers = 0;
  if (build_type == 0) {
    // Band b uses buffer and slot b mod delta; its trial snapshot uses slot delta.
    buffers = kd.tau < kd.nz ? kd.tau : kd.nz;
    slots = buffers + (kd.tau > 1 && kd.nz > 1 ? 1 : 0);
  } else if (build_type == 1) {
    // Every band is built in slot 0 and its first alternative in slot 1; the check reads into
    // buffer 3.
    slots = kd.nz > 1 ? 2 : 1;
    buffers = slots + (get_cell_checking != 0 ? 1 : 0);
  }
  uint64_t cap[64];
  uint64_t per_slot = 18 * nodes;
  if (kd.td > 0 && kd.td <= 64 &&
      tree_capacity(kd.k_val, kd.td, kd.nx_new, covered(kd.ny, kd.nx_new), covered(kd.nx, kd.nx_new), cap)) {
    per_slot = 0;
    for (int32_t j = 0; j < kd.td; ++j) per_slot += (j + 1 < kd.td ? 18 : 8) * cap[j];
  }
  const uint64_t per_buffer = 6ull * kd.nx * kd.ny;
  return slots * per_slot + buffers * per_buffer;
}

}  // namespace

uint64_t complete_tree_nodes(uint16_t k_val, int32_t levels) {
  const uint64_t k2 = static_cast<uint64_t>(k_val) * k_val;
  uint64_t level = 1;
  uint64_t nodes = 0;
  for (int32_t j = 0; j < levels; j++) {
    if (nodes > UINT64_MAX - level) return UINT64_MAX;
    nodes += level;
    if (j + 1 < levels && k2 != 0 && level > UINT64_MAX / k2) return UINT64_MAX;
    level *= k2;
  }
  return nodes;
}

int check_build_memory(const kdata* pkdata, char build_type, char get_cell_checking) {
  // A tree beyond 32-bit list indexes is left to initialize, which refuses it.
  const kdata& kd = *pkdata;
  const uint64_t nodes = complete_tree_nodes(kd.k_val, kd.td);
  if (nodes > UINT32_MAX) return 0;
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return 0;
  const uint64_t available = static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);
  const uint64_t needed = bytes_written_by_build(kd, nodes, build_type, get_cell_checking);
  if (needed <= available) return 0;
  console_err(
      "Error: not enough memory: bands padded to %u x %u cells with k_val %u need at least %llu MiB, this "
      "machine has %llu MiB; use a larger [k_val] or smaller bands.\n",
      kd.nx_new, kd.nx_new, static_cast<unsigned>(kd.k_val), static_cast<unsigned long long>(needed >> 20),
      static_cast<unsigned long long>(available >> 20));
  return 1;
}

int initialize(kdata* pkdata) {
  if (pkdata->td <= 0) {
    trace_out(pkdata, "%s", TREE_DEPTH_MESSAGE);
    return 1;
  }
  trace_out(pkdata, "Tree Depth: %d (Tree Height: %d)\n", pkdata->td, pkdata->td - 1);

  // num_elements = sum_{j=0}^{td-1} k^(2j): the nodes of a complete tree, every list's capacity
  // (added to the record's own count, 0 for a zeroed record). T_size = sum_{j=1}^{td-2} k^(2j):
  // the T bits below the root, the nodes of a tree one level shorter less its root. A tree whose
  // lists could not be indexed by 32 bits is refused like a failed allocation.
  const uint64_t nodes = complete_tree_nodes(pkdata->k_val, pkdata->td);
  if (nodes > UINT32_MAX - pkdata->num_elements) {
    console_err(
        "Error: a tree of depth %d with k_val %u is too large to build; use a larger [k_val] or "
        "smaller bands.\n",
        pkdata->td, static_cast<unsigned>(pkdata->k_val));
    return 1;
  }
  const uint64_t elements = pkdata->num_elements + nodes;
  const uint64_t t_bits = pkdata->td > 1 ? complete_tree_nodes(pkdata->k_val, pkdata->td - 1) - 1 : 0;
  pkdata->num_elements = static_cast<uint32_t>(elements);
  // The arrays hold the largest tree of a band of nx x ny cells, not a complete tree of the padded
  // square: with k 4 a 349 x 352 band pads to 1024 x 1024 but covers an eighth of it.
  std::vector<uint64_t> cap(static_cast<size_t>(pkdata->td));
  if (!tree_capacity(pkdata->k_val, pkdata->td, pkdata->nx_new, covered(pkdata->ny, pkdata->nx_new),
                     covered(pkdata->nx, pkdata->nx_new), cap.data())) {
    return 1;
  }
  pkdata->level_capacity = zeroed<uint32_t>(static_cast<size_t>(pkdata->td));
  if (pkdata->level_capacity == nullptr) return 1;
  uint64_t list = 0, inner = 0;
  for (int32_t j = 0; j < pkdata->td; ++j) {
    pkdata->level_capacity[j] = static_cast<uint32_t>(cap[static_cast<size_t>(j)]);
    list += cap[static_cast<size_t>(j)];
    if (j + 1 < pkdata->td) inner += cap[static_cast<size_t>(j)];
  }
  // Both sums are at most the complete tree's node count, which fits in 32 bits.
  pkdata->list_capacity = static_cast<uint32_t>(list < nodes ? list : nodes);
  // A one-cell tree has no internal node; its Lmin buffers still get one entry, as every array.
  pkdata->lmin_capacity = static_cast<uint32_t>(inner == 0 ? 1 : inner < nodes ? inner : nodes);
  pkdata->t_size_packed = static_cast<uint32_t>((t_bits + 31) / 32);
  // The root's bit comes on top of the T_size bits below it, so every bitmap buffer gets one
  // word more than the printed capacity (1 + T_size bits always fit, also when T_size is a
  // multiple of 32, e.g. 0 for td 2).
  pkdata->bitmap_words = pkdata->t_size_packed + 1;

  trace_out(pkdata, "k_val:\t%d\n", pkdata->k_val);
  trace_out(pkdata, "pkdata->t_size_packed: %d\n", pkdata->t_size_packed);
  trace_out(pkdata, "num_elements: %d\n", pkdata->num_elements);

  if (allocate_all(pkdata) != 0) {
    console_err(
        "Error: not enough memory for the working state of a tree of depth %d with k_val %u (%u nodes per "
        "list).\n",
        pkdata->td, static_cast<unsigned>(pkdata->k_val), pkdata->num_elements);
    return 1;
  }
  return 0;
}

int setup_working_state(kdata* pkdata, const working_state_params* params, before_allocation_fn before_allocation,
                        void* context) {
  std::memset(pkdata, 0, sizeof *pkdata);
  pkdata->nx = params->nx;
  pkdata->ny = params->ny;
  pkdata->nz = params->nz;
  pkdata->data_type = params->data_type;
  pkdata->k_val = params->k_val;
  pkdata->tau = params->tau;
  pkdata->encoder_type = params->encoder_type;
  pkdata->reorder_type = params->reorder_type;
  const geometry g = compute_geometry(params->nx, params->ny, params->k_val);
  pkdata->td = g.td;
  pkdata->nx_new = g.nx_new;
  if (before_allocation != nullptr) {
    const int status = before_allocation(pkdata, &g, context);
    if (status != 0) return status;
  }
  return initialize(pkdata);
}

int clear_data(kdata* pkdata, int32_t band) {
  if (pkdata->td <= 0) {
    console_out("%s", TREE_DEPTH_MESSAGE);
    return 1;
  }
  uint32_t first = static_cast<uint32_t>(band);
  uint32_t last = first;
  if (band == -1) {
    first = 0;
    last = pkdata->tau;
  }
  const size_t words = pkdata->bitmap_words;
  for (uint32_t s = first; s <= last; ++s) {
    std::memset(pkdata->T_packed[s], 0, words * sizeof(uint32_t));
    std::memset(pkdata->eqB_packed[s], 0, words * sizeof(uint32_t));
    for (int32_t j = 0; j < pkdata->td; ++j) {
      const size_t cap = pkdata->level_capacity[j];
      const size_t inner = inner_capacity(pkdata, j);
      pkdata->vmax_count[s][j] = 0;
      pkdata->vmin_count[s][j] = 0;
      pkdata->t_count[s][j] = 0;
      pkdata->eqB_count[s][j] = 0;
      std::memset(pkdata->vmax[s][j], 0, cap * sizeof(int32_t));
      std::memset(pkdata->vmin[s][j], 0, inner * sizeof(int32_t));
      std::memset(pkdata->t[s][j], 0, inner);
      std::memset(pkdata->eqB[s][j], 0, inner);
    }
    std::memset(pkdata->lmax[s], 0, static_cast<size_t>(pkdata->list_capacity) * sizeof(int32_t));
    std::memset(pkdata->lmin[s], 0, static_cast<size_t>(pkdata->lmin_capacity) * sizeof(int32_t));
    pkdata->t_size[s] = 0;
    pkdata->lmax_len[s] = 0;
    pkdata->lmin_len[s] = 0;
    pkdata->T_counter[s] = 0;
    pkdata->eqB_counter[s] = 0;
  }
  return 0;
}

void release_build_arrays(kdata* pkdata) {
  const uint32_t slots = pkdata->tau + 1;
  const uint32_t bands = pkdata->nz;
  const int32_t td = pkdata->td;
  release_levels(&pkdata->vmax, slots, td);
  release_levels(&pkdata->vmin, slots, td);
  release_levels(&pkdata->t, slots, td);
  release_levels(&pkdata->eqB, slots, td);
  release_rows(&pkdata->lmax, slots);
  release_rows(&pkdata->lmin, slots);
  release_rows(&pkdata->lmax_final, bands);
  release_rows(&pkdata->lmin_final, bands);
  for (int i = 0; i < 2; ++i) {
    release_array(&pkdata->lmax_temp[i]);
    release_array(&pkdata->lmin_temp[i]);
    release_array(&pkdata->T_temp[i]);
  }
  release_rows(&pkdata->T_packed, slots);
  release_rows(&pkdata->eqB_packed, slots);
  release_rows(&pkdata->T_packed_final, bands);
  release_rows(&pkdata->eqB_packed_final, bands);
}

void reset_slot_for_build(kdata* pkdata, uint32_t slot) {
  const size_t words = pkdata->bitmap_words;
  std::memset(pkdata->T_packed[slot], 0, words * sizeof(uint32_t));
  std::memset(pkdata->eqB_packed[slot], 0, words * sizeof(uint32_t));
  for (int32_t j = 0; j < pkdata->td; ++j) {
    pkdata->vmax_count[slot][j] = 0;
    pkdata->vmin_count[slot][j] = 0;
    pkdata->t_count[slot][j] = 0;
    pkdata->eqB_count[slot][j] = 0;
  }
  // The lists as far as the last build filled them, so that no entry of it outlives a shorter one.
  std::memset(pkdata->lmax[slot], 0, static_cast<size_t>(pkdata->lmax_len[slot]) * sizeof(int32_t));
  std::memset(pkdata->lmin[slot], 0, static_cast<size_t>(pkdata->lmin_len[slot]) * sizeof(int32_t));
  pkdata->t_size[slot] = 0;
  pkdata->lmax_len[slot] = 0;
  pkdata->lmin_len[slot] = 0;
  pkdata->T_counter[slot] = 0;
  pkdata->eqB_counter[slot] = 0;
}

void free_memory(kdata* pkdata) {
  const uint32_t slots = pkdata->tau + 1;
  const uint32_t bands = pkdata->nz;
  const int32_t td = pkdata->td;

  release_levels(&pkdata->vmax, slots, td);
  release_levels(&pkdata->vmin, slots, td);
  release_levels(&pkdata->t, slots, td);
  release_levels(&pkdata->eqB, slots, td);

  release_rows(&pkdata->lmax, slots);
  release_rows(&pkdata->lmin, slots);
  release_rows(&pkdata->lmax_final, bands);
  release_rows(&pkdata->lmin_final, bands);
  release_array(&pkdata->lmax_len_final);
  release_array(&pkdata->lmin_len_final);

  for (int i = 0; i < 2; ++i) {
    release_array(&pkdata->lmax_temp[i]);
    release_array(&pkdata->lmin_temp[i]);
    release_array(&pkdata->T_temp[i]);
  }

  release_rows(&pkdata->vmax_count, slots);
  release_rows(&pkdata->vmin_count, slots);
  release_rows(&pkdata->t_count, slots);
  release_rows(&pkdata->eqB_count, slots);

  release_rows(&pkdata->T_packed, slots);
  release_rows(&pkdata->eqB_packed, slots);
  release_rows(&pkdata->T_packed_final, bands);
  release_rows(&pkdata->eqB_packed_final, bands);

  release_array(&pkdata->rMaxMin);
  release_array(&pkdata->t_size);
  release_array(&pkdata->t_size_final);
  release_array(&pkdata->eqB_counter_final);
  release_array(&pkdata->lmax_len);
  release_array(&pkdata->lmin_len);
  release_array(&pkdata->T_counter);
  release_array(&pkdata->eqB_counter);
  release_array(&pkdata->sB);
  release_array(&pkdata->reordered_bands);
  release_array(&pkdata->average_array);
  release_array(&pkdata->level_capacity);
}

bool grow_level_arrays(kdata* pkdata, int32_t level, uint64_t needed) {
  const uint32_t slots = pkdata->tau + 1;
  const size_t old_cap = pkdata->level_capacity[level];
  size_t cap = old_cap * 2 > needed ? old_cap * 2 : static_cast<size_t>(needed);
  // A level never holds more than the k^(2 level) nodes of a complete tree.
  const uint64_t complete = complete_tree_nodes(pkdata->k_val, level + 1) - complete_tree_nodes(pkdata->k_val, level);
  if (cap > complete) cap = static_cast<size_t>(complete);
  if (cap < needed) cap = static_cast<size_t>(needed);
  const bool inner = level + 1 < pkdata->td;
  for (uint32_t s = 0; s < slots; ++s) {
    if (!grow_zeroed(&pkdata->vmax[s][level], old_cap, cap)) return fail_growth(pkdata);
    if (!inner) continue;
    if (!grow_zeroed(&pkdata->vmin[s][level], old_cap, cap) || !grow_zeroed(&pkdata->t[s][level], old_cap, cap) ||
        !grow_zeroed(&pkdata->eqB[s][level], old_cap, cap)) {
      return fail_growth(pkdata);
    }
  }
  pkdata->level_capacity[level] = static_cast<uint32_t>(cap);
  // The lists concatenate the levels: they grow by as much.
  const size_t more = cap - old_cap;
  const size_t list = pkdata->list_capacity, lmin = pkdata->lmin_capacity;
  const uint32_t bands = pkdata->nz;
  bool grown =
      grow_rows(pkdata->lmax, slots, list, list + more) && grow_rows(pkdata->lmax_final, bands, list, list + more);
  for (int i = 0; i < 2 && grown; ++i) grown = grow_zeroed(&pkdata->lmax_temp[i], list, list + more);
  if (inner) {
    grown = grown && grow_rows(pkdata->lmin, slots, lmin, lmin + more) &&
            grow_rows(pkdata->lmin_final, bands, lmin, lmin + more);
    for (int i = 0; i < 2 && grown; ++i) grown = grow_zeroed(&pkdata->lmin_temp[i], lmin, lmin + more);
  }
  if (!grown) return fail_growth(pkdata);
  pkdata->list_capacity = static_cast<uint32_t>(list + more);
  if (inner) pkdata->lmin_capacity = static_cast<uint32_t>(lmin + more);
  return true;
}

void structure_add(sB_data* a, const sB_data* b) {
  a->t_byte_size += b->t_byte_size;
  a->lmax_byte_size += b->lmax_byte_size;
  a->lmin_byte_size += b->lmin_byte_size;
  a->total_byte_size += b->total_byte_size;
}

uint32_t zigzag_encode(int32_t num) {
  // (num << 1) ^ (num >> 31), written on the unsigned pattern so that no shift of a negative
  // number is involved: 0u - sign is all ones for a negative num.
  const uint32_t u = static_cast<uint32_t>(num);
  return (u << 1) ^ (0u - (u >> 31));
}

int32_t zigzag_decode(uint32_t num) { return static_cast<int32_t>((num >> 1) ^ (0u - (num & 1u))); }

/*
 * Working state of a build: set-up, allocation, reset and release of the kdata record, the
 * refusal of a build larger than the machine's memory, plus the small helpers (node counts,
 * size records, zigzag codes) that every stage shares.
 *
 * Every array is allocated zero-filled with calloc, once, with the capacity of a complete tree,
 * so that builds never allocate and a failed allocation can be reported (initialize returns 1).
 * Tables of pointers are zero-filled too, which lets free_memory walk a record that initialize
 * abandoned half-way: a NULL entry simply ends that part of the walk.
 */
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vexil/geometry.h"
#include "vexil/vexil.h"
#include "vexil/working_state.h"

namespace {

constexpr const char* TREE_DEPTH_MESSAGE = "Tree depth cannot be 0 or less than 0.\n";

/* calloc of n elements of T; NULL when n * sizeof(T) would not fit in size_t. */
template <typename T>
T* zeroed(size_t n) {
  if (n == 0) n = 1;  // keep every array addressable, even an empty level
  if (n > SIZE_MAX / sizeof(T)) return nullptr;
  return static_cast<T*>(std::calloc(n, sizeof(T)));
}

/* Entries of tree level j: k^(2j), the nodes that a tree of j + 1 levels has beyond one of j.
 * Only called once initialize has bounded the whole tree by 32 bits. */
size_t level_capacity(const kdata* kd, int32_t level) {
  return static_cast<size_t>(complete_tree_nodes(kd->k_val, level + 1) - complete_tree_nodes(kd->k_val, level));
}

/* Allocates a [slots][td][capacity] per-level table. @return 0, or 1 at the first failure. */
template <typename T>
int allocate_levels(T**** table, const kdata* kd, uint32_t slots) {
  *table = zeroed<T**>(slots);
  if (*table == nullptr) return 1;
  for (uint32_t s = 0; s < slots; ++s) {
    (*table)[s] = zeroed<T*>(static_cast<size_t>(kd->td));
    if ((*table)[s] == nullptr) return 1;
    for (int32_t j = 0; j < kd->td; ++j) {
      (*table)[s][j] = zeroed<T>(level_capacity(kd, j));
      if ((*table)[s][j] == nullptr) return 1;
    }
  }
  return 0;
}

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
  const size_t list = kd->num_elements;
  const size_t words = kd->bitmap_words;

  if (allocate_levels(&kd->vmax, kd, slots) != 0) return 1;
  if (allocate_levels(&kd->vmin, kd, slots) != 0) return 1;
  if (allocate_levels(&kd->t, kd, slots) != 0) return 1;
  if (allocate_levels(&kd->eqB, kd, slots) != 0) return 1;

  if (allocate_rows(&kd->lmax, slots, list) != 0) return 1;
  if (allocate_rows(&kd->lmin, slots, list) != 0) return 1;
  if (allocate_rows(&kd->lmax_final, bands, list) != 0) return 1;
  if (allocate_rows(&kd->lmin_final, bands, list) != 0) return 1;
  if (allocate_array(&kd->lmax_len_final, bands) != 0) return 1;
  if (allocate_array(&kd->lmin_len_final, bands) != 0) return 1;

  for (int i = 0; i < 2; ++i) {
    if (allocate_array(&kd->lmax_temp[i], list) != 0) return 1;
    if (allocate_array(&kd->lmin_temp[i], list) != 0) return 1;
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
 * over the capacity of a complete tree (vmax and vmin 4 bytes, t and eqB 1 byte, lmax and lmin
 * 4 bytes per node), and each band buffer it reads into is filled (the raw band as uint16, the
 * padded square as int32). The arrays are allocated zero-filled and cost nothing until then.
 * `nodes` is at most UINT32_MAX, so nothing here overflows. */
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
  const uint64_t side = kd.nx_new;
  const uint64_t per_slot = 18 * nodes;
  const uint64_t per_buffer = 4 * side * side + 2ull * kd.nx * kd.ny;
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
  std::fprintf(stderr,
               "Error: not enough memory: bands padded to %u x %u cells with k_val %u need at least %llu MiB, this "
               "machine has %llu MiB; use a larger [k_val] or smaller bands.\n",
               kd.nx_new, kd.nx_new, static_cast<unsigned>(kd.k_val), static_cast<unsigned long long>(needed >> 20),
               static_cast<unsigned long long>(available >> 20));
  return 1;
}

int initialize(kdata* pkdata) {
  if (pkdata->td <= 0) {
    std::printf("%s", TREE_DEPTH_MESSAGE);
    return 1;
  }
  std::printf("Tree Depth: %d (Tree Height: %d)\n", pkdata->td, pkdata->td - 1);

  // num_elements = sum_{j=0}^{td-1} k^(2j): the nodes of a complete tree, every list's capacity
  // (added to the record's own count, 0 for a zeroed record). T_size = sum_{j=1}^{td-2} k^(2j):
  // the T bits below the root, the nodes of a tree one level shorter less its root. A tree whose
  // lists could not be indexed by 32 bits is refused like a failed allocation.
  const uint64_t nodes = complete_tree_nodes(pkdata->k_val, pkdata->td);
  if (nodes > UINT32_MAX - pkdata->num_elements) {
    std::fprintf(stderr,
                 "Error: a tree of depth %d with k_val %u is too large to build; use a larger [k_val] or "
                 "smaller bands.\n",
                 pkdata->td, static_cast<unsigned>(pkdata->k_val));
    return 1;
  }
  const uint64_t elements = pkdata->num_elements + nodes;
  const uint64_t t_bits = pkdata->td > 1 ? complete_tree_nodes(pkdata->k_val, pkdata->td - 1) - 1 : 0;
  pkdata->num_elements = static_cast<uint32_t>(elements);
  pkdata->t_size_packed = static_cast<uint32_t>((t_bits + 31) / 32);
  // The root's bit comes on top of the T_size bits below it, so every bitmap buffer gets one
  // word more than the printed capacity (1 + T_size bits always fit, also when T_size is a
  // multiple of 32, e.g. 0 for td 2).
  pkdata->bitmap_words = pkdata->t_size_packed + 1;

  std::printf("k_val:\t%d\n", pkdata->k_val);
  std::printf("pkdata->t_size_packed: %d\n", pkdata->t_size_packed);
  std::printf("num_elements: %d\n", pkdata->num_elements);

  if (allocate_all(pkdata) != 0) {
    std::fprintf(stderr,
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
    std::printf("%s", TREE_DEPTH_MESSAGE);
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
      const size_t cap = level_capacity(pkdata, j);
      pkdata->vmax_count[s][j] = 0;
      pkdata->vmin_count[s][j] = 0;
      pkdata->t_count[s][j] = 0;
      pkdata->eqB_count[s][j] = 0;
      std::memset(pkdata->vmax[s][j], 0, cap * sizeof(int32_t));
      std::memset(pkdata->vmin[s][j], 0, cap * sizeof(int32_t));
      std::memset(pkdata->t[s][j], 0, cap);
      std::memset(pkdata->eqB[s][j], 0, cap);
    }
    std::memset(pkdata->lmax[s], 0, static_cast<size_t>(pkdata->num_elements) * sizeof(int32_t));
    std::memset(pkdata->lmin[s], 0, static_cast<size_t>(pkdata->num_elements) * sizeof(int32_t));
    pkdata->t_size[s] = 0;
    pkdata->lmax_len[s] = 0;
    pkdata->lmin_len[s] = 0;
    pkdata->T_counter[s] = 0;
    pkdata->eqB_counter[s] = 0;
  }
  return 0;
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

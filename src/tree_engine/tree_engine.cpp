/*
 * The engine's cell queries (tree_engine.h): the fast descents of fast_query.h, one after
 * another while the trees fit in the caches, else in lock step (fast_get_cells) so that the
 * cache misses of different queries overlap; and the tables that let them start below the root,
 * the same for the timed runs of the vexil program and for the library.
 */
#include "tree_engine/tree_engine.h"

#include <cstdint>

#include "tree_engine/fast_query.h"

namespace {

/* Queries handed to fast_get_cells at a time; the batch lives on the caller's stack. */
constexpr uint32_t CELL_CHUNK = 256;

inline cell_query query_of(const tree_engine* e, uint32_t z, uint32_t x, uint32_t y) {
  if (e->snapshot[z]) return cell_query{&e->trees[z], nullptr, y, x};
  return cell_query{&e->trees[e->reference[z]], &e->trees[z], y, x};
}

/* Answers count cells, the position of the i-th from at(i), into out. */
template <typename At>
void answer_cells(const tree_engine* e, size_t count, vexil_value* out, At&& at) {
  // Below FAST_BATCH_MIN_BYTES the trees stay in the caches and one descent after another is
  // faster than the lock step's bookkeeping.
  if (count < 2 || e->tree_bytes < FAST_BATCH_MIN_BYTES) {
    for (size_t i = 0; i < count; i++) {
      const cell_query q = at(i);
      out[i] = q.t == nullptr ? fast_get_cell_s(e->k_val, q.s, e->nx_new, q.r, q.c)
                              : fast_get_cell_t(e->k_val, q.s, q.t, e->nx_new, q.r, q.c);
    }
    return;
  }
  cell_query batch[CELL_CHUNK];
  int32_t answers[CELL_CHUNK];
  for (size_t first = 0; first < count; first += CELL_CHUNK) {
    const uint32_t n = static_cast<uint32_t>(count - first < CELL_CHUNK ? count - first : CELL_CHUNK);
    for (uint32_t j = 0; j < n; j++) batch[j] = at(first + j);
    fast_get_cells(e->k_val, e->nx_new, batch, n, answers);
    for (uint32_t j = 0; j < n; j++) out[first + j] = answers[j];
  }
}

}  // namespace

uint64_t add_engine_tables(band_tree* trees, const uint8_t* snapshot, const uint32_t* reference, uint32_t nz,
                           uint32_t k_val, uint32_t nx_new, uint32_t nx, uint32_t ny) {
  for (uint32_t b = 0; b < nz; b++) {
    if (snapshot[b]) add_band_level_table(&trees[b], k_val, nx_new, nx, ny, nullptr);
  }
  for (uint32_t b = 0; b < nz; b++) {
    if (snapshot[b]) continue;
    band_tree* const band = &trees[b];
    const band_tree* const ref = &trees[reference[b]];
    if (add_joint_tree(band, k_val, nx_new, nx, ny, ref) != 0) add_band_level_table(band, k_val, nx_new, nx, ny, ref);
  }
  uint64_t bytes = 0;
  for (uint32_t b = 0; b < nz; b++) bytes += band_tree_bytes(&trees[b]);
  return bytes;
}

void engine_cells(const tree_engine* e, const vexil_position* cells, size_t count, vexil_value* out) {
  answer_cells(e, count, out, [&](size_t i) { return query_of(e, cells[i].z, cells[i].x, cells[i].y); });
}

void engine_spectrum(const tree_engine* e, uint32_t x, uint32_t y, vexil_value* out) {
  answer_cells(e, e->nz, out, [&](size_t z) { return query_of(e, static_cast<uint32_t>(z), x, y); });
}

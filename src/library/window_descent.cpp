/*
 * Window decoding: one descent per band that enters only the nodes meeting the window, reads the
 * entries of each node's children as one run, and writes a uniform block (a leaf) into every
 * cell of the window it covers at once.
 *
 * A snapshot band is walked alone. A band stored against a snapshot walks its own tree and the
 * snapshot's together, as far as both are internal: where the snapshot becomes a leaf its value
 * holds for the whole block, and where the band becomes a leaf equal to the snapshot plus a
 * difference (eqB 1) the rest of the block is the snapshot's walk with that difference added.
 * The recursion is at most one call per tree level deep and allocates nothing.
 */
#include <cstdint>

#include "library/library_structure.h"
#include "library/tree_walk.h"

namespace {

struct window_walk {
  uint32_t k;
  uint32_t k2;
  uint32_t side[WALK_MAX_LEVELS];  // side of a node on each level, root first
  vexil_value* out;
  uint32_t x0, y0, x1, y1;
  uint32_t stride;                      // values per window row
  level_cursors s_at[WALK_MAX_LEVELS];  // the snapshot's (or snapshot band's) cursors per level
  level_cursors t_at[WALK_MAX_LEVELS];  // the band's, for a band stored against a snapshot
};

/* Writes v into the cells of the window inside the block of side n at (r0, c0). */
void fill_block(const window_walk& w, uint32_t r0, uint32_t c0, uint32_t n, vexil_value v) {
  const uint32_t r_lo = r0 > w.y0 ? r0 : w.y0;
  const uint32_t r_hi = r0 + n < w.y1 ? r0 + n : w.y1;
  const uint32_t c_lo = c0 > w.x0 ? c0 : w.x0;
  const uint32_t c_hi = c0 + n < w.x1 ? c0 + n : w.x1;
  for (uint32_t r = r_lo; r < r_hi; r++) {
    vexil_value* row = w.out + static_cast<size_t>(r - w.y0) * w.stride + (c_lo - w.x0);
    for (uint32_t c = 0; c < c_hi - c_lo; c++) row[c] = v;
  }
}

inline vexil_value* cell_slot(const window_walk& w, uint32_t r, uint32_t c) {
  return w.out + static_cast<size_t>(r - w.y0) * w.stride + (c - w.x0);
}

/* The children (on `level`) of an internal snapshot node at (r0, c0) whose maximum is max and
 * whose children start at base; `offset` is added to every value written. */
void walk_snapshot(window_walk& w, const band_view* s, uint32_t base, int32_t max, uint32_t level, uint32_t r0,
                   uint32_t c0, int32_t offset) {
  const uint32_t side = w.side[level];
  const child_span sp = walk_span(w.k, side, r0, c0, w.x0, w.y0, w.x1, w.y1);
  level_cursors& at = w.s_at[level];
  if (side == 1) {
    walk_span_entries(w.k, sp, &s->lmax, &at.lmax, base, nullptr, nullptr, 0,
                      [&](uint32_t i, uint32_t j, uint32_t, uint32_t e, uint32_t) {
                        *cell_slot(w, r0 + i, c0 + j) = max - static_cast<int32_t>(e) + offset;
                      });
    return;
  }
  walk_span_entries(w.k, sp, &s->lmax, &at.lmax, base, nullptr, nullptr, 0,
                    [&](uint32_t i, uint32_t j, uint32_t u, uint32_t e, uint32_t) {
                      const int32_t v = max - static_cast<int32_t>(e);
                      const uint32_t q = base + u;
                      if (walk_internal(s, q)) {
                        walk_snapshot(w, s, walk_children(tracked_rank(s, &at.rank, q), w.k2), v, level + 1,
                                      r0 + i * side, c0 + j * side, offset);
                      } else {
                        fill_block(w, r0 + i * side, c0 + j * side, side, v + offset);
                      }
                    });
}

/* The children (on `level`) of an internal node of band t at (r0, c0), children from base_t.
 * The snapshot s over the same block has maximum max_s; when s_base is nonzero the snapshot node
 * is internal with children from s_base, else the snapshot is uniform (max_s) over the block. */
void walk_against(window_walk& w, const band_view* s, const band_view* t, uint32_t base_t, uint32_t s_base,
                  int32_t max_s, uint32_t level, uint32_t r0, uint32_t c0) {
  const uint32_t side = w.side[level];
  const child_span sp = walk_span(w.k, side, r0, c0, w.x0, w.y0, w.x1, w.y1);
  const list_view* s_list = s_base != 0 ? &s->lmax : nullptr;
  level_cursors& s_at = w.s_at[level];
  level_cursors& t_at = w.t_at[level];
  if (side == 1) {
    walk_span_entries(w.k, sp, &t->lmax, &t_at.lmax, base_t, s_list, &s_at.lmax, s_base,
                      [&](uint32_t i, uint32_t j, uint32_t, uint32_t et, uint32_t es) {
                        *cell_slot(w, r0 + i, c0 + j) = max_s - static_cast<int32_t>(es) + walk_zigzag_decode(et);
                      });
    return;
  }
  walk_span_entries(w.k, sp, &t->lmax, &t_at.lmax, base_t, s_list, &s_at.lmax, s_base,
                    [&](uint32_t i, uint32_t j, uint32_t u, uint32_t et, uint32_t es) {
                      const int32_t ms = max_s - static_cast<int32_t>(es);
                      const int32_t d = walk_zigzag_decode(et);
                      const uint32_t qs = s_base + u;
                      const bool s_internal = s_base != 0 && walk_internal(s, qs);
                      const uint32_t qt = base_t + u;
                      const uint32_t s_rank = s_internal ? tracked_rank(s, &s_at.rank, qs) : 0;
                      if (walk_internal(t, qt)) {
                        const uint32_t child_s = s_internal ? walk_children(s_rank, w.k2) : 0;
                        walk_against(w, s, t, walk_children(tracked_rank(t, &t_at.rank, qt), w.k2), child_s, ms,
                                     level + 1, r0 + i * side, c0 + j * side);
                      } else if (s_internal && walk_bit(t->eqB, qt - tracked_rank(t, &t_at.rank, qt)) != 0) {
                        walk_snapshot(w, s, walk_children(s_rank, w.k2), ms, level + 1, r0 + i * side, c0 + j * side,
                                      d);
                      } else {
                        // Uniform (eqB 0), or the snapshot plus d where the snapshot itself is uniform.
                        fill_block(w, r0 + i * side, c0 + j * side, side, ms + d);
                      }
                    });
}

}  // namespace

void decode_window_band(const vexil_structure* st, uint32_t z, const window_target* target) {
  window_walk w;
  reset_level_cursors(w.s_at, st->levels);
  reset_level_cursors(w.t_at, st->levels);
  w.k = st->k_val;
  w.k2 = st->k_val * st->k_val;
  w.side[0] = st->nx_new;
  for (uint32_t l = 1; l < st->levels; l++) w.side[l] = w.side[l - 1] / st->k_val;
  w.out = target->out;
  w.x0 = target->x0;
  w.y0 = target->y0;
  w.x1 = target->x1;
  w.y1 = target->y1;
  w.stride = target->x1 - target->x0;
  const band_view* b = &st->bands[z];
  if (b->snapshot) {
    if (st->levels < 2) {
      fill_block(w, 0, 0, 1, b->root_max);
      return;
    }
    // The root of a snapshot is always internal (a uniform band simply has no stored children).
    walk_snapshot(w, b, 1, b->root_max, 1, 0, 0, 0);
    return;
  }
  const band_view* s = &st->bands[b->reference];
  const int32_t d = walk_zigzag_decode(static_cast<uint32_t>(b->root_max));
  if (st->levels < 2) {
    fill_block(w, 0, 0, 1, s->root_max + d);
  } else if (walk_internal(b, 0)) {
    walk_against(w, s, b, 1, 1, s->root_max, 1, 0, 0);
  } else if (walk_bit(b->eqB, 0) != 0) {
    walk_snapshot(w, s, 1, s->root_max, 1, 0, 0, d);
  } else {
    fill_block(w, 0, 0, st->nx_new, s->root_max + d);
  }
}

vexil_value decode_cell(const vexil_structure* st, uint32_t z, uint32_t x, uint32_t y) {
  return structure_get_cell(&st->sr, z, y, x);
}

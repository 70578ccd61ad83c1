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

#include "tree_engine/tree_engine.h"
#include "tree_engine/tree_walk.h"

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

/* Whether the block of side n at (r, c) lies inside the window. */
inline bool inside(const window_walk& w, uint32_t r, uint32_t c, uint32_t n) {
  return r >= w.y0 && c >= w.x0 && r + n <= w.y1 && c + n <= w.x1;
}

/* fill_block for a block inside the window. */
inline void fill_inside(const window_walk& w, uint32_t r, uint32_t c, uint32_t n, vexil_value v) {
  vexil_value* row = cell_slot(w, r, c);
  for (uint32_t i = 0; i < n; i++, row += w.stride) {
    for (uint32_t j = 0; j < n; j++) row[j] = v;
  }
}

/*
 * The walkers below are compiled for k 2, 3 and 4 (K) and for any k (K 0), so that the loops over
 * the k x k children of a node have constant bounds, and in two forms: INSIDE for a node that
 * lies inside the window (every child is visited, nothing is clipped), and the clipping form for
 * the nodes on the window's border, which hands every child inside the window to the first.
 */
template <uint32_t K>
inline uint32_t arity(const window_walk& w) {
  return K != 0 ? K : w.k;
}

/* Calls f(i, j, u, entry_a, entry_b) for every child (i, j) of the node at (r0, c0) (children of
 * side `side`) that meets the window: u its offset, entry_a its entry of list a from base_a
 * (through stream ca), entry_b that of list b from base_b (0 when b is NULL). */
template <uint32_t K, bool INSIDE, typename F>
inline void visit_children(const window_walk& w, uint32_t r0, uint32_t c0, uint32_t side, const list_view* a,
                           list_stream* ca, uint32_t base_a, const list_view* b, list_stream* cb, uint32_t base_b,
                           F&& f) {
  const uint32_t k = arity<K>(w);
  if (INSIDE && k * k <= WALK_CHUNK) {
    // The buffers stay valid while f runs: f reads only the streams of deeper levels.
    const uint32_t* ea = stream_entries(a, ca, base_a, k * k);
    const uint32_t* eb = b != nullptr ? stream_entries(b, cb, base_b, k * k) : nullptr;
    for (uint32_t i = 0, u = 0; i < k; i++) {
      for (uint32_t j = 0; j < k; j++, u++) f(i, j, u, ea[u], eb != nullptr ? eb[u] : 0u);
    }
    return;
  }
  const child_span sp = INSIDE ? child_span{0, k - 1, 0, k - 1} : walk_span(k, side, r0, c0, w.x0, w.y0, w.x1, w.y1);
  walk_span_entries(k, sp, a, ca, base_a, b, cb, base_b, f);
}

/* The k x k cells (k^2 <= WALK_CHUNK) under a node at (r, c) of the level above the cells whose
 * maximum is max, children from base, all inside the window: read as one run and written row by
 * row without a call per node. cells_at is the stream of the cell level. */
template <uint32_t K>
inline void write_cells(const window_walk& w, const list_view* lmax, list_stream* cells_at, uint32_t base, int32_t max,
                        uint32_t r, uint32_t c, int32_t offset) {
  const uint32_t k = arity<K>(w);
  const uint32_t* e = stream_entries(lmax, cells_at, base, k * k);
  vexil_value* row = cell_slot(w, r, c);
  const int32_t top = max + offset;
  for (uint32_t i = 0; i < k; i++, row += w.stride, e += k) {
    for (uint32_t j = 0; j < k; j++) row[j] = top - static_cast<int32_t>(e[j]);
  }
}

/*
 * k 2, a node of side 4 inside the window whose children (side 2) start at base: its 16 cells at
 * once. The internal children's own children sit next to one another in the list (their ranks
 * follow one another), so one rank and one run serve them all, and the T bits of the four
 * children are read as one field.
 */
inline void write_cells_k2(const window_walk& w, const band_view* s, level_cursors& at, list_stream& cells_at,
                           uint32_t base, int32_t max, uint32_t r0, uint32_t c0, int32_t offset) {
  const uint32_t* e = stream_entries(&s->lmax, &at.lmax, base, 4);
  uint32_t internal = 0;
  if (base < s->t_size) {
    const uint32_t bits = s->t_size - base < 4 ? s->t_size - base : 4;
    internal = static_cast<uint32_t>(read_bits64(s->T, base, bits));
  }
  const uint32_t* g = nullptr;
  if (internal != 0) {
    const uint32_t first = base + static_cast<uint32_t>(__builtin_ctz(internal));
    const uint32_t count = popcountWord(internal);
    g = stream_entries(&s->lmax, &cells_at, walk_children(tracked_rank(s, &at.rank, first), 4), 4 * count);
  }
  const int32_t top = max + offset;
  for (uint32_t u = 0; u < 4; u++) {
    const int32_t v = top - static_cast<int32_t>(e[u]);
    vexil_value* row = cell_slot(w, r0 + (u >> 1) * 2, c0 + (u & 1) * 2);
    if ((internal >> u) & 1u) {
      row[0] = v - static_cast<int32_t>(g[0]);
      row[1] = v - static_cast<int32_t>(g[1]);
      row[w.stride] = v - static_cast<int32_t>(g[2]);
      row[w.stride + 1] = v - static_cast<int32_t>(g[3]);
      g += 4;
    } else {
      row[0] = row[1] = row[w.stride] = row[w.stride + 1] = v;
    }
  }
}

/* The children (on `level`) of an internal snapshot node at (r0, c0) whose maximum is max and
 * whose children start at base; `offset` is added to every value written. */
template <uint32_t K, bool INSIDE>
void walk_snapshot(window_walk& w, const band_view* s, uint32_t base, int32_t max, uint32_t level, uint32_t r0,
                   uint32_t c0, int32_t offset) {
  const uint32_t k = arity<K>(w);
  const uint32_t side = w.side[level];
  level_cursors& at = w.s_at[level];
  if (side == 1) {
    visit_children<K, INSIDE>(w, r0, c0, side, &s->lmax, &at.lmax, base, nullptr, nullptr, 0,
                              [&](uint32_t i, uint32_t j, uint32_t, uint32_t e, uint32_t) {
                                *cell_slot(w, r0 + i, c0 + j) = max - static_cast<int32_t>(e) + offset;
                              });
    return;
  }
  if (K == 2 && INSIDE && side == 2) {
    write_cells_k2(w, s, at, w.s_at[level + 1].lmax, base, max, r0, c0, offset);
    return;
  }
  // Children whose own children are cells are written here when they lie inside the window.
  const bool cells_below = side == k && k * k <= WALK_CHUNK;
  visit_children<K, INSIDE>(w, r0, c0, side, &s->lmax, &at.lmax, base, nullptr, nullptr, 0,
                            [&](uint32_t i, uint32_t j, uint32_t u, uint32_t e, uint32_t) {
                              const int32_t v = max - static_cast<int32_t>(e);
                              const uint32_t q = base + u;
                              const uint32_t r = r0 + i * side, c = c0 + j * side;
                              const bool in = INSIDE || inside(w, r, c, side);
                              if (walk_internal(s, q)) {
                                const uint32_t children = walk_children(tracked_rank(s, &at.rank, q), k * k);
                                if (cells_below && in) {
                                  write_cells<K>(w, &s->lmax, &w.s_at[level + 1].lmax, children, v, r, c, offset);
                                } else if (in) {
                                  walk_snapshot<K, true>(w, s, children, v, level + 1, r, c, offset);
                                } else {
                                  walk_snapshot<K, false>(w, s, children, v, level + 1, r, c, offset);
                                }
                              } else if (in) {
                                fill_inside(w, r, c, side, v + offset);
                              } else {
                                fill_block(w, r, c, side, v + offset);
                              }
                            });
}

/* The children (on `level`) of an internal node of band t at (r0, c0), children from base_t.
 * The snapshot s over the same block has maximum max_s; when s_base is nonzero the snapshot node
 * is internal with children from s_base, else the snapshot is uniform (max_s) over the block. */
template <uint32_t K, bool INSIDE>
void walk_against(window_walk& w, const band_view* s, const band_view* t, uint32_t base_t, uint32_t s_base,
                  int32_t max_s, uint32_t level, uint32_t r0, uint32_t c0) {
  const uint32_t k = arity<K>(w);
  const uint32_t side = w.side[level];
  const list_view* s_list = s_base != 0 ? &s->lmax : nullptr;
  level_cursors& s_at = w.s_at[level];
  level_cursors& t_at = w.t_at[level];
  if (side == 1) {
    visit_children<K, INSIDE>(w, r0, c0, side, &t->lmax, &t_at.lmax, base_t, s_list, &s_at.lmax, s_base,
                              [&](uint32_t i, uint32_t j, uint32_t, uint32_t et, uint32_t es) {
                                *cell_slot(w, r0 + i, c0 + j) =
                                    max_s - static_cast<int32_t>(es) + walk_zigzag_decode(et);
                              });
    return;
  }
  visit_children<K, INSIDE>(w, r0, c0, side, &t->lmax, &t_at.lmax, base_t, s_list, &s_at.lmax, s_base,
                            [&](uint32_t i, uint32_t j, uint32_t u, uint32_t et, uint32_t es) {
                              const int32_t ms = max_s - static_cast<int32_t>(es);
                              const int32_t d = walk_zigzag_decode(et);
                              const uint32_t qs = s_base + u;
                              const bool s_internal = s_base != 0 && walk_internal(s, qs);
                              const uint32_t qt = base_t + u;
                              const uint32_t s_rank = s_internal ? tracked_rank(s, &s_at.rank, qs) : 0;
                              const uint32_t r = r0 + i * side, c = c0 + j * side;
                              const bool in = INSIDE || inside(w, r, c, side);
                              if (walk_internal(t, qt)) {
                                const uint32_t child_s = s_internal ? walk_children(s_rank, k * k) : 0;
                                const uint32_t child_t = walk_children(tracked_rank(t, &t_at.rank, qt), k * k);
                                if (in) {
                                  walk_against<K, true>(w, s, t, child_t, child_s, ms, level + 1, r, c);
                                } else {
                                  walk_against<K, false>(w, s, t, child_t, child_s, ms, level + 1, r, c);
                                }
                              } else if (s_internal && walk_bit(t->eqB, qt - tracked_rank(t, &t_at.rank, qt)) != 0) {
                                if (in) {
                                  walk_snapshot<K, true>(w, s, walk_children(s_rank, k * k), ms, level + 1, r, c, d);
                                } else {
                                  walk_snapshot<K, false>(w, s, walk_children(s_rank, k * k), ms, level + 1, r, c, d);
                                }
                              } else if (in) {
                                // Uniform (eqB 0), or the snapshot plus d where the snapshot itself is uniform.
                                fill_inside(w, r, c, side, ms + d);
                              } else {
                                fill_block(w, r, c, side, ms + d);
                              }
                            });
}

/* The band's descent from its root (which meets every window). */
template <uint32_t K>
void walk_band(window_walk& w, const tree_engine* st, uint32_t z) {
  const band_view* b = &st->bands[z];
  if (b->snapshot) {
    if (st->levels < 2) {
      fill_block(w, 0, 0, 1, b->root_max);
      return;
    }
    // The root of a snapshot is always internal (a uniform band simply has no stored children).
    walk_snapshot<K, false>(w, b, 1, b->root_max, 1, 0, 0, 0);
    return;
  }
  const band_view* s = &st->bands[b->reference];
  const int32_t d = walk_zigzag_decode(static_cast<uint32_t>(b->root_max));
  if (st->levels < 2) {
    fill_block(w, 0, 0, 1, s->root_max + d);
  } else if (walk_internal(b, 0)) {
    walk_against<K, false>(w, s, b, 1, 1, s->root_max, 1, 0, 0);
  } else if (walk_bit(b->eqB, 0) != 0) {
    walk_snapshot<K, false>(w, s, 1, s->root_max, 1, 0, 0, d);
  } else {
    fill_block(w, 0, 0, st->nx_new, s->root_max + d);
  }
}

}  // namespace

void decode_window_band(const tree_engine* st, uint32_t z, const window_target* target) {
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
  switch (st->k_val) {
    case 2:
      walk_band<2>(w, st, z);
      break;
    case 3:
      walk_band<3>(w, st, z);
      break;
    case 4:
      walk_band<4>(w, st, z);
      break;
    default:
      walk_band<0>(w, st, z);
  }
}

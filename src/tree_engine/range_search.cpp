/*
 * Range search: the cells of a window whose values lie in lo ... hi, found in one descent per
 * band that rebuilds each node's extremes (tree_engine.h says how) and
 *   - skips a node whose maximum is below lo or whose minimum is above hi,
 *   - hands over every cell of the window inside a node whose extremes both lie in the range,
 *     without going further down,
 *   - enters only the remaining nodes that meet the window.
 * Without the Min lists (VEXIL_OPEN_WITHOUT_MINIMA) an internal node's minimum is unknown: such
 * a node is skipped on its maximum alone and otherwise entered; uniform leaves are always exact.
 *
 * Sums of list entries are taken on the unsigned patterns so that a damaged list gives wrong
 * numbers, not undefined behaviour.
 */
#include <cstdint>

#include "tree_engine/tree_engine.h"
#include "tree_engine/tree_walk.h"

namespace {

enum block_class { BLOCK_NONE, BLOCK_ALL, BLOCK_SOME };

struct range_walk {
  uint32_t k;
  uint32_t k2;
  uint32_t side[WALK_MAX_LEVELS];
  uint32_t x0, y0, x1, y1;
  uint32_t z;
  vexil_value lo, hi;
  bool minima;
  range_sink* sink;
  level_cursors s_at[WALK_MAX_LEVELS];  // the snapshot's (or snapshot band's) cursors per level
  level_cursors t_at[WALK_MAX_LEVELS];  // the band's, for a band stored against a snapshot
};

/* Lmin entry `index` of band b through the cursor of its level. */
inline uint32_t min_entry(const band_view* b, level_cursors* at, uint32_t index) {
  return *stream_entries(&b->lmin, &at->lmin, index, 1);
}

inline int32_t wrap_add(int32_t a, uint32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + b); }
inline int32_t wrap_sub(int32_t a, uint32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - b); }
inline int32_t wrap_add(int32_t a, int32_t b) { return wrap_add(a, static_cast<uint32_t>(b)); }

/* What the range makes of a block with maximum mx and minimum mn (unknown when !has_min). */
inline block_class classify(const range_walk& w, int32_t mn, int32_t mx, bool has_min) {
  if (mx < w.lo) return BLOCK_NONE;
  if (!has_min) return BLOCK_SOME;
  if (mn > w.hi) return BLOCK_NONE;
  return w.lo <= mn && mx <= w.hi ? BLOCK_ALL : BLOCK_SOME;
}

inline bool in_range(const range_walk& w, int32_t v) { return w.lo <= v && v <= w.hi; }

/* Every cell of the window inside the block of side n at (r0, c0). */
void emit_block(const range_walk& w, uint32_t r0, uint32_t c0, uint32_t n) {
  const uint32_t r_lo = r0 > w.y0 ? r0 : w.y0;
  const uint32_t r_hi = r0 + n < w.y1 ? r0 + n : w.y1;
  const uint32_t c_lo = c0 > w.x0 ? c0 : w.x0;
  const uint32_t c_hi = c0 + n < w.x1 ? c0 + n : w.x1;
  range_sink* sink = w.sink;
  sink->count += static_cast<uint64_t>(r_hi - r_lo) * (c_hi - c_lo);
  if (sink->buffer == nullptr) return;
  for (uint32_t r = r_lo; r < r_hi && !sink->stopped; r++) {
    for (uint32_t c = c_lo; c < c_hi; c++) {
      sink->buffer[sink->buffered++] = vexil_position{c, r, w.z};
      if (sink->buffered == sink->capacity && flush_range_sink(sink) != 0) return;
    }
  }
}

inline void emit_cell(const range_walk& w, uint32_t r, uint32_t c) {
  range_sink* sink = w.sink;
  sink->count++;
  if (sink->buffer == nullptr || sink->stopped) return;
  sink->buffer[sink->buffered++] = vexil_position{c, r, w.z};
  if (sink->buffered == sink->capacity) flush_range_sink(sink);
}

/* Acts on a block of side n at (r0, c0) with the given class; `descend` enters it. */
template <typename Descend>
inline void handle_block(const range_walk& w, block_class cls, uint32_t r0, uint32_t c0, uint32_t n,
                         Descend&& descend) {
  if (cls == BLOCK_ALL) {
    emit_block(w, r0, c0, n);
  } else if (cls == BLOCK_SOME) {
    descend();
  }
}

/* The children (on `level`) of an internal snapshot node at (r0, c0) with extremes mx and mn
 * (mn meaningful when w.minima) and children from base; `offset` is added to every value. */
void range_snapshot(range_walk& w, const band_view* s, uint32_t base, int32_t mx, int32_t mn, uint32_t level,
                    uint32_t r0, uint32_t c0, int32_t offset) {
  const uint32_t side = w.side[level];
  const child_span sp = walk_span(w.k, side, r0, c0, w.x0, w.y0, w.x1, w.y1);
  level_cursors& at = w.s_at[level];
  if (side == 1) {
    walk_span_entries(w.k, sp, &s->lmax, &at.lmax, base, nullptr, nullptr, 0,
                      [&](uint32_t i, uint32_t j, uint32_t, uint32_t e, uint32_t) {
                        if (in_range(w, wrap_add(wrap_sub(mx, e), offset))) emit_cell(w, r0 + i, c0 + j);
                      });
    return;
  }
  walk_span_entries(
      w.k, sp, &s->lmax, &at.lmax, base, nullptr, nullptr, 0,
      [&](uint32_t i, uint32_t j, uint32_t u, uint32_t e, uint32_t) {
        if (w.sink->stopped) return;
        const int32_t v = wrap_sub(mx, e);
        // A maximum below lo prunes the child before anything else of it is read.
        if (wrap_add(v, offset) < w.lo) return;
        const uint32_t q = base + u;
        const uint32_t r = r0 + i * side, c = c0 + j * side;
        if (!walk_internal(s, q)) {
          if (in_range(w, wrap_add(v, offset))) emit_block(w, r, c, side);
          return;
        }
        const uint32_t rank = tracked_rank(s, &at.rank, q);
        const int32_t child_min = w.minima ? wrap_add(mn, min_entry(s, &at, rank - 1)) : 0;
        handle_block(w, classify(w, wrap_add(child_min, offset), wrap_add(v, offset), w.minima), r, c, side,
                     [&] { range_snapshot(w, s, walk_children(rank, w.k2), v, child_min, level + 1, r, c, offset); });
      });
}

/* The children (on `level`) of an internal node of band t at (r0, c0), children from base_t.
 * The snapshot over the same block has extremes max_s and min_s; s_base is the first child of
 * its node when that node is internal, else 0 (the snapshot is uniform over the block). */
void range_against(range_walk& w, const band_view* s, const band_view* t, uint32_t base_t, uint32_t s_base,
                   int32_t max_s, int32_t min_s, uint32_t level, uint32_t r0, uint32_t c0) {
  const uint32_t side = w.side[level];
  const child_span sp = walk_span(w.k, side, r0, c0, w.x0, w.y0, w.x1, w.y1);
  const list_view* s_list = s_base != 0 ? &s->lmax : nullptr;
  level_cursors& s_at = w.s_at[level];
  level_cursors& t_at = w.t_at[level];
  if (side == 1) {
    walk_span_entries(w.k, sp, &t->lmax, &t_at.lmax, base_t, s_list, &s_at.lmax, s_base,
                      [&](uint32_t i, uint32_t j, uint32_t, uint32_t et, uint32_t es) {
                        if (in_range(w, wrap_add(wrap_sub(max_s, es), walk_zigzag_decode(et)))) {
                          emit_cell(w, r0 + i, c0 + j);
                        }
                      });
    return;
  }
  walk_span_entries(
      w.k, sp, &t->lmax, &t_at.lmax, base_t, s_list, &s_at.lmax, s_base,
      [&](uint32_t i, uint32_t j, uint32_t u, uint32_t et, uint32_t es) {
        if (w.sink->stopped) return;
        // The snapshot's maximum over the child's block, and the band's.
        const int32_t ms = wrap_sub(max_s, es);
        const int32_t d = walk_zigzag_decode(et);
        const int32_t mt = wrap_add(ms, d);
        if (mt < w.lo) return;  // pruned on its maximum before anything else of it is read
        const uint32_t r = r0 + i * side, c = c0 + j * side;
        const uint32_t qs = s_base + u;
        const uint32_t qt = base_t + u;
        const bool s_internal = s_base != 0 && walk_internal(s, qs);
        const bool t_internal = walk_internal(t, qt);
        const uint32_t t_rank = tracked_rank(t, &t_at.rank, qt);
        // A leaf of t equal to the snapshot plus d where the snapshot goes on: walk the snapshot.
        const bool shifted = !t_internal && s_internal && walk_bit(t->eqB, qt - t_rank) != 0;
        if (!t_internal && !shifted) {
          if (in_range(w, mt)) emit_block(w, r, c, side);  // uniform
          return;
        }
        // The snapshot's node and minimum over the block.
        const uint32_t s_rank = s_internal ? tracked_rank(s, &s_at.rank, qs) : 0;
        int32_t mins = ms;
        if (s_internal) mins = w.minima ? wrap_add(min_s, min_entry(s, &s_at, s_rank - 1)) : 0;
        if (t_internal) {
          const int32_t mint = w.minima ? wrap_add(mins, walk_zigzag_decode(min_entry(t, &t_at, t_rank - 1))) : 0;
          handle_block(w, classify(w, mint, mt, w.minima), r, c, side, [&] {
            range_against(w, s, t, walk_children(t_rank, w.k2), s_internal ? walk_children(s_rank, w.k2) : 0, ms, mins,
                          level + 1, r, c);
          });
        } else {
          handle_block(w, classify(w, wrap_add(mins, d), mt, w.minima), r, c, side,
                       [&] { range_snapshot(w, s, walk_children(s_rank, w.k2), ms, mins, level + 1, r, c, d); });
        }
      });
}

}  // namespace

int flush_range_sink(range_sink* sink) {
  if (sink->buffered != 0 && !sink->stopped && sink->callback(sink->user, sink->buffer, sink->buffered) != 0) {
    sink->stopped = 1;
  }
  sink->buffered = 0;
  return sink->stopped;
}

void search_band_range(const tree_engine* st, uint32_t z, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1,
                       vexil_value lo, vexil_value hi, range_sink* sink) {
  range_walk w;
  reset_level_cursors(w.s_at, st->levels);
  reset_level_cursors(w.t_at, st->levels);
  w.k = st->k_val;
  w.k2 = st->k_val * st->k_val;
  w.side[0] = st->nx_new;
  for (uint32_t l = 1; l < st->levels; l++) w.side[l] = w.side[l - 1] / st->k_val;
  w.x0 = x0;
  w.y0 = y0;
  w.x1 = x1;
  w.y1 = y1;
  w.z = z;
  w.lo = lo;
  w.hi = hi;
  w.minima = st->has_minima != 0;
  w.sink = sink;
  if (lo > hi) return;
  const band_view* b = &st->bands[z];
  if (b->snapshot) {
    if (st->levels < 2) {
      if (in_range(w, b->root_max)) emit_block(w, 0, 0, 1);
      return;
    }
    handle_block(w, classify(w, b->root_min, b->root_max, w.minima), 0, 0, st->nx_new,
                 [&] { range_snapshot(w, b, 1, b->root_max, b->root_min, 1, 0, 0, 0); });
    return;
  }
  const band_view* s = &st->bands[b->reference];
  const int32_t d = walk_zigzag_decode(static_cast<uint32_t>(b->root_max));
  const int32_t mt = wrap_add(s->root_max, d);
  if (st->levels < 2) {
    if (in_range(w, mt)) emit_block(w, 0, 0, 1);
  } else if (walk_internal(b, 0)) {
    const int32_t mint = wrap_add(s->root_min, walk_zigzag_decode(static_cast<uint32_t>(b->root_min)));
    handle_block(w, classify(w, mint, mt, w.minima), 0, 0, st->nx_new,
                 [&] { range_against(w, s, b, 1, 1, s->root_max, s->root_min, 1, 0, 0); });
  } else if (walk_bit(b->eqB, 0) != 0) {
    handle_block(w, classify(w, wrap_add(s->root_min, d), mt, w.minima), 0, 0, st->nx_new,
                 [&] { range_snapshot(w, s, 1, s->root_max, s->root_min, 1, 0, 0, d); });
  } else if (in_range(w, mt)) {
    emit_block(w, 0, 0, st->nx_new);
  }
}

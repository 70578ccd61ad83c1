/*
 * Shared steps of the window and range descents: bits and ranks of T, the children of a node that meet
 * a rectangle, and their list entries read as runs (list_runs.h).
 *
 * Children of the internal node p: positions base ... base + k^2 - 1 with
 * base = (rank1(T, p) - 1) * k^2 + 1, row-major (child (i, j) at base + i * k + j). A position at
 * or past t_size is a leaf (the cells of the last level carry no T bit).
 */
#ifndef VEXIL_TREE_ENGINE_TREE_WALK_H
#define VEXIL_TREE_ENGINE_TREE_WALK_H

#include <cstdint>

#include "dacs/bitrankw32int.h"
#include "tree_engine/tree_engine.h"
#include "tree_engine/list_runs.h"

/* Entries decoded per run: the children of a node for k up to 8, in pieces beyond. */
constexpr uint32_t WALK_CHUNK = STREAM_AHEAD;

/* Deepest tree: the padded side is below 2^32, so at most 33 levels. */
constexpr uint32_t WALK_MAX_LEVELS = 34;

inline uint32_t walk_bit(const uint32_t* words, uint32_t p) { return (words[p / 32] >> (p % 32)) & 1u; }

/* Whether node q of band b is internal. */
inline bool walk_internal(const band_view* b, uint32_t q) { return q < b->t_size && walk_bit(b->T, q) != 0; }

/* rank1 of T at q (1 bits at positions 0 ... q), with the directory of one count per word. */
inline uint32_t walk_rank(const band_view* b, uint32_t q) { return rankWithFactor<1>(b->T_rank, q); }

/* First child of the internal node whose rank1 is `rank`. */
inline uint32_t walk_children(uint32_t rank, uint32_t k2) { return (rank - 1) * k2 + 1; }

inline int32_t walk_zigzag_decode(uint32_t v) { return static_cast<int32_t>((v >> 1) ^ (0u - (v & 1u))); }

/* The children rows i_lo ... i_hi and columns j_lo ... j_hi (inclusive) of a node of side
 * `side` * k at (r0, c0) that meet rows y0 ... y1 - 1 and columns x0 ... x1 - 1; the node itself
 * must meet them. */
typedef struct _child_span {
  uint32_t i_lo, i_hi, j_lo, j_hi;
} child_span;

inline child_span walk_span(uint32_t k, uint32_t side, uint32_t r0, uint32_t c0, uint32_t x0, uint32_t y0, uint32_t x1,
                            uint32_t y1) {
  child_span sp;
  // Most nodes lie inside the window: every child, and no division.
  const uint32_t n = side * k;
  if (r0 >= y0 && c0 >= x0 && r0 + n <= y1 && c0 + n <= x1) {
    sp.i_lo = sp.j_lo = 0;
    sp.i_hi = sp.j_hi = k - 1;
    return sp;
  }
  sp.i_lo = r0 >= y0 ? 0 : (y0 - r0) / side;
  sp.j_lo = c0 >= x0 ? 0 : (x0 - c0) / side;
  const uint32_t i_end = (y1 - 1 - r0) / side;
  const uint32_t j_end = (x1 - 1 - c0) / side;
  sp.i_hi = i_end < k - 1 ? i_end : k - 1;
  sp.j_hi = j_end < k - 1 ? j_end : k - 1;
  return sp;
}

/*
 * rank1 of T at increasing positions of one tree level: from the previous answer by a popcount
 * of the bits in between when they are near, else through the directory.
 */
typedef struct _rank_tracker {
  uint32_t last; /* position of the previous answer, or STREAM_UNSET */
  uint32_t ones; /* rank1(T, last) */
} rank_tracker;

__attribute__((always_inline)) inline uint32_t tracked_rank(const band_view* b, rank_tracker* tr, uint32_t q) {
  if (q == tr->last + 1 && tr->last != STREAM_UNSET) {
    tr->ones += walk_bit(b->T, q);
  } else if (tr->last != STREAM_UNSET && q > tr->last && q - tr->last <= 256) {
    tr->ones += ones_between(b->T, tr->last + 1, q + 1);
  } else {
    tr->ones = walk_rank(b, q);
  }
  tr->last = q;
  return tr->ones;
}

/* What a descent keeps per tree level of one band: where it stands in the Max and Min lists and
 * in T. Every descent meets the nodes of a level in increasing order. */
typedef struct _level_cursors {
  list_stream lmax;
  list_stream lmin;
  rank_tracker rank;
} level_cursors;

inline void reset_level_cursors(level_cursors* c, uint32_t levels) {
  for (uint32_t l = 0; l < levels; l++) {
    reset_list_stream(&c[l].lmax);
    reset_list_stream(&c[l].lmin);
    c[l].rank.last = STREAM_UNSET;
  }
}

/*
 * Calls f(i, j, u, entry_a, entry_b) for every child (i, j) of the span, in row-major order:
 * u its offset from the first child, entry_a its entry of list a (children from base_a, read
 * through cursor ca) and entry_b that of list b (from base_b through cb; 0 when b is NULL). Runs
 * are as long as the span allows: whole rows of children are one run.
 */
template <typename F>
inline void walk_span_entries(uint32_t k, const child_span& sp, const list_view* a, list_stream* ca, uint32_t base_a,
                              const list_view* b, list_stream* cb, uint32_t base_b, F&& f) {
  const bool full_rows = sp.j_lo == 0 && sp.j_hi == k - 1;
  const uint32_t rows = full_rows ? 1 : sp.i_hi - sp.i_lo + 1;
  const uint32_t per_row = full_rows ? (sp.i_hi - sp.i_lo + 1) * k : sp.j_hi - sp.j_lo + 1;
  for (uint32_t row = 0; row < rows; row++) {
    const uint32_t first = (sp.i_lo + row) * k + sp.j_lo;  // offset of the run's first child
    uint32_t i = sp.i_lo + row, j = sp.j_lo;
    for (uint32_t done = 0; done < per_row; done += WALK_CHUNK) {
      const uint32_t n = per_row - done < WALK_CHUNK ? per_row - done : WALK_CHUNK;
      const uint32_t* ea = stream_entries(a, ca, base_a + first + done, n);
      const uint32_t* eb = b != nullptr ? stream_entries(b, cb, base_b + first + done, n) : nullptr;
      for (uint32_t v = 0; v < n; v++) {
        f(i, j, first + done + v, ea[v], b != nullptr ? eb[v] : 0u);
        if (++j > sp.j_hi) {
          j = sp.j_lo;
          i++;
        }
      }
    }
  }
}

#endif

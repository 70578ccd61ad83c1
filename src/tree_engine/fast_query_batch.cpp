/*
 * Many cell queries at once: the descents of fast_query.cpp cut into their memory accesses and
 * run in lock step over FAST_BATCH_WIDTH queries. A round gives every unfinished query one step:
 * it uses what the previous round prefetched for it and prefetches what its next step reads. On
 * a structure far larger than the caches a single descent waits on one miss after another (the
 * table entry, then T's line at every level, then each Max entry's chunks); in lock step the
 * misses of sixteen queries are under way together.
 *
 * The steps are those of the single descent, in the same order and with the same arithmetic, so
 * every answer is the one fast_get_cell_s or fast_get_cell_t gives:
 *   1. the fixed-level table's entries (or the root's state when the tree has no table for the
 *      query's k and side);
 *   2. T, one level per round: for a band against a snapshot both trees, and where a band leaf
 *      lies under an internal snapshot node, one more round for its eqB word;
 *   3. the Max entries of the walked path (and the band's last code), one DACs level per round.
 * The answers do not depend on the Max entries until the end, which is why the walk can finish
 * before any of them is read.
 */
#include <cstdint>

#include "tree_engine/fast_query.h"
#include "tree_engine/fast_query_descent.h"

using namespace vexil_descent;

namespace {

/* Always inlined: as a plain inline function the compiler finds it free of side effects (a
 * prefetch has none it can see) and drops every call before inlining, prefetches and all. */
DACS_ALWAYS_INLINE void prefetch(const void* p) { __builtin_prefetch(p); }

/* T's line for node z of bt, when z has a bit in T. */
DACS_ALWAYS_INLINE void prefetch_node(const band_tree* bt, uint32_t z) {
  if (z < bt->t_size) prefetch(rankLine(bt->T_lines, z));
}

/* The first line of entry p of a list read through DACs lines: the head and positions past the
 * list need none. */
DACS_ALWAYS_INLINE void prefetch_entry(const DACsLines* lines, uint32_t head_len, uint32_t p) {
  if (lines == nullptr || p < head_len || p >= lines->listLength) return;
  uint32_t within = 0;
  prefetch(dacsLine(lines->level[0], p, &within));
}

/* Where one query of the batch stands. */
template <typename Steps>
struct walk {
  Steps steps;
  const band_tree* s;
  const band_tree* t;        // NULL for a snapshot query
  uint32_t base_s;           // children base of the snapshot's current node, or NOT_FOLLOWED
  uint32_t base_t;           // the same for the band
  int32_t max_val_s;         // the snapshot's maximum at its current node
  uint32_t code_t;           // the band's code at the last node read (from the table or the root)
  uint32_t z_s, z_t;         // the nodes of the level being examined
  bool pending_s;            // z_s must be examined (its T line is prefetched)
  bool pending_t;            // the same for z_t
  bool walking;              // the T walk is not over
  bool answered;             // value holds the answer, nothing is left to read
  bool eqB_round;            // z_t is a band leaf whose eqB bit (prefetched) decides
  uint32_t eqB_at;           // that bit's position
  uint32_t last_t;           // the band's last node walked, or NOT_FOLLOWED (code_t stands)
  bool ends_on_both;         // the walk ended on a node of both trees at once (see descend_t)
  uint32_t depth;            // entries of path
  uint32_t path[MAX_STEPS];  // the snapshot's nodes walked
  int32_t value;
};

/* Moves w one level down: the next nodes of both trees, their T lines prefetched. */
template <typename Steps>
DACS_ALWAYS_INLINE void advance(walk<Steps>& w) {
  if (!w.steps.next()) {
    w.walking = false;
    return;
  }
  const uint32_t offset = w.steps.offset();
  w.pending_s = w.base_s != NOT_FOLLOWED;
  // Each node's Max entry (every one of the snapshot's path is read once the walk is over) is
  // fetched from here, so that the whole walk covers its miss.
  if (w.pending_s) {
    w.z_s = w.base_s + offset;
    w.path[w.depth++] = w.z_s;
    prefetch_node(w.s, w.z_s);
    prefetch_entry(w.s->lmax_lines, w.s->head_len, w.z_s);
  }
  w.pending_t = w.t != nullptr && w.base_t != NOT_FOLLOWED;
  if (w.pending_t) {
    w.z_t = w.base_t + offset;
    w.last_t = w.z_t;
    prefetch_node(w.t, w.z_t);
  }
}

/* One round of the T walk for w (see joint_step, whose decisions it repeats). */
template <bool HW, typename Steps>
DACS_ALWAYS_INLINE void walk_round(uint32_t k2, walk<Steps>& w) {
  if (w.eqB_round) {
    w.eqB_round = false;
    if (bit_at(w.t->eqB, w.eqB_at) == 0) {
      w.walking = false;
      w.ends_on_both = true;
      return;
    }
    w.base_t = NOT_FOLLOWED;
    return advance(w);
  }
  const bool s_internal = w.pending_s && internal_step<HW>(w.s, w.z_s, k2, &w.base_s);
  if (w.t == nullptr) {
    if (!s_internal) {
      w.walking = false;
      return;
    }
    return advance(w);
  }
  const bool t_internal = w.pending_t && internal_step<HW>(w.t, w.z_t, k2, &w.base_t);
  if (w.pending_t && !t_internal) {
    // A leaf of the band: no deeper node of it is walked, so its code is the one read at the end.
    if (joint_codes_for(w.t, w.s, k2)) {
      prefetch_entry(w.t->code_lines, w.t->code_head_len, w.z_t);
    } else {
      prefetch_entry(w.t->lmax_lines, w.t->head_len, w.z_t);
    }
  }
  if (!s_internal) {
    if (!t_internal) {
      w.walking = false;
      w.ends_on_both = w.pending_s && w.pending_t;
      return;
    }
    w.base_s = NOT_FOLLOWED;
  } else if (!t_internal && w.pending_t) {
    w.eqB_at = w.z_t - rank_any<HW>(w.t, w.z_t);
    prefetch(w.t->eqB + w.eqB_at / 32);
    w.eqB_round = true;
    return;
  }
  advance(w);
}

/* Sets w up for query q: from the table entries, or from the root. */
template <bool HW, typename Steps>
DACS_ALWAYS_INLINE void start(uint32_t k_val, uint32_t nx_new, const cell_query& q, walk<Steps>& w) {
  const uint32_t k2 = k_val * k_val;
  w.s = q.s;
  w.t = q.t;
  w.depth = 0;
  w.last_t = NOT_FOLLOWED;
  w.ends_on_both = false;
  w.answered = false;
  w.walking = true;
  w.eqB_round = false;
  w.pending_s = w.pending_t = false;
  const band_level_table& tab = q.t == nullptr ? q.s->level_table : q.t->level_table;
  uint32_t rr = 0, cc = 0;
  const size_t at = table_fits(tab, k_val, nx_new) && (q.t == nullptr || tab.snapshot == q.s)
                        ? table_slot(tab, pow2_steps::fits(k_val), q.r, q.c, &rr, &cc)
                        : SIZE_MAX;
  if (at != SIZE_MAX) {
    w.steps = Steps(k_val, tab.side, rr, cc);
    const uint64_t es = q.t == nullptr ? q.s->level_table.entries[2 * at] : tab.entries[2 * at + 1];
    w.max_val_s = static_cast<int32_t>(entry_high(es));
    w.base_s = entry_low(es) == TABLE_DONE ? NOT_FOLLOWED : entry_low(es);
    if (q.t == nullptr) {
      if (entry_low(es) == TABLE_DONE) {
        w.value = w.max_val_s;
        w.answered = true;
      } else if (tab.child_bits != 0) {
        // The first level below the table from the entry, without a round for T.
        w.steps.next();
        const uint32_t offset = w.steps.offset();
        w.path[w.depth++] = w.base_s + offset;
        w.walking = tabled_step<HW>(tab.entries[2 * at + 1], offset, k2, &w.base_s);
      }
      return;
    }
    const uint64_t et = tab.entries[2 * at];
    if (entry_low(et) == TABLE_DONE) {
      w.value = static_cast<int32_t>(entry_high(et));
      w.answered = true;
      return;
    }
    w.base_t = entry_low(et);
    w.code_t = entry_high(et);
    return;
  }
  w.steps = Steps(k_val, nx_new, q.r, q.c);
  if (q.t == nullptr) {
    w.base_s = root_base(q.s, k2);
    w.max_val_s = q.s->root_max;
    return;
  }
  joint_state st{};
  const bool go_on = joint_root<HW>(k2, q.s, q.t, &st);
  w.base_s = st.base_s;
  w.max_val_s = st.max_val_s;
  w.base_t = st.base_t;
  w.code_t = st.code_t;
  if (!go_on) {
    w.value = st.max_val_s + zigzag_decode(st.code_t);
    w.answered = true;
  }
}

/* One Max entry being read: through the head, a plain list, or its DACs lines level by level. */
struct max_read {
  const DACsLines* d;  // NULL once value holds the entry
  uint32_t p;          // the value's index in level j
  uint32_t j;          // its level
  uint32_t partial;    // what its lower levels add up to
  uint32_t mult;       // bits below level j
  uint32_t query;      // the batch query it belongs to
  bool code;           // the band's code (else a snapshot path entry)
  int32_t value;
};

DACS_ALWAYS_INLINE void prefetch_chunk(const DACsLines* d, uint32_t j, uint32_t p) {
  uint32_t within = 0;
  prefetch(dacsLine(d->level[j], p, &within));
}

// Entry p of lines d, to be read level by level from level 0, its first chunk prefetched.
DACS_ALWAYS_INLINE void start_line_read(const DACsLines* d, uint32_t p, max_read* m) {
  m->d = d;
  m->p = p;
  m->j = 0;
  m->partial = 0;
  m->mult = 0;
  prefetch_chunk(d, 0, p);
}

/* Prepares the read of entry p of bt, or of its joint code p when `codes`: done at once unless it
 * needs the DACs levels. */
template <bool HW>
DACS_ALWAYS_INLINE void start_read(const band_tree* bt, uint32_t p, max_read* m, bool codes = false) {
  m->d = nullptr;
  if (codes) {
    if (p < bt->code_head_len || p >= bt->code_lines->listLength) {
      m->value = static_cast<int32_t>(joint_code<HW>(bt, p));
      return;
    }
    start_line_read(bt->code_lines, p, m);
    return;
  }
  if (p >= bt->head_len && bt->lmax_lines != nullptr && p < bt->lmax_lines->listLength) {
    start_line_read(bt->lmax_lines, p, m);
    return;
  }
  m->value = lmax_entry<HW>(bt, p);
}

/* One level of a DACs read (see accessDACsLines, whose arithmetic it repeats). */
template <bool HW>
DACS_ALWAYS_INLINE void read_round(max_read* m) {
  const DACsLines* d = m->d;
  const DACsLevel& l = d->level[m->j];
  uint32_t within = 0;
  const uint64_t* line = dacsLine(l, m->p, &within);
  const uint32_t c = dacsLineField(line, l.first + within * l.width, l.width);
  if (m->j == d->last || dacsLineEnds(line, within)) {
    m->value = static_cast<int32_t>(m->partial + (c << m->mult) + l.offset);
    m->d = nullptr;
    return;
  }
  m->p = dacsLineNext<HW>(line, within);
  m->partial += c << m->mult;
  m->mult += l.width;
  m->j++;
  prefetch_chunk(d, m->j, m->p);
}

/* Answers queries[order[0 ... count - 1]] into the same places of out. */
template <bool HW, typename Steps>
DACS_ALWAYS_INLINE void run_group(uint32_t k_val, uint32_t nx_new, const cell_query* queries, const uint32_t* order,
                                  uint32_t count, int32_t* out) {
  const uint32_t k2 = k_val * k_val;
  walk<Steps> w[FAST_BATCH_WIDTH];
  // The table entries (or the roots) of every query, then their first nodes below.
  for (uint32_t i = 0; i < count; ++i) {
    const cell_query& q = queries[order[i]];
    const band_level_table& tab = q.t == nullptr ? q.s->level_table : q.t->level_table;
    uint32_t rr = 0, cc = 0;
    const size_t at =
        table_fits(tab, k_val, nx_new) ? table_slot(tab, pow2_steps::fits(k_val), q.r, q.c, &rr, &cc) : SIZE_MAX;
    if (at != SIZE_MAX) {
      prefetch(tab.entries + 2 * at);
    }
  }
  for (uint32_t i = 0; i < count; ++i) {
    start<HW>(k_val, nx_new, queries[order[i]], w[i]);
    if (!w[i].answered && w[i].walking) advance(w[i]);
  }
  // The T walks, one level of every query per round.
  for (bool busy = true; busy;) {
    busy = false;
    for (uint32_t i = 0; i < count; ++i) {
      if (w[i].answered || !w[i].walking) continue;
      walk_round<HW>(k2, w[i]);
      busy = busy || w[i].walking;
    }
  }
  // The Max entries of every path, one DACs level of every read per round.
  max_read reads[FAST_BATCH_WIDTH * (MAX_STEPS + 1)];
  uint32_t n_reads = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (w[i].answered) continue;
    const bool band_read = w[i].t != nullptr && w[i].last_t != NOT_FOLLOWED;
    const bool codes = band_read && joint_codes_for(w[i].t, w[i].s, k2);
    const uint32_t summed = codes && w[i].ends_on_both ? w[i].depth - 1 : w[i].depth;
    for (uint32_t e = 0; e < summed; ++e) {
      max_read& m = reads[n_reads++];
      m.query = i;
      m.code = false;
      start_read<HW>(w[i].s, w[i].path[e], &m);
    }
    if (band_read) {
      max_read& m = reads[n_reads++];
      m.query = i;
      m.code = true;
      start_read<HW>(w[i].t, w[i].last_t, &m, codes);
    }
  }
  for (bool busy = true; busy;) {
    busy = false;
    for (uint32_t r = 0; r < n_reads; ++r) {
      if (reads[r].d == nullptr) continue;
      read_round<HW>(&reads[r]);
      busy = busy || reads[r].d != nullptr;
    }
  }
  for (uint32_t r = 0; r < n_reads; ++r) {
    walk<Steps>& q = w[reads[r].query];
    if (reads[r].code) {
      q.code_t = static_cast<uint32_t>(reads[r].value);
    } else {
      q.max_val_s -= reads[r].value;
    }
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (w[i].answered) {
      out[order[i]] = w[i].value;
    } else if (w[i].t == nullptr) {
      out[order[i]] = w[i].max_val_s;
    } else {
      out[order[i]] = w[i].max_val_s + zigzag_decode(w[i].code_t);
    }
  }
}

/* Queries sorted by kind at a time: within each window of this many, the snapshot queries are
 * answered first and those of bands against snapshots after them, in groups of FAST_BATCH_WIDTH
 * of one kind. The rounds of a group branch on each query's state; a group that mixes both
 * kinds makes those branches unpredictable, which costs more than the sort. */
constexpr uint32_t SORT_WINDOW = 256;

template <bool HW, typename Steps>
DACS_ALWAYS_INLINE void run_groups(uint32_t k_val, uint32_t nx_new, const cell_query* queries, const uint32_t* order,
                                   uint32_t n, int32_t* out) {
  for (uint32_t first = 0; first < n; first += FAST_BATCH_WIDTH) {
    const uint32_t count = n - first < FAST_BATCH_WIDTH ? n - first : FAST_BATCH_WIDTH;
    run_group<HW, Steps>(k_val, nx_new, queries, order + first, count, out);
  }
}

template <bool HW>
DACS_ALWAYS_INLINE void run_all(uint32_t k_val, uint32_t nx_new, const cell_query* queries, uint32_t n, int32_t* out) {
  uint32_t snapshot_order[SORT_WINDOW], band_order[SORT_WINDOW];
  cell_query resolved[SORT_WINDOW];
  for (uint32_t window = 0; window < n; window += SORT_WINDOW) {
    const uint32_t size = n - window < SORT_WINDOW ? n - window : SORT_WINDOW;
    // A band with a joint tree for its snapshot is queried as that tree, a snapshot of its own.
    for (uint32_t i = 0; i < size; ++i) {
      const cell_query& given = queries[window + i];
      const band_tree* const joint = given.t != nullptr ? joint_tree_for(given.t, given.s, k_val, nx_new) : nullptr;
      resolved[i] = joint != nullptr ? cell_query{joint, nullptr, given.r, given.c} : given;
    }
    const cell_query* const q = resolved;
    // Without a branch on the kind, which would be as unpredictable as the kinds are mixed:
    // every index is written to both lists, and only its own list's count moves on.
    uint32_t snapshots = 0, bands = 0;
    for (uint32_t i = 0; i < size; ++i) {
      const uint32_t band = q[i].t != nullptr ? 1u : 0u;
      snapshot_order[snapshots] = i;
      band_order[bands] = i;
      snapshots += 1u - band;
      bands += band;
    }
    if (pow2_steps::fits(k_val)) {
      run_groups<HW, pow2_steps>(k_val, nx_new, q, snapshot_order, snapshots, out + window);
      run_groups<HW, pow2_steps>(k_val, nx_new, q, band_order, bands, out + window);
    } else {
      run_groups<HW, division_steps>(k_val, nx_new, q, snapshot_order, snapshots, out + window);
      run_groups<HW, division_steps>(k_val, nx_new, q, band_order, bands, out + window);
    }
  }
}

DACS_POPCOUNT_TARGET void run_all_hw(uint32_t k_val, uint32_t nx_new, const cell_query* queries, uint32_t n,
                                     int32_t* out) {
  run_all<true>(k_val, nx_new, queries, n, out);
}

}  // namespace

void fast_get_cells(uint32_t k_val, uint32_t nx_new, const cell_query* queries, uint32_t n, int32_t* out) {
  // Every tree of the batch must allow the instruction for the batch to use it.
  bool hw = true;
  for (uint32_t i = 0; i < n && hw; ++i) {
    hw = queries[i].s->hw_popcount != 0 && (queries[i].t == nullptr || queries[i].t->hw_popcount != 0);
  }
  if (hw) return run_all_hw(k_val, nx_new, queries, n, out);
  run_all<false>(k_val, nx_new, queries, n, out);
}

/*
 * Fast cell queries: the descents of get_cell_s and get_cell_t from the roots, with T read
 * through rank lines instead of a scan from word 0, optionally started at a fixed-level table.
 *
 * T lines: T is copied into rank lines (dacs/ranklines.h), 64-byte lines of a rank header and
 * 448 bits, so that rank1(T, p) (the 1 bits at positions 0 ... p, the convention of get_rank_one)
 * and the bit at p come from one cache line: a descent pays one memory access per level of T.
 * Space: 14 % of T (T itself is about 5 % of a band: Landsat, k 2, 5 KB of T against 93 KB of
 * Max list).
 *
 * Bit counts use the processor's popcount instruction when it has one (cpuHasPopcount, checked
 * once per record); the same descents are compiled a second time with the portable count.
 *
 * A DACs Max list is read through a copy laid out one cache line per level (dacs/dacslines.h:
 * each line a run of a level's chunks with their end bits and the count that leads to the next
 * level), about the size of the list itself; its first LMAX_HEAD_ENTRIES entries are kept
 * decoded. The dense directory lmax_rank is still made, for the record's other readers. When
 * the copy cannot be made (no memory) the list is read through accessFTDense.
 *
 * The fixed-level table (add_band_level_table) holds, for every node of one level L, what a
 * descent from the root knows on reaching it, so that a query reads one entry and descends only
 * the levels below L. Entries are 64 bits: the low word a tag or the base of the node's
 * children ((rank1(T, node) - 1) * k^2 + 1, never 0 nor NOT_FOLLOWED), the high word a value.
 *   snapshot band:   base, node maximum      the node is internal
 *                    0, value                a leaf at level L or above: the value of its cells
 *   band against s:  base, Lmax code         the band's node is internal
 *                    NOT_FOLLOWED, code      the band equals s plus the code's difference below
 *                    0, value                the descent has ended: the value of every cell
 * The snapshot's part of a joint descent is the snapshot's own entry, which is why a band
 * against s is tabled only when s has a table of the same level.
 *
 * All of it lives in memory only, beside the compressed structure. The loops are iterative and
 * allocate nothing.
 */
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vexil/cell_query.h"
#include "vexil/fast_query.h"
#include "vexil/vexil.h"
#include "vexil/working_state.h"
#include "vexil/fast_query_descent.h"

using namespace vexil_descent;

namespace {

template <bool HW>
DACS_ALWAYS_INLINE int32_t get_s(uint32_t k_val, const band_tree* s, uint32_t nx_new, uint32_t r, uint32_t c) {
  const uint32_t k2 = k_val * k_val;
  const band_level_table& tab = s->level_table;
  if (table_fits(tab, k_val, nx_new)) {
    if (pow2_steps::fits(k_val)) {
      const uint32_t shift = pow2_steps::log2_of(tab.side), mask = tab.side - 1;
      const uint64_t e = tab.entries[static_cast<size_t>(r >> shift) * tab.per_row + (c >> shift)];
      const int32_t max_val = static_cast<int32_t>(entry_high(e));
      if (entry_low(e) == TABLE_DONE) return max_val;
      return descend_s<HW>(k2, s, pow2_steps(k_val, tab.side, r & mask, c & mask), entry_low(e), max_val);
    }
    const uint64_t e = tab.entries[static_cast<size_t>(r / tab.side) * tab.per_row + c / tab.side];
    const int32_t max_val = static_cast<int32_t>(entry_high(e));
    if (entry_low(e) == TABLE_DONE) return max_val;
    return descend_s<HW>(k2, s, division_steps(k_val, tab.side, r % tab.side, c % tab.side), entry_low(e), max_val);
  }
  if (pow2_steps::fits(k_val))
    return descend_s<HW>(k2, s, pow2_steps(k_val, nx_new, r, c), root_base(s, k2), s->root_max);
  return descend_s<HW>(k2, s, division_steps(k_val, nx_new, r, c), root_base(s, k2), s->root_max);
}

template <bool HW>
DACS_ALWAYS_INLINE int32_t get_t(uint32_t k_val, const band_tree* s, const band_tree* t, uint32_t nx_new, uint32_t r,
                                 uint32_t c) {
  const uint32_t k2 = k_val * k_val;
  const band_level_table& tab = t->level_table;
  if (table_fits(tab, k_val, nx_new) && tab.snapshot == s) {
    const bool pow2 = pow2_steps::fits(k_val);
    const uint32_t shift = pow2 ? pow2_steps::log2_of(tab.side) : 0;
    const uint32_t row = pow2 ? r >> shift : r / tab.side, col = pow2 ? c >> shift : c / tab.side;
    const size_t at = static_cast<size_t>(row) * tab.per_row + col;
    const uint64_t et = tab.entries[at];
    if (entry_low(et) == TABLE_DONE) return static_cast<int32_t>(entry_high(et));
    const uint64_t es = s->level_table.entries[at];
    joint_state st;
    st.base_s = entry_low(es) == TABLE_DONE ? NOT_FOLLOWED : entry_low(es);
    st.max_val_s = static_cast<int32_t>(entry_high(es));
    st.base_t = entry_low(et);
    st.code_t = entry_high(et);
    const uint32_t rr = r - row * tab.side, cc = c - col * tab.side;
    if (pow2) return descend_t<HW>(k2, s, t, pow2_steps(k_val, tab.side, rr, cc), st);
    return descend_t<HW>(k2, s, t, division_steps(k_val, tab.side, rr, cc), st);
  }
  joint_state st;
  if (!joint_root<HW>(k2, s, t, &st)) return st.max_val_s + zigzag_decode(st.code_t);
  if (pow2_steps::fits(k_val)) return descend_t<HW>(k2, s, t, pow2_steps(k_val, nx_new, r, c), st);
  return descend_t<HW>(k2, s, t, division_steps(k_val, nx_new, r, c), st);
}

DACS_POPCOUNT_TARGET int32_t get_s_hw(uint32_t k_val, const band_tree* s, uint32_t nx_new, uint32_t r, uint32_t c) {
  return get_s<true>(k_val, s, nx_new, r, c);
}

DACS_POPCOUNT_TARGET int32_t get_t_hw(uint32_t k_val, const band_tree* s, const band_tree* t, uint32_t nx_new,
                                      uint32_t r, uint32_t c) {
  return get_t<true>(k_val, s, t, nx_new, r, c);
}

/* ---- Building the fixed-level tables ------------------------------------------------------ */

/* What a table's recursive fill shares. */
struct table_fill {
  band_level_table* tab;
  uint32_t k;
  uint32_t k2;
  const band_tree* s;
  const band_tree* t;  // NULL when tabling the snapshot s itself
};

/* Writes `entry` into the span x span block of level-L nodes from (row, col). */
void fill_block(const table_fill& f, uint32_t row, uint32_t col, uint32_t span, uint64_t entry) {
  for (uint32_t i = 0; i < span; ++i) {
    uint64_t* at = f.tab->entries + static_cast<size_t>(row + i) * f.tab->per_row + col;
    for (uint32_t j = 0; j < span; ++j) at[j] = entry;
  }
}

/* The snapshot's node at `level` (internal with children at base, or a leaf), of maximum
 * max_val, covering the span x span level-L nodes from (row, col). */
template <bool HW>
void fill_s(const table_fill& f, uint32_t level, bool internal, uint32_t base, int32_t max_val, uint32_t row,
            uint32_t col, uint32_t span) {
  if (!internal) return fill_block(f, row, col, span, make_entry(TABLE_DONE, static_cast<uint32_t>(max_val)));
  if (level == f.tab->level) return fill_block(f, row, col, 1, make_entry(base, static_cast<uint32_t>(max_val)));
  const uint32_t child_span = span / f.k;
  for (uint32_t i = 0; i < f.k; ++i) {
    for (uint32_t j = 0; j < f.k; ++j) {
      const uint32_t z = base + i * f.k + j;
      uint32_t child_base = 0;
      const bool child_internal = internal_step<HW>(f.s, z, f.k2, &child_base);
      fill_s<HW>(f, level + 1, child_internal, child_base, max_val - lmax_entry<HW>(f.s, z), row + i * child_span,
                 col + j * child_span, child_span);
    }
  }
}

/* The joint descent standing at `level` in state st, covering span x span level-L nodes. */
template <bool HW>
void fill_t(const table_fill& f, uint32_t level, const joint_state& st, uint32_t row, uint32_t col, uint32_t span) {
  if (level == f.tab->level) return fill_block(f, row, col, 1, make_entry(st.base_t, st.code_t));
  const uint32_t child_span = span / f.k;
  for (uint32_t i = 0; i < f.k; ++i) {
    for (uint32_t j = 0; j < f.k; ++j) {
      joint_state next = st;
      if (joint_step<HW>(f.k2, f.s, f.t, i * f.k + j, &next)) {
        fill_t<HW>(f, level + 1, next, row + i * child_span, col + j * child_span, child_span);
      } else {
        const int32_t value = next.max_val_s + zigzag_decode(next.code_t);
        fill_block(f, row + i * child_span, col + j * child_span, child_span,
                   make_entry(TABLE_DONE, static_cast<uint32_t>(value)));
      }
    }
  }
}

template <bool HW>
void fill_table(const table_fill& f) {
  const uint32_t span = f.tab->per_row;
  if (f.t == nullptr) return fill_s<HW>(f, 0, true, root_base(f.s, f.k2), f.s->root_max, 0, 0, span);
  joint_state st;
  if (!joint_root<HW>(f.k2, f.s, f.t, &st)) {
    return fill_block(f, 0, 0, span,
                      make_entry(TABLE_DONE, static_cast<uint32_t>(st.max_val_s + zigzag_decode(st.code_t))));
  }
  fill_t<HW>(f, 0, st, 0, 0, span);
}

void release_table(band_level_table* tab) {
  std::free(tab->entries);
  *tab = band_level_table{};
}

}  // namespace

void create_band_tree(band_tree* bt, uint32_t* T, uint32_t t_size, const uint32_t* eqB, const FTRep* lmax_dacs,
                      const int32_t* lmax_plain, uint32_t lmax_len) {
  bt->T = T;
  bt->t_size = t_size;
  bt->T_rank = createBitRankW32Int(T, t_size, 0, T_RANK_FACTOR);
  bt->eqB = eqB;
  bt->lmax_dacs = lmax_dacs;
  bt->lmax_rank = lmax_dacs != nullptr ? createDenseRankFT(lmax_dacs) : nullptr;
  bt->lmax_plain = lmax_dacs == nullptr ? lmax_plain : nullptr;
  bt->lmax_len = lmax_len;
  bt->head_len = 0;
  bt->lmax_head = nullptr;
  if (lmax_dacs != nullptr) {
    const uint32_t head = lmax_dacs->listLength < LMAX_HEAD_ENTRIES ? lmax_dacs->listLength : LMAX_HEAD_ENTRIES;
    bt->lmax_head = decompressFT(const_cast<FTRep*>(lmax_dacs), head);
    bt->head_len = head;
  }
  bt->T_lines = createRankLines(T, t_size);
  bt->lmax_lines = lmax_dacs != nullptr ? createDACsLines(lmax_dacs) : nullptr;
  bt->hw_popcount = cpuHasPopcount() ? 1 : 0;
  bt->level_table = band_level_table{};
  if (t_size != 0 && bt->T_lines == nullptr) {
    // As every allocation of the record's directories: a failure ends the program (Malloc).
    std::fprintf(stderr, "Could not allocate %llu bytes\n", static_cast<unsigned long long>(rankLinesBytes(t_size)));
    std::exit(1);
  }
  bt->root_max = lmax_entry_plain(bt, 0);
}

void destroy_band_tree(band_tree* bt) {
  if (bt->T_rank != nullptr) destroyBitRankW32Int(bt->T_rank);
  if (bt->lmax_rank != nullptr) destroyBitRankW32Int(bt->lmax_rank);
  Free(bt->lmax_head);
  destroyRankLines(bt->T_lines);
  destroyDACsLines(bt->lmax_lines);
  release_table(&bt->level_table);
  bt->T_lines = nullptr;
  bt->lmax_lines = nullptr;
  bt->lmax_head = nullptr;
  bt->head_len = 0;
  bt->T_rank = nullptr;
  bt->lmax_rank = nullptr;
}

int32_t band_tree_lmax(const band_tree* bt, uint32_t p) { return lmax_entry_plain(bt, p); }

uint64_t band_tree_bytes(const band_tree* bt) {
  uint64_t bytes = rankLinesBytes(bt->t_size);
  if (bt->lmax_dacs != nullptr) bytes += memoryUsage(const_cast<FTRep*>(bt->lmax_dacs));
  if (bt->lmax_plain != nullptr) bytes += static_cast<uint64_t>(bt->lmax_len) * sizeof(int32_t);
  if (bt->lmax_lines != nullptr) bytes += bt->lmax_lines->bytes;
  bytes += static_cast<uint64_t>(bt->head_len) * sizeof(uint32_t);
  if (bt->level_table.entries != nullptr) {
    bytes += static_cast<uint64_t>(bt->level_table.per_row) * bt->level_table.per_row * sizeof(uint64_t);
  }
  return bytes;
}

int add_band_level_table(band_tree* bt, uint32_t k_val, uint32_t nx_new, const band_tree* snapshot) {
  release_table(&bt->level_table);
  if (k_val < 2 || (snapshot != nullptr && !table_fits(snapshot->level_table, k_val, nx_new))) return 1;
  // Levels of the tree: nx_new = k^(levels - 1). The table's level leaves at least one level of
  // nodes and the cells below it. A snapshot's table holds at most LEVEL_TABLE_MAX_ENTRIES nodes
  // and no more than one per LEVEL_TABLE_NODES_PER_ENTRY nodes of its tree (at least 64), so
  // that it never outweighs the band; a band against a snapshot takes the snapshot's level.
  uint32_t levels = 1;
  for (uint64_t side = 1; side < nx_new; side *= k_val) levels++;
  uint64_t budget = LEVEL_TABLE_MAX_ENTRIES;
  if (snapshot == nullptr) {
    const uint64_t nodes =
        bt->t_size == 0 ? 1 : 1 + static_cast<uint64_t>(rank_any<false>(bt, bt->t_size - 1)) * k_val * k_val;
    const uint64_t share = nodes / LEVEL_TABLE_NODES_PER_ENTRY > 64 ? nodes / LEVEL_TABLE_NODES_PER_ENTRY : 64;
    if (share < budget) budget = share;
  }
  uint32_t level = 0;
  uint64_t per_row = 1;
  while (level + 3 <= levels &&
         (snapshot != nullptr ? level < snapshot->level_table.level : per_row * k_val * per_row * k_val <= budget)) {
    per_row *= k_val;
    level++;
  }
  if (level == 0) return 1;
  if (snapshot != nullptr && snapshot->level_table.level != level) return 1;
  band_level_table tab{};
  tab.entries = static_cast<uint64_t*>(std::malloc(static_cast<size_t>(per_row * per_row) * sizeof(uint64_t)));
  if (tab.entries == nullptr) return 1;
  tab.snapshot = snapshot;
  tab.k_val = k_val;
  tab.nx_new = nx_new;
  tab.level = level;
  tab.per_row = static_cast<uint32_t>(per_row);
  tab.side = nx_new / tab.per_row;
  const table_fill f{&tab, k_val, k_val * k_val, snapshot != nullptr ? snapshot : bt,
                     snapshot != nullptr ? bt : nullptr};
  // Made once, so the portable count serves (it counts the same).
  fill_table<false>(f);
  bt->level_table = tab;
  return 0;
}

int32_t fast_get_cell_s(uint32_t k_val, const band_tree* s, uint32_t nx_new, uint32_t r, uint32_t c) {
  assert(r < nx_new && c < nx_new);
  if (s->hw_popcount != 0) return get_s_hw(k_val, s, nx_new, r, c);
  return get_s<false>(k_val, s, nx_new, r, c);
}

int32_t fast_get_cell_t(uint32_t k_val, const band_tree* s, const band_tree* t, uint32_t nx_new, uint32_t r,
                        uint32_t c) {
  assert(r < nx_new && c < nx_new && t->eqB != nullptr);
  if (s->hw_popcount != 0 && t->hw_popcount != 0) return get_t_hw(k_val, s, t, nx_new, r, c);
  return get_t<false>(k_val, s, t, nx_new, r, c);
}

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
 * the levels below L. An entry is two 64-bit words. In the first the low half is a tag or the
 * base of the node's children ((rank1(T, node) - 1) * k^2 + 1, never 0 nor NOT_FOLLOWED), the high
 * half a value:
 *   snapshot band:   base, node maximum      the node is internal
 *                    0, value                a leaf at level L or above: the value of its cells
 *   band against s:  base, Lmax code         the band's node is internal
 *                    NOT_FOLLOWED, code      the band equals s plus the code's difference below
 *                    0, value                the descent has ended: the value of every cell
 * In a snapshot's table with k^2 <= 32 the second word of an internal node holds its children's T
 * bits (high half) and the 1 bits of T before them (low half), so that the first level below the
 * table reads no T; otherwise it is 0. In the table of a band against s, the second word of an
 * entry whose descent goes on holds the snapshot's part of the joint state, the first word of the
 * snapshot's own entry (so one entry serves the query); a band against s is tabled only when s
 * has a table of the same level and extent, which the joint fill and the snapshot's fill share.
 *
 * Joint codes (add_band_level_table, for a band t against a snapshot s): a joint descent ends on
 * a node z_t of t and adds t's code there to the snapshot's maximum, itself the snapshot's root
 * maximum less the Max entries of its path. Where the descent ends on both trees at the same
 * level (both nodes leaves, or t's a leaf of eqB bit 0 under an internal node of s), the last of
 * those entries belongs to the node z_s beside z_t, and which z_s that is, and whether the descent
 * ends there, depends on z_t alone (every node has one path). So a code per node of t can carry
 * it: zigzag(zigzag_decode(code_t(z_t)) - Lmax_s(z_s)) for such nodes, t's own code elsewhere. A
 * descent then reads one entry at the bottom, where it read two: on a structure whose bands are
 * mostly snapshots this is what keeps the bands stored against them as cheap to query. The codes
 * are laid out in DACs lines like a Max list (about its size) and replace t's own Max lines,
 * which only the descents read; they answer only for the snapshot and k they were made with.
 *
 * All of it lives in memory only, beside the compressed structure. The query loops are
 * iterative and allocate nothing.
 */
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tree_engine/fast_query.h"
#include "tree_engine/fast_query_descent.h"
#include "status/console.h"

using namespace vexil_descent;

namespace {

template <bool HW>
DACS_ALWAYS_INLINE int32_t get_s(uint32_t k_val, const band_tree* s, uint32_t nx_new, uint32_t r, uint32_t c) {
  const uint32_t k2 = k_val * k_val;
  const bool pow2 = pow2_steps::fits(k_val);
  const band_level_table& tab = s->level_table;
  uint32_t rr = 0, cc = 0;
  const size_t at = table_fits(tab, k_val, nx_new) ? table_slot(tab, pow2, r, c, &rr, &cc) : SIZE_MAX;
  if (at != SIZE_MAX) {
    const uint64_t e = tab.entries[2 * at];
    const int32_t max_val = static_cast<int32_t>(entry_high(e));
    if (entry_low(e) == TABLE_DONE) return max_val;
    if (tab.child_bits != 0) {
      // The first level below the table from the entry itself, without reading T.
      uint32_t path[MAX_STEPS];
      uint32_t base = 0;
      if (pow2) {
        pow2_steps steps(k_val, tab.side, rr, cc);
        steps.next();
        path[0] = entry_low(e) + steps.offset();
        if (!tabled_step<HW>(tab.entries[2 * at + 1], steps.offset(), k2, &base))
          return max_val - lmax_entry<HW>(s, path[0]);
        return descend_s_from<HW>(k2, s, steps, base, max_val, path, 1);
      }
      division_steps steps(k_val, tab.side, rr, cc);
      steps.next();
      path[0] = entry_low(e) + steps.offset();
      if (!tabled_step<HW>(tab.entries[2 * at + 1], steps.offset(), k2, &base))
        return max_val - lmax_entry<HW>(s, path[0]);
      return descend_s_from<HW>(k2, s, steps, base, max_val, path, 1);
    }
    if (pow2) return descend_s<HW>(k2, s, pow2_steps(k_val, tab.side, rr, cc), entry_low(e), max_val);
    return descend_s<HW>(k2, s, division_steps(k_val, tab.side, rr, cc), entry_low(e), max_val);
  }
  if (pow2) return descend_s<HW>(k2, s, pow2_steps(k_val, nx_new, r, c), root_base(s, k2), s->root_max);
  return descend_s<HW>(k2, s, division_steps(k_val, nx_new, r, c), root_base(s, k2), s->root_max);
}

template <bool HW>
DACS_ALWAYS_INLINE int32_t get_t(uint32_t k_val, const band_tree* s, const band_tree* t, uint32_t nx_new, uint32_t r,
                                 uint32_t c) {
  const band_tree* const joint = joint_tree_for(t, s, k_val, nx_new);
  if (joint != nullptr) return get_s<HW>(k_val, joint, nx_new, r, c);
  const uint32_t k2 = k_val * k_val;
  const bool pow2 = pow2_steps::fits(k_val);
  const band_level_table& tab = t->level_table;
  uint32_t rr = 0, cc = 0;
  const size_t at =
      table_fits(tab, k_val, nx_new) && tab.snapshot == s ? table_slot(tab, pow2, r, c, &rr, &cc) : SIZE_MAX;
  if (at != SIZE_MAX) {
    const uint64_t et = tab.entries[2 * at];
    if (entry_low(et) == TABLE_DONE) return static_cast<int32_t>(entry_high(et));
    const uint64_t es = tab.entries[2 * at + 1];
    joint_state st;
    st.base_s = entry_low(es) == TABLE_DONE ? NOT_FOLLOWED : entry_low(es);
    st.max_val_s = static_cast<int32_t>(entry_high(es));
    st.base_t = entry_low(et);
    st.code_t = entry_high(et);
    if (pow2) return descend_t<HW>(k2, s, t, pow2_steps(k_val, tab.side, rr, cc), st);
    return descend_t<HW>(k2, s, t, division_steps(k_val, tab.side, rr, cc), st);
  }
  joint_state st;
  if (!joint_root<HW>(k2, s, t, &st)) return st.max_val_s + zigzag_decode(st.code_t);
  if (pow2) return descend_t<HW>(k2, s, t, pow2_steps(k_val, nx_new, r, c), st);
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

/* Writes the entry (its two words) into the span x span block of level-L nodes from (row, col),
 * as far as it lies within the rows and columns the table holds. */
void fill_block(const table_fill& f, uint32_t row, uint32_t col, uint32_t span, uint64_t entry, uint64_t second = 0) {
  const uint32_t rows = row + span < f.tab->rows ? span : f.tab->rows - row;
  const uint32_t cols = col + span < f.tab->cols ? span : f.tab->cols - col;
  for (uint32_t i = 0; i < rows; ++i) {
    uint64_t* at = f.tab->entries + 2 * (static_cast<size_t>(row + i) * f.tab->cols + col);
    for (uint32_t j = 0; j < cols; ++j) {
      at[2 * j] = entry;
      at[2 * j + 1] = second;
    }
  }
}

/* The second word of a snapshot's entry for an internal node with children at base: their T bits
 * (bit c for child c; 0 for children past T, which are leaves) over the 1 bits of T before them. */
template <bool HW>
uint64_t children_word(const table_fill& f, uint32_t base) {
  if (f.tab->child_bits == 0) return 0;
  uint32_t bits = 0;
  for (uint32_t c = 0; c < f.k2; ++c) {
    const uint32_t z = base + c;
    uint32_t ignored = 0;
    if (internal_step<HW>(f.s, z, f.k2, &ignored)) bits |= 1u << c;
  }
  return (static_cast<uint64_t>(bits) << 32) | rank_any<HW>(f.s, base - 1);
}

/* Whether the block of level-L nodes from (row, col) has a node the table holds. */
inline bool held(const table_fill& f, uint32_t row, uint32_t col) { return row < f.tab->rows && col < f.tab->cols; }

/* The snapshot's node at `level` (internal with children at base, or a leaf), of maximum
 * max_val, covering the span x span level-L nodes from (row, col). */
template <bool HW>
void fill_s(const table_fill& f, uint32_t level, bool internal, uint32_t base, int32_t max_val, uint32_t row,
            uint32_t col, uint32_t span) {
  if (!internal) return fill_block(f, row, col, span, make_entry(TABLE_DONE, static_cast<uint32_t>(max_val)));
  if (level == f.tab->level) {
    return fill_block(f, row, col, 1, make_entry(base, static_cast<uint32_t>(max_val)), children_word<HW>(f, base));
  }
  const uint32_t child_span = span / f.k;
  for (uint32_t i = 0; i < f.k; ++i) {
    for (uint32_t j = 0; j < f.k; ++j) {
      if (!held(f, row + i * child_span, col + j * child_span)) continue;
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
  if (level == f.tab->level) {
    // The second word: the snapshot's part of the state, as the snapshot's own entry has it.
    const uint32_t base_s = st.base_s == NOT_FOLLOWED ? TABLE_DONE : st.base_s;
    return fill_block(f, row, col, 1, make_entry(st.base_t, st.code_t),
                      make_entry(base_s, static_cast<uint32_t>(st.max_val_s)));
  }
  const uint32_t child_span = span / f.k;
  for (uint32_t i = 0; i < f.k; ++i) {
    for (uint32_t j = 0; j < f.k; ++j) {
      if (!held(f, row + i * child_span, col + j * child_span)) continue;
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

void release_codes(band_tree* bt) {
  std::free(bt->code_head);
  destroyDACsLines(bt->code_lines);
  bt->code_snapshot = nullptr;
  bt->code_k2 = 0;
  bt->code_head = nullptr;
  bt->code_head_len = 0;
  bt->code_lines = nullptr;
}

/* A band's Max list decoded, `length` entries (0 past the list), or NULL when memory runs out
 * (the DACs decoder ends the program instead). Free it with std::free. */
uint32_t* decoded_lmax(const band_tree* bt, uint32_t length) {
  if (bt->lmax_dacs != nullptr && bt->lmax_dacs->listLength >= length) {
    // The usual case, a list with an entry per node: decoded in place, with no second array.
    return decompressFT(const_cast<FTRep*>(bt->lmax_dacs), length);
  }
  uint32_t* out = static_cast<uint32_t*>(std::calloc(length, sizeof(uint32_t)));
  if (out == nullptr) return nullptr;
  if (bt->lmax_dacs != nullptr) {
    const uint32_t n = bt->lmax_dacs->listLength;
    uint32_t* all = decompressFT(const_cast<FTRep*>(bt->lmax_dacs), n);
    if (n != 0) std::memcpy(out, all, n * sizeof(uint32_t));
    Free(all);
  } else if (bt->lmax_plain != nullptr) {
    const uint32_t n = bt->lmax_len < length ? bt->lmax_len : length;
    for (uint32_t i = 0; i < n; ++i) out[i] = static_cast<uint32_t>(bt->lmax_plain[i]);
  }
  return out;
}

/* Nodes of a band's tree: the root and the k^2 children of every internal node. */
uint32_t tree_nodes(const band_tree* bt, uint32_t k2) {
  if (bt->t_size == 0) return 1;
  const uint64_t nodes = 1 + static_cast<uint64_t>(rank_any<false>(bt, bt->t_size - 1)) * k2;
  return nodes > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(nodes);
}

/* What the fill of the joint codes shares: both trees and the codes, which start as the band's
 * Max list decoded and are rewritten node by node (each is read once, just before). */
struct code_fill {
  uint32_t k2;
  const band_tree* s;
  const band_tree* t;
  uint32_t* codes;  // one per node of t
};

/* The children of t's internal node with children at base_t, beside those of s at base_s (or
 * NOT_FOLLOWED), as joint_step walks them: each child's code, then its own children. The
 * snapshot's entries are read where they are needed, through its lines (no decoded copy). */
void fill_codes(const code_fill& f, uint32_t base_s, uint32_t base_t) {
  for (uint32_t offset = 0; offset < f.k2; ++offset) {
    const uint32_t z_t = base_t + offset;
    const bool s_followed = base_s != NOT_FOLLOWED;
    const uint32_t z_s = s_followed ? base_s + offset : 0;
    uint32_t children_s = 0, children_t = 0;
    const bool s_internal = s_followed && internal_step<false>(f.s, z_s, f.k2, &children_s);
    const bool t_internal = internal_step<false>(f.t, z_t, f.k2, &children_t);
    const bool ends_on_both =
        !t_internal && s_followed && (!s_internal || bit_at(f.t->eqB, z_t - rank_any<false>(f.t, z_t)) == 0);
    if (ends_on_both) {
      const uint32_t value =
          static_cast<uint32_t>(zigzag_decode(f.codes[z_t])) - static_cast<uint32_t>(lmax_entry<false>(f.s, z_s));
      f.codes[z_t] = zigzag_encode(static_cast<int32_t>(value));
    }
    if (t_internal) fill_codes(f, s_internal ? children_s : NOT_FOLLOWED, children_t);
  }
}

/* Lays out t's joint codes for snapshot s and k2, replacing t's Max lines (only the descents read
 * them, and they read the codes now; other readers of the list go through the list itself).
 * @return 0; 1 when t has no eqB (nothing changes then) or memory runs out (t is then read
 * through its list). */
int add_joint_codes(band_tree* t, uint32_t k2, const band_tree* s) {
  release_codes(t);
  if (t->eqB == nullptr) return 1;
  const uint32_t t_nodes = tree_nodes(t, k2);
  // Nodes no descent ends on both trees at keep the band's own code.
  uint32_t* codes = decoded_lmax(t, t_nodes);
  if (codes == nullptr) return 1;
  uint32_t base_t = 0;
  if (internal_step<false>(t, 0, k2, &base_t)) fill_codes(code_fill{k2, s, t, codes}, root_base(s, k2), base_t);
  const uint32_t head = t_nodes < LMAX_HEAD_ENTRIES ? t_nodes : LMAX_HEAD_ENTRIES;
  // The band's own lines go first: the fill does not read them, and the codes take their place.
  destroyDACsLines(t->lmax_lines);
  t->lmax_lines = nullptr;
  t->code_lines = createDACsLinesOfValues(codes, t_nodes);
  t->code_head = static_cast<uint32_t*>(std::malloc(head * sizeof(uint32_t)));
  int status = 1;
  if (t->code_lines != nullptr && t->code_head != nullptr) {
    std::memcpy(t->code_head, codes, head * sizeof(uint32_t));
    t->code_head_len = head;
    t->code_k2 = k2;
    t->code_snapshot = s;
    status = 0;
  } else {
    release_codes(t);
  }
  std::free(codes);
  return status;
}

}  // namespace

namespace vexil_descent {

void release_joint_parts(band_tree* bt) {
  destroyDACsLines(bt->lmax_lines);
  bt->lmax_lines = nullptr;
  release_codes(bt);
  release_table(&bt->level_table);
  if (bt->joint != nullptr) {
    destroy_band_tree(bt->joint);
    std::free(bt->joint);
  }
  bt->joint = nullptr;
  bt->joint_snapshot = nullptr;
  bt->joint_k = 0;
  bt->joint_nx_new = 0;
}

}  // namespace vexil_descent

int create_band_tree(band_tree* bt, uint32_t* T, uint32_t t_size, const uint32_t* eqB, const FTRep* lmax_dacs,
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
  bt->code_snapshot = nullptr;
  bt->code_k2 = 0;
  bt->code_head = nullptr;
  bt->code_head_len = 0;
  bt->code_lines = nullptr;
  bt->joint = nullptr;
  bt->joint_snapshot = nullptr;
  bt->joint_k = 0;
  bt->joint_nx_new = 0;
  bt->owned_T = nullptr;
  if (t_size != 0 && bt->T_lines == nullptr) {
    // As every allocation of the record's directories: a program ends here (Malloc's message).
    console_err("Could not allocate %llu bytes\n", static_cast<unsigned long long>(rankLinesBytes(t_size)));
    console_end(1);
    return 1;
  }
  // The directories above reported their own failure through Malloc (a program has ended).
  if (bt->T_rank == nullptr ||
      (lmax_dacs != nullptr && (bt->lmax_rank == nullptr || (bt->lmax_lines == nullptr && lmax_dacs->nLevels != 0) ||
                                (bt->head_len != 0 && bt->lmax_head == nullptr)))) {
    return 1;
  }
  bt->root_max = lmax_entry_plain(bt, 0);
  return 0;
}

void destroy_band_tree(band_tree* bt) {
  if (bt->T_rank != nullptr) destroyBitRankW32Int(bt->T_rank);
  if (bt->lmax_rank != nullptr) destroyBitRankW32Int(bt->lmax_rank);
  Free(bt->lmax_head);
  destroyRankLines(bt->T_lines);
  release_joint_parts(bt);
  std::free(bt->owned_T);
  bt->owned_T = nullptr;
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
    bytes += 2 * static_cast<uint64_t>(bt->level_table.rows) * bt->level_table.cols * sizeof(uint64_t);
  }
  if (bt->code_lines != nullptr) bytes += bt->code_lines->bytes;
  bytes += static_cast<uint64_t>(bt->code_head_len) * sizeof(uint32_t);
  if (bt->joint != nullptr) bytes += band_tree_bytes(bt->joint);
  return bytes;
}

namespace {

int add_table(band_tree* bt, uint32_t k_val, uint32_t nx_new, uint32_t nx, uint32_t ny, const band_tree* snapshot) {
  release_table(&bt->level_table);
  if (k_val < 2 || (snapshot != nullptr && !table_fits(snapshot->level_table, k_val, nx_new))) return 1;
  const uint32_t cols_cells = nx == 0 || nx > nx_new ? nx_new : nx;
  const uint32_t rows_cells = ny == 0 || ny > nx_new ? nx_new : ny;
  // Levels of the tree: nx_new = k^(levels - 1). The table's level leaves at least one level of
  // nodes and the cells below it. It holds the nodes over the raster's cells only (the padding
  // beyond them is uniform and rarely queried), at most LEVEL_TABLE_MAX_ENTRIES of them and, for
  // a snapshot, no more than one per LEVEL_TABLE_NODES_PER_ENTRY nodes of its tree (at least 64),
  // so that it never outweighs the band; a band against a snapshot takes the snapshot's level.
  uint32_t levels = 1;
  for (uint64_t side = 1; side < nx_new; side *= k_val) levels++;
  uint64_t budget = LEVEL_TABLE_MAX_ENTRIES;
  if (snapshot == nullptr) {
    const uint64_t nodes =
        bt->t_size == 0 ? 1 : 1 + static_cast<uint64_t>(rank_any<false>(bt, bt->t_size - 1)) * k_val * k_val;
    const uint64_t share = nodes / LEVEL_TABLE_NODES_PER_ENTRY > 64 ? nodes / LEVEL_TABLE_NODES_PER_ENTRY : 64;
    if (share < budget) budget = share;
  }
  // Nodes held at a level whose nodes have `side` cells a side.
  auto held_at = [&](uint64_t side) { return ((rows_cells + side - 1) / side) * ((cols_cells + side - 1) / side); };
  uint32_t level = 0;
  uint64_t per_row = 1;
  while (level + 3 <= levels &&
         (snapshot != nullptr ? level < snapshot->level_table.level : held_at(nx_new / (per_row * k_val)) <= budget)) {
    per_row *= k_val;
    level++;
  }
  if (level == 0) return 1;
  band_level_table tab{};
  tab.snapshot = snapshot;
  tab.k_val = k_val;
  tab.nx_new = nx_new;
  tab.level = level;
  tab.per_row = static_cast<uint32_t>(per_row);
  tab.side = nx_new / tab.per_row;
  tab.rows = (rows_cells + tab.side - 1) / tab.side;
  tab.cols = (cols_cells + tab.side - 1) / tab.side;
  if (snapshot != nullptr && (snapshot->level_table.level != level || snapshot->level_table.rows != tab.rows ||
                              snapshot->level_table.cols != tab.cols)) {
    return 1;
  }
  tab.child_bits = snapshot == nullptr && k_val * k_val <= 32 ? 1 : 0;
  tab.entries = static_cast<uint64_t*>(std::malloc(2 * static_cast<size_t>(tab.rows) * tab.cols * sizeof(uint64_t)));
  if (tab.entries == nullptr) return 1;
  const table_fill f{&tab, k_val, k_val * k_val, snapshot != nullptr ? snapshot : bt,
                     snapshot != nullptr ? bt : nullptr};
  // Made once, so the portable count serves (it counts the same).
  fill_table<false>(f);
  bt->level_table = tab;
  return 0;
}

}  // namespace

int add_band_level_table(band_tree* bt, uint32_t k_val, uint32_t nx_new, uint32_t nx, uint32_t ny,
                         const band_tree* snapshot) {
  const int status = add_table(bt, k_val, nx_new, nx, ny, snapshot);
  // After the table, whose fill reads the band's own Max lines, which the codes replace.
  if (snapshot != nullptr && k_val >= 2) add_joint_codes(bt, k_val * k_val, snapshot);
  return status;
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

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
 * A DACs Max list is read through its own fields gathered into one block (lmax_reader) and its
 * end markers paired with their rank counts (FTRep bSpairs), which replaces a scan of up to 19
 * words per level of the list; its first LMAX_HEAD_ENTRIES entries are kept decoded. The dense
 * directory lmax_rank is still made, for the record's other readers.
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

#include "dacs/popcount.h"
#include "dacs/ranklines.h"
#include "vexil/cell_query.h"
#include "vexil/fast_query.h"
#include "vexil/vexil.h"
#include "vexil/working_state.h"

/* A DACs list's fields in one block, so that a read touches one record instead of six arrays. */
struct _lmax_reader {
  const uint32_t* levels;   /* the list's chunk words */
  const uint64_t* pairs;    /* its end markers paired with their rank counts (FTRep bSpairs) */
  uint32_t length;          /* entries of the list */
  uint32_t last;            /* index of the last level */
  uint32_t width[32];       /* chunk bits of level j */
  uint32_t first_bit[32];   /* bit of levels where level j starts */
  uint32_t first_chunk[32]; /* global number of the first chunk of level j */
  uint32_t ones_before[32]; /* 1 bits of marks before chunk first_chunk[j] */
  uint32_t offset[32];      /* smallest value whose top chunk is at level j */
};

namespace {

/* Words per rank sample block of the T directory: one count per word, so that a rank is one
 * directory read and one masked word. The descents read the T lines instead; the directory is
 * kept for the record's other readers. */
constexpr uint32_t T_RANK_FACTOR = 1;

/* Entries at the head of a DACs Max list kept decoded: the nodes of the top levels, which every
 * query passes and whose differences are the largest, so the ones that cost the most DACs levels. */
constexpr uint32_t LMAX_HEAD_ENTRIES = 4096;

/* Marks a tree that is no longer followed (the node's subtree is not stored in it). */
constexpr uint32_t NOT_FOLLOWED = UINT32_MAX;

/* Low word of a table entry whose descent has ended (0 is never a child base). */
constexpr uint32_t TABLE_DONE = 0;

inline uint32_t bit_at(const uint32_t* words, uint32_t p) { return (words[p / 32] >> (p % 32)) & 1u; }

/* Whether node z is internal; if so, *base becomes the position of its first child. */
template <bool HW>
DACS_ALWAYS_INLINE bool internal_step(const band_tree* bt, uint32_t z, uint32_t k2, uint32_t* base) {
  if (z >= bt->t_size || bitOfLines(bt->T_lines, z) == 0) return false;
  *base = (rankOfLines<HW>(bt->T_lines, z) - 1) * k2 + 1;
  return true;
}

/* rank1(T, z) for any z: inside T through the lines, past its end the count of all of T. */
template <bool HW>
DACS_ALWAYS_INLINE uint32_t rank_any(const band_tree* bt, uint32_t z) {
  if (z < bt->t_size) return rankOfLines<HW>(bt->T_lines, z);
  return bt->t_size == 0 ? 0 : rankOfLines<HW>(bt->T_lines, bt->t_size - 1);
}

/* Children base of the root: the root is followed as internal whatever its bit, as get_cell_s
 * does, so a constant snapshot (one bit of T) reads its children as leaves of difference 0. */
inline uint32_t root_base(const band_tree* bt, uint32_t k2) { return ((bt->T[0] & 1u) - 1u) * k2 + 1u; }

/* Whether chunk g ends its value (its end-marker bit). */
DACS_ALWAYS_INLINE bool chunk_ends(const _lmax_reader* d, uint32_t g) {
  return ((d->pairs[g / 32] >> (32 + g % 32)) & 1u) != 0;
}

/* Entry p (below length) of the DACs list, as accessFT reads it: one pair read per level gives
 * both the end bit and the rank that leads to the next level's chunk. */
template <bool HW>
DACS_ALWAYS_INLINE uint32_t dacs_entry(const _lmax_reader* d, uint32_t p) {
  uint32_t width = d->width[0];
  uint32_t c = bitread(d->levels, d->first_bit[0] + p * width, width);
  if (d->last == 0 || chunk_ends(d, p)) return c;
  uint32_t j = 0, partial = 0, mult = 0;
  for (;;) {
    // Index in level j + 1: the values before this one in level j that continue.
    const uint32_t g = d->first_chunk[j] + p;
    const uint64_t e = d->pairs[g / 32];
    const uint32_t ones =
        static_cast<uint32_t>(e) + popcount32<HW>(static_cast<uint32_t>(e >> 32) & ((1u << (g % 32)) - 1u));
    p -= ones - d->ones_before[j];
    partial += c << mult;
    mult += width;
    ++j;
    width = d->width[j];
    c = bitread(d->levels, d->first_bit[j] + p * width, width);
    if (j == d->last || chunk_ends(d, d->first_chunk[j] + p)) break;
  }
  return partial + (c << mult) + d->offset[j];
}

/* Entry p of the band's Lmax list read without the gathered block (0 past the end). */
int32_t lmax_entry_plain(const band_tree* bt, uint32_t p) {
  if (p < bt->head_len) return static_cast<int32_t>(bt->lmax_head[p]);
  if (bt->lmax_dacs != nullptr) {
    if (p >= bt->lmax_dacs->listLength) return 0;
    return static_cast<int32_t>(accessFTDense(bt->lmax_dacs, bt->lmax_rank, p));
  }
  if (bt->lmax_plain != nullptr && p < bt->lmax_len) return bt->lmax_plain[p];
  return 0;
}

/* The same entry, a DACs list read through the gathered block. */
template <bool HW>
DACS_ALWAYS_INLINE int32_t lmax_entry(const band_tree* bt, uint32_t p) {
  if (p < bt->head_len) return static_cast<int32_t>(bt->lmax_head[p]);
  if (bt->lmax_reader != nullptr) {
    if (p >= bt->lmax_reader->length) return 0;
    return static_cast<int32_t>(dacs_entry<HW>(bt->lmax_reader, p));
  }
  if (bt->lmax_plain != nullptr && p < bt->lmax_len) return bt->lmax_plain[p];
  return lmax_entry_plain(bt, p);
}

_lmax_reader* make_reader(const FTRep* rep) {
  if (rep == nullptr || rep->bSpairs == nullptr || rep->nLevels == 0 || rep->nLevels > 32) return nullptr;
  _lmax_reader* d = static_cast<_lmax_reader*>(std::calloc(1, sizeof(_lmax_reader)));
  if (d == nullptr) return nullptr;
  d->levels = rep->levels;
  d->pairs = rep->bSpairs;
  d->length = rep->listLength;
  d->last = rep->nLevels - 1u;
  for (uint32_t j = 0; j < rep->nLevels; ++j) {
    d->width[j] = rep->base_bits[j];
    d->first_bit[j] = rep->iniLevel[j];
    d->first_chunk[j] = rep->levelsIndex[j];
    d->ones_before[j] = rep->rankLevels[j];
    d->offset[j] = rep->tablebase[j];
  }
  return d;
}

/* Child offset (row-major within the parent) of the cell at each level of a descent. For an
 * arity that is a power of two the digits are bit fields of the row and column; any other
 * arity divides. Both give the same offsets (the fast-query tests run k 2, 3 and 4). Both start
 * below level `from` (0: the root) on a cell (r, c) given within that level's node. */
class pow2_steps {
 public:
  pow2_steps(uint32_t k, uint32_t side, uint32_t r, uint32_t c)
      : log2k_(log2_of(k)), mask_(k - 1), shift_(log2_of(side)), r_(r), c_(c) {}
  /* Moves one level down; false below the cell level. */
  bool next() {
    if (shift_ < log2k_) return false;
    shift_ -= log2k_;
    return true;
  }
  uint32_t offset() const { return (((r_ >> shift_) & mask_) << log2k_) + ((c_ >> shift_) & mask_); }

  static bool fits(uint32_t k) { return (k & (k - 1)) == 0; }
  /* log2 of a power of two x >= 1. */
  static uint32_t log2_of(uint32_t x) { return static_cast<uint32_t>(__builtin_ctz(x)); }

 private:
  uint32_t log2k_, mask_, shift_, r_, c_;
};

class division_steps {
 public:
  division_steps(uint32_t k, uint32_t side, uint32_t r, uint32_t c) : k_(k), n_(side), r_(r), c_(c) {}
  bool next() {
    if (n_ < k_) return false;
    if (side_ != 0) {
      r_ %= side_;
      c_ %= side_;
      n_ = side_;
      if (n_ < k_) return false;
    }
    side_ = n_ / k_;
    return true;
  }
  uint32_t offset() const { return (r_ / side_) * k_ + c_ / side_; }

 private:
  uint32_t k_, n_, r_, c_, side_ = 0;
};

/* Deepest descent: one step per level below the root, at most 31 for 32-bit sides. */
constexpr uint32_t MAX_STEPS = 32;

/* The descent of a snapshot below a node whose children start at `base` and whose maximum is
 * max_val. It walks T first and collects the path, then reads the path's Lmax entries: the
 * reads do not depend on each other, so they overlap instead of waiting behind the T walk. */
template <bool HW, typename Steps>
DACS_ALWAYS_INLINE int32_t descend_s(uint32_t k2, const band_tree* s, Steps steps, uint32_t base, int32_t max_val) {
  uint32_t path[MAX_STEPS];
  uint32_t depth = 0;
  while (steps.next()) {
    const uint32_t z = base + steps.offset();
    path[depth++] = z;
    if (!internal_step<HW>(s, z, k2, &base)) break;
  }
  for (uint32_t i = 0; i < depth; i++) max_val -= lmax_entry<HW>(s, path[i]);
  return max_val;
}

/* Where a joint descent of a snapshot s and a band t stored against it stands: the children
 * bases of both current nodes (NOT_FOLLOWED once a tree is no longer followed), the snapshot's
 * maximum there and the band's latest Lmax code. */
struct joint_state {
  uint32_t base_s;
  int32_t max_val_s;
  uint32_t base_t;
  uint32_t code_t;
};

/* One level of a joint descent at child offset `offset`. @return false when the descent ends
 * there (the answer is then max_val_s + zigzag_decode(code_t)). */
template <bool HW>
DACS_ALWAYS_INLINE bool joint_step(uint32_t k2, const band_tree* s, const band_tree* t, uint32_t offset,
                                   joint_state* st) {
  bool s_internal = false;
  if (st->base_s != NOT_FOLLOWED) {
    const uint32_t z_s = st->base_s + offset;
    st->max_val_s -= lmax_entry<HW>(s, z_s);
    s_internal = internal_step<HW>(s, z_s, k2, &st->base_s);
  }
  bool t_internal = false;
  const bool t_followed = st->base_t != NOT_FOLLOWED;
  uint32_t z_t = 0;
  if (t_followed) {
    z_t = st->base_t + offset;
    st->code_t = static_cast<uint32_t>(lmax_entry<HW>(t, z_t));
    t_internal = internal_step<HW>(t, z_t, k2, &st->base_t);
  }
  if (!s_internal) {
    if (!t_internal) return false;  // both leaves
    st->base_s = NOT_FOLLOWED;      // the snapshot is uniform from here down
  } else if (!t_internal && t_followed) {
    // A band leaf under an internal snapshot node: its eqB bit sits at z_t - rank1(T_t, z_t).
    if (bit_at(t->eqB, z_t - rank_any<HW>(t, z_t)) == 0) return false;
    st->base_t = NOT_FOLLOWED;
  }
  return true;
}

template <bool HW, typename Steps>
DACS_ALWAYS_INLINE int32_t descend_t(uint32_t k2, const band_tree* s, const band_tree* t, Steps steps, joint_state st) {
  while (steps.next()) {
    if (!joint_step<HW>(k2, s, t, steps.offset(), &st)) break;
  }
  return st.max_val_s + zigzag_decode(st.code_t);
}

/* The joint state at the root. @return false when the band's whole tree is one leaf of eqB 0,
 * whose value is then the answer of every cell. */
template <bool HW>
DACS_ALWAYS_INLINE bool joint_root(uint32_t k2, const band_tree* s, const band_tree* t, joint_state* st) {
  st->base_s = root_base(s, k2);
  st->max_val_s = s->root_max;
  st->code_t = static_cast<uint32_t>(t->root_max);
  if (internal_step<HW>(t, 0, k2, &st->base_t)) return true;
  // The whole band is one leaf: uniform, or the snapshot plus one difference.
  if (bit_at(t->eqB, 0) == 0) return false;
  st->base_t = NOT_FOLLOWED;
  return true;
}

inline bool table_fits(const band_level_table& tab, uint32_t k_val, uint32_t nx_new) {
  return tab.entries != nullptr && tab.k_val == k_val && tab.nx_new == nx_new;
}

inline uint32_t entry_low(uint64_t e) { return static_cast<uint32_t>(e); }
inline uint32_t entry_high(uint64_t e) { return static_cast<uint32_t>(e >> 32); }
inline uint64_t make_entry(uint32_t low, uint32_t high) { return (static_cast<uint64_t>(high) << 32) | low; }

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
  bt->lmax_reader = make_reader(lmax_dacs);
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
  std::free(bt->lmax_reader);
  release_table(&bt->level_table);
  bt->T_lines = nullptr;
  bt->lmax_reader = nullptr;
  bt->lmax_head = nullptr;
  bt->head_len = 0;
  bt->T_rank = nullptr;
  bt->lmax_rank = nullptr;
}

int32_t band_tree_lmax(const band_tree* bt, uint32_t p) { return lmax_entry_plain(bt, p); }

int add_band_level_table(band_tree* bt, uint32_t k_val, uint32_t nx_new, const band_tree* snapshot) {
  release_table(&bt->level_table);
  if (k_val < 2 || (snapshot != nullptr && !table_fits(snapshot->level_table, k_val, nx_new))) return 1;
  // Levels of the tree: nx_new = k^(levels - 1). The table's level leaves at least one level of
  // nodes and the cells below it, and holds at most LEVEL_TABLE_MAX_ENTRIES nodes.
  uint32_t levels = 1;
  for (uint64_t side = 1; side < nx_new; side *= k_val) levels++;
  uint32_t level = 0;
  uint64_t per_row = 1;
  while (level + 3 <= levels && per_row * k_val * per_row * k_val <= LEVEL_TABLE_MAX_ENTRIES) {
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

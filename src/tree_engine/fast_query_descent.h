/*
 * The pieces of the fast descents that fast_query.cpp (one query) and fast_query_batch.cpp (many
 * queries in lock step) share: reading T through its rank lines, reading a Max list, the child
 * offsets of a descent, the joint step of a band and its snapshot, and the layout of a
 * fixed-level table's entries (described in fast_query.cpp). Internal to those two files.
 *
 * Templates over HW take the flag of dacs/popcount.h; everything is DACS_ALWAYS_INLINE so that it
 * is expanded inside the functions that carry DACS_POPCOUNT_TARGET.
 */
#ifndef VEXIL_FAST_QUERY_DESCENT_H
#define VEXIL_FAST_QUERY_DESCENT_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "dacs/basics.h"
#include "dacs/dacslines.h"
#include "dacs/popcount.h"
#include "dacs/ranklines.h"
#include "tree_engine/fast_query.h"

namespace vexil_descent {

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

/* The zigzag codes of the Max lists of bands stored against a snapshot (0, -1, 1, -2, ... as 0,
 * 1, 2, 3, ...), as the tree core writes them; the engine's own copy, so that it needs nothing of
 * the tree core. */
inline uint32_t zigzag_encode(int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);  // on the unsigned pattern: no shift of a negative number
  return (u << 1) ^ (0u - (u >> 31));
}
inline int32_t zigzag_decode(uint32_t v) { return static_cast<int32_t>((v >> 1) ^ (0u - (v & 1u))); }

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

/* Entry p of the band's Lmax list read without the gathered block (0 past the end). */
inline int32_t lmax_entry_plain(const band_tree* bt, uint32_t p) {
  if (p < bt->head_len) return static_cast<int32_t>(bt->lmax_head[p]);
  if (bt->lmax_dacs != nullptr) {
    if (p >= bt->lmax_dacs->listLength) return 0;
    return static_cast<int32_t>(accessFTDense(bt->lmax_dacs, bt->lmax_rank, p));
  }
  if (bt->lmax_plain != nullptr && p < bt->lmax_len) return bt->lmax_plain[p];
  return 0;
}

/* The same entry, a DACs list read through its lines (one cache line per level). */
template <bool HW>
DACS_ALWAYS_INLINE int32_t lmax_entry(const band_tree* bt, uint32_t p) {
  if (p < bt->head_len) return static_cast<int32_t>(bt->lmax_head[p]);
  if (bt->lmax_lines != nullptr) {
    if (p >= bt->lmax_lines->listLength) return 0;
    return static_cast<int32_t>(accessDACsLines<HW>(bt->lmax_lines, p));
  }
  if (bt->lmax_plain != nullptr && p < bt->lmax_len) return bt->lmax_plain[p];
  return lmax_entry_plain(bt, p);
}

/* Whether band t's joint codes serve a joint descent with snapshot s and k^2 = k2. */
inline bool joint_codes_for(const band_tree* t, const band_tree* s, uint32_t k2) {
  return t->code_snapshot == s && t->code_k2 == k2 && t->code_lines != nullptr;
}

/* Joint code p of band t (p below the nodes of its tree; 0 past them, never reached). */
template <bool HW>
DACS_ALWAYS_INLINE uint32_t joint_code(const band_tree* t, uint32_t p) {
  if (p < t->code_head_len) return t->code_head[p];
  if (p >= t->code_lines->listLength) return 0;
  return accessDACsLines<HW>(t->code_lines, p);
}

/* Child offset (row-major within the parent) of the cell at each level of a descent. For an
 * arity that is a power of two the digits are bit fields of the row and column; any other
 * arity divides. Both give the same offsets (the fast-query tests run k 2, 3 and 4). Both start
 * below level `from` (0: the root) on a cell (r, c) given within that level's node. */
class pow2_steps {
 public:
  pow2_steps() = default;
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
  uint32_t log2k_ = 0, mask_ = 0, shift_ = 0, r_ = 0, c_ = 0;
};

class division_steps {
 public:
  division_steps() = default;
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
  uint32_t k_ = 0, n_ = 0, r_ = 0, c_ = 0, side_ = 0;
};

/* Deepest descent: one step per level below the root, at most 31 for 32-bit sides. */
constexpr uint32_t MAX_STEPS = 32;

/* descend_s with the first `depth` nodes of the path already walked (path[depth - 1] internal,
 * with children at base). */
template <bool HW, typename Steps>
DACS_ALWAYS_INLINE int32_t descend_s_from(uint32_t k2, const band_tree* s, Steps steps, uint32_t base, int32_t max_val,
                                          uint32_t* path, uint32_t depth) {
  while (steps.next()) {
    const uint32_t z = base + steps.offset();
    path[depth++] = z;
    if (!internal_step<HW>(s, z, k2, &base)) break;
  }
  for (uint32_t i = 0; i < depth; i++) max_val -= lmax_entry<HW>(s, path[i]);
  return max_val;
}

/* The first step below a tabled node from its entry's second word: the children's T bits (high
 * half) and the 1 bits of T before the first child (low half). @return whether the child at
 * `offset` is internal, with *base the start of its own children. */
template <bool HW>
DACS_ALWAYS_INLINE bool tabled_step(uint64_t second, uint32_t offset, uint32_t k2, uint32_t* base) {
  const uint32_t bits = static_cast<uint32_t>(second >> 32);
  if (((bits >> offset) & 1u) == 0) return false;
  const uint32_t mask = offset == 31 ? ~0u : (2u << offset) - 1u;
  *base = (static_cast<uint32_t>(second) + popcount32<HW>(bits & mask) - 1) * k2 + 1;
  return true;
}

/* The descent of a snapshot below a node whose children start at `base` and whose maximum is
 * max_val. It walks T first and collects the path, then reads the path's Lmax entries: the
 * reads do not depend on each other, so they overlap instead of waiting behind the T walk. */
template <bool HW, typename Steps>
DACS_ALWAYS_INLINE int32_t descend_s(uint32_t k2, const band_tree* s, Steps steps, uint32_t base, int32_t max_val) {
  uint32_t path[MAX_STEPS];
  uint32_t depth = 0;
  return descend_s_from<HW>(k2, s, steps, base, max_val, path, depth);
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

/* Band t's joint tree for snapshot s, k_val and nx_new, or NULL when it has none for them. */
inline const band_tree* joint_tree_for(const band_tree* t, const band_tree* s, uint32_t k_val, uint32_t nx_new) {
  return t->joint != nullptr && t->joint_snapshot == s && t->joint_k == k_val && t->joint_nx_new == nx_new ? t->joint
                                                                                                           : nullptr;
}

/* Releases what the descents of a band against a snapshot read besides T: its Max lines, joint
 * codes, table and joint tree. */
void release_joint_parts(band_tree* bt);

template <bool HW, typename Steps>
DACS_ALWAYS_INLINE int32_t descend_t(uint32_t k2, const band_tree* s, const band_tree* t, Steps steps, joint_state st) {
  // The walk makes joint_step's decisions, which depend on T and eqB only; the Max entries are
  // read afterwards: every snapshot node walked, and the band's last node only (its code
  // replaces the earlier ones). With the band's joint codes, a walk that ends on both trees at
  // once reads the snapshot's last entry folded into the band's code.
  uint32_t path[MAX_STEPS];
  uint32_t depth = 0;
  uint32_t last_t = NOT_FOLLOWED;
  bool ends_on_both = false;
  while (steps.next()) {
    const uint32_t offset = steps.offset();
    bool s_internal = false;
    const bool s_followed = st.base_s != NOT_FOLLOWED;
    if (s_followed) {
      const uint32_t z_s = st.base_s + offset;
      path[depth++] = z_s;
      s_internal = internal_step<HW>(s, z_s, k2, &st.base_s);
    }
    bool t_internal = false;
    const bool t_followed = st.base_t != NOT_FOLLOWED;
    uint32_t z_t = 0;
    if (t_followed) {
      z_t = st.base_t + offset;
      last_t = z_t;
      t_internal = internal_step<HW>(t, z_t, k2, &st.base_t);
    }
    if (!s_internal) {
      if (!t_internal) {
        ends_on_both = s_followed && t_followed;
        break;
      }
      st.base_s = NOT_FOLLOWED;
    } else if (!t_internal && t_followed) {
      if (bit_at(t->eqB, z_t - rank_any<HW>(t, z_t)) == 0) {
        ends_on_both = true;
        break;
      }
      st.base_t = NOT_FOLLOWED;
    }
  }
  const bool codes = last_t != NOT_FOLLOWED && joint_codes_for(t, s, k2);
  const uint32_t summed = codes && ends_on_both ? depth - 1 : depth;
  for (uint32_t i = 0; i < summed; i++) st.max_val_s -= lmax_entry<HW>(s, path[i]);
  if (codes) {
    st.code_t = joint_code<HW>(t, last_t);
  } else if (last_t != NOT_FOLLOWED) {
    st.code_t = static_cast<uint32_t>(lmax_entry<HW>(t, last_t));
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

/* Entry of the table holding cell (r, c), with the cell's place in its node in (*rr, *cc).
 * @return the index, or SIZE_MAX when the node lies past the rows or columns the table holds. */
DACS_ALWAYS_INLINE size_t table_slot(const band_level_table& tab, bool pow2, uint32_t r, uint32_t c, uint32_t* rr,
                                     uint32_t* cc) {
  const uint32_t shift = pow2 ? pow2_steps::log2_of(tab.side) : 0;
  const uint32_t row = pow2 ? r >> shift : r / tab.side, col = pow2 ? c >> shift : c / tab.side;
  if (row >= tab.rows || col >= tab.cols) return SIZE_MAX;
  *rr = r - row * tab.side;
  *cc = c - col * tab.side;
  return static_cast<size_t>(row) * tab.cols + col;
}

inline uint32_t entry_low(uint64_t e) { return static_cast<uint32_t>(e); }
inline uint32_t entry_high(uint64_t e) { return static_cast<uint32_t>(e >> 32); }
inline uint64_t make_entry(uint32_t low, uint32_t high) { return (static_cast<uint64_t>(high) << 32) | low; }

}  // namespace vexil_descent

#endif

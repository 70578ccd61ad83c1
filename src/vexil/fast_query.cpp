/*
 * Fast cell queries: the descents of get_cell_s and get_cell_t from the roots, with a rank
 * directory over T instead of a scan from word 0.
 *
 * The directory is a bitRankW32Int over the caller's T words (not owned: owner 0) with one count
 * per word, so a rank costs one directory read and one masked word; it counts the 1 bits at
 * positions 0 ... i, the same convention as get_rank_one. A DACs Max list is read through a
 * dense directory over its end-marker bitmap as well (createDenseRankFT), which replaces a scan
 * of up to 19 words per level of the list, and its first LMAX_HEAD_ENTRIES entries are kept
 * decoded. All of it lives in memory only, beside the compressed structure; on the Landsat
 * sample (k 2) it adds about 37 KB per band to the 98 KB of its Max list and T, and brings a query
 * from about 600 ns to about 200 ns. The loops are iterative and allocate nothing.
 */
#include <cassert>
#include <cstdint>

#include "vexil/cell_query.h"
#include "vexil/fast_query.h"
#include "vexil/vexil.h"
#include "vexil/working_state.h"

namespace {

/* Words per rank sample block of the T directory: one count per word, so that a rank is one
 * directory read and one masked word. T is small beside the lists (Landsat, k 2: 5 KB of T
 * against 93 KB of Lmax per band), so the directory's 100 % of T costs about 5 % of a band. */
constexpr uint32_t T_RANK_FACTOR = 1;

/* rank1 over T with the directory of one count per word: the 1 bits at positions 0 ... p. */
inline uint32_t rank_T(const bitRankW32Int* br, uint32_t p) { return rankWithFactor<T_RANK_FACTOR>(br, p); }

/* Entries at the head of a DACs Max list kept decoded: the nodes of the top levels, which every
 * query passes and whose differences are the largest, so the ones that cost the most DACs levels. */
constexpr uint32_t LMAX_HEAD_ENTRIES = 4096;

/* Marks a tree that is no longer followed (the node's subtree is not stored in it). */
constexpr uint32_t NOT_FOLLOWED = UINT32_MAX;

inline uint32_t bit_at(const uint32_t* words, uint32_t p) { return (words[p / 32] >> (p % 32)) & 1u; }

inline bool internal_node(const band_tree* bt, uint32_t p) { return p < bt->t_size && bit_at(bt->T, p) != 0; }

/* Child offset (row-major within the parent) of the cell at each level of a descent. For an
 * arity that is a power of two the digits are bit fields of the row and column; any other
 * arity divides. Both give the same offsets (the fast-query tests run k 2, 3 and 4). */
class pow2_steps {
 public:
  pow2_steps(uint32_t k, uint32_t nx_new, uint32_t r, uint32_t c)
      : log2k_(log2_of(k)), mask_(k - 1), shift_(log2_of(nx_new)), r_(r), c_(c) {}
  /* Moves one level down; false below the cell level. */
  bool next() {
    if (shift_ < log2k_) return false;
    shift_ -= log2k_;
    return true;
  }
  uint32_t offset() const { return (((r_ >> shift_) & mask_) << log2k_) + ((c_ >> shift_) & mask_); }

  static bool fits(uint32_t k) { return (k & (k - 1)) == 0; }

 private:
  static uint32_t log2_of(uint32_t x) {
    uint32_t l = 0;
    while ((1u << (l + 1)) <= x) l++;
    return l;
  }
  uint32_t log2k_, mask_, shift_, r_, c_;
};

class division_steps {
 public:
  division_steps(uint32_t k, uint32_t nx_new, uint32_t r, uint32_t c) : k_(k), n_(nx_new), r_(r), c_(c) {}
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

/* Position of the child of internal node p at child offset `offset`. */
inline uint32_t child_position(const band_tree* bt, uint32_t p, uint32_t k, uint32_t offset) {
  return (rank_T(bt->T_rank, p) - 1) * k * k + offset + 1;
}

inline int32_t lmax_entry(const band_tree* bt, uint32_t p) {
  if (p < bt->head_len) return static_cast<int32_t>(bt->lmax_head[p]);
  if (bt->lmax_dacs != nullptr) {
    if (p >= bt->lmax_dacs->listLength) return 0;
    return static_cast<int32_t>(accessFTDense(bt->lmax_dacs, bt->lmax_rank, p));
  }
  if (bt->lmax_plain != nullptr && p < bt->lmax_len) return bt->lmax_plain[p];
  return 0;
}

/* Deepest descent: one step per level below the root, at most 31 for 32-bit sides. */
constexpr uint32_t MAX_STEPS = 32;

/* The descent walks T first and collects the path, then reads the path's Lmax entries: the
 * reads do not depend on each other, so they overlap instead of waiting behind the T walk. */
template <typename Steps>
int32_t descend_s(uint32_t k_val, const band_tree* s, Steps steps) {
  uint32_t path[MAX_STEPS];
  uint32_t depth = 0;
  uint32_t z = 0;  // the root of a snapshot is always internal
  while (steps.next()) {
    z = child_position(s, z, k_val, steps.offset());
    path[depth++] = z;
    if (!internal_node(s, z)) break;
  }
  int32_t max_val = s->root_max;
  for (uint32_t i = 0; i < depth; i++) max_val -= lmax_entry(s, path[i]);
  return max_val;
}

template <typename Steps>
int32_t descend_t(uint32_t k_val, const band_tree* s, const band_tree* t, Steps steps) {
  int32_t max_val_s = s->root_max;
  uint32_t code_t = static_cast<uint32_t>(t->root_max);
  uint32_t z_s = 0;
  uint32_t z_t = 0;
  if (!internal_node(t, 0)) {
    // The whole band is one leaf: uniform, or the snapshot plus one difference.
    if (bit_at(t->eqB, 0) == 0) return max_val_s + zigzag_decode(code_t);
    z_t = NOT_FOLLOWED;
  }
  while (steps.next()) {
    const uint32_t offset = steps.offset();
    bool s_internal = false;
    if (z_s != NOT_FOLLOWED) {
      z_s = child_position(s, z_s, k_val, offset);
      max_val_s -= lmax_entry(s, z_s);
      s_internal = internal_node(s, z_s);
    }
    bool t_internal = false;
    if (z_t != NOT_FOLLOWED) {
      z_t = child_position(t, z_t, k_val, offset);
      code_t = static_cast<uint32_t>(lmax_entry(t, z_t));
      t_internal = internal_node(t, z_t);
    }
    if (!s_internal) {
      if (!t_internal) break;  // both leaves
      z_s = NOT_FOLLOWED;      // the snapshot is uniform from here down
    } else if (!t_internal && z_t != NOT_FOLLOWED) {
      // A band leaf under an internal snapshot node: its eqB bit sits at z_t - rank1(T_t, z_t).
      if (bit_at(t->eqB, z_t - rank_T(t->T_rank, z_t)) == 0) break;
      z_t = NOT_FOLLOWED;
    }
  }
  return max_val_s + zigzag_decode(code_t);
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
  bt->root_max = lmax_entry(bt, 0);
}

void destroy_band_tree(band_tree* bt) {
  if (bt->T_rank != nullptr) destroyBitRankW32Int(bt->T_rank);
  if (bt->lmax_rank != nullptr) destroyBitRankW32Int(bt->lmax_rank);
  Free(bt->lmax_head);
  bt->lmax_head = nullptr;
  bt->head_len = 0;
  bt->T_rank = nullptr;
  bt->lmax_rank = nullptr;
}

int32_t band_tree_lmax(const band_tree* bt, uint32_t p) { return lmax_entry(bt, p); }

int32_t fast_get_cell_s(uint32_t k_val, const band_tree* s, uint32_t nx_new, uint32_t r, uint32_t c) {
  assert(r < nx_new && c < nx_new);
  if (pow2_steps::fits(k_val)) return descend_s(k_val, s, pow2_steps(k_val, nx_new, r, c));
  return descend_s(k_val, s, division_steps(k_val, nx_new, r, c));
}

int32_t fast_get_cell_t(uint32_t k_val, const band_tree* s, const band_tree* t, uint32_t nx_new, uint32_t r,
                        uint32_t c) {
  assert(r < nx_new && c < nx_new && t->eqB != nullptr);
  if (pow2_steps::fits(k_val)) return descend_t(k_val, s, t, pow2_steps(k_val, nx_new, r, c));
  return descend_t(k_val, s, t, division_steps(k_val, nx_new, r, c));
}

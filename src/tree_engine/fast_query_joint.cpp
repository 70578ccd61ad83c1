/*
 * A band's joint tree: the joint descent of a band t and its snapshot s (joint_step in
 * fast_query_descent.h) made into a tree of its own, so that a query of t walks one T and reads
 * one Max list, as a query of a snapshot does, instead of walking both trees level by level with
 * a branch on which of them is still followed.
 *
 * At every position it reaches, the joint descent stands on a node of s, of t or of both, and
 * either goes on below or ends with the value of every cell there. The joint tree has one node per
 * position the joint descent reaches, numbered as a k^2-tree numbers its nodes (breadth first,
 * the k^2 children of the i-th internal node from 1 + i k^2): its T bit is 1 where the descent
 * goes on (above the cell level), and its Max list holds, as a snapshot's does, each node's
 * maximum below its parent's (the root's maximum at entry 0). The snapshot descent of the joint
 * tree therefore ends where the joint descent ends, on the same value. Its nodes are those of t's
 * tree and those of s below t's leaves that follow s (eqB 1): about the tree t would have as a
 * snapshot of its own.
 *
 * Made once, before the band's own Max lines are released: one breadth-first pass, which reads
 * both lists through their lines in the order of their nodes, sets T and the value of every leaf;
 * one pass backwards turns the values into maxima and the maxima into differences. Nothing is
 * decoded beside them, so that the making holds little more than the tree it makes.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dacs/dacslines.h"
#include "dacs/popcount.h"
#include "dacs/ranklines.h"
#include "tree_engine/fast_query.h"
#include "tree_engine/fast_query_descent.h"

using namespace vexil_descent;

namespace {

/* An internal node of the joint tree waiting for its children: the joint state there and its
 * level (the root's is 0). */
struct joint_node {
  joint_state st;
  uint32_t level;
};

/* What the making of a joint tree allocates; each part freed by release. */
struct joint_parts {
  joint_node* queue = nullptr;
  uint32_t* values = nullptr;  // per node: the leaf's value, then its maximum, then its entry
  uint32_t* T = nullptr;
  void release() {
    std::free(queue);
    std::free(values);
    std::free(T);
  }
};

/* 1 bits of T before and at its end: the internal nodes of the tree. */
uint32_t internal_nodes(const band_tree* bt) { return bt->t_size == 0 ? 0 : rank_any<false>(bt, bt->t_size - 1); }

/* The breadth-first pass: T bits and leaf values of the joint tree of s and t, which goes
 * `levels` levels below its root. @return false when the tree has more internal nodes than
 * `room` (which bounds it: see make_joint). Sets *nodes and *t_size (nodes above the cells). */
bool walk_joint(uint32_t k2, const band_tree* s, const band_tree* t, uint32_t levels, const joint_state& root,
                uint32_t room, joint_parts* parts, uint32_t* nodes, uint32_t* t_size) {
  parts->queue[0] = joint_node{root, 0};
  parts->T[0] = 1u;
  uint32_t queued = 1, n = 1;
  *t_size = 0;
  for (uint32_t q = 0; q < queued; ++q) {
    const joint_node node = parts->queue[q];
    const uint32_t level = node.level + 1;
    if (level == levels && *t_size == 0) *t_size = n;
    for (uint32_t offset = 0; offset < k2; ++offset) {
      joint_state next = node.st;
      const bool goes_on = joint_step<false>(k2, s, t, offset, &next) && level < levels;
      const uint32_t z = n++;
      if (goes_on) {
        if (queued == room) return false;
        parts->T[z / 32] |= 1u << (z % 32);
        parts->queue[queued++] = joint_node{next, level};
        parts->values[z] = 0;
      } else {
        // In unsigned arithmetic, as the answer's bits: no overflow to trap on.
        parts->values[z] = static_cast<uint32_t>(next.max_val_s) + static_cast<uint32_t>(zigzag_decode(next.code_t));
      }
    }
  }
  if (*t_size == 0) *t_size = n;
  *nodes = n;
  return true;
}

/* The backward pass: every internal node's maximum over its children's, and each child's entry
 * its parent's maximum less its own (entry 0 is the root's maximum). Children come after their
 * parent, so they hold their maxima when the parent is reached. @return false when a difference
 * does not fit an entry (never for 32-bit answers of a raster's values). */
bool maxima_to_entries(uint32_t k2, const uint32_t* T, uint32_t internal, uint32_t nodes, uint32_t* values) {
  for (uint32_t z = nodes; z-- > 0;) {
    if (((T[z / 32] >> (z % 32)) & 1u) == 0) continue;
    const uint32_t base = --internal * k2 + 1;
    int32_t most = static_cast<int32_t>(values[base]);
    for (uint32_t j = 1; j < k2; ++j) {
      const int32_t v = static_cast<int32_t>(values[base + j]);
      most = v > most ? v : most;
    }
    for (uint32_t j = 0; j < k2; ++j) {
      const int64_t difference = static_cast<int64_t>(most) - static_cast<int32_t>(values[base + j]);
      if (difference > INT32_MAX) return false;
      values[base + j] = static_cast<uint32_t>(difference);
    }
    values[z] = static_cast<uint32_t>(most);
  }
  return true;
}

/* Fills *joint with the joint tree of s and t. @return 0, or 1 when there is none to make or
 * memory runs out (nothing then left allocated). */
int make_joint(band_tree* joint, const band_tree* s, const band_tree* t, uint32_t k_val, uint32_t nx_new) {
  const uint32_t k2 = k_val * k_val;
  uint32_t levels = 0;
  for (uint64_t side = 1; side < nx_new; side *= k_val) levels++;
  joint_state root{};
  if (levels == 0 || !joint_root<false>(k2, s, t, &root)) return 1;
  // An internal node of the joint tree other than the root stands on an internal node of s or of
  // t at its position, so the tree has at most that many plus one.
  const uint64_t room = static_cast<uint64_t>(internal_nodes(s)) + internal_nodes(t) + 1;
  const uint64_t most_nodes = 1 + room * k2;
  if (most_nodes > UINT32_MAX - 64) return 1;
  joint_parts parts;
  parts.queue = static_cast<joint_node*>(std::malloc(room * sizeof(joint_node)));
  parts.values = static_cast<uint32_t*>(std::malloc(most_nodes * sizeof(uint32_t)));
  parts.T = static_cast<uint32_t*>(std::calloc(most_nodes / 32 + 2, sizeof(uint32_t)));
  uint32_t nodes = 0, t_size = 0;
  if (parts.queue == nullptr || parts.values == nullptr || parts.T == nullptr ||
      !walk_joint(k2, s, t, levels, root, static_cast<uint32_t>(room), &parts, &nodes, &t_size)) {
    parts.release();
    return 1;
  }
  std::free(parts.queue);
  parts.queue = nullptr;
  uint32_t internal = 0;
  for (uint32_t w = 0; w <= t_size / 32; ++w) internal += popcount32<false>(parts.T[w]);
  if (!maxima_to_entries(k2, parts.T, internal, nodes, parts.values)) {
    parts.release();
    return 1;
  }
  *joint = band_tree{};
  joint->t_size = t_size;
  joint->hw_popcount = t->hw_popcount;
  joint->root_max = static_cast<int32_t>(parts.values[0]);
  joint->T_lines = createRankLines(parts.T, t_size);
  joint->lmax_lines = createDACsLinesOfValues(parts.values, nodes);
  joint->head_len = nodes < LMAX_HEAD_ENTRIES ? nodes : LMAX_HEAD_ENTRIES;
  joint->lmax_head = static_cast<uint32_t*>(std::malloc(joint->head_len * sizeof(uint32_t)));
  // T itself is kept for the root's bit (the descents read the lines), in the words it needs.
  const size_t words = t_size / 32 + 2;
  joint->owned_T = static_cast<uint32_t*>(std::malloc(words * sizeof(uint32_t)));
  const bool made = joint->T_lines != nullptr && joint->lmax_lines != nullptr && joint->lmax_head != nullptr &&
                    joint->owned_T != nullptr;
  if (made) {
    std::memcpy(joint->lmax_head, parts.values, joint->head_len * sizeof(uint32_t));
    std::memcpy(joint->owned_T, parts.T, words * sizeof(uint32_t));
    joint->T = joint->owned_T;
  }
  parts.release();
  if (!made) {
    destroy_band_tree(joint);
    return 1;
  }
  return 0;
}

}  // namespace

int add_joint_tree(band_tree* t, uint32_t k_val, uint32_t nx_new, uint32_t nx, uint32_t ny, const band_tree* snapshot) {
  if (t->eqB == nullptr || k_val < 2) return 1;
  band_tree* joint = static_cast<band_tree*>(std::calloc(1, sizeof(band_tree)));
  if (joint == nullptr) return 1;
  if (make_joint(joint, snapshot, t, k_val, nx_new) != 0) {
    std::free(joint);
    return 1;
  }
  // Queried as a snapshot, the joint tree has a snapshot's table (or none, as a snapshot would).
  add_band_level_table(joint, k_val, nx_new, nx, ny, nullptr);
  release_joint_parts(t);
  t->joint = joint;
  t->joint_snapshot = snapshot;
  t->joint_k = k_val;
  t->joint_nx_new = nx_new;
  return 0;
}

/*
 * Spectrum: the value of one cell in every band. Each band needs one descent from its root, and
 * one descent alone waits on memory at every level (its next position depends on the rank of
 * the last). The bands' descents do not depend on one another, so they are taken level by level
 * for all bands together: at each level every band makes its step, and the memory reads of
 * different bands overlap instead of following one another. Snapshots go first and keep their
 * maximum at every level of the path, from which the bands stored against them are then read
 * without walking the snapshot again. Same answers as decode_cell.
 */
#include <cstdint>
#include <cstdlib>

#include "library/library_structure.h"
#include "library/tree_walk.h"

namespace {

/* Where one band's descent stands. */
struct band_step {
  uint32_t z_s;   // snapshot node followed, or UINT32_MAX
  uint32_t z_t;   // band node followed (bands against a snapshot), or UINT32_MAX
  int32_t max_s;  // snapshot maximum over the current node
  uint32_t code;  // the band's Lmax entry of the current node (a zigzag code)
  bool done;
};

constexpr uint32_t NOT_FOLLOWED = UINT32_MAX;

inline int32_t lmax_of(const band_view* b, uint32_t p) { return static_cast<int32_t>(read_list_entry(&b->lmax, p)); }

/* Asks for the cache lines that reading node p of band b touches first: its T word and rank
 * count (for the next level) and its level-0 chunk and end marker in the Max list. */
inline void prefetch_entry(const band_view* b, uint32_t p) {
  if (p < b->t_size) {
    __builtin_prefetch(&b->T[p / 32]);
    __builtin_prefetch(&b->T_rank->Rs[(p + 1) / 32]);
  }
  const FTRep* rep = b->lmax.rep;
  if (rep != nullptr && p < rep->listLength && p >= b->lmax.head_len) {
    __builtin_prefetch(&rep->levels[(rep->iniLevel[0] + p * rep->base_bits[0]) / 32]);
    __builtin_prefetch(&rep->bS->data[p / 32]);
  }
}

}  // namespace

int decode_spectrum(const tree_structure* st, uint32_t x, uint32_t y, vexil_value* out) {
  const uint32_t nz = st->nz, levels = st->levels, k = st->k_val, k2 = k * k;
  if (levels < 2) {
    for (uint32_t z = 0; z < nz; z++) out[z] = decode_cell(st, z, x, y);
    return 0;
  }
  // The cell's child offset at every level below the root.
  uint32_t offset[WALK_MAX_LEVELS];
  uint32_t side = st->nx_new;
  for (uint32_t l = 1; l < levels; l++) {
    side /= k;
    offset[l] = (y / side % k) * k + x / side % k;
  }
  // max_at[z * levels + l]: snapshot z's maximum over its node on level l while it is followed.
  band_step* step = static_cast<band_step*>(malloc(sizeof(band_step) * nz));
  int32_t* max_at = static_cast<int32_t*>(malloc(sizeof(int32_t) * nz * static_cast<size_t>(levels)));
  uint32_t* depth = static_cast<uint32_t*>(malloc(sizeof(uint32_t) * nz));
  if (step == nullptr || max_at == nullptr || depth == nullptr) {
    free(step);
    free(max_at);
    free(depth);
    return 1;
  }
  // Snapshots, level by level: the root is internal; a leaf ends the band's path.
  for (uint32_t z = 0; z < nz; z++) {
    const band_view* b = &st->bands[z];
    step[z] = band_step{0, NOT_FOLLOWED, b->root_max, 0, !b->snapshot};
    max_at[z * levels] = b->root_max;
    depth[z] = 0;
  }
  for (uint32_t l = 1; l < levels; l++) {
    // First every band's position on the level, asking for the memory its reads will need;
    // then the entries, whose reads now overlap.
    for (uint32_t z = 0; z < nz; z++) {
      band_step& s = step[z];
      if (s.done) continue;
      const band_view* b = &st->bands[z];
      s.z_s = walk_children(walk_rank(b, s.z_s), k2) + offset[l];
      prefetch_entry(b, s.z_s);
    }
    for (uint32_t z = 0; z < nz; z++) {
      band_step& s = step[z];
      if (s.done) continue;
      const band_view* b = &st->bands[z];
      s.max_s -= lmax_of(b, s.z_s);
      max_at[z * levels + l] = s.max_s;
      depth[z] = l;
      s.done = !walk_internal(b, s.z_s);
    }
  }
  for (uint32_t z = 0; z < nz; z++) {
    if (st->bands[z].snapshot) out[z] = step[z].max_s;
  }
  // Bands against a snapshot, level by level, reading the snapshot's side from max_at.
  for (uint32_t z = 0; z < nz; z++) {
    const band_view* t = &st->bands[z];
    if (t->snapshot) continue;
    const uint32_t r = t->reference;
    band_step& s = step[z];
    s = band_step{0, 0, st->bands[r].root_max, static_cast<uint32_t>(t->root_max), false};
    if (!walk_internal(t, 0)) {
      // The whole band is one leaf: uniform, or the snapshot plus one difference.
      if (walk_bit(t->eqB, 0) == 0) s.done = true;
      s.z_t = NOT_FOLLOWED;
    }
  }
  for (uint32_t l = 1; l < levels; l++) {
    for (uint32_t z = 0; z < nz; z++) {
      const band_view* t = &st->bands[z];
      band_step& s = step[z];
      if (t->snapshot || s.done || s.z_t == NOT_FOLLOWED) continue;
      s.z_t = walk_children(walk_rank(t, s.z_t), k2) + offset[l];
      prefetch_entry(t, s.z_t);
    }
    for (uint32_t z = 0; z < nz; z++) {
      const band_view* t = &st->bands[z];
      band_step& s = step[z];
      if (t->snapshot || s.done) continue;
      const uint32_t r = t->reference;
      bool s_internal = false;
      if (s.z_s != NOT_FOLLOWED) {
        s.max_s = max_at[r * levels + l];
        s_internal = l < depth[r];
      }
      bool t_internal = false;
      if (s.z_t != NOT_FOLLOWED) {
        s.code = static_cast<uint32_t>(lmax_of(t, s.z_t));
        t_internal = walk_internal(t, s.z_t);
      }
      if (!s_internal) {
        if (!t_internal) {
          s.done = true;  // both leaves
          continue;
        }
        s.z_s = NOT_FOLLOWED;  // the snapshot is uniform from here down
      } else if (!t_internal && s.z_t != NOT_FOLLOWED) {
        // A band leaf under an internal snapshot node: uniform (eqB 0) or the snapshot plus a difference.
        if (walk_bit(t->eqB, s.z_t - walk_rank(t, s.z_t)) == 0) {
          s.done = true;
          continue;
        }
        s.z_t = NOT_FOLLOWED;
      }
    }
  }
  for (uint32_t z = 0; z < nz; z++) {
    if (!st->bands[z].snapshot) out[z] = step[z].max_s + walk_zigzag_decode(step[z].code);
  }
  free(step);
  free(max_at);
  free(depth);
  return 0;
}

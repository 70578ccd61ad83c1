/*
 * Cell queries: one cell of a snapshot band (get_cell_s) or of a band stored against a
 * snapshot (get_cell_t), read straight from the compact tree, plus the in-memory front end
 * used while building (access_data).
 *
 * Both descents go one level per step: the child of the internal node at position p that
 * holds (r, c) is at (rank1(T, p) - 1) * k^2 + (r / s) * k + (c / s) + 1 for child side s,
 * rank1 counting the 1 bits at positions 0 ... p (inclusive). T carries no rank directory
 * here, so rank1 scans from word 0; the fast forms (fast_query.cpp) add one.
 */
#include <cstdint>
#include <cstdio>

#include "dacs/dacs.h"
#include "tree/cell_query.h"
#include "tree/tree.h"
#include "tree/working_state.h"
#include "status/console.h"

namespace {

inline uint32_t bit_at(const uint32_t* words, uint32_t p) { return (words[p / 32] >> (p % 32)) & 1u; }

/* Entry z of a band's Lmax list in the form `encoder_type` names. A DACs list is guarded: a
 * position at or past its end, and every position of an absent (NULL) list, reads 0. The first
 * happens below the root of a uniform band, whose list has a single entry. Encoders that the
 * queries do not read count every entry as 0. */
inline int32_t list_entry(uint32_t encoder_type, const void* list, uint32_t z) {
  if (encoder_type == UNCOMPRESSED) return static_cast<const int32_t*>(list)[z];
  if (encoder_type == DACS) {
    const FTRep* rep = static_cast<const FTRep*>(list);
    if (rep == nullptr || z >= rep->listLength) return 0;
    return static_cast<int32_t>(accessFT(const_cast<FTRep*>(rep), z));
  }
  return 0;
}

/* Position of the child of internal node z that holds (r, c), children of side s. */
inline uint32_t child_position(const uint32_t* T, uint32_t z, uint32_t k, uint32_t s, uint32_t r, uint32_t c) {
  return (get_rank_one(T, z) - 1) * k * k + (r / s) * k + (c / s) + 1;
}

}  // namespace

uint32_t get_rank_one(const uint32_t* list, uint32_t pos) {
  if (pos == UINT32_MAX) return 0;
  const uint32_t m = pos + 1;
  uint32_t count = 0;
  for (uint32_t w = 0; w < m / 32; ++w) count += static_cast<uint32_t>(__builtin_popcount(list[w]));
  const uint32_t rest = m % 32;
  if (rest != 0) count += static_cast<uint32_t>(__builtin_popcount(list[m / 32] & ((1u << rest) - 1u)));
  return count;
}

uint32_t get_rank_zero(const uint32_t* list, uint32_t pos) {
  if (pos == UINT32_MAX) return 0;
  return pos + 1 - get_rank_one(list, pos);
}

int32_t get_cell_s(kdata* kd, uint32_t encoder_type, const uint32_t* T_packed, const void* compressed_array,
                   int32_t T_unpacked_size, uint32_t n, uint32_t r, uint32_t c, int32_t z, int32_t max_val,
                   int8_t print1, uint32_t band) {
  (void)band;
  const uint32_t k = kd->k_val;
  // A one-cell band (n 1 < k) is its root: nothing to descend.
  if (n < k) return max_val;
  uint32_t pos = static_cast<uint32_t>(z);
  for (;;) {
    const uint32_t s = n / k;
    pos = child_position(T_packed, pos, k, s, r, c);
    const int32_t val = list_entry(encoder_type, compressed_array, pos);
    if (print1) {
      console_out("\tz = %d\tr = %d\tc = %d\tval = %d\tmax_val = %d\tmax_val - val = %d\n", static_cast<int32_t>(pos),
                  r, c, val, max_val, max_val - val);
    }
    if (static_cast<int64_t>(pos) < T_unpacked_size && bit_at(T_packed, pos)) {
      n = s;
      r %= s;
      c %= s;
      max_val -= val;
      continue;
    }
    return max_val - val;
  }
}

int32_t get_cell_t(kdata* kd, uint32_t encoder_type, uint32_t k_val, const uint32_t* T_s, const uint32_t* T_t,
                   const uint32_t* eqB, const void* Lmax_s, const void* Lmax_t, int32_t T_size_s, int32_t T_size_t,
                   uint32_t n, uint32_t r, uint32_t c, int32_t z_s, int32_t z_t, int32_t max_val_s, int32_t max_val_t,
                   int8_t print1, uint32_t band) {
  (void)kd;
  const int b = static_cast<int>(band);
  // The band root as one leaf: uniform (eqB 0), or the snapshot plus one difference (eqB 1),
  // in which case the snapshot is followed alone, carrying that difference in max_val_t.
  if (z_t == 0 && (T_size_t <= 0 || bit_at(T_t, 0) == 0)) {
    if (bit_at(eqB, 0) == 0) return max_val_s + zigzag_decode(static_cast<uint32_t>(max_val_t));
    z_t = -1;
  }
  if (n < k_val) return max_val_s + zigzag_decode(static_cast<uint32_t>(max_val_t));

  for (;;) {
    const uint32_t s = n / k_val;
    bool s_internal = false;
    if (z_s != -1) {
      z_s = static_cast<int32_t>(child_position(T_s, static_cast<uint32_t>(z_s), k_val, s, r, c));
      max_val_s -= list_entry(encoder_type, Lmax_s, static_cast<uint32_t>(z_s));
      if (print1) console_out("A%d\tz_s = %d\n", b, z_s);
      s_internal = z_s < T_size_s && bit_at(T_s, static_cast<uint32_t>(z_s));
    }
    bool t_internal = false;
    if (z_t != -1) {
      z_t = static_cast<int32_t>(child_position(T_t, static_cast<uint32_t>(z_t), k_val, s, r, c));
      // The band's entry replaces the previous one: its differences are not relative to the parent.
      if (encoder_type == UNCOMPRESSED || encoder_type == DACS) {
        max_val_t = list_entry(encoder_type, Lmax_t, static_cast<uint32_t>(z_t));
      }
      if (print1) console_out("B%d\tz_t = %d\n", b, z_t);
      t_internal = z_t < T_size_t && bit_at(T_t, static_cast<uint32_t>(z_t));
    }

    if (!s_internal && !t_internal) {
      if (print1) console_out("C%d\n", b);
      return max_val_s + zigzag_decode(static_cast<uint32_t>(max_val_t));
    }
    if (!s_internal) {
      // The snapshot is uniform from here down; max_val_s is its value.
      if (print1) console_out("D%d\tz_s = %d\n", b, z_s);
      z_s = -1;
    } else if (t_internal) {
      if (print1) console_out("F%d\n", b);
    } else {
      if (print1) console_out("E%d\tz_t = %d\n", b, z_t);
      if (z_t != -1) {
        const uint32_t pt = static_cast<uint32_t>(z_t);
        const uint32_t ones = get_rank_one(T_t, pt);
        const uint32_t eq = bit_at(eqB, pt - ones);
        if (print1) {
          console_out("E%d\tz_t = %d\teq-index = %d\teq = %d\tbiget(T_t, z_t) = %d\n", b, z_t,
                      static_cast<int32_t>(pt - ones + 1), eq, bit_at(T_t, pt));
        }
        if (eq == 0) {
          const int32_t diff = zigzag_decode(static_cast<uint32_t>(max_val_t));
          if (print1)
            console_out("E%d\tz_t = %d\teq = %d\tmax_val_s = %d\tzigzag_decode = %d\n", b, z_t, 0, max_val_s, diff);
          return max_val_s + diff;
        }
        // From here down the band is the snapshot plus the difference in max_val_t.
        z_t = -1;
      }
    }
    n = s;
    r %= s;
    c %= s;
  }
}

int32_t access_data(kdata* pkdata, uint32_t r, uint32_t c, uint32_t band, int32_t k) {
  const int8_t print1 = (k == 30 || k == 31) && (r == 22 || r == 23) && (c == 2 || c == 3) ? 1 : 0;
  if (band % pkdata->tau != 0) {
    return get_cell_t(pkdata, UNCOMPRESSED, pkdata->k_val, pkdata->T_packed[0], pkdata->T_packed[band],
                      pkdata->eqB_packed[band], pkdata->lmax[0], pkdata->lmax[band],
                      static_cast<int32_t>(pkdata->t_size[0]), static_cast<int32_t>(pkdata->t_size[band]),
                      pkdata->nx_new, r, c, 0, 0, pkdata->lmax[0][0], pkdata->lmax[band][0], print1, band);
  }
  return get_cell_s(pkdata, UNCOMPRESSED, pkdata->T_packed[band], pkdata->lmax[band],
                    static_cast<int32_t>(pkdata->t_size[band]), pkdata->nx_new, r, c, 0, pkdata->lmax[band][0], print1,
                    band);
}

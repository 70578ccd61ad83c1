/*
 * Band against a snapshot: the joint subdivision of band t and its reference snapshot s
 * (build_t) and the encoding of its result into the T and eqB bitmaps, the zigzag-coded Lmax
 * and Lmin lists, the Max and Min files and the size record sB_test[9] (the last steps shared
 * with the snapshot encoder in band_encoding.cpp).
 *
 * A node of t is a leaf when t is constant over it (eqB 0) or t - s is one constant over it
 * (eqB 1). Values are relative to the same node of s, not to the parent: Lmax holds
 * zigzag(max t - max s) per node and zigzag(t - s) per cell, Lmin zigzag(min t - min s) per
 * internal node. Unlike a snapshot, the root's own T bit is stored and may be 0.
 */
#include <cstdint>
#include <cstdio>

#include "tree/band_encoding.h"
#include "tree/temporal_build.h"
#include "tree/build_trace.h"
#include "tree/tree.h"
#include "tree/working_state.h"

namespace {

constexpr int32_t DIFF_UNSET = INT32_MIN; /* no child merged yet */
constexpr int32_t DIFF_MIXED = INT32_MAX; /* t - s is not one constant over the node */

/* Cells whose two samples are traced while a band is built against its snapshot. */
inline bool traced_cell(uint32_t r, uint32_t c) { return (r == 22 && c == 3) || (r == 23 && (c == 2 || c == 3)); }

/* Folds the report of one child into its parent's, children in row-major order. */
inline void merge_child(child* node, const child& ch) {
  if (node->diff == DIFF_UNSET) {
    node->diff = ch.diff;
  } else if (ch.diff != node->diff) {
    node->diff = DIFF_MIXED;
  }
  if (ch.maxval_s > node->maxval_s) node->maxval_s = ch.maxval_s;
  if (ch.maxval_t > node->maxval_t) node->maxval_t = ch.maxval_t;
  if (ch.minval_s < node->minval_s) node->minval_s = ch.minval_s;
  if (ch.minval_t < node->minval_t) node->minval_t = ch.minval_t;
}

/* Whether the node of side n at (r, c) holds a traced cell (rows 22-23, columns 2-3 hold them all). */
inline bool holds_traced_cell(uint32_t r, uint32_t c, uint32_t n) {
  return r <= 23 && static_cast<uint64_t>(r) + n > 22 && c <= 3 && static_cast<uint64_t>(c) + n > 2;
}

void report_non_snapshot(const kdata* pkdata, uint32_t element) {
  trace_out(pkdata, "T_counter[%d] = %d\n", pkdata->k_val, pkdata->t_size[element]);
  trace_out(pkdata, "eqB_size[%d] = %d\n", pkdata->k_val, pkdata->eqB_counter[element]);
  trace_out(pkdata, "Saving files............ \n");
}

constexpr band_form NON_SNAPSHOT_FORM = {0, "ALL ZEROS MAX: k = %d\n", "ALL ZEROS MIN: k = %d\n", report_non_snapshot};

}  // namespace

child build_t(uint32_t k_val, const int32_t* vec_s, const int32_t* vec_t, uint32_t new_size, uint32_t n, uint32_t l,
              uint32_t r, uint32_t c, kdata* pkdata, uint32_t band) {
  const uint32_t rows = band_rows(pkdata), cols = band_cols(pkdata);
  const bool inside = r < rows && c < cols;
  if (n == 1) {
    const size_t at = static_cast<size_t>(r) * new_size + c;
    // Past the band's rows or columns both bands are 0.
    const int32_t s = inside ? vec_s[at] : 0;
    const int32_t t = inside ? vec_t[at] : 0;
    if (!ensure_level_room(pkdata, static_cast<int32_t>(l), static_cast<uint64_t>(pkdata->vmax_count[band][l]) + 1)) {
      return child{0, 0, 0, 0, DIFF_UNSET};  // out of memory: see pkdata->out_of_memory
    }
    uint32_t& count = pkdata->vmax_count[band][l];
    if (traced_cell(r, c)) {
      trace_out(pkdata, "r=%d\tc=%d\tvec_t=%d\tvec_s=%d\n", r, c, t, s);
      trace_out(pkdata, "A --> l = %d\tvmax_count = %d\tvec_t - vec_s = %d\n", l, count, t - s);
    }
    pkdata->vmax[band][l][count++] = t - s;
    return child{s, t, s, t, t - s};
  }

  if (!inside && !holds_traced_cell(r, c, n)) {
    // Padding only: both bands 0, a leaf of eqB 0 whose subdivision would append its children
    // only to drop them again. Nodes holding a traced cell are subdivided for its trace.
    if (!ensure_level_room(pkdata, static_cast<int32_t>(l), static_cast<uint64_t>(pkdata->vmax_count[band][l]) + 1)) {
      return child{0, 0, 0, 0, DIFF_UNSET};  // out of memory: see pkdata->out_of_memory
    }
    pkdata->t[band][l][pkdata->t_count[band][l]++] = 0;
    pkdata->vmax[band][l][pkdata->vmax_count[band][l]++] = 0;
    pkdata->eqB[band][l][pkdata->eqB_count[band][l]++] = 0;
    return child{0, 0, 0, 0, 0};
  }

  child node{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, DIFF_UNSET};
  if (n == k_val) {
    // The children are cells: each one vmax entry t - s on level l + 1, as the call for a cell
    // above appends it (with its trace), read here in one loop instead of one call per cell.
    const uint32_t cells = l + 1;
    if (!ensure_level_room(
            pkdata, static_cast<int32_t>(cells),
            static_cast<uint64_t>(pkdata->vmax_count[band][cells]) + static_cast<uint64_t>(k_val) * k_val)) {
      return child{0, 0, 0, 0, DIFF_UNSET};
    }
    int32_t* const vmax = pkdata->vmax[band][cells];
    uint32_t& count = pkdata->vmax_count[band][cells];
    const bool all_inside = r + k_val <= rows && c + k_val <= cols;
    for (uint32_t i = 0; i < k_val; ++i) {
      const size_t row = static_cast<size_t>(r + i) * new_size + c;
      for (uint32_t j = 0; j < k_val; ++j) {
        const bool in = all_inside || (r + i < rows && c + j < cols);
        const int32_t s = in ? vec_s[row + j] : 0;
        const int32_t t = in ? vec_t[row + j] : 0;
        if (traced_cell(r + i, c + j)) {
          trace_out(pkdata, "r=%d\tc=%d\tvec_t=%d\tvec_s=%d\n", r + i, c + j, t, s);
          trace_out(pkdata, "A --> l = %d\tvmax_count = %d\tvec_t - vec_s = %d\n", cells, count, t - s);
        }
        vmax[count++] = t - s;
        merge_child(&node, child{s, t, s, t, t - s});
      }
    }
  } else {
    const uint32_t side = n / k_val;
    for (uint32_t i = 0; i < k_val; ++i) {
      for (uint32_t j = 0; j < k_val; ++j) {
        merge_child(&node,
                    build_t(k_val, vec_s, vec_t, new_size, side, l + 1, r + i * side, c + j * side, pkdata, band));
      }
    }
  }

  const bool t_constant = node.maxval_t == node.minval_t;
  const bool leaf = t_constant || node.diff != DIFF_MIXED;
  if (leaf) {
    // Every child is itself a leaf: each left one vmax entry (and, above the cells, one t and
    // one eqB entry), all of them the last k^2 of level l + 1.
    const uint32_t k2 = k_val * k_val;
    pkdata->vmax_count[band][l + 1] -= k2;
    if (n > k_val) {
      pkdata->t_count[band][l + 1] -= k2;
      pkdata->eqB_count[band][l + 1] -= k2;
    }
  }
  if (!ensure_level_room(pkdata, static_cast<int32_t>(l), static_cast<uint64_t>(pkdata->vmax_count[band][l]) + 1)) {
    return child{0, 0, 0, 0, DIFF_UNSET};
  }
  pkdata->t[band][l][pkdata->t_count[band][l]++] = leaf ? 0 : 1;
  pkdata->vmax[band][l][pkdata->vmax_count[band][l]++] = node.maxval_t - node.maxval_s;
  if (leaf) {
    pkdata->eqB[band][l][pkdata->eqB_count[band][l]++] = t_constant ? 0 : 1;
  } else {
    pkdata->vmin[band][l][pkdata->vmin_count[band][l]++] = node.minval_t - node.minval_s;
  }
  return node;
}

int build_non_snapshot_raster(kdata* pkdata, const int32_t* vector_s, const int32_t* vector_t, uint32_t element,
                              uint32_t band) {
  // Counts and bitmaps only: clearing every array of the slot would cost as much as the build.
  reset_slot_for_build(pkdata, element);
  build_t(pkdata->k_val, vector_s, vector_t, band_row_stride(pkdata), pkdata->nx_new, 0, 0, 0, pkdata, element);
  trace_out(pkdata, "lmax array:\n");
  return finish_band_encoding(pkdata, element, band, &NON_SNAPSHOT_FORM);
}

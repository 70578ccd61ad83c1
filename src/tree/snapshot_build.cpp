/*
 * Snapshot band: the recursive subdivision (build_s) and the encoding of its result into the
 * T bitmap, the Lmax and Lmin lists, the Max and Min files and the size record sB_test[9]
 * (the last steps shared with the other encoder in band_encoding.cpp).
 *
 * build_s works depth-first with children in row-major order and appends a node's children to
 * their level only after each child's subtree is complete, so every level ends up in level
 * order and a uniform node's children are the last k^2 entries of their level when it drops
 * them. Values are kept relative: a node's Lmax entry is parent max - node max, an internal
 * node's Lmin entry node min - parent min.
 */
#include <cstdint>
#include <cstdio>

#include "dacs/status.h"
#include "tree/band_encoding.h"
#include "tree/snapshot_build.h"
#include "tree/build_trace.h"
#include "tree/tree.h"
#include "tree/working_state.h"

namespace {

/* Start values of a node's extremes. The reader delivers both sample types as 0 ... 65535, so
 * type 3 (signed) uses the same range as type 2: with a signed range a node whose samples all
 * exceed 32767 would never be found uniform and its minimum would be wrong. */
constexpr int32_t START_MAX = 0;
constexpr int32_t START_MIN = 65535;

void report_snapshot(const kdata* pkdata, uint32_t element) {
  trace_out(pkdata, "pkdata->T_counter[element] = %d, t_size[%d] = %d\n", pkdata->T_counter[element], pkdata->k_val,
            pkdata->t_size[element]);
  trace_out(pkdata, "Saving all the files \n");
}

constexpr band_form SNAPSHOT_FORM = {1, "HAHAHA...ALL ZEROS MAX: k = %d\n", "HAHAHA...ALL ZEROS MIN: k = %d\n",
                                     report_snapshot};

}  // namespace

maxmin build_s(uint32_t k_val, const int32_t* vec1, uint32_t nx_new, uint32_t n, uint32_t l, uint32_t r, uint32_t c,
               kdata* pkdata, uint32_t band) {
  int32_t maxval = START_MAX;
  int32_t minval = START_MIN;

  // A node past the band's rows or columns holds padding only: it is uniform 0, and the
  // subdivision would append its children only to drop them again.
  const uint32_t rows = band_rows(pkdata), cols = band_cols(pkdata);
  if (r >= rows || c >= cols) return maxmin{0, 0};
  // Out of memory: nothing more is appended, and the build reads pkdata->out_of_memory.
  if (!ensure_level_room(pkdata, static_cast<int32_t>(l),
                         static_cast<uint64_t>(pkdata->vmax_count[band][l]) + static_cast<uint64_t>(k_val) * k_val)) {
    return maxmin{0, 0};
  }

  uint32_t& max_count = pkdata->vmax_count[band][l];
  uint32_t& min_count = pkdata->vmin_count[band][l];
  int32_t* const vmax = pkdata->vmax[band][l];
  int32_t* const vmin = pkdata->vmin[band][l];
  uint8_t* const tbits = pkdata->t[band][l];

  const uint32_t counter_max_begin = max_count;
  const uint32_t counter_min_begin = min_count;

  if (n == k_val) {
    // Children are cells: their entries are the samples themselves for now (0 past the band).
    const bool inside = r + k_val <= rows && c + k_val <= cols;
    for (uint32_t i = 0; i < k_val; ++i) {
      const int32_t* row = vec1 + static_cast<size_t>(r + i) * nx_new + c;
      for (uint32_t j = 0; j < k_val; ++j) {
        const int32_t x = inside || (r + i < rows && c + j < cols) ? row[j] : 0;
        vmax[max_count++] = x;
        if (x > maxval) maxval = x;
        if (x < minval) minval = x;
      }
    }
  } else {
    const uint32_t side = n / k_val;
    for (uint32_t i = 0; i < k_val; ++i) {
      for (uint32_t j = 0; j < k_val; ++j) {
        const maxmin m = build_s(k_val, vec1, nx_new, side, l + 1, r + i * side, c + j * side, pkdata, band);
        const uint32_t pos = max_count;
        vmax[pos] = m.max;
        // Written as 0 too: a position may be reused after a uniform sibling dropped its children.
        tbits[pos] = m.max != m.min ? 1 : 0;
        if (m.max != m.min) vmin[min_count++] = m.min;
        ++max_count;
        if (m.max > maxval) maxval = m.max;
        if (m.min < minval) minval = m.min;
      }
    }
  }

  const uint32_t counter_max_end = max_count;
  if (maxval == minval) {
    // Uniform: its k^2 children are the last entries of level l and carry no vmin entries.
    max_count -= k_val * k_val;
  }
  for (uint32_t x = counter_max_begin; x < counter_max_end; ++x) vmax[x] = maxval - vmax[x];
  for (uint32_t y = counter_min_begin; y < min_count; ++y) vmin[y] = vmin[y] - minval;

  return maxmin{maxval, minval};
}

int build_snapshot_raster(kdata* pkdata, const int32_t* vector, uint32_t element, uint32_t band) {
  const uint32_t k_val = pkdata->k_val;
  const int32_t td = pkdata->td;
  // Counts and bitmaps only: clearing every array of the slot would cost as much as the build.
  reset_slot_for_build(pkdata, element);

  if (td >= 2) {
    pkdata->rMaxMin[element] =
        build_s(k_val, vector, band_row_stride(pkdata), pkdata->nx_new, 1, 0, 0, pkdata, element);
  } else {
    // A one-cell band (td 1) has no level to subdivide into: the root is the cell.
    pkdata->rMaxMin[element] = maxmin{vector[0], vector[0]};
  }
  const maxmin root = pkdata->rMaxMin[element];
  trace_out(pkdata, "rMaxMin.max = %d\trMaxMin.min = %d\t\n", root.max, root.min);

  // The root is level 0: its entries head the lists.
  pkdata->vmax[element][0][0] = root.max;
  pkdata->vmin[element][0][0] = root.min;
  pkdata->vmax_count[element][0] = 1;
  pkdata->vmin_count[element][0] = 1;
  pkdata->t[element][0][0] = 1;

  RETURN_IF_ERROR(finish_band_encoding(pkdata, element, band, &SNAPSHOT_FORM));
  const sB_data& rec = pkdata->sB_test[9];
  trace_out(pkdata, "Inside build_snapshot %ld %ld\n", static_cast<long>(rec.lmax_byte_size),
            static_cast<long>(rec.lmin_byte_size));
  return 0;
}

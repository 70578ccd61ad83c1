#include <cstdio>

#include "dacs/status.h"
#include "tree/band_reader.h"
#include "tree/build_trace.h"
#include "tree/build_stages.h"
#include "tree/final_arrays.h"
#include "tree/snapshot_build.h"
#include "tree/temporal_build.h"
#include "tree/tree.h"

int32_t get_prev_snapshot_random(const sB_data* sB, const std::vector<uint16_t>& my_vector, uint16_t nz,
                                 int32_t curr_pos, int8_t prev_index) {
  const uint32_t count = nz < my_vector.size() ? nz : static_cast<uint32_t>(my_vector.size());
  for (uint32_t i = 0; i < count; i++) {
    if (my_vector[i] != curr_pos) continue;
    if (i == 0) return -1;
    if (prev_index != 0) return my_vector[i - 1];
    for (uint32_t j = i; j-- > 0;) {
      if (sB[my_vector[j]].snapshot == 1) return my_vector[j];
    }
    return -1;
  }
  return -1;
}

int32_t get_prev_snapshot(const sB_data* sB, int32_t curr_pos) {
  for (int32_t band = curr_pos - 1; band >= 0; band--) {
    if (sB[band].snapshot == 1) return band;
  }
  return -1;
}

namespace {

// Reads band `band` of the raster into buffer `buffer`. @return 0, or 1 after a message naming
// the band: a band that cannot be read would be encoded as zeros.
int read_band(kdata* kd, const band_source* raster_file, uint16_t** vector_old, int32_t** vector_new, uint32_t band,
              uint32_t buffer) {
  return read_source_band(kd, band, raster_file, vector_old[buffer], vector_new[buffer]);
}

// Encodes band b (in buffer 0) against `reference`, read into buffer 1, in slot 1, and keeps
// that encoding when it is strictly cheaper than b's current one, printing `kept` then.
// @return 0, or 1 when a list file cannot be written.
int keep_if_cheaper_against(kdata* kd, const band_source* raster_file, uint16_t** vector_old, int32_t** vector_new,
                            uint32_t reference, uint32_t b, const char* kept) {
  RETURN_IF_ERROR(read_band(kd, raster_file, vector_old, vector_new, reference, 1));
  RETURN_IF_ERROR(build_non_snapshot_raster(kd, vector_new[1], vector_new[0], 1, b));
  if (kd->sB_test[9].total_byte_size < kd->sB[b].total_byte_size) {
    trace_out(kd, "%s\n", kept);
    kd->sB[b] = kd->sB_test[9];
    fill_final(kd, b, 1, 1);
  }
  return 0;
}

// Tells band_done that the band at position kk of the order is built. @return 0, or
// BUILD_STOPPED when it asks to stop.
int report_band_done(kdata* kd, uint32_t kk) {
  if (kd->band_done == nullptr || kd->band_done(kd->band_done_user, kk + 1, kd->nz) == 0) return 0;
  return BUILD_STOPPED;
}

}  // namespace

// Every band is first encoded as a snapshot; a band is stored against a snapshot only when
// that is strictly cheaper, and always against the nearest snapshot before it in the order,
// which is how the readers find its reference. A list file that cannot be written stops the
// build at once.
int irregular_grouping_build(kdata* kd, const char* raster_file, uint16_t** vector_old, int32_t** vector_new,
                             const std::vector<uint16_t>& order) {
  const band_source source = {raster_file, nullptr};
  return irregular_grouping_build(kd, &source, vector_old, vector_new, order);
}

int irregular_grouping_build(kdata* kd, const band_source* raster_file, uint16_t** vector_old, int32_t** vector_new,
                             const std::vector<uint16_t>& order) {
  const uint16_t nz = static_cast<uint16_t>(kd->nz);
  for (uint32_t kk = 0; kk < kd->nz; kk++) {
    const uint32_t b = order[kk];
    trace_out(kd, "\n");
    trace_err(kd, "kk=%d\tk=%d\n", kk, b);
    RETURN_IF_ERROR(read_band(kd, raster_file, vector_old, vector_new, b, 0));
    RETURN_IF_ERROR(build_snapshot_raster(kd, vector_new[0], 0, b));
    kd->sB[b] = kd->sB_test[9];
    fill_final(kd, b, 0, 0);
    if (kk == 0) {
      RETURN_IF_ERROR(report_band_done(kd, kk));
      continue;
    }

    const int32_t prev_index = get_prev_snapshot_random(kd->sB, order, nz, static_cast<int32_t>(b), 1);
    if (kd->sB[prev_index].snapshot == 1) {
      // Near branch: the band just before is a snapshot.
      trace_out(kd, "A===>\n");
      RETURN_IF_ERROR(keep_if_cheaper_against(kd, raster_file, vector_old, vector_new,
                                              static_cast<uint32_t>(prev_index), b, "B===>"));
    } else {
      // Far branch: the band just before is stored against an earlier snapshot.
      const int32_t prev = get_prev_snapshot_random(kd->sB, order, nz, static_cast<int32_t>(b), 0);
      trace_out(kd, "k = %d\tprev = %d\n", b, prev);
      if (prev == -1) {
        RETURN_IF_ERROR(report_band_done(kd, kk));
        continue;
      }
      trace_out(kd, "C===>\n");
      RETURN_IF_ERROR(
          keep_if_cheaper_against(kd, raster_file, vector_old, vector_new, static_cast<uint32_t>(prev), b, "D===>"));
      // Pair alternative: turn the band just before into a snapshot and store b against it.
      RETURN_IF_ERROR(read_band(kd, raster_file, vector_old, vector_new, static_cast<uint32_t>(prev_index), 1));
      RETURN_IF_ERROR(build_snapshot_raster(kd, vector_new[1], 2, b));
      kd->sB_test[2] = kd->sB_test[9];
      RETURN_IF_ERROR(read_band(kd, raster_file, vector_old, vector_new, b, 2));
      RETURN_IF_ERROR(build_non_snapshot_raster(kd, vector_new[1], vector_new[2], 3, b));
      kd->sB_test[3] = kd->sB_test[9];
      const uint64_t test_result = kd->sB_test[2].total_byte_size + kd->sB_test[3].total_byte_size;
      const uint64_t old_values = kd->sB[prev_index].total_byte_size + kd->sB[b].total_byte_size;
      if (test_result < old_values) {
        trace_out(kd, "E===>\n");
        kd->sB[prev_index] = kd->sB_test[2];
        kd->sB[b] = kd->sB_test[3];
        fill_final(kd, static_cast<uint32_t>(prev_index), 0, 2);
        fill_final(kd, b, 1, 3);
      }
    }
    const sB_data& chosen = kd->sB[b];
    trace_out(kd,
              "Irregular intervals: k = %d\tsnapshot = %d\tfile_size_data1 = %ld\tfile_size_max = %ld\t"
              "file_size_min = %ld\tTotal = %ld\n",
              b, chosen.snapshot, static_cast<long>(chosen.t_byte_size), static_cast<long>(chosen.lmax_byte_size),
              static_cast<long>(chosen.lmin_byte_size), static_cast<long>(chosen.total_byte_size));
    RETURN_IF_ERROR(report_band_done(kd, kk));
  }
  return 0;
}

/*
 * Final per-band arrays: the irregular grouping keeps, for every band, the encoding it chose so
 * far. fill_final copies it from the temp copies of the latest build of that kind and, for the
 * slots that hold non-snapshot candidates (1 and 3), the eqB bitmap from the slot itself.
 */
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "tree/final_arrays.h"
#include "tree/build_trace.h"
#include "tree/tree.h"

namespace {

/* Band whose eqB copy is traced. */
constexpr uint32_t TRACED_BAND = 246;

}  // namespace

void fill_final(kdata* pkdata, uint32_t band_index, uint8_t temp_index, uint32_t element_index) {
  const uint32_t lmax_len = static_cast<uint32_t>(pkdata->lmax_len_temp[temp_index]);
  const uint32_t lmin_len = static_cast<uint32_t>(pkdata->lmin_len_temp[temp_index]);
  pkdata->lmax_len_final[band_index] = lmax_len;
  pkdata->lmin_len_final[band_index] = lmin_len;
  pkdata->t_size_final[band_index] = pkdata->t_size_temp[temp_index];

  std::memcpy(pkdata->lmax_final[band_index], pkdata->lmax_temp[temp_index], lmax_len * sizeof(int32_t));
  std::memcpy(pkdata->lmin_final[band_index], pkdata->lmin_temp[temp_index], lmin_len * sizeof(int32_t));
  // The whole bitmap buffer rather than (t_size + 31) / 32 words: the temp copy is complete,
  // so no bit of an encoding previously chosen for this band survives in the final T.
  std::memcpy(pkdata->T_packed_final[band_index], pkdata->T_temp[temp_index], pkdata->bitmap_words * sizeof(uint32_t));

  if (element_index != 1 && element_index != 3) return;

  const uint32_t words = pkdata->eqB_counter[element_index];
  if (band_index == TRACED_BAND) trace_out(pkdata, "pkdata->eqB_counter[element_index] = %d\n", words);
  pkdata->eqB_counter_final[band_index] = words;
  const uint32_t* const src = pkdata->eqB_packed[element_index];
  uint32_t* const dst = pkdata->eqB_packed_final[band_index];
  // eqB_counter words are the encoding; the rest of the buffer is copied too (it is zero past
  // the last eqB bit) so that a longer eqB chosen earlier leaves nothing behind.
  std::memcpy(dst, src, pkdata->bitmap_words * sizeof(uint32_t));
  if (band_index == TRACED_BAND) {
    for (uint32_t i = 0; i < words; ++i) {
      trace_out(pkdata, "pkdata->eqB_packed_final[%d][%d] = %08X\n", TRACED_BAND, i, dst[i]);
    }
  }
}

/*
 * The common tail of the band encoders: joined lists, packed bitmaps, list files and the size
 * record sB_test[9].
 *
 * Sizes: a snapshot's bitmap part in the data file is its T words plus one count word; a band
 * against a snapshot has T and eqB words plus two count words. The list sizes are those of the
 * files written (0 for an all-zero list, which gets an empty file).
 */
#include <cstdint>
#include <cstring>

#include "dacs/status.h"
#include "tree/band_encoding.h"
#include "tree/structure_files.h"
#include "tree/tree.h"
#include "tree/word_io.h"
#include "tree/working_state.h"

namespace {

/* Packs the first count[i] bytes of levels first ... last of `bytes` into bit order, from bit
 * `bit` on; the words must be zero there. @return the bit after the last one written. */
uint32_t pack_levels(uint32_t* words, uint8_t* const* bytes, const uint32_t* count, int32_t first, int32_t last,
                     uint32_t bit) {
  for (int32_t i = first; i <= last; ++i) {
    for (uint32_t j = 0; j < count[i]; ++j, ++bit) words[bit / 32] |= static_cast<uint32_t>(bytes[i][j]) << (bit % 32);
  }
  return bit;
}

/* Joins levels 0 ... td - 1 of the slot's vmax and vmin into its lmax and lmin lists (as they
 * are, or zigzag-coded) and copies both lists to temp `temp`. */
void join_levels(kdata* pkdata, uint32_t element, bool zigzag, uint32_t temp) {
  const int32_t td = pkdata->td;
  uint32_t lmax_len = 0;
  uint32_t lmin_len = 0;
  int32_t* const lmax = pkdata->lmax[element];
  int32_t* const lmin = pkdata->lmin[element];
  for (int32_t i = 0; i < td; ++i) {
    const uint32_t nmax = pkdata->vmax_count[element][i];
    const uint32_t nmin = pkdata->vmin_count[element][i];
    const int32_t* vmax = pkdata->vmax[element][i];
    const int32_t* vmin = pkdata->vmin[element][i];
    if (zigzag) {
      for (uint32_t j = 0; j < nmax; ++j) lmax[lmax_len++] = static_cast<int32_t>(zigzag_encode(vmax[j]));
      for (uint32_t j = 0; j < nmin; ++j) lmin[lmin_len++] = static_cast<int32_t>(zigzag_encode(vmin[j]));
    } else {
      std::memcpy(lmax + lmax_len, vmax, nmax * sizeof(int32_t));
      lmax_len += nmax;
      std::memcpy(lmin + lmin_len, vmin, nmin * sizeof(int32_t));
      lmin_len += nmin;
    }
  }
  pkdata->lmax_len[element] = lmax_len;
  pkdata->lmin_len[element] = lmin_len;
  std::memcpy(pkdata->lmax_temp[temp], lmax, lmax_len * sizeof(int32_t));
  std::memcpy(pkdata->lmin_temp[temp], lmin, lmin_len * sizeof(int32_t));
  pkdata->lmax_len_temp[temp] = static_cast<int32_t>(lmax_len);
  pkdata->lmin_len_temp[temp] = static_cast<int32_t>(lmin_len);
}

/* Packs T (and eqB for a band against a snapshot) into the slot and sets their word counts. */
void pack_bitmaps(kdata* pkdata, uint32_t element, uint8_t snapshot) {
  const int32_t td = pkdata->td;
  uint32_t* const T = pkdata->T_packed[element];
  if (snapshot) {
    // Bit 0 is the root, always 1; a one-cell band (td 1) has that bit alone.
    T[0] = 1;
    const uint32_t bits = pack_levels(T, pkdata->t[element], pkdata->vmax_count[element], 1, td - 2, 1);
    pkdata->T_counter[element] = words_for_bits(bits);
    return;
  }
  // T and eqB cover levels 0 ... td - 2 (a one-cell band has neither).
  pkdata->T_counter[element] = 0;
  pkdata->eqB_counter[element] = 0;
  if (td > 1) {
    const uint32_t t_bits = pack_levels(T, pkdata->t[element], pkdata->t_count[element], 0, td - 2, 0);
    pkdata->T_counter[element] = words_for_bits(t_bits);
    const uint32_t eq_bits =
        pack_levels(pkdata->eqB_packed[element], pkdata->eqB[element], pkdata->eqB_count[element], 0, td - 2, 0);
    pkdata->eqB_counter[element] = words_for_bits(eq_bits);
  }
}

}  // namespace

int finish_band_encoding(kdata* pkdata, uint32_t element, uint32_t band, const band_form* form) {
  const uint32_t k_val = pkdata->k_val;
  const int32_t td = pkdata->td;
  const uint32_t temp = form->snapshot ? 0 : 1;

  join_levels(pkdata, element, form->snapshot == 0, temp);
  pack_bitmaps(pkdata, element, form->snapshot);
  // The whole buffer, so that no word of an earlier, larger T stays behind in the temp copy.
  std::memcpy(pkdata->T_temp[temp], pkdata->T_packed[element], pkdata->bitmap_words * sizeof(uint32_t));

  // Bits of T: one per node above the cells.
  uint32_t t_size = 0;
  for (int32_t i = 0; i <= td - 2; ++i) t_size += pkdata->vmax_count[element][i];
  pkdata->t_size[element] = t_size;
  pkdata->t_size_temp[temp] = t_size;

  form->report(pkdata, element);

  char name[PATH_BUFFER_SIZE];
  sB_data& rec = pkdata->sB_test[9];
  const char* const dir = structure_dir_of(pkdata);
  const bool quiet = pkdata->quiet != 0;
  format_max_file_name_in(name, dir, k_val, band);
  RETURN_IF_ERROR(write_band_list(pkdata->encoder_type, name, pkdata->lmax[element], pkdata->lmax_len[element],
                                  quiet ? nullptr : form->zeros_max_message, band, &rec.lmax_byte_size));
  format_min_file_name_in(name, dir, k_val, band);
  RETURN_IF_ERROR(write_band_list(pkdata->encoder_type, name, pkdata->lmin[element], pkdata->lmin_len[element],
                                  quiet ? nullptr : form->zeros_min_message, band, &rec.lmin_byte_size));

  rec.snapshot = form->snapshot;
  if (form->snapshot) {
    rec.t_byte_size = 4ull * pkdata->T_counter[element] + 4;
  } else {
    rec.t_byte_size = 4ull * (pkdata->T_counter[element] + pkdata->eqB_counter[element]) + 8;
  }
  rec.total_byte_size = rec.t_byte_size + rec.lmax_byte_size + rec.lmin_byte_size;
  return 0;
}

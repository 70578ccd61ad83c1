/*
 * Parses the bytes of a data file into band records and streams such records back out. The parser
 * moves one cursor forward through header, flags and records, and stops at the first part that
 * does not fit, leaving what it has read in the result. The writers keep no state between calls,
 * so the caller must write the header first and then the records in file order.
 */
#include "tree/data_file.h"

#include <cstring>

#include "dacs/basics.h"
#include "tree/word_io.h"

namespace {

// Reads words from a byte buffer; every take is bounded by the bytes left.
struct word_cursor {
  const uint8_t* at;
  size_t left;

  // Dividing the bytes left, instead of multiplying the count by 4, cannot overflow for a huge
  // count; 7 bytes left hold 1 word.
  bool holds(uint64_t words) const { return words <= left / 4; }

  bool take(uint32_t* word) { return take(word, 1); }

  bool take(uint32_t* words, size_t count) {
    if (!holds(count)) return false;
    if (count != 0) std::memcpy(words, at, 4 * count);
    at += 4 * count;
    left -= 4 * count;
    return true;
  }

  bool take(std::vector<uint32_t>* words, uint64_t count) {
    if (!holds(count)) return false;
    // Resized only after the bound check, so a damaged count cannot ask for more memory than the
    // input has bytes.
    words->resize(count);
    return take(words->data(), count);
  }
};

bool take_record(word_cursor* in, data_layout layout, band_record* rec) {
  if (!in->take(&rec->t_bits) || !in->take(&rec->T, words_for_bits(rec->t_bits))) return false;
  if (layout == DATA_LAYOUT_REGULAR) return true;
  // Unlike T, whose length is stored in bits, eqB is stored with its length in words.
  uint32_t eqB_words = 0;
  return in->take(&eqB_words) && in->take(&rec->eqB, eqB_words);
}

}  // namespace

uint64_t data_file_record_count(data_layout layout, uint32_t nz, uint32_t tau) {
  if (layout == DATA_LAYOUT_IRREGULAR) return nz;
  // Rounds up in 64 bits, so the sum cannot wrap: nz 10 and tau 4 give 13 / 4 = 3 records, for
  // bands 0, 4 and 8.
  return tau == 0 ? 0 : (static_cast<uint64_t>(nz) + tau - 1) / tau;
}

data_file_stop parse_data_file(const uint8_t* bytes, size_t size, data_layout layout, data_file* out) {
  *out = data_file{};
  word_cursor in{bytes, size};
  if (!in.take(&out->nz) || !in.take(&out->tau)) return DATA_FILE_SHORT_HEADER;
  if (layout == DATA_LAYOUT_REGULAR && out->tau == 0) return DATA_FILE_BAD_TAU;
  const uint64_t records = data_file_record_count(layout, out->nz, out->tau);
  // Every record holds at least its count words, so the count is bounded before any allocation.
  const uint64_t least_words = (layout == DATA_LAYOUT_IRREGULAR ? 2 : 1) * records;
  if (!in.holds(least_words)) return DATA_FILE_TOO_MANY_BANDS;
  if (layout == DATA_LAYOUT_IRREGULAR && !in.take(&out->flag_words, words_for_bits(out->nz))) {
    return DATA_FILE_SHORT_FLAGS;
  }
  out->records.reserve(records);
  for (uint64_t p = 0; p < records; p++) {
    band_record rec;
    if (!take_record(&in, layout, &rec)) return DATA_FILE_SHORT_RECORD;
    out->records.push_back(std::move(rec));
  }
  // A tail of 1 to 3 bytes, too short for a word, also counts as trailing.
  return in.left == 0 ? DATA_FILE_COMPLETE : DATA_FILE_TRAILING;
}

bool data_file_snapshot(const data_file& df, uint32_t b) { return bitget(df.flag_words.data(), b) != 0; }

bool write_regular_data_header(FILE* f, uint32_t nz, uint32_t tau) { return write_word(f, nz) && write_word(f, tau); }

bool write_regular_band_record(FILE* f, uint32_t t_bits, const uint32_t* T) {
  return write_word(f, t_bits) && write_words(f, T, words_for_bits(t_bits));
}

bool write_irregular_data_header(FILE* f, uint32_t nz, uint32_t tau, const sB_data* sB) {
  std::vector<uint32_t> flags(words_for_bits(nz), 0);
  for (uint32_t b = 0; b < nz; b++) {
    // Only the lowest bit of the snapshot field decides the flag.
    if (sB[b].snapshot & 1) bitset(flags.data(), b);
  }
  return write_word(f, nz) && write_word(f, tau) && write_words(f, flags.data(), flags.size());
}

bool write_irregular_band_record(FILE* f, uint32_t t_bits, const uint32_t* T, uint32_t eqB_words, const uint32_t* eqB) {
  return write_regular_band_record(f, t_bits, T) && write_word(f, eqB_words) && write_words(f, eqB, eqB_words);
}

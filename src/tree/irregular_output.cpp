#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dacs/basics.h"
#include "tree/build_trace.h"
#include "tree/build_stages.h"
#include "tree_engine/fast_query.h"
#include "tree/structure_files.h"
#include "tree/tree.h"
#include "tree/word_io.h"
#include "tree/working_state.h"
#include "tree/data_file.h"
#include "tree/safe_files.h"
#include "status/console.h"

namespace {

// Entries of each band's Lmax list that its "Band=" line prints.
constexpr size_t PRINTED_LMAX = 2;

// Exit status of a Max list that cannot be read back, that of loadFT.
constexpr int STATUS_UNREADABLE_LIST = 3;

// What the read-back of the data file yields, one entry per band.
struct read_back {
  std::vector<sB_data> flags;            // only `snapshot` is set
  std::vector<std::vector<uint32_t>> T;  // T words as read back
  std::vector<std::vector<uint32_t>> eqB;
  std::vector<FTRep*> lmax;  // NULL for an empty Max file

  ~read_back() {
    for (FTRep* list : lmax) {
      if (list != nullptr) destroyFT(list);
    }
  }
};

}  // namespace

int write_irregular_files(kdata* kd, const std::vector<uint16_t>& order) {
  char name[PATH_BUFFER_SIZE];
  const char* const dir = structure_dir_of(kd);
  const bool quiet = kd->quiet != 0;
  format_data_file_name_in(name, dir, kd->k_val);
  atomic_file data_out;
  if (open_data_output(&data_out, name) != 0) return 1;
  FILE* const data = data_out.f;
  bool written = write_irregular_data_header(data, kd->nz, kd->tau, kd->sB);

  int64_t total_lmax_size = 0;
  int64_t total_lmin_size = 0;
  for (uint32_t kk = 0; kk < kd->nz; kk++) {
    const uint32_t b = order[kk];
    written = written && write_irregular_band_record(data, kd->t_size_final[b], kd->T_packed_final[b],
                                                     kd->eqB_counter_final[b], kd->eqB_packed_final[b]);
    trace_out(kd, "%d\tsB =\t%d\tFirst =\t%d\tSecond =\t%d\n", b, kd->sB[b].snapshot, kd->t_size_final[b],
              kd->eqB_counter_final[b]);
    char list_name[PATH_BUFFER_SIZE];
    uint64_t lmax_size = 0;
    uint64_t lmin_size = 0;
    format_max_file_name_in(list_name, dir, kd->k_val, b);
    int status = write_band_list(DACS, list_name, kd->lmax_final[b], kd->lmax_len_final[b],
                                 quiet ? nullptr : "ALL ZEROS MAX: k = %d\n", b, &lmax_size);
    if (status == 0) {
      format_min_file_name_in(list_name, dir, kd->k_val, b);
      status = write_band_list(DACS, list_name, kd->lmin_final[b], kd->lmin_len_final[b],
                               quiet ? nullptr : "ALL ZEROS MIN: k = %d\n", b, &lmin_size);
    }
    if (status != 0) {
      // The list writer has named its file; the data file of this build is not kept.
      atomic_abandon(&data_out);
      return status;
    }
    total_lmax_size += static_cast<int64_t>(lmax_size);
    total_lmin_size += static_cast<int64_t>(lmin_size);
  }
  if (!written || atomic_commit(&data_out) != 0) {
    atomic_abandon(&data_out);
    console_err("Error: Cannot write file %s\n", name);
    return 1;
  }
  // A structure built with a shuffled order can only be read with that order.
  char order_name[PATH_BUFFER_SIZE];
  format_order_file_name_in(order_name, dir, kd->k_val);
  if (write_band_order(order_name, order) != 0) {
    console_err("Error: Cannot write file %s\n", order_name);
    return 1;
  }
  const int64_t total_t_size = get_file_size(name);
  trace_out(kd, "**** First Size Print:\tk_val = %d\t%ld\t%ld\t%ld\t%ld\n", kd->k_val, static_cast<long>(total_t_size),
            static_cast<long>(total_lmax_size), static_cast<long>(total_lmin_size),
            static_cast<long>(total_t_size + total_lmax_size + total_lmin_size));
  return 0;
}

namespace {

// Reads the data file back and loads every band's Max list, band after band in the order of
// the records, as far as the records are complete. @return 0, 1 after a message, or
// STATUS_UNREADABLE_LIST after the "Reading error%d" of a Max list that cannot be loaded.
int read_structure_back(const kdata* kd, const std::vector<uint16_t>& order, read_back* rb) {
  char name[PATH_BUFFER_SIZE];
  format_data_file_name(name, kd->k_val);
  console_out("**A\n");
  std::vector<uint8_t> bytes;
  if (read_file_bytes(name, &bytes) != 0) {
    console_err("Error: Cannot open file.\n");
    return 1;
  }
  // The trace of the header's reading: the file opened, the band count, the group length.
  console_out("**B\n");
  console_out("**C\n");
  console_out("**D\n");
  data_file df;
  const data_file_stop stop = parse_data_file(bytes.data(), bytes.size(), DATA_LAYOUT_IRREGULAR, &df);
  // The records follow the band order of this run, so the file must hold exactly its bands.
  const bool header = stop != DATA_FILE_SHORT_HEADER && df.nz == kd->nz && stop != DATA_FILE_TOO_MANY_BANDS &&
                      stop != DATA_FILE_SHORT_FLAGS;
  if (header) {
    rb->flags.assign(df.nz, sB_data{});
    rb->T.resize(df.nz);
    rb->eqB.resize(df.nz);
    rb->lmax.assign(df.nz, nullptr);
    for (uint32_t b = 0; b < df.nz; b++) rb->flags[b].snapshot = data_file_snapshot(df, b) ? 1 : 0;
    for (uint32_t kk = 0; kk < df.records.size(); kk++) {
      const uint32_t b = order[kk];
      rb->T[b] = std::move(df.records[kk].T);
      rb->eqB[b] = std::move(df.records[kk].eqB);
      char list_name[PATH_BUFFER_SIZE];
      format_max_file_name(list_name, kd->k_val, b);
      if (get_file_size(list_name) == 0) continue;
      int error = 0;
      rb->lmax[b] = tryLoadFT(list_name, &error);
      if (rb->lmax[b] == nullptr) {
        // What loadFT prints and the status it ends with, without ending the program here.
        console_err("Reading error%d", error);
        return STATUS_UNREADABLE_LIST;
      }
    }
  }
  if (!header || df.records.size() < df.nz) {
    console_err("Reading error");
    return 1;
  }
  return 0;
}

// Reads band b of the raster by itself into buffer 3, converted as the band reader does, in the
// layout the builders read (the cells past the band are never written, so they stay 0).
int read_band_for_check(const kdata* kd, const char* raster_file, uint32_t b, uint16_t* samples, int32_t* square) {
  FILE* f = fopen(raster_file, "rb");
  if (f == nullptr) {
    console_err("Error: Cannot open data file.\n");
    return 1;
  }
  const size_t orig_raster_size = static_cast<size_t>(kd->nx) * kd->ny;
  const bool read = fseeko(f, static_cast<off_t>(b) * 2 * static_cast<off_t>(orig_raster_size), SEEK_SET) == 0 &&
                    fread(samples, sizeof(uint16_t), orig_raster_size, f) == orig_raster_size;
  fclose(f);
  if (!read) {
    console_err("\nError reading data file.\n");
    return 1;
  }
  if (kd->data_type != 2 && kd->data_type != 3) return 0;
  for (uint32_t j = 0; j < kd->ny; j++) {
    for (uint32_t m = 0; m < kd->nx; m++) {
      const uint16_t raw = samples[static_cast<size_t>(j) * kd->nx + m];
      square[static_cast<size_t>(j) * band_row_stride(kd) + m] = static_cast<uint16_t>((raw >> 8) | (raw << 8));
    }
  }
  return 0;
}

// Checks every cell of band b against the raster through the saved Max lists. A snapshot
// band stops at its first mismatch; a band stored against a snapshot reports every one.
void check_band(kdata* kd, const std::vector<uint16_t>& order, const read_back& rb, uint32_t b, const int32_t* input) {
  const uint32_t side = kd->nx_new;
  band_tree band{};
  // Out of memory: a program has ended already (create_band_tree's message).
  if (create_band_tree(&band, kd->T_packed_final[b], kd->t_size_final[b], kd->eqB_packed_final[b], rb.lmax[b], nullptr,
                       0) != 0) {
    destroy_band_tree(&band);
    return;
  }
  if (rb.flags[b].snapshot == 1) {
    for (uint32_t r = 0; r < side; r++) {
      for (uint32_t c = 0; c < side; c++) {
        const int32_t val = fast_get_cell_s(kd->k_val, &band, side, r, c);
        const int32_t orig = band_cell(kd, input, r, c);
        if (val != orig) {
          console_err("Something went wrong. (3a)\tk=%d (s)\tr=%d\tc=%d\torig_val = %d\tget_cell_val = %d\n", b, r, c,
                      orig, val);
          console_out("Something went wrong. (3b)\tk=%d (s)\tr=%d\tc=%d\torig_val = %d\tget_cell_val = %d\n", b, r, c,
                      orig, val);
          destroy_band_tree(&band);
          return;
        }
      }
    }
  } else {
    const int32_t p =
        get_prev_snapshot_random(rb.flags.data(), order, static_cast<uint16_t>(kd->nz), static_cast<int32_t>(b), 0);
    if (p >= 0) {
      band_tree snapshot{};
      if (create_band_tree(&snapshot, kd->T_packed_final[p], kd->t_size_final[p], nullptr, rb.lmax[p], nullptr, 0) !=
          0) {
        destroy_band_tree(&snapshot);
        destroy_band_tree(&band);
        return;
      }
      for (uint32_t r = 0; r < side; r++) {
        for (uint32_t c = 0; c < side; c++) {
          const int32_t val = fast_get_cell_t(kd->k_val, &snapshot, &band, side, r, c);
          const int32_t orig = band_cell(kd, input, r, c);
          if (val != orig) {
            console_out("Something went wrong. (4b)\tk=%d (ns)\tr=%d\tc=%d\torig_val = %d\tget_cell_val = %d\n", b, r,
                        c, orig, val);
          }
        }
      }
      destroy_band_tree(&snapshot);
    } else {
      console_out("Something went wrong. (4b)\tk=%d (ns)\tno reference snapshot\n", b);
    }
  }
  destroy_band_tree(&band);
}

// Replaces *list (`capacity` entries) by a fresh array of `keep` entries holding its first ones,
// zeros past its capacity. @return false, the list left whole, when that array cannot be allocated.
bool shrink_list(int32_t** list, size_t capacity, size_t keep) {
  int32_t* const head = static_cast<int32_t*>(calloc(keep, sizeof(int32_t)));
  if (head == nullptr) return false;
  memcpy(head, *list, (capacity < keep ? capacity : keep) * sizeof(int32_t));
  free(*list);
  *list = head;
  return true;
}

// Once the Max and Min files are written, the read-back reads only the first PRINTED_LMAX
// entries of each band's Lmax list (its "Band=" line) and nothing of Lmin. The complete lists
// (up to list_capacity int32 each, for every band) are the bulk of a run's memory; released
// here, they no longer add to the copies of the structure that the read-back and the query run
// load.
void release_final_lists(kdata* kd) {
  // Lmin lists hold the internal nodes only, so they may be shorter than what is kept.
  for (uint32_t b = 0; b < kd->nz; b++) {
    shrink_list(&kd->lmax_final[b], kd->list_capacity, PRINTED_LMAX);
    shrink_list(&kd->lmin_final[b], kd->lmin_capacity, PRINTED_LMAX);
  }
}

// eqB words past the buffer of a small raster print as 0.
uint32_t eqB_word_or_zero(const kdata* kd, uint32_t b, uint32_t i) {
  return i < kd->bitmap_words ? kd->eqB_packed_final[b][i] : 0;
}

}  // namespace

int write_irregular_structure(kdata* kd, const char* raster_file, uint16_t** vector_old, int32_t** vector_new,
                              const std::vector<uint16_t>& order, char get_cell_checking) {
  if (write_irregular_files(kd, order) != 0) return 1;
  release_final_lists(kd);
  return read_back_irregular_structure(kd, raster_file, vector_old, vector_new, order, get_cell_checking);
}

int read_back_irregular_structure(kdata* kd, const char* raster_file, uint16_t** vector_old, int32_t** vector_new,
                                  const std::vector<uint16_t>& order, char get_cell_checking) {
  read_back rb;
  const int status = read_structure_back(kd, order, &rb);
  if (status != 0) return status;

  int32_t sB_snapshot_count = 0;
  kd->sB_test[7] = sB_data{};
  for (uint32_t kk = 0; kk < kd->nz; kk++) {
    const uint32_t b = order[kk];
    if (kd->sB[b].snapshot == 1) sB_snapshot_count++;
    structure_add(&kd->sB_test[7], &kd->sB[b]);
    console_out(
        "Band=%d\tsnapshot=%d\tt_size_final=%d\tlmax[0]=%d\tlmax[1]=%d\teqB_p[0]=%d\teqB_p[1] = %d\t"
        "eqB_p[2] = %d\teqB_p[2] = %d\t%d\n",
        b, kd->sB[b].snapshot, kd->t_size_final[b], kd->lmax_final[b][0], kd->lmax_final[b][1],
        eqB_word_or_zero(kd, b, 0), eqB_word_or_zero(kd, b, 1), eqB_word_or_zero(kd, b, 2), eqB_word_or_zero(kd, b, 3),
        kd->eqB_counter_final[b]);
    if (get_cell_checking != 0) {
      console_out("Inside get_cell_checking() - Irregular groupings\n");
      if (read_band_for_check(kd, raster_file, b, vector_old[3], vector_new[3]) != 0) return 1;
      check_band(kd, order, rb, b, vector_new[3]);
    }
  }
  console_out("Snapshot_percent:\t%d / %d = %0.2f%%\n", sB_snapshot_count, kd->nz,
              100.0 * sB_snapshot_count / static_cast<double>(kd->nz));
  const uint64_t nz_byte_size = 4ull * words_for_bits(kd->nz);
  const sB_data& chosen = kd->sB_test[7];
  console_out("****\tk_val = %d\t%ld\t%ld\t%ld\t%ld\n", kd->k_val,
              static_cast<long>(nz_byte_size + 8 + chosen.t_byte_size), static_cast<long>(chosen.lmax_byte_size),
              static_cast<long>(chosen.lmin_byte_size), static_cast<long>(nz_byte_size + 8 + chosen.total_byte_size));
  return 0;
}

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "tree/band_reader.h"
#include "tree/build_trace.h"
#include "tree/cell_query.h"
#include "tree/build_stages.h"
#include "tree_engine/fast_query.h"
#include "tree/snapshot_build.h"
#include "tree/structure_files.h"
#include "tree/temporal_build.h"
#include "tree/tree.h"
#include "tree/word_io.h"
#include "tree/working_state.h"
#include "tree/data_file.h"
#include "tree/safe_files.h"
#include "status/console.h"

namespace {

// fprintf on a text dump, through a buffer and fwrite. @return false when the write fails.
__attribute__((format(printf, 2, 3))) bool write_text(FILE* f, const char* format, ...) {
  char line[64];  // the dumps' lines are two numbers at most
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (length < 0 || static_cast<size_t>(length) >= sizeof line) return false;
  return std::fwrite(line, 1, static_cast<size_t>(length), f) == static_cast<size_t>(length);
}

// Bands whose Lmax list is dumped, by branch, and bands whose cells are dumped by the check.
bool dumps_snapshot_lmax(uint32_t b) { return b == 0 || b == 30 || b == 44; }
bool dumps_non_snapshot_lmax(uint32_t b) { return b == 1 || b == 31 || b == 45; }
bool dumps_band_cells(uint32_t b) { return b == 30 || b == 31 || b == 44 || b == 45; }

// The cells whose queries print their descent.
bool traces_cell(uint32_t b, uint32_t r, uint32_t c) {
  return (b == 30 || b == 31) && (r == 22 || r == 23) && (c == 2 || c == 3);
}

int write_lmax_dump(const kdata* kd, uint32_t slot, uint32_t band) {
  char name[PATH_BUFFER_SIZE];
  snprintf(name, sizeof name, "lmax_%04d.txt", band);
  atomic_file out;
  if (atomic_open(&out, name) != 0) {
    console_err("Error: Cannot create file %s\n", name);
    return 1;
  }
  // A write that fails while the buffer is flushed shows only in that call's result.
  bool written = true;
  for (uint32_t i = 0; i < kd->lmax_len[slot] && written; i++) {
    written = write_text(out.f, "%d\t%d\n", i, kd->lmax[slot][i]);
  }
  if (!written) {
    atomic_abandon(&out);
  } else {
    written = atomic_commit(&out) == 0;
  }
  if (!written) {
    console_err("Error: Cannot write file %s\n", name);
    return 1;
  }
  return 0;
}

// Checks every cell of the padded square of band b (built in slot k_delta) against the input.
// Mismatches are reported and do not stop the build. @return 1 when the dump cannot be written.
int check_band(kdata* kd, const int32_t* input, uint32_t k_delta, uint32_t b) {
  console_out("Inside get_cell_checking() - Regular groupings\n");
  atomic_file dump_file;
  FILE* dump = nullptr;
  if (dumps_band_cells(b)) {
    char name[PATH_BUFFER_SIZE];
    snprintf(name, sizeof name, "band_%d.txt", b);
    if (atomic_open(&dump_file, name) != 0) {
      console_err("Error: Cannot create file %s\n", name);
      return 1;
    }
    dump = dump_file.f;
  }
  bool dump_written = true;
  band_tree snapshot{};
  band_tree band{};
  // Out of memory: a program has ended already (create_band_tree's message).
  if (create_band_tree(&snapshot, kd->T_packed[0], kd->t_size[0], nullptr, nullptr, kd->lmax[0], kd->lmax_len[0]) !=
          0 ||
      create_band_tree(&band, kd->T_packed[k_delta], kd->t_size[k_delta], kd->eqB_packed[k_delta], nullptr,
                       kd->lmax[k_delta], kd->lmax_len[k_delta]) != 0) {
    destroy_band_tree(&snapshot);
    destroy_band_tree(&band);
    return 1;
  }
  const uint32_t side = kd->nx_new;
  for (uint32_t r = 0; r < side; r++) {
    for (uint32_t c = 0; c < side; c++) {
      int32_t val;
      if (traces_cell(b, r, c)) {
        val = access_data(kd, r, c, k_delta, static_cast<int32_t>(b));
      } else if (k_delta != 0) {
        val = fast_get_cell_t(kd->k_val, &snapshot, &band, side, r, c);
      } else {
        val = fast_get_cell_s(kd->k_val, &band, side, r, c);
      }
      const int32_t orig = band_cell(kd, input, r, c);
      if (dump != nullptr && !write_text(dump, "%d\t", orig)) dump_written = false;
      if (val != orig) {
        console_out("Something is wrong. (1) \tk= %d\tr = %d\tc= %d\tk_delta = %d\torig_val = %d\tget_cell_val = %d\n",
                    b, r, c, k_delta, orig, val);
      }
    }
    if (dump != nullptr && !write_text(dump, "\n")) dump_written = false;
  }
  destroy_band_tree(&snapshot);
  destroy_band_tree(&band);
  if (dump != nullptr) {
    if (!dump_written) {
      atomic_abandon(&dump_file);
    } else {
      dump_written = atomic_commit(&dump_file) == 0;
    }
  }
  if (!dump_written) {
    console_err("Error: Cannot write file band_%d.txt\n", b);
    return 1;
  }
  return 0;
}

void print_totals(const kdata* kd, uint64_t data, uint64_t max, uint64_t min, uint64_t total) {
  trace_out(kd, "file_size_data, file_size_max, file_size_min, Total\t%ld\t%ld\t%ld\t%ld\n", static_cast<long>(data),
            static_cast<long>(max), static_cast<long>(min), static_cast<long>(total));
}

}  // namespace

int regular_grouping_build(kdata* kd, const char* raster_file, uint16_t** vector_old, int32_t** vector_new,
                           char get_cell_checking) {
  const band_source source = {raster_file, nullptr};
  return regular_grouping_build(kd, &source, vector_old, vector_new, get_cell_checking);
}

int regular_grouping_build(kdata* kd, const band_source* source, uint16_t** vector_old, int32_t** vector_new,
                           char get_cell_checking) {
  char name[PATH_BUFFER_SIZE];
  format_data_file_name_in(name, structure_dir_of(kd), kd->k_val);
  atomic_file data_out;
  if (open_data_output(&data_out, name) != 0) return 1;
  FILE* const data = data_out.f;
  // The text dumps are written under a temporary name and renamed into place: a link of their name
  // is replaced, not followed, and a FIFO or device is refused instead of blocking the build.
  // A quiet build writes nothing into the working directory: len.txt stays vexil's.
  const bool dumps = kd->quiet == 0;
  atomic_file len;
  len.f = nullptr;
  if (dumps && atomic_open(&len, "len.txt") != 0) {
    console_err("Error: Cannot create file len.txt\n");
    atomic_abandon(&data_out);
    return 1;
  }
  FILE* const fp_len = len.f;
  bool written = write_regular_data_header(data, kd->nz, kd->tau);
  int status = 0;
  const uint32_t tau = kd->tau;
  bool len_written = true;
  for (uint32_t b = 0; b < kd->nz && written && len_written && status == 0; b++) {
    const uint32_t k_delta = b % tau;
    trace_err(kd, "\nkk=%d, k=%d\n", b, b);
    trace_out(kd, "\nk = %d\tk_delta = %d\n", b, k_delta);
    // A band that cannot be read would be stored, and checked, as zeros.
    status = read_source_band(kd, b, source, vector_old[k_delta], vector_new[k_delta]);
    if (status != 0) break;
    // A list file that cannot be written stops the build at once; its writer has said why.
    if (k_delta == 0) {
      status = build_snapshot_raster(kd, vector_new[0], 0, b);
      if (status != 0) break;
      kd->sB[b] = kd->sB_test[9];
      if (dumps && dumps_snapshot_lmax(b)) status = write_lmax_dump(kd, 0, b);
      structure_add(&kd->sB_test[7], &kd->sB_test[9]);
      structure_add(&kd->sB_test[8], &kd->sB_test[9]);
      trace_out(kd, "kd.t_size[0] = %d\n", kd->t_size[0]);
      written = write_regular_band_record(data, kd->t_size[0], kd->T_packed[0]);
    } else {
      trace_out(kd, "Build the non-snapshot raster....\n");
      status = build_non_snapshot_raster(kd, vector_new[0], vector_new[k_delta], k_delta, b);
      if (status != 0) break;
      kd->sB[b] = kd->sB_test[9];
      structure_add(&kd->sB_test[8], &kd->sB_test[9]);
      if (dumps && dumps_non_snapshot_lmax(b)) status = write_lmax_dump(kd, k_delta, b);
      trace_out(kd, "Now build the snapshot raster for the current \"k_delta\" band....\n");
      // A failed dump still lets this band finish; the loop ends after it.
      const int built = build_snapshot_raster(kd, vector_new[k_delta], tau, b);
      if (built != 0) {
        status = built;
        break;
      }
      // The heuristic keeps the smaller encoding; a tie keeps the one against the snapshot.
      if (kd->sB_test[9].total_byte_size < kd->sB[b].total_byte_size) {
        structure_add(&kd->sB_test[7], &kd->sB_test[9]);
        kd->sB[b] = kd->sB_test[9];
      } else {
        structure_add(&kd->sB_test[7], &kd->sB[b]);
      }
    }
    if (dumps) len_written = write_text(fp_len, "%d\t%d\n", b, kd->lmax_len[k_delta]);
    if (status == 0 && get_cell_checking != 0) status = check_band(kd, vector_new[k_delta], k_delta, b);
    if (status == 0 && kd->band_done != nullptr && kd->band_done(kd->band_done_user, b + 1, kd->nz) != 0) {
      status = BUILD_STOPPED;
    }
  }
  // A build that stops leaves the data file of the last complete build, not a part of this one.
  bool closed_data = false;
  if (status == 0 && written) {
    closed_data = atomic_commit(&data_out) == 0;
  } else {
    atomic_abandon(&data_out);
  }
  bool closed_len = false;
  if (!dumps) {
    closed_len = true;
  } else if (status == 0 && written && closed_data && len_written) {
    closed_len = atomic_commit(&len) == 0;
  } else {
    atomic_abandon(&len);
  }
  if (status != 0) return status;
  if (!written || !closed_data) {
    console_err("Error: Cannot write file %s\n", name);
    return 1;
  }
  if (!len_written || !closed_len) {
    console_err("Error: Cannot write file len.txt\n");
    return 1;
  }

  const sB_data& regular = kd->sB_test[8];
  trace_out(kd, "TOTAL:\n");
  print_totals(kd, regular.t_byte_size + 8, regular.lmax_byte_size, regular.lmin_byte_size,
               regular.total_byte_size + 8);
  if (tau != 1) {
    const uint64_t nz_byte_size = 4ull * words_for_bits(kd->nz);
    const sB_data& heuristic = kd->sB_test[7];
    trace_out(kd, "HEURISTIC TOTAL:\n");
    print_totals(kd, nz_byte_size + 8 + heuristic.t_byte_size, heuristic.lmax_byte_size, heuristic.lmin_byte_size,
                 nz_byte_size + 8 + heuristic.total_byte_size);
  }
  return 0;
}

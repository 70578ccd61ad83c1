/*
 * Structure files: the names of the files under ./data5/, the all-zero test that replaces a
 * list file by an empty one, file sizes, and the writers of one band list.
 *
 * A list file that cannot be created or written is reported here, once, naming the file, and
 * the writer returns 1 so that the build stops where it is and the program ends with status 1:
 * a recorded size of -1 would otherwise pass silently into the size reports.
 */
#include <cstdint>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "dacs/dacs.h"
#include "dacs/status.h"
#include "tree/codec_list_files.h"
#include "tree/safe_files.h"
#include "tree/structure_files.h"
#include "tree/tree_files.h"
#include "tree/tree.h"
#include "status/console.h"

namespace {

/* The names come from tree_files.h; a caller's buffer holds PATH_BUFFER_SIZE chars, cut short as
 * snprintf cuts. */
void copy_file_name(char* buf, const std::string& name) { std::snprintf(buf, PATH_BUFFER_SIZE, "%s", name.c_str()); }

/* @return 1 after the message that names fname. */
int fail_to_write(const char* fname) {
  console_err("Error: Cannot write file %s\n", fname);
  return 1;
}

/* Writes an empty file under fname (under a temporary name first, renamed into place).
 * @return 0, or 1 after the message. */
int create_file(const char* fname) {
  atomic_file out;
  if (atomic_open(&out, fname) != 0 || atomic_commit(&out) != 0) return fail_to_write(fname);
  return 0;
}

/* Saves the DACs list of `list` as fname, written under a temporary name and renamed into
 * place once complete; *size gets its bytes. @return 0, or 1 after the message: the one of
 * create_file when no file can be made there, the one saveFT prints when the list cannot be
 * written completely. */
int save_dacs_list(const char* fname, const int32_t* list, uint32_t len, int64_t* size) {
  atomic_file out;
  if (atomic_open(&out, fname) != 0) return fail_to_write(fname);
  // The DACs list takes unsigned values: the int32 entries are passed as their bit patterns.
  FTRep* rep = createFT(const_cast<uint*>(reinterpret_cast<const uint*>(list)), len);
  if (rep == nullptr) {
    // Out of memory: a program has ended in Malloc already; the library hears it from the reason.
    atomic_abandon(&out);
    console_err_memory("Error: not enough memory for the list of %s.\n", fname);
    return 1;
  }
  int status = writeFT(rep, out.f);
  destroyFT(rep);
  const long bytes = status == 0 ? std::ftell(out.f) : -1;
  if (status != 0 || bytes < 0) {
    atomic_abandon(&out);
    status = 1;
  } else {
    status = atomic_commit(&out) != 0 ? 1 : 0;
  }
  if (status != 0) {
    console_err("Could not write file %s\n", fname);
    return 1;
  }
  *size = bytes;
  return 0;
}

}  // namespace

int32_t all_zeros(const int32_t* v, uint32_t v_len) {
  if (v_len == 0 || static_cast<int32_t>(v_len) <= 0) return 1;
  for (uint32_t i = 0; i < v_len; ++i) {
    if (v[i] != 0) return 0;
  }
  return 1;
}

int64_t get_file_size(const char* fname) {
  // Only a regular file has a size worth reporting: a FIFO or a device reads as -1, never as an
  // empty list, and stat never blocks.
  struct stat st;
  if (stat(fname, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

int write_list_file(int32_t encoder_type, const char* fname, const int32_t* list, uint32_t len, int64_t* size) {
  *size = -1;
  if (encoder_type == DACS) {
    return save_dacs_list(fname, list, len, size);
  }
  if (encoder_type == SIMPLE16 || encoder_type == PFD128) {
    RETURN_IF_ERROR(create_file(fname));
    *size = encoder_type == SIMPLE16 ? write_simple16_list_file(fname, list, len)
                                     : write_pfd128_list_file(fname, list, len);
    if (*size < 0) return fail_to_write(fname);
    return 0;
  }
  return 0;
}

int write_empty_file(const char* fname) { return create_file(fname); }

int write_band_list(int32_t encoder_type, const char* fname, const int32_t* list, uint32_t len,
                    const char* zeros_message, uint32_t band, uint64_t* size) {
  if (all_zeros(list, len)) {
    if (zeros_message != nullptr) console_out(zeros_message, static_cast<int>(band));
    RETURN_IF_ERROR(write_empty_file(fname));
    *size = 0;
    return 0;
  }
  int64_t written = -1;
  RETURN_IF_ERROR(write_list_file(encoder_type, fname, list, len, &written));
  if (written >= 0) *size = static_cast<uint64_t>(written);
  return 0;
}

void format_max_file_name_in(char* buf, const char* dir, uint32_t k_val, uint32_t band) {
  copy_file_name(buf, tree_file_path(dir, k_val, band_file_rest(true, band).c_str()));
}

void format_min_file_name_in(char* buf, const char* dir, uint32_t k_val, uint32_t band) {
  copy_file_name(buf, tree_file_path(dir, k_val, band_file_rest(false, band).c_str()));
}

void format_data_file_name_in(char* buf, const char* dir, uint32_t k_val) {
  copy_file_name(buf, tree_file_path(dir, k_val, "data.dat"));
}

void format_order_file_name_in(char* buf, const char* dir, uint32_t k_val) {
  copy_file_name(buf, tree_file_path(dir, k_val, "order.dat"));
}

const char* structure_dir_of(const kdata* pkdata) {
  return pkdata->structure_dir != nullptr ? pkdata->structure_dir : STRUCTURE_DIR;
}

void format_max_file_name(char* buf, uint32_t k_val, uint32_t band) {
  format_max_file_name_in(buf, STRUCTURE_DIR, k_val, band);
}

void format_min_file_name(char* buf, uint32_t k_val, uint32_t band) {
  format_min_file_name_in(buf, STRUCTURE_DIR, k_val, band);
}

void format_data_file_name(char* buf, uint32_t k_val) { format_data_file_name_in(buf, STRUCTURE_DIR, k_val); }

void format_order_file_name(char* buf, uint32_t k_val) { format_order_file_name_in(buf, STRUCTURE_DIR, k_val); }

int open_data_output(atomic_file* out, const char* fname) {
  if (atomic_open(out, fname) == 0) return 0;
  console_err("Error: Cannot open file.\n");
  return 1;
}

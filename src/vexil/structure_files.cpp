/*
 * Structure files: the names of the files under ./data5/, the all-zero test that replaces a
 * list file by an empty one, file sizes, and the writers of one band list.
 *
 * A list file that cannot be created or written is reported here, once, naming the file, and
 * the writer returns 1 so that the build stops where it is and the program ends with status 1:
 * a recorded size of -1 would otherwise pass silently into the size reports.
 */
#include <cstdint>
#include <cstdio>

#include "dacs/dacs.h"
#include "dacs/status.h"
#include "vexil/codec_list_files.h"
#include "vexil/structure_files.h"
#include "vexil/vexil.h"

namespace {

/* @return 1 after the message that names fname. */
int fail_to_write(const char* fname) {
  std::fprintf(stderr, "Error: Cannot write file %s\n", fname);
  return 1;
}

/* Creates (or truncates) fname. @return 0, or 1 after the message. */
int create_file(const char* fname) {
  std::FILE* fp = std::fopen(fname, "wb");
  if (fp == nullptr) return fail_to_write(fname);
  if (std::fclose(fp) != 0) return fail_to_write(fname);
  return 0;
}

/* Saves the DACs list of `list` into fname, which create_file has just made. @return 0, or 1
 * after the message that saveFT prints for the same failure. */
int save_dacs_list(const char* fname, const int32_t* list, uint32_t len) {
  // The DACs list takes unsigned values: the int32 entries are passed as their bit patterns.
  FTRep* rep = createFT(const_cast<uint*>(reinterpret_cast<const uint*>(list)), len);
  const int status = trySaveFT(rep, fname);
  destroyFT(rep);
  if (status != 0) std::fprintf(stderr, "Could not write file %s\n", fname);
  return status;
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
  std::FILE* fp = std::fopen(fname, "rb");
  if (fp == nullptr) return -1;
  int64_t size = -1;
  if (std::fseek(fp, 0, SEEK_END) == 0) size = static_cast<int64_t>(std::ftell(fp));
  std::rewind(fp);
  std::fclose(fp);
  return size;
}

int write_list_file(int32_t encoder_type, const char* fname, const int32_t* list, uint32_t len, int64_t* size) {
  *size = -1;
  if (encoder_type == DACS) {
    // Creating the file first gives a failure that names it; the save then replaces the content.
    RETURN_IF_ERROR(create_file(fname));
    RETURN_IF_ERROR(save_dacs_list(fname, list, len));
    *size = get_file_size(fname);
    if (*size < 0) return fail_to_write(fname);
    return 0;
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
    std::printf(zeros_message, static_cast<int>(band));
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
  std::snprintf(buf, PATH_BUFFER_SIZE, "%s/k%u_Max_%04u.dat", dir, k_val, band);
}

void format_min_file_name_in(char* buf, const char* dir, uint32_t k_val, uint32_t band) {
  std::snprintf(buf, PATH_BUFFER_SIZE, "%s/k%u_Min_%04u.dat", dir, k_val, band);
}

void format_data_file_name_in(char* buf, const char* dir, uint32_t k_val) {
  std::snprintf(buf, PATH_BUFFER_SIZE, "%s/k%u_data.dat", dir, k_val);
}

void format_order_file_name_in(char* buf, const char* dir, uint32_t k_val) {
  std::snprintf(buf, PATH_BUFFER_SIZE, "%s/k%u_order.dat", dir, k_val);
}

void format_max_file_name(char* buf, uint32_t k_val, uint32_t band) {
  format_max_file_name_in(buf, STRUCTURE_DIR, k_val, band);
}

void format_min_file_name(char* buf, uint32_t k_val, uint32_t band) {
  format_min_file_name_in(buf, STRUCTURE_DIR, k_val, band);
}

void format_data_file_name(char* buf, uint32_t k_val) { format_data_file_name_in(buf, STRUCTURE_DIR, k_val); }

void format_order_file_name(char* buf, uint32_t k_val) { format_order_file_name_in(buf, STRUCTURE_DIR, k_val); }

std::FILE* open_data_file(const char* fname, const char* mode) {
  std::FILE* f = std::fopen(fname, mode);
  if (f == nullptr) std::fprintf(stderr, "Error: Cannot open file.\n");
  return f;
}

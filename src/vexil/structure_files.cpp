/*
 * Structure files: the names of the files under ./data5/, the all-zero test that replaces a
 * list file by an empty one, file sizes, and the writers of one band list.
 *
 * A list file that cannot be created or written ends the run (status 1, the file named on
 * stderr): a recorded size of -1 would otherwise pass silently into the size reports.
 */
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "dacs/dacs.h"
#include "vexil/codec_list_files.h"
#include "vexil/structure_files.h"
#include "vexil/vexil.h"

namespace {

[[noreturn]] void fail_to_write(const char* fname) {
  std::fprintf(stderr, "Error: Cannot write file %s\n", fname);
  std::exit(1);
}

/* Creates (or truncates) fname; ends the run when that is not possible. */
void create_or_fail(const char* fname) {
  std::FILE* fp = std::fopen(fname, "wb");
  if (fp == nullptr) fail_to_write(fname);
  if (std::fclose(fp) != 0) fail_to_write(fname);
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

int64_t write_list_file(int32_t encoder_type, const char* fname, const int32_t* list, uint32_t len) {
  if (encoder_type == DACS) {
    // Creating the file first gives a failure that names it; saveFT then replaces the content.
    create_or_fail(fname);
    // The DACs list takes unsigned values: the int32 entries are passed as their bit patterns.
    FTRep* rep = createFT(const_cast<uint*>(reinterpret_cast<const uint*>(list)), len);
    saveFT(rep, fname);
    destroyFT(rep);
    const int64_t size = get_file_size(fname);
    if (size < 0) fail_to_write(fname);
    return size;
  }
  if (encoder_type == SIMPLE16 || encoder_type == PFD128) {
    create_or_fail(fname);
    const int64_t size = encoder_type == SIMPLE16 ? write_simple16_list_file(fname, list, len)
                                                  : write_pfd128_list_file(fname, list, len);
    if (size < 0) fail_to_write(fname);
    return size;
  }
  return -1;
}

void write_empty_file(const char* fname) { create_or_fail(fname); }

uint64_t write_band_list(int32_t encoder_type, const char* fname, const int32_t* list, uint32_t len,
                         const char* zeros_message, uint32_t band, uint64_t previous) {
  if (all_zeros(list, len)) {
    std::printf(zeros_message, static_cast<int>(band));
    write_empty_file(fname);
    return 0;
  }
  const int64_t size = write_list_file(encoder_type, fname, list, len);
  return size < 0 ? previous : static_cast<uint64_t>(size);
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

/*
 * Band reader: one band of the headerless, band-sequential, big-endian 16-bit raster file into
 * the top-left corner of a zeroed nx_new x nx_new square of int32 cells (or into ny dense rows
 * of band_stride cells, the layout the program's builds use).
 *
 * A band may be stored as row_div x col_div tiles one after another (the program always uses
 * one tile). The file is opened anew for every call; nothing is cached between calls.
 */
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "tree/band_reader.h"
#include "tree/tree.h"
#include "tree/working_state.h"
#include "status/console.h"

namespace {

inline uint16_t swap_bytes(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }

}  // namespace

int32_t read_input(kdata* pkdata, int32_t k, const char* command_line_file_name, uint16_t* vector_old,
                   int32_t* vector_new, int32_t nx_old, int32_t ny_old, int16_t row_div, int16_t col_div) {
  const int64_t orig_raster_size = static_cast<int64_t>(nx_old) * ny_old;

  std::FILE* fp = std::fopen(command_line_file_name, "rb");
  if (fp == nullptr) {
    console_err("Error: Cannot open data file.\n");
    return 1;
  }
  // Band k starts at byte k * 2 * nx * ny; the offset is 64 bits wide (long on x86-64 Linux).
  const bool seek_failed =
      std::fseek(fp, static_cast<long>(static_cast<int64_t>(k) * 2 * orig_raster_size), SEEK_SET) != 0;

  // The layout the builders read: the padded square, or ny dense rows (working_state.h).
  const size_t side = band_row_stride(pkdata);
  const size_t rows_total = pkdata->band_stride != 0 ? pkdata->ny : pkdata->nx_new;
  std::memset(vector_new, 0, rows_total * side * sizeof(int32_t));

  const int32_t n = static_cast<int32_t>(row_div) * col_div;
  if (n <= 0 || static_cast<int64_t>(k) * n >= static_cast<int64_t>(pkdata->nz)) {
    std::fclose(fp);
    return 0;
  }

  const size_t chunk = static_cast<size_t>(orig_raster_size / n);
  const int32_t rows = ny_old / row_div;
  const int32_t cols = nx_old / col_div;
  const bool keep_values = pkdata->data_type == 2 || pkdata->data_type == 3;

  for (int32_t l = 0;; ++l) {
    if (seek_failed || std::fread(vector_old, sizeof(uint16_t), chunk, fp) != chunk) {
      console_err("\nError reading data file.\n");
      std::fclose(fp);
      return 1;
    }
    const int64_t col_disp = static_cast<int64_t>(nx_old) * (l % col_div) / col_div;
    const int64_t row_disp = static_cast<int64_t>(ny_old) * (l / col_div) / row_div;
    for (int32_t i = 0; i < rows; ++i) {
      const int64_t src_row = static_cast<int64_t>(i) * nx_old / col_div;
      int32_t* dst = vector_new + static_cast<size_t>(row_disp + i) * side + static_cast<size_t>(col_disp);
      for (int32_t j = 0; j < cols; ++j) {
        uint16_t& sample = vector_old[src_row + j];
        sample = swap_bytes(sample);
        // Both sample types are kept as the unsigned pattern 0 ... 65535: no sign extension.
        if (keep_values) dst[j] = static_cast<int32_t>(sample);
      }
    }
    if (l == n - 1) break;
    if (!(static_cast<int64_t>(k) * n + l + 1 < static_cast<int64_t>(pkdata->nz))) break;
  }
  std::fclose(fp);
  return 0;
}

int32_t read_build_band(kdata* pkdata, uint32_t band, const char* command_line_file_name, uint16_t* vector_old,
                        int32_t* vector_new) {
  if (read_input(pkdata, static_cast<int32_t>(band), command_line_file_name, vector_old, vector_new,
                 static_cast<int32_t>(pkdata->nx), static_cast<int32_t>(pkdata->ny), 1, 1) == 0) {
    return 0;
  }
  console_err("Error: cannot read band %u of the raster file %s.\n", band, command_line_file_name);
  return 1;
}

int32_t read_source_band(kdata* pkdata, uint32_t band, const band_source* source, uint16_t* vector_old,
                         int32_t* vector_new) {
  if (source->samples == nullptr) return read_build_band(pkdata, band, source->raster_file, vector_old, vector_new);
  // The layout read_input fills: the padded square, or ny dense rows of band_stride cells.
  const size_t side = band_row_stride(pkdata);
  const size_t rows_total = pkdata->band_stride != 0 ? pkdata->ny : pkdata->nx_new;
  std::memset(vector_new, 0, rows_total * side * sizeof(int32_t));
  const size_t nx = pkdata->nx;
  const uint16_t* src = source->samples + static_cast<size_t>(band) * pkdata->ny * nx;
  for (uint32_t r = 0; r < pkdata->ny; ++r, src += nx) {
    int32_t* const dst = vector_new + r * side;
    for (size_t c = 0; c < nx; ++c) dst[c] = static_cast<int32_t>(src[c]);
  }
  return 0;
}

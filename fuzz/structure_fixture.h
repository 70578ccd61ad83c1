// The working directory of the saved-structure fuzz targets: a fresh ./data5/ with a Max list
// file for every band number a small input can announce. Most are empty (an all-zero list, which
// the loaders accept without reading it); a few hold real lists written by saveFT, so that both
// paths of the Max list loading run. Also the checks that every structure target applies to a
// load: a refusal leaves a zeroed record, a success answers every cell of every band.
#ifndef VEXIL_FUZZ_STRUCTURE_FIXTURE_H
#define VEXIL_FUZZ_STRUCTURE_FIXTURE_H

#include <cstdint>
#include <vector>

#include "dacs/dacs.h"
#include "fuzz_support.h"
#include "tree_engine/fast_query.h"
#include "tree/structure_files.h"
#include "tree/structure_reader.h"
#include "tree/tree.h"

namespace vexil_fuzz {

constexpr uint32_t FUZZ_K = 2;
constexpr uint32_t FUZZ_NX_NEW = 16;       // the padded side of a 13 x 13 raster with k 2
constexpr uint32_t FUZZ_RASTER_SIDE = 13;  // nx = ny for load_saved_structure
constexpr uint32_t FUZZ_MAX_FILES = 1024;  // bands 0 ... 1023 have a Max list file

// A Max list of `length` values: a large root and varied differences below it, with every
// `spike`-th value wide enough to need more DACs levels.
inline std::vector<uint> max_list(uint length, uint root, uint spike) {
  std::vector<uint> values(length);
  for (uint i = 0; i < length; i++) values[i] = (i * 37u + 11u) % 200u;
  for (uint i = spike; i < length; i += spike) values[i] = (i * 7919u) % (1u << 20);
  if (length > 0) values[0] = root;
  return values;
}

inline void write_max_list(uint32_t band, std::vector<uint> values) {
  char name[PATH_BUFFER_SIZE];
  format_max_file_name(name, FUZZ_K, band);
  FTRep* rep = createFT(values.data(), static_cast<uint>(values.size()));
  saveFT(rep, name);
  destroyFT(rep);
}

// Enters a fresh scratch directory (tag names it) and writes the Max list files.
inline void prepare_structure_directory(const char* tag) {
  enter_scratch_directory(tag, true);
  for (uint32_t b = 0; b < FUZZ_MAX_FILES; b++) {
    char name[PATH_BUFFER_SIZE];
    format_max_file_name(name, FUZZ_K, b);
    write_file(name, nullptr, 0);
  }
  write_max_list(0, max_list(341, 1000, 50));  // every node of a full 16 x 16 tree with k 2
  write_max_list(2, max_list(85, 1u << 24, 9));
  write_max_list(7, max_list(1, 12345, 1));
}

// Removes the order file of FUZZ_K, or replaces it by bytes[0 .. size-1].
inline void write_order_file(bool present, const uint8_t* bytes, size_t size) {
  char name[PATH_BUFFER_SIZE];
  format_order_file_name(name, FUZZ_K);
  if (present) {
    write_file(name, bytes, size);
  } else {
    std::remove(name);
  }
}

inline void write_data_file(const uint8_t* bytes, size_t size) {
  char name[PATH_BUFFER_SIZE];
  format_data_file_name(name, FUZZ_K);
  write_file(name, bytes, size);
}

// The outcome of one load: a refused load released everything and left a zeroed record; a
// structure that loaded answers every cell of every band without leaving its arrays.
inline void check_load(structure_reader* sr, int status, size_t data_size) {
  if (status != 0) {
    FUZZ_CHECK(status == 1 || status == 3);
    FUZZ_CHECK(sr->nz == 0 && sr->T == nullptr && sr->lmax == nullptr && sr->trees == nullptr);
    return;
  }
  // Every band record holds at least its bit count: no more bands than the data file has words.
  FUZZ_CHECK(static_cast<uint64_t>(sr->nz) * 4 <= data_size);
  std::vector<int32_t> plain;
  for (uint32_t z = 0; z < sr->nz; z++) {
    for (uint32_t r = 0; r < sr->nx_new; r++) {
      for (uint32_t c = 0; c < sr->nx_new; c++) plain.push_back(structure_get_cell(sr, z, r, c));
    }
  }
  // The same cells from fixed-level tables over a 13 x 13 raster, one by one and in lock-step
  // batches, must answer as the descents from the roots did.
  for (uint32_t b = 0; b < sr->nz; b++) {
    if (sr->snapshot[b])
      add_band_level_table(&sr->trees[b], FUZZ_K, sr->nx_new, FUZZ_RASTER_SIDE, FUZZ_RASTER_SIDE, nullptr);
  }
  for (uint32_t b = 0; b < sr->nz; b++) {
    if (!sr->snapshot[b]) {
      add_band_level_table(&sr->trees[b], FUZZ_K, sr->nx_new, FUZZ_RASTER_SIDE, FUZZ_RASTER_SIDE,
                           &sr->trees[sr->reference[b]]);
    }
  }
  std::vector<cell_query> batch;
  size_t i = 0;
  for (uint32_t z = 0; z < sr->nz; z++) {
    const bool snapshot = sr->snapshot[z] != 0;
    for (uint32_t r = 0; r < sr->nx_new; r++) {
      for (uint32_t c = 0; c < sr->nx_new; c++, i++) {
        FUZZ_CHECK(structure_get_cell(sr, z, r, c) == plain[i]);
        batch.push_back(
            cell_query{&sr->trees[snapshot ? z : sr->reference[z]], snapshot ? nullptr : &sr->trees[z], r, c});
      }
    }
  }
  std::vector<int32_t> answers(batch.size());
  fast_get_cells(FUZZ_K, sr->nx_new, batch.data(), static_cast<uint32_t>(batch.size()), answers.data());
  FUZZ_CHECK(answers == plain);
  free_structure(sr);
}

}  // namespace vexil_fuzz

#endif

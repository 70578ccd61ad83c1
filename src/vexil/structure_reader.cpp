#include <cstdio>
#include <cstdlib>

#include "vexil/driver.h"
#include "vexil/word_io.h"

namespace {

// Allocates the per-band tables of the reader. @return false when an allocation fails.
bool allocate_tables(structure_reader* sr, uint32_t nz) {
  sr->nz = nz;
  sr->snapshot = static_cast<uint8_t*>(calloc(nz ? nz : 1, sizeof(uint8_t)));
  sr->reference = static_cast<uint32_t*>(calloc(nz ? nz : 1, sizeof(uint32_t)));
  sr->T = static_cast<uint32_t**>(calloc(nz ? nz : 1, sizeof(uint32_t*)));
  sr->eqB = static_cast<uint32_t**>(calloc(nz ? nz : 1, sizeof(uint32_t*)));
  sr->lmax = static_cast<FTRep**>(calloc(nz ? nz : 1, sizeof(FTRep*)));
  sr->trees = static_cast<band_tree*>(calloc(nz ? nz : 1, sizeof(band_tree)));
  return sr->snapshot && sr->reference && sr->T && sr->eqB && sr->lmax && sr->trees;
}

// Reads `count` words into a new zeroed array of at least `capacity` words, refusing counts
// that run past the end of the file. @return the array, or NULL.
uint32_t* read_word_array(FILE* f, int64_t file_size, uint32_t count, uint32_t capacity) {
  if (!words_remain(f, file_size, count)) return nullptr;
  uint32_t* words = static_cast<uint32_t*>(calloc(capacity > count ? capacity : count, sizeof(uint32_t)));
  if (words == nullptr) return nullptr;
  if (!read_words(f, words, count)) {
    free(words);
    return nullptr;
  }
  return words;
}

// Reads one T bitmap: its bit count, then its words, kept with one spare word for rank.
bool read_T(FILE* f, int64_t file_size, uint32_t* t_size, uint32_t** T) {
  if (!read_word(f, t_size)) return false;
  *T = read_word_array(f, file_size, words_for_bits(*t_size), *t_size / 32 + 1);
  return *T != nullptr;
}

// The Max list of band b, or NULL for an empty Max file (an all-zero list).
FTRep* load_max_list(uint32_t k_val, uint32_t b) {
  char name[PATH_BUFFER_SIZE];
  format_max_file_name(name, k_val, b);
  if (get_file_size(name) == 0) return nullptr;
  return loadFT(name);
}

void build_trees(structure_reader* sr, const uint32_t* t_sizes) {
  for (uint32_t b = 0; b < sr->nz; b++) {
    create_band_tree(&sr->trees[b], sr->T[b], t_sizes[b], sr->eqB[b], sr->lmax[b], nullptr, 0);
  }
}

int fail(FILE* f, structure_reader* sr, uint32_t* t_sizes) {
  fprintf(stderr, "Reading error");
  fclose(f);
  free(t_sizes);
  free_structure(sr);
  return 1;
}

// Resets the reader, opens the data file of k_val (naming it on stdout when `announce`) and
// reads its two header words: the band count into *nz_local, the group length into sr->tau.
// @return the open file, or NULL after "Error: Cannot open file.\n" or "Reading error".
FILE* open_structure(structure_reader* sr, uint32_t k_val, uint32_t nx_new, const char* mode, bool announce,
                     int64_t* file_size, uint32_t* nz_local) {
  *sr = structure_reader{};
  sr->k_val = k_val;
  sr->nx_new = nx_new;
  char name[PATH_BUFFER_SIZE];
  format_data_file_name(name, k_val);
  if (announce) printf("Data file: %s\n", name);
  FILE* f = open_data_file(name, mode);
  if (f == nullptr) return nullptr;
  *file_size = get_file_size(name);
  if (!read_word(f, nz_local) || !read_word(f, &sr->tau)) {
    fail(f, sr, nullptr);
    return nullptr;
  }
  return f;
}

}  // namespace

int load_regular_structure(structure_reader* sr, uint32_t k_val, uint32_t nx_new) {
  int64_t file_size = 0;
  uint32_t nz_local = 0;
  FILE* f = open_structure(sr, k_val, nx_new, "rb", true, &file_size, &nz_local);
  if (f == nullptr) return 1;
  printf("%d\t%d\n", nz_local, sr->tau);
  // Every record holds at least its count word.
  if (!words_remain(f, file_size, nz_local)) return fail(f, sr, nullptr);
  uint32_t* t_sizes = static_cast<uint32_t*>(calloc(nz_local ? nz_local : 1, sizeof(uint32_t)));
  if (t_sizes == nullptr || !allocate_tables(sr, nz_local)) return fail(f, sr, t_sizes);
  for (uint32_t i = 0; i < nz_local; i++) {
    if (!read_T(f, file_size, &t_sizes[i], &sr->T[i])) return fail(f, sr, t_sizes);
    printf("T_size_local = %d\n", t_sizes[i]);
    sr->snapshot[i] = 1;
    sr->reference[i] = i;
    sr->lmax[i] = load_max_list(k_val, i);
  }
  fclose(f);
  build_trees(sr, t_sizes);
  free(t_sizes);
  return 0;
}

int load_irregular_structure(structure_reader* sr, uint32_t k_val, uint32_t nx_new,
                             const std::vector<uint16_t>& order) {
  int64_t file_size = 0;
  uint32_t nz_local = 0;
  FILE* f = open_structure(sr, k_val, nx_new, "r", false, &file_size, &nz_local);
  if (f == nullptr) return 1;
  // The records follow the band order, which must name exactly the bands of the file.
  // Every record holds at least its two count words.
  if (nz_local != order.size() || !words_remain(f, file_size, 2ull * nz_local)) return fail(f, sr, nullptr);
  uint32_t* t_sizes = static_cast<uint32_t*>(calloc(nz_local ? nz_local : 1, sizeof(uint32_t)));
  if (t_sizes == nullptr || !allocate_tables(sr, nz_local)) return fail(f, sr, t_sizes);
  uint32_t* flags = read_word_array(f, file_size, (nz_local + 31) / 32, 1);
  if (flags == nullptr) return fail(f, sr, t_sizes);
  for (uint32_t b = 0; b < nz_local; b++) sr->snapshot[b] = (flags[b / 32] >> (b % 32)) & 1;
  free(flags);
  for (uint32_t p = 0; p < nz_local; p++) {
    const uint32_t b = order[p];
    uint32_t eqB_count = 0;
    if (b >= nz_local || sr->T[b] != nullptr || !read_T(f, file_size, &t_sizes[b], &sr->T[b]) ||
        !read_word(f, &eqB_count)) {
      return fail(f, sr, t_sizes);
    }
    sr->eqB[b] = read_word_array(f, file_size, eqB_count, 1);
    if (sr->eqB[b] == nullptr) return fail(f, sr, t_sizes);
  }
  fclose(f);
  for (uint32_t b = 0; b < nz_local; b++) sr->lmax[b] = load_max_list(k_val, b);
  // A band stored against a snapshot refers to the nearest snapshot before it in the order.
  uint32_t last_snapshot = order.empty() ? 0 : order[0];
  for (uint32_t p = 0; p < nz_local; p++) {
    const uint32_t b = order[p];
    if (sr->snapshot[b]) last_snapshot = b;
    sr->reference[b] = last_snapshot;
  }
  build_trees(sr, t_sizes);
  free(t_sizes);
  return 0;
}

int32_t structure_get_cell(const structure_reader* sr, uint32_t z, uint32_t r, uint32_t c) {
  if (sr->snapshot[z]) return fast_get_cell_s(sr->k_val, &sr->trees[z], sr->nx_new, r, c);
  return fast_get_cell_t(sr->k_val, &sr->trees[sr->reference[z]], &sr->trees[z], sr->nx_new, r, c);
}

void free_structure(structure_reader* sr) {
  for (uint32_t b = 0; b < sr->nz; b++) {
    if (sr->trees != nullptr) destroy_band_tree(&sr->trees[b]);
    if (sr->T != nullptr) free(sr->T[b]);
    if (sr->eqB != nullptr) free(sr->eqB[b]);
    if (sr->lmax != nullptr && sr->lmax[b] != nullptr) destroyFT(sr->lmax[b]);
  }
  free(sr->snapshot);
  free(sr->reference);
  free(sr->T);
  free(sr->eqB);
  free(sr->lmax);
  free(sr->trees);
  *sr = structure_reader{};
}

/*
 * Opening a structure for the library: the saved structure loaded by load_saved_structure_at
 * (T, eqB and the Max lists, every file checked), then every band's Min list, then one
 * band_view per band and the engine over them, with the fixed-level tables and joint trees of
 * the cell descents (add_engine_tables, as the timed runs of the vexil program add them).
 *
 * Nothing here may end the program: the Min lists are read with tryLoadFT, which reports a bad
 * file as a number, and every allocation of ours is checked. A Min file too large for the list
 * reader's int byte counts is refused before it is read. The loader's reason (status/console.h)
 * becomes the message, and a std::bad_alloc of the standard library VEXIL_ERROR_MEMORY.
 */
#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "library/library_structure.h"
#include "library/structure_open.h"
#include "tree/tree_files.h"
#include "status/console.h"
#include "tree/saved_structure.h"
#include "tree/structure_reader.h"

namespace {

/* Status of load_saved_structure_at for a list file that cannot be read. */
constexpr int LOADER_BAD_LIST = 3;

/* A dense rank directory over a list's end-marker bitmap, as createDenseRankFT makes it, but
 * with allocations that report failure instead of ending the program. @return NULL on failure. */
bitRankW32Int* create_dense_rank_quietly(const FTRep* rep) {
  bitRankW32Int* br = static_cast<bitRankW32Int*>(calloc(1, sizeof(bitRankW32Int)));
  if (br == nullptr) return nullptr;
  // The directory points at the list's own bitmap and holds no copy, so the list must outlive it;
  // owner 0 records that, and vexil_close destroys the directory before its list.
  br->data = rep->bS->data;
  br->owner = 0;
  br->n = rep->bS->n;
  br->factor = DENSE_RANK_FACTOR;
  br->b = W;
  br->s = W * DENSE_RANK_FACTOR;
  br->integers = br->n / W;
  // One entry per complete block of br->s bits plus one, so even an empty bitmap gets an entry. A
  // bitmap of 2 * s + 5 bits gets three.
  const uint entries = br->n / br->s + 1;
  br->Rs = static_cast<uint*>(calloc(entries, sizeof(uint)));
  if (br->Rs == nullptr) {
    free(br);
    return nullptr;
  }
  // Rs[j] is the number of ones before bit j * s. Rs[0] stays 0 from calloc, and each step adds
  // the ones of block j - 1. Since j is at most n / s, only complete blocks are counted here: with
  // 2 * s + 5 bits the last 5 are in no entry.
  for (uint j = 1; j < entries; ++j) br->Rs[j] = br->Rs[j - 1] + buildRankSub(br, (j - 1) * br->factor, br->factor);
  return br;
}

// The view borrows all its pointers. A NULL rep, which stands for an all-zero list, gives length
// 0.
list_view make_list_view(const FTRep* rep, const bitRankW32Int* dense, const uint32_t* head, uint32_t head_len) {
  list_view v;
  v.rep = rep;
  v.dense = dense;
  v.head = head;
  v.head_len = head_len;
  v.length = rep != nullptr ? rep->listLength : 0;
  // The head may not claim more entries than the list has: a head of 16 over a list of 10 is cut
  // to 10, and over a NULL list to 0.
  if (v.head_len > v.length) v.head_len = v.length;
  return v;
}

std::string min_file_name(const char* dir, uint32_t k_val, uint32_t band) {
  char rest[32];
  snprintf(rest, sizeof rest, "Min_%04u.dat", band);
  return tree_file_path(dir, k_val, rest);
}

/* Loads the Min list of every band into s. @return VEXIL_OK or a status after set_error. */
int load_min_lists(tree_structure* s, const char* dir, vexil_error* error) {
  for (uint32_t b = 0; b < s->nz; b++) {
    const std::string name = min_file_name(dir, s->k_val, b);
    struct stat st;
    if (stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      return set_error(error, VEXIL_ERROR_LIST, "cannot read the list file %s: it is missing", name.c_str());
    }
    if (st.st_size == 0) continue;  // an all-zero list
    if (st.st_size > INT_MAX) {
      return set_error(error, VEXIL_ERROR_LIST, "the list file %s is larger than a list can be", name.c_str());
    }
    int code = 0;
    s->lmin[b] = tryLoadFT(name.c_str(), &code);
    if (s->lmin[b] == nullptr && code == DACS_LIST_NO_MEMORY) {
      return set_error(error, VEXIL_ERROR_MEMORY, "not enough memory to load the list file %s", name.c_str());
    }
    if (s->lmin[b] == nullptr) {
      return set_error(error, VEXIL_ERROR_LIST, "cannot read the list file %s (Reading error%d)", name.c_str(), code);
    }
    s->lmin_rank[b] = create_dense_rank_quietly(s->lmin[b]);
    if (s->lmin_rank[b] == nullptr) {
      return set_error(error, VEXIL_ERROR_MEMORY, "not enough memory to load the list file %s", name.c_str());
    }
  }
  return VEXIL_OK;
}

void fill_band_views(tree_structure* s) {
  const structure_reader& sr = s->sr;
  for (uint32_t b = 0; b < s->nz; b++) {
    band_view& v = s->bands[b];
    const band_tree& tree = sr.trees[b];
    v.T = sr.T[b];
    v.t_size = sr.t_size[b];
    v.T_rank = tree.T_rank;
    v.eqB = sr.snapshot[b] ? nullptr : sr.eqB[b];
    v.lmax = make_list_view(sr.lmax[b], tree.lmax_rank, tree.lmax_head, tree.head_len);
    v.lmin = make_list_view(s->lmin[b], s->lmin_rank[b], nullptr, 0);
    v.root_max = static_cast<int32_t>(read_list_entry(&v.lmax, 0));
    v.root_min = static_cast<int32_t>(read_list_entry(&v.lmin, 0));
    v.reference = sr.reference[b];
    v.snapshot = sr.snapshot[b];
  }
}

/* The loader's reason for a failed load, without its "Error: " and final period, for a
 * vexil_error message; `fallback` when the loader gave none. */
std::string loader_reason(const char* fallback) {
  std::string reason = console_reason;
  if (reason.rfind("Error: ", 0) == 0) reason.erase(0, 7);
  while (!reason.empty() && (reason.back() == '.' || reason.back() == '\n')) reason.pop_back();
  return reason.empty() ? fallback : reason;
}

}  // namespace

int open_tree_structure(const char* dir, uint32_t k_val, const vexil_open_options* options, tree_structure** out,
                        vexil_error* error, int* loader_status) {
  if (loader_status != nullptr) *loader_status = 0;
  *out = nullptr;
  // A manifest whose own checksum fails is named here; the loader would only say it cannot load.
  std::string damage;
  if (manifest_damage(dir, k_val, &damage)) {
    return set_error(error, VEXIL_ERROR_LOAD, "k%u_manifest.json is damaged: %s (in %s)", k_val, damage.c_str(), dir);
  }
  tree_structure* s = static_cast<tree_structure*>(calloc(1, sizeof(tree_structure)));
  if (s == nullptr) return set_error(error, VEXIL_ERROR_MEMORY, "not enough memory to open the structure in %s", dir);
  saved_structure_info info;
  console_clear_reason();
  const int loaded = open_saved_structure(&s->sr, &info, dir, k_val, options->nx, options->ny);
  if (loader_status != nullptr) *loader_status = loaded;
  if (loaded != 0) {
    // The loader has released what it read.
    free(s);
    const bool memory = console_out_of_memory;
    const char* summary = memory                      ? "not enough memory"
                          : loaded == LOADER_BAD_LIST ? "a Max list file cannot be read"
                                                      : "missing, damaged, not readable back or another geometry";
    const std::string reason = loader_reason(summary);
    const int status = memory ? VEXIL_ERROR_MEMORY : loaded == LOADER_BAD_LIST ? VEXIL_ERROR_LIST : VEXIL_ERROR_LOAD;
    // The geometry is named only when the caller gave one: read from the manifest, it says nothing.
    char geometry[64] = "";
    if (options->nx != 0) std::snprintf(geometry, sizeof geometry, " as a %u x %u raster", options->nx, options->ny);
    const char* what = memory ? "cannot be loaded" : "is damaged or cannot be read back";
    if (reason == summary) {
      return set_error(error, status, "the structure of k %u in %s%s %s (%s)", k_val, dir, geometry, what, summary);
    }
    return set_error(error, status, "the structure of k %u in %s%s %s (%s): %s", k_val, dir, geometry, what, summary,
                     reason.c_str());
  }
  s->nx = info.nx;
  s->ny = info.ny;
  s->is_signed = info.is_signed ? 1 : 0;
  s->nz = s->sr.nz;
  s->k_val = k_val;
  s->nx_new = s->sr.nx_new;
  s->levels = tree_levels_of_side(s->k_val, s->nx_new);
  const size_t n = s->nz != 0 ? s->nz : 1;
  s->lmin = static_cast<FTRep**>(calloc(n, sizeof(FTRep*)));
  s->lmin_rank = static_cast<bitRankW32Int**>(calloc(n, sizeof(bitRankW32Int*)));
  s->bands = static_cast<band_view*>(calloc(n, sizeof(band_view)));
  if (s->lmin == nullptr || s->lmin_rank == nullptr || s->bands == nullptr) {
    close_tree_structure(s);
    return set_error(error, VEXIL_ERROR_MEMORY, "not enough memory to open the structure in %s", dir);
  }
  if ((options->flags & VEXIL_OPEN_WITHOUT_MINIMA) == 0) {
    const int status = load_min_lists(s, dir, error);
    if (status != VEXIL_OK) {
      close_tree_structure(s);
      return status;
    }
    s->has_minima = 1;
  }
  fill_band_views(s);
  tree_engine& e = s->engine;
  e.nz = s->nz;
  e.k_val = s->k_val;
  e.nx_new = s->nx_new;
  e.levels = s->levels;
  e.has_minima = s->has_minima;
  e.bands = s->bands;
  e.trees = s->sr.trees;
  e.snapshot = s->sr.snapshot;
  e.reference = s->sr.reference;
  // A table or joint tree that finds no memory is left out: those cells descend from the root.
  e.tree_bytes =
      add_engine_tables(s->sr.trees, s->sr.snapshot, s->sr.reference, s->nz, s->k_val, s->nx_new, s->nx, s->ny);
  for (uint32_t b = 0; b < s->nz; b++) s->snapshots += s->sr.snapshot[b];
  if (info.has_manifest) {
    s->delta = info.manifest.delta;
    s->files = static_cast<uint32_t>(info.manifest.files.size() + 1);
  }
  s->stored_bytes = tree_stored_bytes(dir, k_val);
  // A metadata file that the manifest does not list is not the build's: it is left unread.
  const bool listed = !info.has_manifest || manifest_lists(info.manifest, k_val, "metadata.json");
  if (listed && read_metadata_file(dir, k_val, &s->metadata, &s->metadata_length) != 0) {
    close_tree_structure(s);
    return set_error(error, VEXIL_ERROR_MEMORY, "not enough memory to open the structure in %s", dir);
  }
  *out = s;
  return clear_error(error);
}

void close_tree_structure(tree_structure* s) {
  if (s == nullptr) return;
  free(s->metadata);
  for (uint32_t b = 0; b < s->nz; b++) {
    if (s->lmin_rank != nullptr) destroyBitRankW32Int(s->lmin_rank[b]);
    if (s->lmin != nullptr) destroyFT(s->lmin[b]);
  }
  free(s->lmin_rank);
  free(s->lmin);
  free(s->bands);
  free_structure(&s->sr);
  free(s);
}

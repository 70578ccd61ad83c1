/*
 * Opening a structure for the library: the saved structure loaded by load_saved_structure_at
 * (T, eqB and the Max lists, every file checked), then every band's Min list, then one
 * band_view per band for the descents.
 *
 * Nothing here may end the program: the Min lists are read with tryLoadFT, which reports a bad
 * file as a number, and every allocation of ours is checked. A Min file too large for the list
 * reader's int byte counts is refused before it is read, since that reader would exit on it.
 */
#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "library/library_structure.h"
#include "library/structure_files.h"
#include "library/structure_open.h"
#include "vexil/build.h"
#include "vexil/saved_structure.h"
#include "vexil/structure_reader.h"

namespace {

/* Status of load_saved_structure_at for a list file that cannot be read. */
constexpr int LOADER_BAD_LIST = 3;

/* A dense rank directory over a list's end-marker bitmap, as createDenseRankFT makes it, but
 * with allocations that report failure instead of ending the program. @return NULL on failure. */
bitRankW32Int* create_dense_rank_quietly(const FTRep* rep) {
  bitRankW32Int* br = static_cast<bitRankW32Int*>(calloc(1, sizeof(bitRankW32Int)));
  if (br == nullptr) return nullptr;
  br->data = rep->bS->data;
  br->owner = 0;
  br->n = rep->bS->n;
  br->factor = DENSE_RANK_FACTOR;
  br->b = W;
  br->s = W * DENSE_RANK_FACTOR;
  br->integers = br->n / W;
  const uint entries = br->n / br->s + 1;
  br->Rs = static_cast<uint*>(calloc(entries, sizeof(uint)));
  if (br->Rs == nullptr) {
    free(br);
    return nullptr;
  }
  for (uint j = 1; j < entries; ++j) br->Rs[j] = br->Rs[j - 1] + buildRankSub(br, (j - 1) * br->factor, br->factor);
  return br;
}

list_view make_list_view(const FTRep* rep, const bitRankW32Int* dense, const uint32_t* head, uint32_t head_len) {
  list_view v;
  v.rep = rep;
  v.dense = dense;
  v.head = head;
  v.head_len = head_len;
  v.length = rep != nullptr ? rep->listLength : 0;
  if (v.head_len > v.length) v.head_len = v.length;
  return v;
}

std::string min_file_name(const char* dir, uint32_t k_val, uint32_t band) {
  char name[64];
  snprintf(name, sizeof name, "/k%u_Min_%04u.dat", k_val, band);
  return std::string(dir) + name;
}

/* Loads the Min list of every band into s. @return VEXIL_OK or a status after set_error. */
int load_min_lists(vexil_structure* s, const char* dir, vexil_error* error) {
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
    if (s->lmin[b] == nullptr) {
      return set_error(error, VEXIL_ERROR_LIST, "cannot read the list file %s (Reading error%d)", name.c_str(), code);
    }
    s->lmin_rank[b] = create_dense_rank_quietly(s->lmin[b]);
    if (s->lmin_rank[b] == nullptr) return set_error(error, VEXIL_ERROR_MEMORY, "out of memory");
  }
  return VEXIL_OK;
}

void fill_band_views(vexil_structure* s) {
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

bool check_dimension(uint32_t value, uint32_t low, uint32_t high) { return value >= low && value <= high; }

/* Opens the compact structure in file `path` into a new handle. */
int open_compact_structure(const char* path, const vexil_open_options* options, vexil_structure** out,
                           vexil_error* error) {
  compact_file* f = nullptr;
  const int status = compact_open(path, &f, error);
  if (status != VEXIL_OK) return status;
  if (options->nx != 0 && (options->nx != f->nx || options->ny != f->ny)) {
    const uint32_t nx = f->nx, ny = f->ny;
    compact_close(f);
    return set_error(error, VEXIL_ERROR_LOAD, "the compact structure %s holds a %u x %u raster, not %u x %u", path, nx,
                     ny, options->nx, options->ny);
  }
  vexil_structure* s = static_cast<vexil_structure*>(calloc(1, sizeof(vexil_structure)));
  if (s == nullptr) {
    compact_close(f);
    return set_error(error, VEXIL_ERROR_MEMORY, "out of memory");
  }
  s->compact = f;
  s->nx = f->nx;
  s->ny = f->ny;
  s->nz = f->nz;
  s->is_signed = static_cast<uint8_t>(f->is_signed);
  s->snapshots = f->nz;
  s->has_minima = 1;
  s->stored_bytes = f->file_bytes;
  *out = s;
  return clear_error(error);
}

/* The arity to open: options->k_val, or that of the only manifest in dir for 0. */
int arity_to_open(const char* dir, const vexil_open_options* options, uint32_t* k_val, vexil_error* error) {
  *k_val = options->k_val;
  if (options->k_val != 0) return VEXIL_OK;
  const int found = find_only_manifest(dir, k_val);
  if (found < 0) {
    return set_error(error, VEXIL_ERROR_LOAD, "no k<k>_manifest.json in %s to take k_val from (k_val 0)", dir);
  }
  if (found > 0) {
    return set_error(error, VEXIL_ERROR_LOAD, "several k<k>_manifest.json in %s: k_val 0 cannot choose, give k_val",
                     dir);
  }
  return VEXIL_OK;
}

}  // namespace

void vexil_open_options_init(vexil_open_options* options) {
  if (options == nullptr) return;
  memset(options, 0, sizeof *options);
  options->size = sizeof *options;
}

int vexil_open(const char* dir, const vexil_open_options* options, vexil_structure** out, vexil_error* error) {
  return open_structure(dir, options, out, error, nullptr);
}

int open_structure(const char* dir, const vexil_open_options* options, vexil_structure** out, vexil_error* error,
                   int* loader_status) {
  if (loader_status != nullptr) *loader_status = 0;
  if (out == nullptr) return set_error(error, VEXIL_ERROR_ARGUMENT, "no place for the handle (out is NULL)");
  *out = nullptr;
  if (dir == nullptr || options == nullptr) {
    return set_error(error, VEXIL_ERROR_ARGUMENT, "the directory and the options must be given");
  }
  if (options->size < sizeof(vexil_open_options)) {
    return set_error(error, VEXIL_ERROR_ARGUMENT, "options not prepared by vexil_open_options_init");
  }
  struct stat st;
  if (stat(dir, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    return set_error(error, VEXIL_ERROR_LOAD, "%s is %s, not a structure (a directory or a compact file)", dir,
                     kind_of_file(st.st_mode));
  }
  if (stat(dir, &st) == 0 && S_ISREG(st.st_mode)) {
    if ((options->flags & ~VEXIL_OPEN_WITHOUT_MINIMA) != 0) {
      return set_error(error, VEXIL_ERROR_ARGUMENT, "unknown open flags 0x%x", options->flags);
    }
    if (options->nx > 65535 || options->ny > 65535 || (options->nx == 0) != (options->ny == 0)) {
      return set_error(error, VEXIL_ERROR_ARGUMENT, "nx and ny must be both 1 ... 65535 or both 0 (nx %u, ny %u)",
                       options->nx, options->ny);
    }
    return open_compact_structure(dir, options, out, error);
  }
  uint32_t k_val = options->k_val;
  if (options->k_val == 0) {
    const int found = arity_to_open(dir, options, &k_val, error);
    if (found != VEXIL_OK) return found;
  }
  // nx and ny may be 0: the structure's manifest records them.
  if (!check_dimension(k_val, 2, 65535) || options->nx > 65535 || options->ny > 65535 ||
      (options->nx == 0) != (options->ny == 0)) {
    return set_error(error, VEXIL_ERROR_ARGUMENT,
                     "k_val must be 2 ... 65535, and nx and ny both 1 ... 65535 or both 0 (read from the manifest) "
                     "(k_val %u, nx %u, ny %u)",
                     k_val, options->nx, options->ny);
  }
  if ((options->flags & ~VEXIL_OPEN_WITHOUT_MINIMA) != 0) {
    return set_error(error, VEXIL_ERROR_ARGUMENT, "unknown open flags 0x%x", options->flags);
  }
  // A manifest whose own checksum fails is named here; the loader would only say it cannot load.
  std::string damage;
  if (manifest_damage(dir, k_val, &damage)) {
    return set_error(error, VEXIL_ERROR_LOAD, "k%u_manifest.json is damaged: %s (in %s)", k_val, damage.c_str(), dir);
  }
  vexil_structure* s = static_cast<vexil_structure*>(calloc(1, sizeof(vexil_structure)));
  if (s == nullptr) return set_error(error, VEXIL_ERROR_MEMORY, "out of memory");
  saved_structure_info info;
  const int loaded = open_saved_structure(&s->sr, &info, dir, k_val, options->nx, options->ny);
  if (loader_status != nullptr) *loader_status = loaded;
  if (loaded != 0) {
    free(s);
    return set_error(error, loaded == LOADER_BAD_LIST ? VEXIL_ERROR_LIST : VEXIL_ERROR_LOAD,
                     "cannot load the structure in %s for k_val %u and a %u x %u raster (%s; the loader's message "
                     "is on standard error)",
                     dir, k_val, options->nx, options->ny,
                     loaded == LOADER_BAD_LIST ? "a Max list file cannot be read"
                                               : "missing, damaged, not readable back or another geometry");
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
    vexil_close(s);
    return set_error(error, VEXIL_ERROR_MEMORY, "out of memory");
  }
  if ((options->flags & VEXIL_OPEN_WITHOUT_MINIMA) == 0) {
    const int status = load_min_lists(s, dir, error);
    if (status != VEXIL_OK) {
      vexil_close(s);
      return status;
    }
    s->has_minima = 1;
  }
  fill_band_views(s);
  for (uint32_t b = 0; b < s->nz; b++) s->snapshots += s->sr.snapshot[b];
  s->stored_bytes = bytes_of_build(dir, k_val);
  // A metadata file that the manifest does not list is not the build's: it is left unread.
  const bool listed = !info.has_manifest || manifest_lists(info.manifest, k_val, "metadata.json");
  if (listed && read_metadata_file(dir, k_val, &s->metadata, &s->metadata_length) != 0) {
    vexil_close(s);
    return set_error(error, VEXIL_ERROR_MEMORY, "out of memory");
  }
  *out = s;
  return clear_error(error);
}

void vexil_close(vexil_structure* s) {
  if (s == nullptr) return;
  if (s->compact != nullptr) {
    compact_close(s->compact);
    free(s);
    return;
  }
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

void vexil_describe(const vexil_structure* s, vexil_info* info) {
  info->nx = s->nx;
  info->ny = s->ny;
  info->nz = s->nz;
  info->k_val = s->k_val;
  info->padded_side = s->nx_new;
  info->levels = s->levels;
  info->snapshots = s->snapshots;
  info->irregular = s->sr.irregular;
  info->has_minima = s->has_minima;
  info->is_signed = s->is_signed;
  info->layout = s->compact != nullptr ? VEXIL_LAYOUT_COMPACT : VEXIL_LAYOUT_TREE;
  info->stored_bytes = s->stored_bytes;
  if (s->compact != nullptr) {
    info->k_val = 0;
    info->padded_side = 0;
    info->levels = 0;
    info->irregular = 0;
  }
}

void vexil_read_metadata(const vexil_structure* s, const char** text, size_t* length) {
  if (s->compact != nullptr) {
    *text = s->compact->metadata;
    *length = s->compact->metadata_length;
  } else if (s->metadata != nullptr) {
    *text = s->metadata;
    *length = s->metadata_length;
  } else {
    *text = "";
    *length = 0;
  }
}

/*
 * The tree layout's build from memory. It sets up the working state as vexil does for the same
 * raster, k and grouping, then runs the core's build stages with the bands copied from memory
 * and the files going into the caller's directory, quietly (kdata.quiet): the stages, and so
 * the bytes of every file, are vexil's.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "status/console.h"
#include "status/error_status.h"
#include "builder/tree_build.h"
#include "tree/build_lock.h"
#include "tree/build_stages.h"
#include "tree/geometry.h"
#include "tree/manifest.h"
#include "tree/safe_files.h"
#include "tree/structure_files.h"
#include "tree/tree.h"
#include "tree/tree_files.h"
#include "tree/working_state.h"

namespace {

constexpr uint32_t MIN_K = 2;
constexpr uint32_t MAX_K = 8;
// Slots of the irregular grouping, as vexil sets them.
constexpr uint32_t IRREGULAR_SLOTS = 6;
// vexil's sample types.
constexpr uint8_t SAMPLES_UNSIGNED = 2;
constexpr uint8_t SAMPLES_SIGNED = 3;
// What the manifest records as the raster's name: the samples came from no file.
constexpr const char* RASTER_NAME = "(memory)";

std::string metadata_file_name(uint32_t k_val) { return tree_file_name(k_val, "metadata.json"); }

// Creates dir and its missing parents. @return 0, or an errno value.
int make_directories(const char* dir) {
  struct stat st;
  if (stat(dir, &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  std::string path(dir);
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    const std::string parent = path.substr(0, at);
    if (mkdir(parent.c_str(), 0777) != 0 && errno != EEXIST) return errno;
  }
  if (mkdir(dir, 0777) != 0 && errno != EEXIST) return errno;
  return stat(dir, &st) == 0 && S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

// The band buffers the build stages read: vector_new holds a band as ny rows of nx cells
// (band_stride nx); vector_old is the file reader's, never used for samples in memory.
struct band_buffers {
  std::vector<int32_t*> cells;
  std::vector<uint16_t*> unused;
  ~band_buffers() {
    for (int32_t* p : cells) free(p);
    for (uint16_t* p : unused) free(p);
  }
  bool allocate(uint32_t count, size_t samples) {
    for (uint32_t i = 0; i < count; i++) {
      cells.push_back(static_cast<int32_t*>(calloc(samples, sizeof(int32_t))));
      unused.push_back(static_cast<uint16_t*>(calloc(1, sizeof(uint16_t))));
      if (cells.back() == nullptr || unused.back() == nullptr) return false;
    }
    return true;
  }
};

// The working state for the build, as vexil's setup_working_state makes it, but quiet.
// @return 0, or 1 when an allocation fails (free_memory releases what was made).
int set_up_quiet_state(kdata* kd, const vexil_raster_view* raster, const vexil_build_options* options,
                       const char* dir) {
  std::memset(kd, 0, sizeof *kd);
  kd->quiet = 1;
  kd->structure_dir = dir;
  kd->nx = raster->nx;
  kd->ny = raster->ny;
  kd->nz = raster->nz;
  kd->data_type = raster->is_signed != 0 ? SAMPLES_SIGNED : SAMPLES_UNSIGNED;
  kd->k_val = static_cast<uint16_t>(options->k_val);
  kd->tau = options->grouping == VEXIL_GROUPING_IRREGULAR ? IRREGULAR_SLOTS : options->delta;
  kd->encoder_type = DACS;
  kd->reorder_type = REORDER_UNCHANGED;
  const geometry g = compute_geometry(raster->nx, raster->ny, kd->k_val);
  kd->td = g.td;
  kd->nx_new = g.nx_new;
  return initialize(kd);
}

struct progress_relay {
  const vexil_build_options* options;
  const kdata* kd;
};

// After each band: a build whose working arrays could not grow stops there (its trees are cut
// short), else the caller's callback, if any, decides.
int relay_progress(void* user, uint32_t done, uint32_t total) {
  const progress_relay* relay = static_cast<progress_relay*>(user);
  if (relay->kd->out_of_memory != 0) return 1;
  const vexil_build_options* options = relay->options;
  return options->progress != nullptr ? options->progress(options->progress_user, done, total) : 0;
}

// Every file of k that this build writes, as names in the directory.
std::vector<std::string> files_of_build(uint32_t k_val, uint32_t nz, bool irregular) {
  std::vector<std::string> names;
  char name[PATH_BUFFER_SIZE];
  format_data_file_name_in(name, ".", k_val);
  names.push_back(name + 2);
  if (irregular) {
    format_order_file_name_in(name, ".", k_val);
    names.push_back(name + 2);
  }
  for (uint32_t b = 0; b < nz; b++) {
    format_max_file_name_in(name, ".", k_val, b);
    names.push_back(name + 2);
    format_min_file_name_in(name, ".", k_val, b);
    names.push_back(name + 2);
  }
  names.push_back(metadata_file_name(k_val));
  return names;
}

void remove_files(const std::string& dir, const std::vector<std::string>& names) {
  for (const std::string& n : names) unlink((dir + "/" + n).c_str());
}

// Writes the metadata text (length bytes, or up to its NUL for 0) as k<k>_metadata.json, or
// removes an older one when there is none.
// @return 0, or an errno value.
int write_metadata(const std::string& dir, uint32_t k_val, const char* text, size_t given_length) {
  const std::string path = dir + "/" + metadata_file_name(k_val);
  if (text == nullptr) return unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : errno;
  atomic_file out;
  int status = atomic_open(&out, path.c_str());
  if (status != 0) return status;
  const size_t length = given_length != 0 ? given_length : std::strlen(text);
  if (std::fwrite(text, 1, length, out.f) != length) {
    atomic_abandon(&out);
    return EIO;
  }
  return atomic_commit(&out);
}

// The build proper, with the lock held and the old manifest gone. @return a vexil status.
int run_build(const vexil_raster_view* raster, const char* dir, const vexil_build_options* options, kdata* kd,
              vexil_error* error) {
  const bool irregular = options->grouping == VEXIL_GROUPING_IRREGULAR;
  if (set_up_quiet_state(kd, raster, options, dir) != 0) {
    return set_error(error, VEXIL_ERROR_MEMORY, "not enough memory for the working state of a %u x %u band with k %u",
                     raster->nx, raster->ny, options->k_val);
  }
  band_buffers buffers;
  // The regular grouping reads band b into buffer b % delta, so no more buffers than bands.
  const uint32_t count = irregular ? kd->tau : (kd->tau < kd->nz ? kd->tau : kd->nz);
  if (!buffers.allocate(count, static_cast<size_t>(kd->nx) * kd->ny)) {
    return set_error(error, VEXIL_ERROR_MEMORY, "not enough memory for the band buffers");
  }
  kd->band_stride = kd->nx;
  progress_relay relay{options, kd};
  kd->band_done = relay_progress;
  kd->band_done_user = &relay;
  console_clear_reason();
  const band_source source = {nullptr, raster->samples};
  errno = 0;  // what a failed write of the stages leaves here is the reason told
  std::vector<uint16_t> order;
  for (uint32_t b = 0; b < kd->nz; b++) order.push_back(static_cast<uint16_t>(b));
  int status = irregular ? irregular_grouping_build(kd, &source, buffers.unused.data(), buffers.cells.data(), order)
                         : regular_grouping_build(kd, &source, buffers.unused.data(), buffers.cells.data(), 0);
  if (status == 0 && irregular) status = write_irregular_files(kd, order);
  if (status != 0 && (kd->out_of_memory != 0 || console_out_of_memory)) {
    return set_error(error, VEXIL_ERROR_MEMORY,
                     "not enough memory to build the trees of a %u x %u x %u raster with k %u", raster->nx, raster->ny,
                     raster->nz, options->k_val);
  }
  if (status == BUILD_STOPPED) return set_error(error, VEXIL_ERROR_STOPPED, "the build was stopped by its callback");
  if (status != 0) {
    const int why = errno;
    return set_error(error, VEXIL_ERROR_WRITE, "cannot write the structure files in %s (%s)", dir,
                     why != 0 ? strerror(why) : "the reason is not known");
  }

  std::vector<std::string> more;
  const int written = write_metadata(dir, kd->k_val, options->metadata, options->metadata_length);
  if (written != 0) {
    return set_error(error, VEXIL_ERROR_WRITE, "cannot write %s/%s (%s)", dir, metadata_file_name(kd->k_val).c_str(),
                     strerror(written));
  }
  if (options->metadata != nullptr) more.push_back(metadata_file_name(kd->k_val));
  const uint64_t raster_bytes = 2ull * raster->nx * raster->ny * raster->nz;
  if (write_build_manifest_in(kd, irregular, dir, RASTER_NAME, raster_bytes, order, more) != 0) {
    return set_error(error, VEXIL_ERROR_WRITE, "cannot write the manifest in %s (%s)", dir, strerror(errno));
  }
  return VEXIL_OK;
}

}  // namespace

int check_tree_options(const vexil_raster_view* raster, const vexil_build_options* options, vexil_error* error) {
  if (options->k_val < MIN_K || options->k_val > MAX_K) {
    return set_error(error, VEXIL_ERROR_ARGUMENT, "k must be from %u to %u (got %u)", MIN_K, MAX_K, options->k_val);
  }
  if (raster->nx == 1 && raster->ny == 1) {
    return set_error(error, VEXIL_ERROR_ARGUMENT, "a band of 1 x 1 cells cannot be cut into a tree");
  }
  // The tree covers a square of side k^(depth - 1) that holds the longer side, so a narrow band
  // (2 x 65535) needs the tree of a 65536 x 65536 one: the working state refuses a tree whose
  // lists 32 bits cannot index, and would only say it cannot be allocated.
  const geometry g = compute_geometry(raster->nx, raster->ny, static_cast<uint16_t>(options->k_val));
  if (g.td > 0 && complete_tree_nodes(static_cast<uint16_t>(options->k_val), g.td) > UINT32_MAX) {
    return set_error(error, VEXIL_ERROR_ARGUMENT,
                     "a %u x %u band is too deep for a tree with k %u: it is padded to a square of %u x %u cells, "
                     "whose tree of %d levels has more nodes than its lists can index (2^32); the compact layout "
                     "takes it",
                     raster->nx, raster->ny, options->k_val, g.nx_new, g.nx_new, g.td);
  }
  if (options->grouping == VEXIL_GROUPING_IRREGULAR) return VEXIL_OK;
  if (options->grouping != VEXIL_GROUPING_REGULAR) {
    return set_error(error, VEXIL_ERROR_ARGUMENT,
                     "unknown grouping %d: use VEXIL_GROUPING_REGULAR or VEXIL_GROUPING_IRREGULAR", options->grouping);
  }
  if (options->delta == 0 || options->delta > MAX_BANDS) {
    return set_error(error, VEXIL_ERROR_ARGUMENT, "delta must be from 1 to %u (got %u)", MAX_BANDS, options->delta);
  }
  if (options->delta != 1 && raster->nz > 1) {
    return set_error(error, VEXIL_ERROR_ARGUMENT,
                     "a regular build with delta %u cannot be queried: only delta 1 (or one band) is read back; "
                     "use delta 1 or the irregular grouping",
                     options->delta);
  }
  return VEXIL_OK;
}

int build_tree_structure(const vexil_raster_view* raster, const char* dir, const vexil_build_options* options,
                         vexil_error* error) {
  if (std::strlen(dir) + 64 >= static_cast<size_t>(PATH_BUFFER_SIZE)) {
    return set_error(error, VEXIL_ERROR_ARGUMENT, "the output path is too long");
  }
  const int made = make_directories(dir);
  if (made != 0) return set_error(error, VEXIL_ERROR_WRITE, "cannot create the directory %s (%s)", dir, strerror(made));
  build_lock lock{-1};
  const int locked = acquire_build_lock(&lock, dir, options->k_val);
  if (locked == EWOULDBLOCK) {
    return set_error(error, VEXIL_ERROR_WRITE, "another build is writing into %s (it holds %s/vexil.lock)", dir, dir);
  }
  if (locked != 0) {
    return set_error(error, VEXIL_ERROR_WRITE, "cannot create %s/vexil.lock (%s)", dir, strerror(locked));
  }
  int status =
      remove_manifest(dir, options->k_val) == 0
          ? VEXIL_OK
          : set_error(error, VEXIL_ERROR_WRITE, "cannot remove the old manifest of k %u in %s", options->k_val, dir);
  if (status == VEXIL_OK) {
    kdata kd;
    std::memset(&kd, 0, sizeof kd);
#if defined(__cpp_exceptions)
    // The stages' strings and vectors throw std::bad_alloc when memory runs out: caught here, so
    // that the working state, the lock and the partial files are released as for any failure.
    try {
      status = run_build(raster, dir, options, &kd, error);
    } catch (const std::bad_alloc&) {
      status = set_error(error, VEXIL_ERROR_MEMORY, "not enough memory to build the trees in %s", dir);
    }
#else
    status = run_build(raster, dir, options, &kd, error);
#endif
    free_memory(&kd);
  }
  if (status == VEXIL_OK && mark_build_complete(&lock) != 0) {
    status = set_error(error, VEXIL_ERROR_WRITE, "cannot write %s/vexil.lock", dir);
  }
  if (status != VEXIL_OK && status != VEXIL_ERROR_ARGUMENT) {
    remove_manifest(dir, options->k_val);
    remove_files(dir, files_of_build(options->k_val, raster->nz, options->grouping == VEXIL_GROUPING_IRREGULAR));
  }
  release_build_lock(&lock);
  return status;
}

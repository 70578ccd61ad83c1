/*
 * The layout-neutral half of the handle (layout.h): finding which layout a path holds, opening
 * it through that layout's table, describing, verifying and closing it. Every public function
 * here checks its arguments, then runs inside guard_call, so no exception leaves it.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "compact/compact_reader.h"
#include "georeferencing/georef_record.h"

#include "library/boundary.h"
#include "library/layout.h"
#include "library/structure_open.h"
#include "tree/tree_files.h"
#include "remote/range_reader.h"

namespace {

/* The arity of the tree in dir: wanted_k when not 0, else that of its only manifest.
 * @return VEXIL_OK or VEXIL_ERROR_LOAD after set_error. */
int arity_of_tree(const char* dir, uint32_t wanted_k, uint32_t* k_val, uint32_t* manifests, vexil_error* error) {
  *k_val = wanted_k;
  // The scan runs even when the caller names an arity, because *manifests reports how many
  // structures the directory holds either way.
  uint32_t count = 0, found = 0;
  const int failed = find_tree_manifests(dir, &count, &found);
  if (manifests != nullptr) *manifests = count;
  // A given arity settles the matter: a failed scan or several manifests are no error here.
  // Whether that arity has files is left to the tree's own open.
  if (wanted_k != 0) return VEXIL_OK;
  if (failed != 0)
    return set_error(error, VEXIL_ERROR_LOAD, "cannot read the directory %s (%s)", dir, strerror(failed));
  if (count == 0) return set_error(error, VEXIL_ERROR_LOAD, "%s holds no structure (no k<k>_manifest.json)", dir);
  // With two manifests and no arity given, any choice would be a guess, so the call fails; *k_val
  // then stays 0.
  if (count > 1)
    return set_error(error, VEXIL_ERROR_LOAD, "%s holds structures of several k (%u manifests)", dir, count);
  *k_val = found;
  return VEXIL_OK;
}

// Checks the options for both layouts. With tree false, k_val plays no part, so callers pass 0.
// The sizes must be zero together: nx 512 with ny 0 makes the two comparisons differ and is
// refused, while 0 and 0 passes.
int check_open_options(const vexil_open_options* options, bool tree, uint32_t k_val, vexil_error* error) {
  // nx and ny may be 0: the structure's manifest records them.
  if ((tree && (k_val < TREE_K_MIN || k_val > TREE_K_MAX)) || options->nx > 65535 || options->ny > 65535 ||
      (options->nx == 0) != (options->ny == 0)) {
    if (!tree) {
      return set_error(error, VEXIL_ERROR_ARGUMENT, "nx and ny must be both 1 ... 65535 or both 0 (nx %u, ny %u)",
                       options->nx, options->ny);
    }
    return set_error(error, VEXIL_ERROR_ARGUMENT,
                     "k_val must be 2 ... 65535, and nx and ny both 1 ... 65535 or both 0 (read from the manifest) "
                     "(k_val %u, nx %u, ny %u)",
                     k_val, options->nx, options->ny);
  }
  // Masking out the one known flag leaves the unknown bits; a single one of them fails the open
  // instead of being silently ignored.
  if ((options->flags & ~VEXIL_OPEN_WITHOUT_MINIMA) != 0) {
    return set_error(error, VEXIL_ERROR_ARGUMENT, "unknown open flags 0x%x", options->flags);
  }
  return VEXIL_OK;
}

// Expects open_structure to have set *out to NULL and checked the pointers and options->size. On a
// local path *out is written only after the last step succeeded, so a failure leaves it NULL.
int open_checked(const char* dir, const vexil_open_options* options, vexil_structure** out, vexil_error* error,
                 int* loader_status) {
  // Tested before stat, since a URL is no path of the file system and would look like a missing
  // file.
  if (is_http_url(dir)) {
    const int checked = check_open_options(options, false, 0, error);
    return checked != VEXIL_OK ? checked : open_url_structure(dir, options, out, error);
  }
  // A regular file is a compact structure; anything else goes to the tree loader, which names
  // what is missing (so read_structure keeps its loader's messages and statuses).
  struct stat st;
  const bool exists = stat(dir, &st) == 0;
  // A socket, pipe or device is refused before a loader tries to read it. A failed stat is not an
  // error at this point: it falls through to the tree branch.
  if (exists && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    return set_error(error, VEXIL_ERROR_LOAD, "%s is %s, not a structure (a directory or a compact file)", dir,
                     kind_of_file(st.st_mode));
  }
  const bool compact = exists && S_ISREG(st.st_mode);
  const layout_ops* ops = compact ? &COMPACT_LAYOUT_OPS : &TREE_LAYOUT_OPS;
  uint32_t k_val = 0;
  if (compact) {
    const int checked = check_open_options(options, false, 0, error);
    if (checked != VEXIL_OK) return checked;
  } else {
    // An arity of 0 asks for the one in the directory's only manifest. Both the found and the
    // given arity then pass the same range check below.
    if (options->k_val == 0) {
      const int found = arity_of_tree(dir, 0, &k_val, nullptr, error);
      if (found != VEXIL_OK) return found;
    } else {
      k_val = options->k_val;
    }
    const int checked = check_open_options(options, true, k_val, error);
    if (checked != VEXIL_OK) return checked;
  }
  // The zeroed memory matters: nodata and overviews start as NULL and overview_count as 0, so
  // vexil_close can release a handle that is only partly filled.
  vexil_structure* s = static_cast<vexil_structure*>(calloc(1, sizeof(vexil_structure)));
  if (s == nullptr) return set_error(error, VEXIL_ERROR_MEMORY, "out of memory");
  const int opened = ops->open(dir, k_val, options, &s->record, error, loader_status);
  // A failed open leaves no record, and s->ops is still NULL, so the handle is freed directly;
  // vexil_close would call through that NULL table.
  if (opened != VEXIL_OK) {
    free(s);
    return opened;
  }
  s->ops = ops;
  vexil_info info;
  memset(&info, 0, sizeof info);
  ops->describe(s->record, &info);
  // The geometry must be in place before finish_open, which sizes the nodata array by s->nz.
  s->nx = info.nx;
  s->ny = info.ny;
  s->nz = info.nz;
  int status = finish_open(s, info, error);
  if (status == VEXIL_OK) status = find_overview_levels(s, compact ? nullptr : dir, error);
  // From here the handle owns its record, so either failure goes through vexil_close, which also
  // releases nodata or overview levels already allocated.
  if (status != VEXIL_OK) {
    vexil_close(s);
    return status;
  }
  *out = s;
  return clear_error(error);
}

/* The layout at path, strictly: a directory or a regular file, nothing else. */
int probe_checked(const char* path, uint32_t wanted_k, const layout_ops** ops, uint32_t* k_val, uint32_t* manifests,
                  vexil_error* error) {
  *ops = &TREE_LAYOUT_OPS;
  *k_val = 0;
  // The outputs get their defaults before anything can fail: vexil_find_layout reads the table
  // even after an error, so *ops must never stay NULL.
  if (manifests != nullptr) *manifests = 0;
  if (is_http_url(path)) {  // a URL names one file, of the compact layout; nothing is read to say so
    *ops = &COMPACT_LAYOUT_OPS;
    return VEXIL_OK;
  }
  struct stat st;
  // Unlike open_checked, a missing path ends here with its own message; other causes, such as a
  // denied permission, carry the system's text.
  if (stat(path, &st) != 0) {
    if (errno == ENOENT) return set_error(error, VEXIL_ERROR_LOAD, "%s does not exist", path);
    return set_error(error, VEXIL_ERROR_LOAD, "cannot read %s (%s)", path, strerror(errno));
  }
  if (S_ISREG(st.st_mode)) {
    *ops = &COMPACT_LAYOUT_OPS;
    return VEXIL_OK;
  }
  if (!S_ISDIR(st.st_mode)) {
    return set_error(error, VEXIL_ERROR_LOAD, "%s is neither a directory (a tree) nor a regular file (a compact file)",
                     path);
  }
  return arity_of_tree(path, wanted_k, k_val, manifests, error);
}

}  // namespace

int read_band_nodata(vexil_structure* s, bool is_signed, vexil_error* error) {
  const char* text = nullptr;
  size_t length = 0;
  s->ops->metadata(s->record, &text, &length);
  georef_record record;
  // Metadata that is absent or does not parse as a georeferencing record is no error: the handle
  // just has no nodata values.
  if (length == 0 || georef_parse(std::string(text, length), &record) != 0) return VEXIL_OK;
  const double lowest = is_signed ? -32768.0 : 0.0;
  const double highest = is_signed ? 32767.0 : 65535.0;
  // The record may list more or fewer bands than the raster has. With 3 listed and nz 5, bands 0
  // to 2 are read and the other two stay without nodata.
  const size_t bands = record.bands.size() < s->nz ? record.bands.size() : s->nz;
  for (size_t z = 0; z < bands; z++) {
    const georef_number& nd = record.bands[z].nodata;
    // For signed samples -9999 is kept and 65535 skipped; for unsigned ones it is the reverse. A
    // fraction such as 12.5 fails the floor comparison in both cases.
    if (!nd.present || !std::isfinite(nd.value) || std::floor(nd.value) != nd.value || nd.value < lowest ||
        nd.value > highest) {
      continue;
    }
    // Allocated at the first usable value, so NULL keeps meaning that no band has one. It has nz
    // entries, not just the listed ones, so any band can index it, and calloc leaves present 0 in
    // the rest.
    if (s->nodata == nullptr) {
      s->nodata = static_cast<band_nodata*>(calloc(s->nz, sizeof(band_nodata)));
      if (s->nodata == nullptr) return set_error(error, VEXIL_ERROR_MEMORY, "out of memory");
    }
    s->nodata[z].present = 1;
    s->nodata[z].value = static_cast<vexil_value>(nd.value);
  }
  return VEXIL_OK;
}

// Serves the types that do not fit a vexil_value. It fills only `real`; `value` stays 0 and must
// not be read for these types.
int read_typed_nodata(vexil_structure* s, vexil_error* error) {
  const char* text = nullptr;
  size_t length = 0;
  s->ops->metadata(s->record, &text, &length);
  georef_record record;
  if (length == 0 || georef_parse(std::string(text, length), &record) != 0) return VEXIL_OK;
  const int t = s->data_type;
  const bool integer = t == VEXIL_TYPE_UINT32 || t == VEXIL_TYPE_INT32;
  // These limits are used for the two integer types alone. A double holds each of them exactly, so
  // the comparisons at the ends are exact.
  const double lowest = t == VEXIL_TYPE_INT32 ? -2147483648.0 : 0.0;
  const double highest = t == VEXIL_TYPE_INT32 ? 2147483647.0 : 4294967295.0;
  const size_t bands = record.bands.size() < s->nz ? record.bands.size() : s->nz;
  for (size_t z = 0; z < bands; z++) {
    const georef_number& nd = record.bands[z].nodata;
    // A NaN nodata needs no leaving out: NaN lies in no range.
    if (!nd.present || !std::isfinite(nd.value)) continue;
    if (integer && (std::floor(nd.value) != nd.value || nd.value < lowest || nd.value > highest)) continue;
    // A float cell can equal the nodata value only if that value survives the trip through float:
    // 0.5 and -9999 do, while 0.1 comes back as about 0.1000000015 and is skipped.
    if (t == VEXIL_TYPE_FLOAT32 && static_cast<double>(static_cast<float>(nd.value)) != nd.value) continue;
    if (s->nodata == nullptr) {
      s->nodata = static_cast<band_nodata*>(calloc(s->nz, sizeof(band_nodata)));
      if (s->nodata == nullptr) return set_error(error, VEXIL_ERROR_MEMORY, "out of memory");
    }
    s->nodata[z].present = 1;
    s->nodata[z].real = nd.value;
  }
  return VEXIL_OK;
}

int adopt_compact_file(compact_file* f, const vexil_open_options* options, bool with_overviews, vexil_structure** out,
                       vexil_error* error) {
  // NULL options or an nx of 0 accept whatever size the file has.
  if (options != nullptr && options->nx != 0 && (options->nx != f->nx || options->ny != f->ny)) {
    // The sizes are copied first because the message needs them after compact_close has released
    // f.
    const uint32_t nx = f->nx, ny = f->ny;
    compact_close(f);
    return set_error(error, VEXIL_ERROR_LOAD, "the compact structure holds a %u x %u raster, not %u x %u", nx, ny,
                     options->nx, options->ny);
  }
  vexil_structure* s = static_cast<vexil_structure*>(calloc(1, sizeof(vexil_structure)));
  // No handle owns f yet, so it is closed directly here; once s->record holds it, vexil_close does
  // that.
  if (s == nullptr) {
    compact_close(f);
    return set_error(error, VEXIL_ERROR_MEMORY, "out of memory");
  }
  s->ops = &COMPACT_LAYOUT_OPS;
  s->record = f;
  s->nx = f->nx;
  s->ny = f->ny;
  s->nz = f->bands;
  vexil_info info;
  memset(&info, 0, sizeof info);
  s->ops->describe(s->record, &info);
  int status = finish_open(s, info, error);
  // Without with_overviews the level list stays NULL with a count of 0, as calloc left it.
  if (status == VEXIL_OK && with_overviews) status = find_overview_levels(s, nullptr, error);
  if (status != VEXIL_OK) {
    vexil_close(s);
    return status;
  }
  *out = s;
  return clear_error(error);
}

// Needs s->ops, s->record and s->nz already set. The type is decided first, since it selects which
// nodata reader runs and with what limits.
int finish_open(vexil_structure* s, const vexil_info& info, vexil_error* error) {
  // A compact record states its own type, whereas a tree holds 16-bit samples and only their sign
  // is open.
  s->data_type = s->ops->layout == VEXIL_LAYOUT_COMPACT ? compact_layout_data_type(s->record)
                 : info.is_signed != 0                  ? VEXIL_TYPE_INT16
                                                        : VEXIL_TYPE_UINT16;
  if (!fits_value(s->data_type)) return read_typed_nodata(s, error);
  const int status = read_band_nodata(s, s->data_type == VEXIL_TYPE_INT16 || s->data_type == VEXIL_TYPE_INT8, error);
  if (status == VEXIL_OK && s->nodata != nullptr) {
    // Typed searches read `real` whatever the type, so the 16-bit values are copied there too.
    // Bands without nodata get 0, which present 0 marks as meaningless.
    for (uint32_t z = 0; z < s->nz; z++) s->nodata[z].real = s->nodata[z].value;
  }
  return status;
}

// Has no guard_call of its own, so an exception passes on to the caller.
int probe_layout(const char* path, uint32_t wanted_k, const layout_ops** ops, uint32_t* k_val, uint32_t* manifests,
                 vexil_error* error) {
  return probe_checked(path, wanted_k, ops, k_val, manifests, error);
}

void vexil_open_options_init(vexil_open_options* options) {
  if (options == nullptr) return;
  // Zero is a meaningful default: k_val 0 takes the only manifest's arity, nx and ny 0 take the
  // stored size, and no flag is set.
  memset(options, 0, sizeof *options);
  options->size = sizeof *options;
}

int vexil_open(const char* dir, const vexil_open_options* options, vexil_structure** out, vexil_error* error) {
  return open_structure(dir, options, out, error, nullptr);
}

int open_structure(const char* dir, const vexil_open_options* options, vexil_structure** out, vexil_error* error,
                   int* loader_status) {
  // Cleared before any check, so a call refused before a loader runs reports 0.
  if (loader_status != nullptr) *loader_status = 0;
  if (out == nullptr) return set_error(error, VEXIL_ERROR_ARGUMENT, "no place for the handle (out is NULL)");
  *out = nullptr;
  // *out is already NULL here, so after any later failure the caller can still pass it to
  // vexil_close.
  if (dir == nullptr || options == nullptr) {
    return set_error(error, VEXIL_ERROR_ARGUMENT, "the directory and the options must be given");
  }
  // Catches options that were only zeroed, whose size is 0. A larger size than this library's
  // struct is accepted.
  if (options->size < sizeof(vexil_open_options)) {
    return set_error(error, VEXIL_ERROR_ARGUMENT, "options not prepared by vexil_open_options_init");
  }
  return guard_call(error, [&] { return open_checked(dir, options, out, error, loader_status); });
}

void vexil_close(vexil_structure* s) {
  if (s == nullptr) return;
  // The record goes through its own table, as only the layout knows how to release it. The handle
  // is freed last because the steps before it read its fields.
  s->ops->close(s->record);
  release_overview_levels(s);
  free(s->nodata);
  free(s);
}

void vexil_describe(const vexil_structure* s, vexil_info* info) {
  // With a NULL handle *info is left as it was, not zeroed.
  if (s == nullptr || info == nullptr) return;
  memset(info, 0, sizeof *info);
  s->ops->describe(s->record, info);
}

void vexil_read_metadata(const vexil_structure* s, const char** text, size_t* length) {
  if (text == nullptr || length == nullptr) return;
  if (s == nullptr) {
    *text = "";
    *length = 0;
    return;
  }
  s->ops->metadata(s->record, text, length);
}

int vexil_find_layout(const char* path, int* layout, uint32_t* k_val, uint32_t* manifests, vexil_error* error) {
  if (path == nullptr || layout == nullptr || k_val == nullptr) {
    return set_error(error, VEXIL_ERROR_ARGUMENT, "the path, layout and k_val must be given");
  }
  return guard_call(error, [&] {
    const layout_ops* ops = nullptr;
    // A directory with two manifests gives an error here, yet *manifests is 2 and *layout says
    // tree, so a caller can tell this case from an empty directory.
    const int status = probe_checked(path, 0, &ops, k_val, manifests, error);
    *layout = ops->layout;
    if (status != VEXIL_OK) *k_val = 0;
    return status != VEXIL_OK ? status : clear_error(error);
  });
}

int vexil_verify_report(const char* path, vexil_problem_callback problem, void* user, uint32_t* checked,
                        vexil_error* error) {
  if (checked != nullptr) *checked = 0;
  if (path == nullptr) return set_error(error, VEXIL_ERROR_ARGUMENT, "no path given (NULL)");
  return guard_call(error, [&] {
    const layout_ops* ops = nullptr;
    uint32_t k_val = 0;
    // No arity can be asked for, so a directory holding several structures is refused before
    // verification starts.
    const int found = probe_checked(path, 0, &ops, &k_val, nullptr, error);
    if (found != VEXIL_OK) return found;
    int status = ops->verify(path, k_val, problem, user, checked, error);
    // The overview levels are checked as the files they are (each level's own header and sums).
    if (status == VEXIL_OK) status = verify_overview_levels(path, ops->layout, error);
    return status != VEXIL_OK ? status : clear_error(error);
  });
}

// Gives only the verdict: without a callback or a count, the status and error carry the result.
int vexil_verify(const char* path, vexil_error* error) {
  return vexil_verify_report(path, nullptr, nullptr, nullptr, error);
}

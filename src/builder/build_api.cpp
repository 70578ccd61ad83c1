/*
 * vexil_build: the checks every layout shares, then the layout's own build, under a guard
 * that turns an exception of the standard library into a status.
 */
#include <cstddef>
#include <cstring>
#include <new>
#include <vector>

#include "status/error_status.h"
#include "builder/overview_levels.h"
#include "builder/tree_build.h"
#include "compact/compact_build.h"
#include "compact/compact_typed.h"
#include "vexil/build.h"
#include "tree/tree.h"

namespace {

// Largest side of a band: what the query library and vexil accept (a tree over a larger side
// has more nodes than 32-bit list indexes reach).
constexpr uint32_t MAX_SIDE = 65535;

// The size of vexil_build_options before its overview fields.
constexpr uint32_t OPTIONS_BEFORE_OVERVIEWS = offsetof(vexil_build_options, overview_levels);

// Runs after the caller has ruled out a NULL raster, since it reads the fields at once. The first
// failing check decides the message, and sample values are not looked at.
int check_raster(const vexil_raster_view* raster, vexil_error* error) {
  if (raster->samples == nullptr) return set_error(error, VEXIL_ERROR_ARGUMENT, "the raster has no samples (NULL)");
  if (raster->nx == 0 || raster->ny == 0 || raster->nz == 0) {
    return set_error(error, VEXIL_ERROR_ARGUMENT, "the raster is empty (%u columns, %u rows, %u bands)", raster->nx,
                     raster->ny, raster->nz);
  }
  // Each side is tested alone, so 65535 x 65535 passes while 65536 x 1 is refused.
  if (raster->nx > MAX_SIDE || raster->ny > MAX_SIDE) {
    return set_error(error, VEXIL_ERROR_ARGUMENT, "a band of %u x %u cells is too large: at most %u on each side",
                     raster->nx, raster->ny, MAX_SIDE);
  }
  if (raster->nz > MAX_BANDS) {
    return set_error(error, VEXIL_ERROR_ARGUMENT, "%u bands are too many: at most %u", raster->nz, MAX_BANDS);
  }
  if (raster->is_signed != 0 && raster->is_signed != 1) {
    return set_error(error, VEXIL_ERROR_ARGUMENT, "is_signed must be 0 or 1 (got %d)", raster->is_signed);
  }
  return VEXIL_OK;
}

}  // namespace

// Zeroing first leaves metadata and progress NULL, which the tree build takes as no metadata text
// and no callback. The values set here pass check_tree_options for any number of bands, as delta
// is 1.
void vexil_build_options_init(vexil_build_options* options) {
  if (options == nullptr) return;
  std::memset(options, 0, sizeof *options);
  options->size = sizeof *options;
  options->layout = VEXIL_LAYOUT_TREE;
  options->k_val = 2;
  options->grouping = VEXIL_GROUPING_REGULAR;
  options->delta = 1;
}

namespace {

int build_unguarded(const vexil_raster_view* raster, const char* out_path, const vexil_build_options* options,
                    vexil_error* error) {
  if (raster == nullptr) return set_error(error, VEXIL_ERROR_ARGUMENT, "no raster given (NULL)");
  if (out_path == nullptr || out_path[0] == '\0') return set_error(error, VEXIL_ERROR_ARGUMENT, "no output path given");
  if (options == nullptr) return set_error(error, VEXIL_ERROR_ARGUMENT, "no options given (NULL)");
  // A program built before the overview fields passes the shorter record: they are then absent.
  if (options->size != sizeof(vexil_build_options) && options->size != OPTIONS_BEFORE_OVERVIEWS) {
    return set_error(error, VEXIL_ERROR_ARGUMENT, "the options were not set up by vexil_build_options_init");
  }
  vexil_build_options full;
  std::memset(&full, 0, sizeof full);
  std::memcpy(&full, options, options->size);
  full.size = sizeof full;
  options = &full;
  int status = check_raster(raster, error);
  if (status != VEXIL_OK) return status;
  status = check_overview_options(raster, options, error);
  if (status != VEXIL_OK) return status;
  std::vector<computed_level> computed;
  std::vector<vexil_raster_view> levels;
  if (options->layout == VEXIL_LAYOUT_TREE) {
    status = check_tree_options(raster, options, error);
    if (status != VEXIL_OK) return status;
    gather_levels(raster, options, &computed, &levels);
    status = build_tree_structure(raster, out_path, options, error);
    if (status == VEXIL_OK) status = write_tree_levels(out_path, options, levels, error);
  } else if (options->layout == VEXIL_LAYOUT_COMPACT) {
    gather_levels(raster, options, &computed, &levels);
    status = build_compact_with_levels(raster, out_path, options, levels, error);
  } else {
    return set_error(error, VEXIL_ERROR_ARGUMENT, "unknown layout %d: use VEXIL_LAYOUT_TREE or VEXIL_LAYOUT_COMPACT",
                     options->layout);
  }
  return status == VEXIL_OK ? clear_error(error) : status;
}

}  // namespace

int vexil_build(const vexil_raster_view* raster, const char* out_path, const vexil_build_options* options,
                vexil_error* error) {
#if defined(__cpp_exceptions)
  // Nothing may leave the library: each layout catches its own std::bad_alloc where it can
  // release what it holds; this is the last guard, for the checks' strings and the rest.
  try {
    return build_unguarded(raster, out_path, options, error);
  } catch (const std::bad_alloc&) {
    return set_error(error, VEXIL_ERROR_MEMORY, "not enough memory to build %s", out_path);
  } catch (...) {
    return set_error(error, VEXIL_ERROR_WRITE, "the build of %s failed unexpectedly", out_path);
  }
#else
  return build_unguarded(raster, out_path, options, error);
#endif
}

namespace {

/* GDAL's names of the types the tree refuses (vexil_type_name lives in the query library). */
const char* const WIDE_NAMES[] = {"UInt32", "Int32", "Float32", "Float64"};

/* vexil_build_typed, unguarded: the types of at most 16 bits through vexil_build (8-bit values
 * widened), wider ones to the compact layout only. */
int build_typed_unguarded(const vexil_typed_raster_view* raster, const char* out_path,
                          const vexil_build_options* options, vexil_error* error) {
  if (raster == nullptr) return set_error(error, VEXIL_ERROR_ARGUMENT, "no raster given (NULL)");
  if (raster->type < VEXIL_TYPE_UINT16 || raster->type > VEXIL_TYPE_FLOAT64) {
    return set_error(error, VEXIL_ERROR_ARGUMENT, "unknown data type %d", raster->type);
  }
  const bool wide = raster->type > VEXIL_TYPE_INT8;
  const bool sixteen = raster->type == VEXIL_TYPE_UINT16 || raster->type == VEXIL_TYPE_INT16;
  const bool tree =
      options != nullptr && options->size == sizeof(vexil_build_options) && options->layout == VEXIL_LAYOUT_TREE;
  // 8-bit values are widened for both layouts: the overview levels are 16-bit structures, and
  // the coder pays nothing for the unused bits (compact_build_typed also writes them as they are).
  if (sixteen || !wide) {
    std::vector<uint16_t> widened;
    const bool is_signed = raster->type == VEXIL_TYPE_INT16 || raster->type == VEXIL_TYPE_INT8;
    const uint16_t* samples = static_cast<const uint16_t*>(raster->values);
    if (!sixteen && raster->values != nullptr) {
      const size_t n = size_t{raster->nx} * raster->ny * raster->nz;
      widened.resize(n);
      const uint8_t* bytes = static_cast<const uint8_t*>(raster->values);
      for (size_t i = 0; i < n; i++) {
        widened[i] = is_signed ? static_cast<uint16_t>(static_cast<int16_t>(static_cast<int8_t>(bytes[i]))) : bytes[i];
      }
      samples = widened.data();
    }
    const vexil_raster_view view = {raster->nx, raster->ny, raster->nz, is_signed ? 1 : 0, samples};
    return vexil_build(&view, out_path, options, error);
  }
  if (tree) {
    return set_error(error, VEXIL_ERROR_ARGUMENT,
                     "the tree layout holds 16-bit samples, not %s values: build them with the compact layout",
                     WIDE_NAMES[raster->type - VEXIL_TYPE_UINT32]);
  }
  if (raster->values == nullptr) return set_error(error, VEXIL_ERROR_ARGUMENT, "the raster has no values (NULL)");
  if (out_path == nullptr || out_path[0] == '\0') return set_error(error, VEXIL_ERROR_ARGUMENT, "no output path given");
  if (options == nullptr) return set_error(error, VEXIL_ERROR_ARGUMENT, "no options given (NULL)");
  if (options->size != sizeof(vexil_build_options)) {
    return set_error(error, VEXIL_ERROR_ARGUMENT, "the options were not set up by vexil_build_options_init");
  }
  if (options->layout != VEXIL_LAYOUT_COMPACT) {
    return set_error(error, VEXIL_ERROR_ARGUMENT, "unknown layout %d: use VEXIL_LAYOUT_TREE or VEXIL_LAYOUT_COMPACT",
                     options->layout);
  }
  if (raster->nx == 0 || raster->ny == 0 || raster->nz == 0 || raster->nx > MAX_SIDE || raster->ny > MAX_SIDE) {
    return set_error(error, VEXIL_ERROR_ARGUMENT, "a raster of %u x %u x %u cells cannot be built (each side 1 ... %u)",
                     raster->nx, raster->ny, raster->nz, MAX_SIDE);
  }
  const compact_typed_raster r = {raster->nx, raster->ny, raster->nz, static_cast<uint32_t>(raster->type),
                                  raster->values};
  const int status = compact_build_typed(&r, out_path, options, error);
  return status == VEXIL_OK ? clear_error(error) : status;
}

}  // namespace

int vexil_build_typed(const vexil_typed_raster_view* raster, const char* out_path, const vexil_build_options* options,
                      vexil_error* error) {
#if defined(__cpp_exceptions)
  try {
    return build_typed_unguarded(raster, out_path, options, error);
  } catch (const std::bad_alloc&) {
    return set_error(error, VEXIL_ERROR_MEMORY, "not enough memory to build %s", out_path);
  } catch (...) {
    return set_error(error, VEXIL_ERROR_WRITE, "the build of %s failed unexpectedly", out_path);
  }
#else
  return build_typed_unguarded(raster, out_path, options, error);
#endif
}

/*
 * compact_build_typed: turns a raster of any sample type into 16-bit planes (value_types.h), or
 * floats into the integers of their affine map (affine_values.h), and builds those planes.
 */
#include <cstdlib>
#include <new>
#include <vector>

#include "compact/affine_values.h"
#include "compact/compact_build.h"
#include "compact/compact_typed.h"
#include "compact/value_types.h"
#include "status/error_status.h"

namespace compact {

namespace {

/* Cuts each of the n values into planes: value i of band z into bands z * planes ... + planes - 1. */
void cut_into_planes(uint32_t type, uint64_t (*code_of)(uint32_t, const void*, size_t), const void* values,
                     size_t per_band, uint32_t nz, uint16_t* out) {
  const uint32_t planes = planes_of_type(type);
  for (uint32_t z = 0; z < nz; z++) {
    for (size_t i = 0; i < per_band; i++) {
      const uint64_t code = code_of(type, values, z * per_band + i);
      for (uint32_t p = 0; p < planes; p++) {
        // The highest 16 bits go to the first plane of the band. With two planes, code 0x12345678
        // of band 3 puts 0x1234 into plane 6 (shift 16) and 0x5678 into plane 7 (shift 0).
        out[(size_t{z} * planes + p) * per_band + i] = static_cast<uint16_t>(code >> (16 * (planes - 1 - p)));
      }
    }
  }
}

/* A value's plane code: the ordered code of its bits (one plane: the 16-bit sample itself). */
uint64_t code_of_value(uint32_t type, const void* values, size_t i) {
  const uint64_t bits = load_value_bits(type, values, i);
  // Sign-extends to 16 bits: the byte 0xFF (-1) becomes 0xFFFF, where the bare bits would read as
  // 255.
  if (type == SAMPLE_INT8) return static_cast<uint16_t>(static_cast<int16_t>(static_cast<int8_t>(bits)));
  return planes_of_type(type) == 1 ? bits : ordered_code(type, bits);
}

/* The same for an integer of the affine map (values: int64_t). */
uint64_t code_of_integer(uint32_t type, const void* values, size_t i) {
  const int64_t n = static_cast<const int64_t*>(values)[i];
  // A single plane keeps the low 16 bits in two's complement, so -2 becomes 0xFFFE. Otherwise the
  // low 32 bits are coded, so the map's stored type must not need more.
  return planes_of_type(type) == 1 ? static_cast<uint16_t>(n) : ordered_code(type, static_cast<uint32_t>(n));
}

// Fills one buffer with all planes and hands it on as a raster of nz * planes bands. Vectors own
// every buffer, so an allocation that throws leaks nothing; the caller turns the exception into a
// status.
int build(const compact_typed_raster* r, const char* out_path, const vexil_build_options* options, vexil_error* error) {
  const size_t per_band = size_t{r->nx} * r->ny;
  affine_map map;
  std::vector<int64_t> integers;
  // Only float types reach detect_affine; map and integers are read further down only when it
  // succeeded.
  const bool affine = is_float_type(r->type) && detect_affine(r->type, r->values, per_band, r->nz, &map, &integers);
  const uint32_t stored = affine ? map.stored_type : r->type;
  const uint32_t planes = planes_of_type(stored);
  // Planes count as bands of the file, so the limit applies to their product: with two planes,
  // 32767 bands pass and 32768 fail.
  if (uint64_t{r->nz} * planes > 65535) {
    return set_error(error, VEXIL_ERROR_ARGUMENT, "%u bands of %u-byte values are too many: at most %u", r->nz,
                     bytes_of_type(r->type), 65535 / planes);
  }
  std::vector<uint16_t> samples(per_band * r->nz * planes);
  if (affine) {
    cut_into_planes(stored, code_of_integer, integers.data(), per_band, r->nz, samples.data());
  } else {
    cut_into_planes(stored, code_of_value, r->values, per_band, r->nz, samples.data());
  }
  // Assigning an empty vector gives the memory back, which clear() would not; eight bytes a value
  // would otherwise stay allocated through the build.
  integers = std::vector<int64_t>();
  const vexil_raster_view view = {r->nx, r->ny, r->nz * planes, plane_is_signed(stored) ? 1 : 0, samples.data()};
  const std::vector<uint8_t> section = affine ? encode_affine_section(map) : std::vector<uint8_t>();
  const compact_section_data extra = {SECTION_AFFINE, SECTION_REQUIRED, section.data(), section.size()};
  // The planes follow the stored type, but r->type is passed as the sample type. view and extra
  // only point into samples and section, which must live until this returns.
  return compact_build_planes(&view, out_path, options, r->type, planes, &extra, affine ? 1 : 0, error);
}

}  // namespace

}  // namespace compact

int compact_build_typed(const compact_typed_raster* r, const char* out_path, const vexil_build_options* options,
                        vexil_error* error) {
  using namespace compact;
  if (r == nullptr || r->values == nullptr || r->type >= SAMPLE_TYPES) {
    return set_error(error, VEXIL_ERROR_ARGUMENT, "a raster of a known type, with its values, must be given");
  }
  // 16-bit samples already are their own single plane, so they are passed on without a copy.
  if (r->type == SAMPLE_UNSIGNED || r->type == SAMPLE_SIGNED) {
    const vexil_raster_view view = {r->nx, r->ny, r->nz, r->type == SAMPLE_SIGNED ? 1 : 0,
                                    static_cast<const uint16_t*>(r->values)};
    return compact_build(&view, out_path, options, error);
  }
  // Checked before build, which sizes its buffers from these products.
  if (r->nx < 1 || r->nx > 65535 || r->ny < 1 || r->ny > 65535 || r->nz < 1 || r->nz > 65535) {
    return set_error(error, VEXIL_ERROR_ARGUMENT, "a raster of %u x %u x %u cells cannot be built (each 1 ... 65535)",
                     r->nx, r->ny, r->nz);
  }
#if defined(__cpp_exceptions)
  try {
    return build(r, out_path, options, error);
  } catch (const std::bad_alloc&) {
    return set_error(error, VEXIL_ERROR_MEMORY, "not enough memory to build the compact file %s", out_path);
  }
#else
  return build(r, out_path, options, error);
#endif
}

/*
 * The typed reads of compact_typed.h: a band's planes are read as 16-bit samples (one window read,
 * each unit decoded once) and joined into values, band after band.
 */
#include <cstdlib>

#include "compact/affine_values.h"
#include "compact/compact_typed.h"
#include "compact/value_types.h"
#include "vexil/query.h"

namespace {

using namespace compact;

/* The bit pattern of band z's value whose planes are planes[0], planes[per], ... (most significant
 * first), as values of f->sample_type. */
inline uint64_t value_bits(const compact_file* f, uint32_t z, const vexil_value* planes, size_t per) {
  uint64_t code = 0;
  for (uint32_t p = 0; p < f->planes; p++) code = code << 16 | static_cast<uint16_t>(planes[p * per]);
  if (f->affine_scale == nullptr) {
    // One plane: the sample itself (signed ones sign-extended, then cut to the value's bytes).
    return f->planes == 1 ? static_cast<uint64_t>(static_cast<int64_t>(planes[0])) : bits_of_code(f->stored_type, code);
  }
  int64_t n = planes[0];
  if (f->planes > 1) {
    const uint64_t bits = bits_of_code(f->stored_type, code);
    n = f->stored_type == SAMPLE_INT32 ? static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(bits)))
                                       : static_cast<int64_t>(bits);
  }
  return affine_value_bits(f->sample_type, f->rounding, f->affine_scale[z], f->affine_offset[z], n);
}

/* Planes read at once without a buffer from the heap: a cell's, or a small window's. */
constexpr size_t STACK_PLANES = 1024;

}  // namespace

int compact_read_window_typed(const compact_file* f, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint32_t z0,
                              uint32_t z1, void* out) {
  const size_t per = size_t{x1 - x0} * (y1 - y0);
  vexil_value small[STACK_PLANES];
  vexil_value* planes = small;
  if (per * f->planes > STACK_PLANES) {
    planes = static_cast<vexil_value*>(malloc(per * f->planes * sizeof(vexil_value)));
    if (planes == nullptr) return VEXIL_ERROR_MEMORY;
  }
  for (uint32_t z = z0; z <= z1; z++) {
    compact_read_window(f, x0, y0, x1, y1, z * f->planes, z * f->planes + f->planes - 1, planes);
    const size_t at = (z - z0) * per;
    for (size_t i = 0; i < per; i++) store_value_bits(f->sample_type, out, at + i, value_bits(f, z, planes + i, per));
  }
  if (planes != small) free(planes);
  return VEXIL_OK;
}

void compact_read_cell_typed(const compact_file* f, uint32_t x, uint32_t y, uint32_t z, void* out) {
  vexil_value planes[4];
  for (uint32_t p = 0; p < f->planes; p++) planes[p] = compact_read_cell(f, x, y, z * f->planes + p);
  store_value_bits(f->sample_type, out, 0, value_bits(f, z, planes, 1));
}

/*
 * reference_decode_file: the container first, then every unit in its numbering, each decoded
 * whole into a buffer of its own and copied to where its cells lie in the raster.
 */
#include "compact_reference/reference_decoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "compact_reference/reference_layout.h"
#include "vexil/query.h"

namespace {

/* Bits of the float32 or float64 value of integer n under scale and offset, as the affine
 * section's rounding says: every operation in the value's type, or in double and then one
 * conversion. Each intermediate goes through memory so that nothing is fused. */
uint64_t affine_bits(uint32_t value_type, uint32_t rounding, double scale, double offset, int64_t n) {
  if (value_type == 6 && rounding == 0) {
    volatile float a = static_cast<float>(n);
    volatile float b = a * static_cast<float>(scale);
    volatile float c = b + static_cast<float>(offset);
    const float v = c;
    uint32_t u;
    memcpy(&u, &v, 4);
    return u;
  }
  volatile double a = static_cast<double>(n);
  volatile double b = a * scale;
  volatile double c = b + offset;
  if (value_type == 6) {
    const float v = static_cast<float>(c);
    uint32_t u;
    memcpy(&u, &v, 4);
    return u;
  }
  const double v = c;
  uint64_t u;
  memcpy(&u, &v, 8);
  return u;
}

/* The bit pattern of a value whose ordered code (planes joined, most significant first) is c. */
uint64_t bits_from_order(uint32_t type, uint64_t c) {
  if (type == 5) return c ^ 0x80000000u;
  if (type == 6) return c >= 0x80000000u ? c - 0x80000000u : 0xFFFFFFFFu - c;
  if (type == 7) return c >= (uint64_t{1} << 63) ? c - (uint64_t{1} << 63) : ~uint64_t{0} - c;
  return c;
}

/* Every value of l from its planes (values, nz bands of them) into out->value_bits. */
void join_planes(const reference::layout& l, const int32_t* values, reference_raster* out) {
  const uint32_t bytes[8] = {2, 2, 1, 1, 4, 4, 4, 8};
  const uint64_t per_band = uint64_t{l.nx} * l.ny;
  out->sample_type = l.sample_type;
  out->bands = l.nz / l.planes;
  out->value_bits.resize(per_band * out->bands);
  const uint64_t mask = bytes[l.sample_type] == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * bytes[l.sample_type])) - 1;
  for (uint32_t z = 0; z < out->bands; z++) {
    double scale = 0, offset = 0;
    if (l.affine != nullptr) {
      memcpy(&scale, l.affine + 8 + 16 * uint64_t{z}, 8);
      memcpy(&offset, l.affine + 16 + 16 * uint64_t{z}, 8);
    }
    for (uint64_t i = 0; i < per_band; i++) {
      uint64_t code = 0;
      for (uint32_t p = 0; p < l.planes; p++) {
        code = code * 65536 + static_cast<uint16_t>(values[(uint64_t{z} * l.planes + p) * per_band + i]);
      }
      // One plane holds the sample itself, signed or not; wider ones an ordered code.
      const int64_t sample = l.planes == 1 ? values[uint64_t{z} * per_band + i] : 0;
      uint64_t bits = 0;
      if (l.affine == nullptr) {
        bits = l.planes == 1 ? static_cast<uint64_t>(sample) : bits_from_order(l.stored_type, code);
      } else {
        int64_t n = sample;
        if (l.planes > 1) {
          const uint64_t integer = bits_from_order(l.stored_type, code);
          n = l.stored_type == 5 ? static_cast<int32_t>(static_cast<uint32_t>(integer)) : static_cast<int64_t>(integer);
        }
        bits = affine_bits(l.sample_type, l.rounding, scale, offset, n);
      }
      out->value_bits[uint64_t{z} * per_band + i] = bits & mask;
    }
  }
}

}  // namespace

void reference_raster_release(reference_raster* r) {
  free(r->values);
  *r = reference_raster{};
}

int reference_decode_file(const uint8_t* bytes, size_t size, uint64_t max_cells, reference_raster* out,
                          std::string* why) {
  using namespace reference;
  reference_raster_release(out);
  layout l;
  int status = read_layout(bytes, size, &l, why);
  if (status != VEXIL_OK) return status;
  const uint64_t cells = uint64_t{l.nx} * l.ny * l.nz;
  if (max_cells != 0 && cells > max_cells) {
    release_layout(&l);
    return refuse(VEXIL_ERROR_MEMORY, "a raster of " + std::to_string(cells) + " cells, more than asked for", why);
  }
  int32_t* values = static_cast<int32_t*>(malloc(cells * sizeof(int32_t)));
  if (values == nullptr) {
    release_layout(&l);
    return refuse(VEXIL_ERROR_MEMORY, "out of memory", why);
  }
  std::vector<uint16_t> unit_samples(static_cast<size_t>(l.ux) * l.uy * l.uz);
  const int32_t shift = l.is_signed ? 32768 : 0;
  for (uint64_t unit = 0; unit < l.units && status == VEXIL_OK; unit++) {
    uint64_t first_bit = 0;
    status = find_unit(l, unit, &first_bit, why);
    if (status == VEXIL_OK) status = decode_unit(l, unit, first_bit, unit_samples.data(), why);
    if (status != VEXIL_OK) break;
    const uint64_t x0 = unit % l.units_x * l.ux, y0 = unit / l.units_x % l.units_y * l.uy;
    const uint64_t z0 = unit / l.units_x / l.units_y * l.uz;
    const uint64_t w = std::min<uint64_t>(l.ux, l.nx - x0), h = std::min<uint64_t>(l.uy, l.ny - y0);
    const uint64_t d = std::min<uint64_t>(l.uz, l.nz - z0);
    for (uint64_t s = 0; s < d; s++) {
      for (uint64_t y = 0; y < h; y++) {
        for (uint64_t x = 0; x < w; x++) {
          values[((z0 + s) * l.ny + y0 + y) * l.nx + x0 + x] = unit_samples[(s * h + y) * w + x] - shift;
        }
      }
    }
  }
  if (status != VEXIL_OK) {
    free(values);
    release_layout(&l);
    return status;
  }
  out->nx = l.nx;
  out->ny = l.ny;
  out->nz = l.nz;
  out->is_signed = l.is_signed;
  out->unit_x = l.ux;
  out->unit_y = l.uy;
  out->unit_z = l.uz;
  out->values = values;
  out->metadata.assign(reinterpret_cast<const char*>(l.metadata), l.metadata_length);
  join_planes(l, values, out);
  release_layout(&l);
  return VEXIL_OK;
}

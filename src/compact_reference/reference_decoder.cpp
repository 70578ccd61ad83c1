/*
 * reference_decode_file: the container first, then every unit in its numbering, each decoded
 * whole into a buffer of its own and copied to where its cells lie in the raster.
 */
#include "compact_reference/reference_decoder.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "compact_reference/reference_layout.h"
#include "vexil/query.h"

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
  release_layout(&l);
  return VEXIL_OK;
}

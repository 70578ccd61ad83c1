// Fuzz target: the reference decoder of the compact layout against the library's reader, on the
// same bytes. As fuzz_compact_file, every checksum is recomputed first (where the header's offsets
// allow) so that damage reaches the geometry, tables, directory and units. The reference must
// return on any input; on a raster of at most 2^16 cells it must accept exactly what the library
// opens, and then every cell read by every fast decoder (cell, list of cells, window, spectrum)
// must equal the reference's, and so must every value the planes make in its own type.
#include <xxhash.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "compact/compact_reader.h"
#include "compact/compact_typed.h"
#include "compact/value_types.h"
#include "compact_reference/reference_decoder.h"
#include "compact_reseal.h"
#include "fuzz_support.h"

namespace {

constexpr uint64_t MAX_CELLS = 1u << 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> file(data, data + size);
  reseal_compact(&file);
  reference_raster ref;
  std::string why;
  const int status = reference_decode_file(file.data(), file.size(), MAX_CELLS, &ref, &why);
  FUZZ_CHECK(status == 0 || !why.empty());
  FUZZ_CHECK((status == 0) == (ref.values != nullptr));
  compact_file* f = nullptr;
  vexil_error e;
  const bool opened = compact_open_bytes(file.data(), file.size(), &f, &e) == VEXIL_OK;
  if (status == VEXIL_ERROR_MEMORY) {  // over the bound: only the library's verdict is left
    compact_close(f);
    return 0;
  }
  FUZZ_CHECK(opened == (status == 0));
  if (!opened) return 0;
  FUZZ_CHECK(f->nx == ref.nx && f->ny == ref.ny && f->nz == ref.nz && f->is_signed == ref.is_signed);
  const uint64_t cells = uint64_t{ref.nx} * ref.ny * ref.nz;
  std::vector<vexil_value> window(cells);
  compact_read_window(f, 0, 0, f->nx, f->ny, 0, f->nz - 1, window.data());
  std::vector<vexil_position> positions(cells);
  for (uint64_t i = 0; i < cells; i++) {
    const uint32_t x = static_cast<uint32_t>(i % f->nx), y = static_cast<uint32_t>(i / f->nx % f->ny);
    const uint32_t z = static_cast<uint32_t>(i / f->nx / f->ny);
    FUZZ_CHECK(window[i] == ref.values[i]);
    FUZZ_CHECK(compact_read_cell(f, x, y, z) == ref.values[i]);
    positions[cells - 1 - i] = vexil_position{x, y, z};
  }
  std::vector<vexil_value> listed(cells);
  compact_read_cells(f, positions.data(), cells, listed.data());
  for (uint64_t i = 0; i < cells; i++) FUZZ_CHECK(listed[i] == ref.values[cells - 1 - i]);
  // A window and spectrum that start inside units and layers take the paths that skip slices.
  const uint32_t x0 = f->nx / 2, y0 = f->ny / 2, z0 = f->nz / 2;
  std::vector<vexil_value> part(uint64_t{f->nx - x0} * (f->ny - y0) * (f->nz - z0));
  compact_read_window(f, x0, y0, f->nx, f->ny, z0, f->nz - 1, part.data());
  size_t i = 0;
  for (uint32_t z = z0; z < f->nz; z++) {
    for (uint32_t y = y0; y < f->ny; y++) {
      for (uint32_t x = x0; x < f->nx; x++) FUZZ_CHECK(part[i++] == ref.values[(uint64_t{z} * f->ny + y) * f->nx + x]);
    }
  }
  std::vector<vexil_value> spectrum(f->nz);
  compact_read_spectrum(f, x0, y0, spectrum.data());
  for (uint32_t z = 0; z < f->nz; z++) FUZZ_CHECK(spectrum[z] == ref.values[(uint64_t{z} * f->ny + y0) * f->nx + x0]);
  // The values the planes make, in their own type (an affine map's floats included), bit for bit
  // as the reference joins them.
  FUZZ_CHECK(f->sample_type == ref.sample_type && f->bands == ref.bands);
  std::vector<uint8_t> typed(uint64_t{f->nx} * f->ny * f->bands * compact::bytes_of_type(f->sample_type));
  FUZZ_CHECK(compact_read_window_typed(f, 0, 0, f->nx, f->ny, 0, f->bands - 1, typed.data()) == VEXIL_OK);
  for (uint64_t v = 0; v < ref.value_bits.size(); v++) {
    FUZZ_CHECK(compact::load_value_bits(f->sample_type, typed.data(), v) == ref.value_bits[v]);
  }
  compact_close(f);
  reference_raster_release(&ref);
  return 0;
}

// Fuzz target: a file of the compact layout as compact_open_bytes reads it. The input is the file;
// before it is opened, every section's checksum and the header's are recomputed from its bytes
// (where the header's offsets allow), so that damage reaches the checks behind the checksums:
// the geometry, the tables, the directory and the unit stream. A file that opens must answer
// every query inside its bytes, with 16-bit samples, the same value by every kind of query.
#include <xxhash.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "compact/compact_reader.h"
#include "compact_reseal.h"
#include "fuzz_support.h"

namespace {

int count_cells(void* user, const vexil_position*, size_t count) {
  *static_cast<uint64_t*>(user) += count;
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> file(data, data + size);
  reseal_compact(&file);
  compact_file* f = nullptr;
  vexil_error e;
  if (compact_open_bytes(file.data(), file.size(), &f, &e) != VEXIL_OK) {
    FUZZ_CHECK(f == nullptr && e.message[0] != '\0');
    return 0;
  }
  const uint64_t cells = uint64_t{f->nx} * f->ny * f->nz;
  if (cells <= (1u << 16)) {
    std::vector<vexil_value> window(cells);
    compact_read_window(f, 0, 0, f->nx, f->ny, 0, f->nz - 1, window.data());
    const vexil_value lo = f->is_signed ? -32768 : 0, hi = f->is_signed ? 32767 : 65535;
    for (uint64_t i = 0; i < cells; i++) {
      FUZZ_CHECK(window[i] >= lo && window[i] <= hi);
      const uint32_t x = static_cast<uint32_t>(i % f->nx), y = static_cast<uint32_t>(i / f->nx % f->ny);
      const uint32_t z = static_cast<uint32_t>(i / f->nx / f->ny);
      FUZZ_CHECK(compact_read_cell(f, x, y, z) == window[i]);
    }
    std::vector<vexil_value> spectrum(f->nz);
    compact_read_spectrum(f, f->nx - 1, f->ny - 1, spectrum.data());
    for (uint32_t z = 0; z < f->nz; z++) {
      FUZZ_CHECK(spectrum[z] == window[(uint64_t{z} * f->ny + f->ny - 1) * f->nx + f->nx - 1]);
    }
    uint64_t handed = 0, counted = 0;
    FUZZ_CHECK(compact_search_range(f, 0, 0, f->nx, f->ny, 0, f->nz - 1, lo, hi, count_cells, &handed, &counted) == 0);
    FUZZ_CHECK(handed == cells && counted == cells);
  } else {
    compact_read_cell(f, f->nx - 1, f->ny - 1, f->nz - 1);
  }
  compact_close(f);
  return 0;
}

// Fuzz target: the manifest of a structure as the readers parse it. Input: the JSON text. A text
// that is accepted names plain files only, holds a band order that is a permutation and a
// consistent geometry, and reads back the same once written again.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "tree/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  structure_manifest m;
  std::string why;
  if (manifest_from_json(std::string(reinterpret_cast<const char*>(data), size), &m, &why) != 0) {
    FUZZ_CHECK(!why.empty());
    return 0;
  }
  FUZZ_CHECK(m.band_order.size() == m.nz && m.padded_side >= m.nx && m.padded_side >= m.ny);
  std::vector<uint8_t> seen(m.nz, 0);
  for (uint16_t b : m.band_order) {
    FUZZ_CHECK(b < m.nz && !seen[b]);
    seen[b] = 1;
  }
  for (const manifest_file& f : m.files) FUZZ_CHECK(f.name.find('/') == std::string::npos && f.name != "..");
  structure_manifest again;
  FUZZ_CHECK(manifest_from_json(manifest_to_json(m), &again, &why) == 0);
  FUZZ_CHECK(manifest_to_json(again) == manifest_to_json(m));
  return 0;
}

// Fuzz target: the data file of a regular structure (delta 1) as the timed run's loader reads it,
// with k 2 and a padded side of 16. The whole input is the data file; no Max lists are attached
// (every band reads as zeros), so the target exercises the parser and the tree checks.
#include <cstdint>

#include "structure_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  structure_reader sr{};
  const int status = load_structure_from_data(&sr, data, size, DATA_LAYOUT_REGULAR, nullptr, vexil_fuzz::FUZZ_K,
                                              vexil_fuzz::FUZZ_NX_NEW, nullptr);
  vexil_fuzz::check_load(&sr, status, size);
  return 0;
}

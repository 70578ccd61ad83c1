// Fuzz target: the data file of a regular structure (delta 1) as load_regular_structure reads it,
// with k 2 and a padded side of 16. The whole input is "./data5/k2_data.dat".
#include <cstdint>

#include "structure_fixture.h"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  vexil_fuzz::prepare_structure_directory("regular_structure");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vexil_fuzz::write_data_file(data, size);
  structure_reader sr{};
  const int status = load_regular_structure(&sr, vexil_fuzz::FUZZ_K, vexil_fuzz::FUZZ_NX_NEW);
  vexil_fuzz::check_load(&sr, status, size);
  return 0;
}

// Fuzz target: the data file of an irregular structure as the timed run's loader reads it, with
// k 2 and a padded side of 16. Input: one mode byte; an odd mode is followed by a uint16 count L
// and L uint16 band numbers (the processing order), an even one asks for the natural order of the
// band count that the data file announces. The rest of the input is the data file; no Max lists are
// attached (every band reads as zeros).
#include <cstdint>
#include <cstring>
#include <vector>

#include "structure_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vexil_fuzz::InputSplitter in(data, size);
  std::vector<uint16_t> order;
  if (in.take_u8() & 1) {
    const uint16_t count = in.take_u16();
    for (uint32_t p = 0; p < count && in.rest_size() >= 2; p++) order.push_back(in.take_u16());
  } else {
    uint32_t nz = 0;
    if (in.rest_size() >= 4) std::memcpy(&nz, in.rest(), 4);
    // A band count the file cannot hold is refused before the order is looked at; any order will do.
    if (static_cast<uint64_t>(nz) * 8 <= in.rest_size()) {
      for (uint32_t b = 0; b < nz; b++) order.push_back(static_cast<uint16_t>(b));
    }
  }
  structure_reader sr{};
  const int status = load_structure_from_data(&sr, in.rest(), in.rest_size(), DATA_LAYOUT_IRREGULAR, &order,
                                              vexil_fuzz::FUZZ_K, vexil_fuzz::FUZZ_NX_NEW, nullptr);
  vexil_fuzz::check_load(&sr, status, in.rest_size());
  return 0;
}

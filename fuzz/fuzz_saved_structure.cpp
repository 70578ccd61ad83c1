// Fuzz target: the files of a saved structure as load_saved_structure (the reader program's loader)
// reads them, for a 13 x 13 raster with k 2. Input: one mode byte; an odd mode is followed by a
// uint16 length L and L bytes of the band order file "./data5/k2_order.dat", an even one removes
// that file (natural order). The rest of the input is "./data5/k2_data.dat".
#include <cstdint>

#include "structure_fixture.h"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  vexil_fuzz::prepare_structure_directory("saved_structure");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vexil_fuzz::InputSplitter in(data, size);
  const bool with_order = (in.take_u8() & 1) != 0;
  size_t order_size = 0;
  const uint8_t* order = with_order ? in.take_bytes(in.take_u16(), &order_size) : nullptr;
  vexil_fuzz::write_order_file(with_order, order, order_size);
  vexil_fuzz::write_data_file(in.rest(), in.rest_size());
  structure_reader sr{};
  const int status =
      load_saved_structure(&sr, vexil_fuzz::FUZZ_K, vexil_fuzz::FUZZ_RASTER_SIDE, vexil_fuzz::FUZZ_RASTER_SIDE);
  vexil_fuzz::check_load(&sr, status, in.rest_size());
  return 0;
}

// Fuzz target: a DACs list file as tryLoadFT reads it. A list that loads must decode to the same
// values through decompressFT, accessFT and accessFTDense; one that does not load must say why.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "dacs/dacs.h"
#include "fuzz_support.h"

namespace {

std::string list_path;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  list_path = vexil_fuzz::enter_scratch_directory("dacs_list", false) + "/list.dat";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vexil_fuzz::write_file(list_path.c_str(), data, size);
  int error = -1;
  FTRep* rep = tryLoadFT(list_path.c_str(), &error);
  if (rep == nullptr) {
    FUZZ_CHECK(error >= 1 && error <= 16);
    return 0;
  }
  FUZZ_CHECK(error == 0);
  // A list that loaded cannot hold more values than its chunk bits.
  FUZZ_CHECK(rep->listLength <= static_cast<uint64_t>(size) * 8);
  const uint n = rep->listLength;
  uint* values = decompressFT(rep, n);
  bitRankW32Int* dense = createDenseRankFT(rep);
  for (uint i = 0; i < n; ++i) {
    FUZZ_CHECK(accessFT(rep, i) == values[i]);
    FUZZ_CHECK(accessFTDense(rep, dense, i) == values[i]);
  }
  destroyBitRankW32Int(dense);
  free(values);
  destroyFT(rep);
  return 0;
}

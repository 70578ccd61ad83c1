// Fuzz target: the stream form of the rank/select bitmap, read by load from a memory stream. A
// bitmap that loads and validates must answer rank, select, prev and isBitSet consistently for
// positions below n.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "dacs/bitrankw32int.h"
#include "fuzz_support.h"

namespace {

// Positions checked per bitmap: every one for small bitmaps, an even spread of this many otherwise,
// so that one input costs a bounded time whatever its factor.
constexpr uint MAX_PROBES = 4096;

// rank against the bits themselves, select1 / select0 / prev against rank, at position i.
void check_position(const bitRankW32Int* br, uint i) {
  const uint ones = rank(br, i);
  const uint before = rank(br, i - 1);  // i = 0 asks for rank(-1) = 0
  const bool set = isBitSet(br, i) != 0;
  FUZZ_CHECK(ones == before + (set ? 1u : 0u));
  FUZZ_CHECK(ones <= i + 1);
  if (set) {
    FUZZ_CHECK(select1(br, ones) == i);
    FUZZ_CHECK(bselect(br, ones) == i);
    FUZZ_CHECK(prev(br, i) == i);
  } else {
    FUZZ_CHECK(select0(br, i + 1 - ones) == i);
    if (ones > 0) FUZZ_CHECK(prev(br, i) == select1(br, ones));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;  // fmemopen refuses an empty buffer
  FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  FUZZ_CHECK(f != nullptr);
  bitRankW32Int* br = static_cast<bitRankW32Int*>(calloc(1, sizeof(bitRankW32Int)));
  FUZZ_CHECK(br != nullptr);
  const int status = load(br, f);
  fclose(f);
  if (status != BITRANK_OK) {
    FUZZ_CHECK(status == BITRANK_SHORT_READ || status == BITRANK_BAD_HEADER || status == BITRANK_NO_MEMORY);
    FUZZ_CHECK(br->data == nullptr && br->Rs == nullptr);
    free(br);
    return 0;
  }
  // The words and the directory were read from the input, so they cannot be larger than it.
  FUZZ_CHECK((static_cast<uint64_t>(br->n) / 32 + 1) * 4 <= size);
  if (validateBitRankW32Int(br) == 0) {
    const uint n = br->n;
    FUZZ_CHECK(rank(br, ~0u) == 0);
    const uint step = n <= MAX_PROBES ? 1 : n / MAX_PROBES;
    for (uint i = 0; i < n; i += step) check_position(br, i);
    if (n > 0) check_position(br, n - 1);
    // Past the last 1 bit, select answers n.
    const uint total = n > 0 ? rank(br, n - 1) : 0;
    FUZZ_CHECK(select1(br, total + 1) == n);
    FUZZ_CHECK(select0(br, n - total + 1) == n);
  }
  destroyBitRankW32Int(br);
  return 0;
}

// Fuzz target: the Simple-9 stream readers on a memory stream: simple9_decode,
// simple9_decode_unrolled and simple9_get_cell must agree on a list that decodes, refuse a damaged
// one with -1, and never read a list longer than the stream can hold. Then every variable-byte
// number of the input is read until one fails.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz_support.h"
#include "simple9/simple9.h"

namespace {

FILE* open_input(const uint8_t* data, size_t size) {
  FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  FUZZ_CHECK(f != nullptr);
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;  // fmemopen refuses an empty buffer
  uint32_t* plain = nullptr;
  uint32_t n = 0;
  FILE* f = open_input(data, size);
  const long bytes = simple9_decode(&plain, &n, f);
  fclose(f);
  FUZZ_CHECK((bytes < 0) == (plain == nullptr));

  uint32_t* unrolled = nullptr;
  uint32_t n_unrolled = 0;
  f = open_input(data, size);
  const long bytes_unrolled = simple9_decode_unrolled(&unrolled, &n_unrolled, f);
  fclose(f);
  FUZZ_CHECK(bytes_unrolled == bytes && n_unrolled == n);

  if (bytes >= 0) {
    FUZZ_CHECK(static_cast<size_t>(bytes) <= size);
    FUZZ_CHECK(static_cast<uint64_t>(n) <= static_cast<uint64_t>(size) / 4 * 28);
    for (uint32_t i = 0; i < n; i++) FUZZ_CHECK(unrolled[i] == plain[i]);
    for (uint32_t pos : {0u, n / 2, n > 0 ? n - 1 : 0u}) {
      if (pos >= n) continue;
      uint32_t* buffer = nullptr;
      uint32_t n_cell = 0;
      f = open_input(data, size);
      FUZZ_CHECK(simple9_get_cell(&buffer, &n_cell, f, pos) == plain[pos]);
      fclose(f);
      FUZZ_CHECK(n_cell == n);
      free(buffer);
    }
  } else {
    // A position the damaged list may or may not reach: whatever it answers, it must return.
    uint32_t* buffer = nullptr;
    uint32_t n_cell = 0;
    f = open_input(data, size);
    simple9_get_cell(&buffer, &n_cell, f, data[0]);
    fclose(f);
    free(buffer);
  }
  free(plain);
  free(unrolled);

  f = open_input(data, size);
  uint32_t value = 0;
  while (vbyte_decode(&value, f) > 0) {
  }
  fclose(f);
  return 0;
}

// dacs_demo: builds one DACs list over a fixed array of 64 integers, prints every value read
// back by direct access, saves the list to "data1.dat" in the working directory and frees it.
// It takes no arguments and reads no input.
#include <stdio.h>

#include "dacs/dacs.h"

namespace {

constexpr uint LIST_LENGTH = 64;

// The list's values. Nothing writes them, so the list holds 64 zeros.
uint matrix[LIST_LENGTH];

}  // namespace

int main() {
  FTRep* list = createFT(matrix, LIST_LENGTH);
  for (uint i = 0; i < LIST_LENGTH; ++i)
    printf("%d: %d\n", static_cast<int>(i + 1), static_cast<int>(accessFT(list, i)));
  saveFT(list, "data1.dat");
  destroyFT(list);
  return 0;
}

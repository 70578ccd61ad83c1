// dacs_demo: builds one DACs list over a fixed array of 64 integers, prints every value read
// back by direct access, saves the list to "data1.dat" in the working directory and frees it.
// It takes no arguments and reads no input.
#include <errno.h>
#include <stdio.h>

#include "dacs/dacs.h"
#include "programs/vexil_program/program.h"
#include "tree/safe_files.h"

namespace {

constexpr uint LIST_LENGTH = 64;
constexpr const char* LIST_FILE = "data1.dat";

// The list's values. Nothing writes them, so the list holds 64 zeros.
uint matrix[LIST_LENGTH];

// Saves the list as LIST_FILE under a temporary name renamed into place: a link of that name is
// replaced, never followed, and a FIFO or device is refused instead of blocking or being written.
// @return 0, or 1 after one line on stderr.
int save_list(FTRep* list) {
  atomic_file out;
  const int error = atomic_open(&out, LIST_FILE);
  if (error == ENOTSUP) {
    fprintf(stderr, "Could not write file %s: it exists and is not a regular file\n", LIST_FILE);
    return 1;
  }
  // The list writer opens its file by name: it fills the fresh temporary file, whose own stream
  // stays empty until the commit closes it and renames the file.
  if (error != 0 || trySaveFT(list, out.temporary_name) != 0 || atomic_commit(&out) != 0) {
    atomic_abandon(&out);
    fprintf(stderr, "Could not write file %s\n", LIST_FILE);
    return 1;
  }
  return 0;
}

}  // namespace

int main() {
  FTRep* list = createFT(matrix, LIST_LENGTH);
  for (uint i = 0; i < LIST_LENGTH; ++i)
    printf("%d: %d\n", static_cast<int>(i + 1), static_cast<int>(accessFT(list, i)));
  const int status = save_list(list);
  destroyFT(list);
  return finish_standard_output(status);
}

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "programs/vexil_program/program.h"
#include "tree/safe_files.h"
#include "tree/tree.h"
#include "tree/word_io.h"

namespace {

void format_positions_file_name(char* buf, const char* data_file_without_path) {
  snprintf(buf, PATH_BUFFER_SIZE, "random_%s.dat", data_file_without_path);
}

// Bytes of a positions file: three uint32 per record.
constexpr int64_t POSITIONS_FILE_SIZE = static_cast<int64_t>(NUM_OF_ITERATIONS) * 3 * 4;

}  // namespace

int create_random_locations(uint32_t* nx_random, uint32_t* ny_random, uint32_t* nz_random, uint32_t nx_old,
                            uint32_t ny_old, uint32_t nz_old, const char* data_file_without_path) {
  return create_random_locations_seeded(nx_random, ny_random, nz_random, nx_old, ny_old, nz_old, data_file_without_path,
                                        static_cast<unsigned>(time(nullptr)));
}

int create_random_locations_seeded(uint32_t* nx_random, uint32_t* ny_random, uint32_t* nz_random, uint32_t nx_old,
                                   uint32_t ny_old, uint32_t nz_old, const char* data_file_without_path,
                                   unsigned seed) {
  char name[PATH_BUFFER_SIZE] = {0};
  format_positions_file_name(name, data_file_without_path);
  srand(seed);
  printf("nx_old: %d\n", nx_old);
  printf("ny_old: %d\n", ny_old);
  printf("nz_old: %d\n", nz_old);
  // Written under a temporary name and renamed into place: a link of that name is replaced, not
  // followed, and a FIFO or device is refused instead of blocking or being written into.
  atomic_file out;
  const int error = atomic_open(&out, name);
  if (error != 0) {
    if (error == ENOTSUP) {
      fprintf(stderr, "Error: Cannot create file %s: it exists and is not a regular file\n", name);
    } else {
      fprintf(stderr, "Error: Cannot create file %s\n", name);
    }
    return 1;
  }
  FILE* f = out.f;
  bool written = true;
  for (uint32_t i = 0; i < NUM_OF_ITERATIONS; i++) {
    // Three draws per record, in this order, so that a seed always gives the same file.
    nx_random[i] = static_cast<uint32_t>(rand()) % nx_old;
    ny_random[i] = static_cast<uint32_t>(rand()) % ny_old;
    nz_random[i] = static_cast<uint32_t>(rand()) % nz_old;
    const uint32_t record[3] = {nx_random[i], ny_random[i], nz_random[i]};
    written = written && write_words(f, record, 3);
  }
  if (!written) {
    atomic_abandon(&out);
  } else {
    written = atomic_commit(&out) == 0;
  }
  if (!written) {
    fprintf(stderr, "Error: Cannot write file %s\n", name);
    return 1;
  }
  return 0;
}

int check_random_locations(const char* prog_file_name) {
  char name[PATH_BUFFER_SIZE] = {0};
  format_positions_file_name(name, prog_file_name);
  // Opened without blocking, and only when it is a regular file, as the late read opens it.
  FILE* f = open_regular_file(name);
  struct stat st;
  const bool complete = f != nullptr && fstat(fileno(f), &st) == 0 && st.st_size >= POSITIONS_FILE_SIZE;
  if (f != nullptr) fclose(f);
  if (!complete) {
    fprintf(stderr, "Reading error");
    return 1;
  }
  return 0;
}

int read_random_locations(const char* prog_file_name, uint32_t* nx_random, uint32_t* ny_random, uint32_t* nz_random) {
  char name[PATH_BUFFER_SIZE] = {0};
  format_positions_file_name(name, prog_file_name);
  // A FIFO or device in its place is refused, not waited on.
  FILE* f = open_regular_file(name);
  bool complete = f != nullptr;
  for (uint32_t i = 0; i < NUM_OF_ITERATIONS && complete; i++) {
    complete = read_word(f, &nx_random[i]) && read_word(f, &ny_random[i]) && read_word(f, &nz_random[i]);
  }
  if (f != nullptr) fclose(f);
  if (!complete) {
    fprintf(stderr, "Reading error");
    return 1;
  }
  return 0;
}

/*
 * Draws random cell positions into three caller-owned arrays and saves them as x, y, z records in
 * a file in the working directory, from which read_random_locations refills such arrays. Writer
 * and reader form the file name through one helper, so both need the same base name. Each array
 * must hold NUM_OF_ITERATIONS entries.
 */
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "vexil/driver.h"
#include "vexil/vexil.h"
#include "vexil/word_io.h"

namespace {

// Needs a buf of PATH_BUFFER_SIZE bytes; band.raw gives random_band.raw.dat.
void format_positions_file_name(char* buf, const char* data_file_without_path) {
  snprintf(buf, PATH_BUFFER_SIZE, "random_%s.dat", data_file_without_path);
}

}  // namespace

int create_random_locations(uint32_t* nx_random, uint32_t* ny_random, uint32_t* nz_random, uint32_t nx_old,
                            uint32_t ny_old, uint32_t nz_old, const char* data_file_without_path) {
  return create_random_locations_seeded(nx_random, ny_random, nz_random, nx_old, ny_old, nz_old, data_file_without_path,
                                        static_cast<unsigned>(time(nullptr)));
}

// The three sizes are divisors and must be nonzero: a draw of 17 with nx_old 5 gives 2.
int create_random_locations_seeded(uint32_t* nx_random, uint32_t* ny_random, uint32_t* nz_random, uint32_t nx_old,
                                   uint32_t ny_old, uint32_t nz_old, const char* data_file_without_path,
                                   unsigned seed) {
  char name[PATH_BUFFER_SIZE] = {0};
  format_positions_file_name(name, data_file_without_path);
  srand(seed);
  printf("nx_old: %d\n", nx_old);
  printf("ny_old: %d\n", ny_old);
  printf("nz_old: %d\n", nz_old);
  FILE* f = fopen(name, "w");
  if (f == nullptr) {
    fprintf(stderr, "Error: Cannot create file %s\n", name);
    return 1;
  }
  bool written = true;
  for (uint32_t i = 0; i < NUM_OF_ITERATIONS; i++) {
    // Three draws per record, in this order, so that a seed always gives the same file.
    nx_random[i] = static_cast<uint32_t>(rand()) % nx_old;
    ny_random[i] = static_cast<uint32_t>(rand()) % ny_old;
    nz_random[i] = static_cast<uint32_t>(rand()) % nz_old;
    const uint32_t record[3] = {nx_random[i], ny_random[i], nz_random[i]};
    // After a failed write the later ones are skipped, while the draws still fill the arrays.
    written = written && write_words(f, record, 3);
  }
  // fclose is tested first so that the file is closed even after a failed write, and a failed
  // final flush counts too.
  if (fclose(f) != 0 || !written) {
    fprintf(stderr, "Error: Cannot write file %s\n", name);
    return 1;
  }
  return 0;
}

int read_random_locations(const char* prog_file_name, uint32_t* nx_random, uint32_t* ny_random, uint32_t* nz_random) {
  char name[PATH_BUFFER_SIZE] = {0};
  format_positions_file_name(name, prog_file_name);
  FILE* f = fopen(name, "r");
  // A file that did not open skips the loop and ends in the same error as a short one.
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

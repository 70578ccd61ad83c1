// write_query_positions: writes the file of random query positions that a vexil run reads
// after its build, "random_<raster file name>.dat" in the working directory.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "programs/vexil_program/program.h"
#include "tree/tree.h"

namespace {

int usage() {
  fprintf(stderr,
          "Usage: write_query_positions [data file] [nx] [ny] [nz] [seed]\n"
          "       [data file] : the raster file; only its name is used, for \"random_<name>.dat\".\n"
          "       [nx]        : width of a band (columns), at least 1.\n"
          "       [ny]        : height of a band (rows), at least 1.\n"
          "       [nz]        : number of bands, at least 1.\n"
          "       [seed]      : optional seed of the generator; the current time when absent.\n"
          "Writes %u positions (column, row, band) as three little-endian uint32 each.\n",
          NUM_OF_ITERATIONS);
  return 1;
}

// The whole program. @return its exit status.
int write_positions(int argc, char** argv) {
  // argc counts the program name, so 5 means the four required arguments are there; argv[5] is the
  // optional seed.
  if (argc < 5) return usage();
  const int32_t nx = convert_argument(argv[2]);
  const int32_t ny = convert_argument(argv[3]);
  const int32_t nz = convert_argument(argv[4]);
  if (nx < 1 || ny < 1 || nz < 1) {
    fprintf(stderr, "Error: [nx], [ny] and [nz] must be at least 1.\n");
    return usage();
  }
  // The samples are not read here, yet the file must exist; file_exists reports that with 0.
  if (file_exists(argv[1]) != 0) {
    fprintf(stderr, "Error: the raster file %s does not exist.\n", argv[1]);
    return 1;
  }
  char base_name[PATH_BUFFER_SIZE];
  if (get_base_name(argv[1], base_name) != 0) {
    fprintf(stderr, "Error: cannot get the file name of %s.\n", argv[1]);
    return 1;
  }
  // strtoul takes the leading digits, so "12x" gives seed 12 and text without digits gives 0. The
  // clock counts whole seconds, so runs started within the same second share a seed.
  const unsigned seed =
      argc > 5 ? static_cast<unsigned>(strtoul(argv[5], nullptr, 10)) : static_cast<unsigned>(time(nullptr));
  // Parallel arrays: entry i of the three together is one position.
  std::vector<uint32_t> nx_random(NUM_OF_ITERATIONS);
  std::vector<uint32_t> ny_random(NUM_OF_ITERATIONS);
  std::vector<uint32_t> nz_random(NUM_OF_ITERATIONS);
  // The sizes are at least 1 here, so the casts to unsigned keep their values. Any nonzero result
  // becomes exit status 1.
  return create_random_locations_seeded(nx_random.data(), ny_random.data(), nz_random.data(), static_cast<uint32_t>(nx),
                                        static_cast<uint32_t>(ny), static_cast<uint32_t>(nz), base_name, seed) == 0
             ? 0
             : 1;
}

}  // namespace

// The exit status is what finish_standard_output returns when given the program's own status.
int main(int argc, char** argv) { return finish_standard_output(write_positions(argc, argv)); }

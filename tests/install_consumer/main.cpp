/*
 * Opens a structure through the C++ interface, reads the spectrum of cell (0, 0), counts the cells
 * of value 200 to 65535 over the whole raster and all bands, and prints both results on one line.
 */
#include <cstdio>
#include <cstdlib>
#include <vector>
#include <vexil/query.hpp>

int main(int argc, char** argv) {  // consumer <structure dir> <k_val> <nx> <ny>
  vexil::structure s;
  vexil::error err;
  if (argc != 5 || s.open(argv[1], atoi(argv[2]), atoi(argv[3]), atoi(argv[4]), &err) != VEXIL_OK) {
    return fprintf(stderr, "cannot open: %s\n", err.message.c_str()), 1;
  }
  const vexil_info info = s.info();
  std::vector<vexil_value> spectrum;
  uint64_t bright = 0;
  s.read_spectrum(0, 0, &spectrum);
  s.count_range({0, 0, info.nx, info.ny}, 0, info.nz - 1, 200, 65535, &bright);
  printf("%u bands, cell (0, 0) of band 0: %d, cells of 200 or more: %llu\n", info.nz, spectrum[0],
         static_cast<unsigned long long>(bright));
}

/* The C interface linked through pkg-config: prints the value of cell (x, y) of band z. */
#include <stdio.h>
#include <stdlib.h>
#include <vexil/query.h>

int main(int argc, char** argv) {
  vexil_open_options options;
  vexil_structure* s = NULL;
  vexil_error error;
  vexil_value v = 0;
  if (argc != 8) return fprintf(stderr, "usage: consumer_c <dir> <k_val> <nx> <ny> <x> <y> <z>\n"), 2;
  vexil_open_options_init(&options);
  options.k_val = (uint32_t)atoi(argv[2]);
  options.nx = (uint32_t)atoi(argv[3]);
  options.ny = (uint32_t)atoi(argv[4]);
  if (vexil_open(argv[1], &options, &s, &error) != VEXIL_OK ||
      vexil_read_cell(s, (uint32_t)atoi(argv[5]), (uint32_t)atoi(argv[6]), (uint32_t)atoi(argv[7]), &v, &error) !=
          VEXIL_OK) {
    fprintf(stderr, "%s\n", error.message);
    vexil_close(s);
    return 1;
  }
  printf("%d\n", v);
  vexil_close(s);
  return 0;
}

/* vexil/query.h from C: the options, an open that fails with a status and a message, and the
 * refusals of a NULL handle. Exit status 0 when every answer is the documented one. */
#include <stdio.h>
#include <string.h>

#include "vexil/query.h"

int main(int argc, char** argv) {
  vexil_open_options options;
  vexil_structure* s = NULL;
  vexil_error error;
  vexil_value v = 0;
  if (argc != 2) return 2;
  vexil_open_options_init(&options);
  if (options.size != sizeof options || options.k_val != 0 || options.flags != 0) return 3;
  options.k_val = 2;
  options.nx = 10;
  options.ny = 10;
  if (vexil_open(argv[1], &options, &s, &error) != VEXIL_ERROR_LOAD || s != NULL) return 4;
  if (error.status != VEXIL_ERROR_LOAD || strstr(error.message, argv[1]) == NULL) return 5;
  if (vexil_read_cell(NULL, 0, 0, 0, &v, &error) != VEXIL_ERROR_ARGUMENT) return 6;
  vexil_close(NULL);
  printf("%s\n", error.message);
  return 0;
}

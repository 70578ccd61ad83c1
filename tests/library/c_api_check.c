/* vexil/query.h from C: the options, an open that fails with a status and a message, the
 * refusals of a NULL handle, the probe and verify of a path that holds nothing, the status texts,
 * the version and the layout records of vexil_info. Exit status 0 when every answer is the
 * documented one. */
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
  {
    int layout = -1;
    uint32_t k = 7, manifests = 7;
    vexil_error probe;
    vexil_info info;
    if (vexil_find_layout(argv[1], &layout, &k, &manifests, &probe) != VEXIL_ERROR_LOAD) return 7;
    if (layout != VEXIL_LAYOUT_TREE || k != 0 || manifests != 0) return 8;
    if (vexil_verify(argv[1], &probe) != VEXIL_ERROR_LOAD) return 9;
    if (strcmp(vexil_status_string(VEXIL_ERROR_LOAD), vexil_status_string(VEXIL_OK)) == 0) return 10;
    if (strcmp(vexil_version(), VEXIL_VERSION_STRING) != 0) return 11;
    memset(&info, 0, sizeof info);
    if (info.tree.k_val != 0 || info.compact.unit_x != 0 || VEXIL_LAYOUT_COMPACT != 1) return 12;
  }
  printf("%s\n", error.message);
  return 0;
}

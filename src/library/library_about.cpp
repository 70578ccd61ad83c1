/*
 * What the library says about itself: its version (vexil/version.h, the one place it is
 * written) and an English text per status.
 */
#include "vexil/query.h"
#include "vexil/version.h"

const char* vexil_version(void) { return VEXIL_VERSION_STRING; }

const char* vexil_status_string(int status) {
  switch (status) {
    case VEXIL_OK:
      return "success";
    case VEXIL_ERROR_ARGUMENT:
      return "invalid argument (a NULL pointer or an option outside its range)";
    case VEXIL_ERROR_RANGE:
      return "outside the raster (a cell, window or band range outside it, an empty window, or z0 after z1)";
    case VEXIL_ERROR_BUFFER:
      return "buffer too small for the answer";
    case VEXIL_ERROR_LOAD:
      return "the structure cannot be loaded (missing, short, damaged or of another geometry)";
    case VEXIL_ERROR_LIST:
      return "a Max or Min list file cannot be read";
    case VEXIL_ERROR_MEMORY:
      return "out of memory";
    case VEXIL_ERROR_STOPPED:
      return "stopped by the callback";
    case VEXIL_ERROR_WRITE:
      return "a file of the build cannot be written";
    default:
      return "unknown status";
  }
}

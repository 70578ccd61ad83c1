/*
 * vexil_open_memory: a compact structure opened from bytes in memory, for callers whose file is
 * not a local one (GDAL's virtual files, a download). The bytes are copied into memory that the
 * compact file owns, as it owns the copy of a file it reads, so compact_close releases both
 * alike and the caller may free its buffer at once.
 */
#include <cstdlib>
#include <cstring>

#include "compact/compact_reader.h"
#include "library/boundary.h"
#include "library/layout.h"
#include "status/error_status.h"

namespace {

int open_memory_checked(const void* bytes, size_t size, const vexil_open_options* options, vexil_structure** out,
                        vexil_error* error) {
  if (out == nullptr) return set_error(error, VEXIL_ERROR_ARGUMENT, "no place for the handle (out is NULL)");
  *out = nullptr;
  if (bytes == nullptr || size == 0) return set_error(error, VEXIL_ERROR_ARGUMENT, "no bytes to open");
  uint8_t* copy = static_cast<uint8_t*>(malloc(size));
  if (copy == nullptr) {
    return set_error(error, VEXIL_ERROR_MEMORY, "not enough memory for the %zu bytes of the structure", size);
  }
  std::memcpy(copy, bytes, size);
  compact_file* f = nullptr;
  const int status = compact_open_bytes(copy, size, &f, error);
  if (status != VEXIL_OK) {
    free(copy);
    return status;
  }
  f->owned_bytes = copy;
  return adopt_compact_file(f, options, true, out, error);
}

}  // namespace

int vexil_open_memory(const void* bytes, size_t size, const vexil_open_options* options, vexil_structure** out,
                      vexil_error* error) {
  return guard_call(error, [&] { return open_memory_checked(bytes, size, options, out, error); });
}

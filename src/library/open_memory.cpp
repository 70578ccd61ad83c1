/*
 * vexil_open_memory: a compact structure opened from bytes in memory, for callers whose file is
 * not a local one (GDAL's virtual files, a download). The bytes are copied into an anonymous
 * mapping that the compact file then owns as it owns a file's mapping, so compact_close
 * releases both alike and the caller may free its buffer at once.
 */
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "library/library_structure.h"

int vexil_open_memory(const void* bytes, size_t size, const vexil_open_options* options, vexil_structure** out,
                      vexil_error* error) {
  auto fail = [error](int status, const char* why) {
    if (error != nullptr) {
      error->status = status;
      std::snprintf(error->message, sizeof error->message, "%s", why);
    }
    return status;
  };
  if (out == nullptr) return fail(VEXIL_ERROR_ARGUMENT, "out is NULL");
  *out = nullptr;
  if (bytes == nullptr || size == 0) return fail(VEXIL_ERROR_ARGUMENT, "no bytes to open");
  void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) return fail(VEXIL_ERROR_MEMORY, "out of memory for the structure's bytes");
  std::memcpy(map, bytes, size);
  compact_file* f = nullptr;
  const int status = compact_open_bytes(static_cast<const uint8_t*>(map), size, &f, error);
  if (status != VEXIL_OK) {
    munmap(map, size);
    return status;
  }
  f->mapping = map;
  f->mapping_bytes = size;
  if (options != nullptr && options->nx != 0 && (options->nx != f->nx || options->ny != f->ny)) {
    compact_close(f);
    return fail(VEXIL_ERROR_LOAD, "the compact structure holds a raster of another size");
  }
  vexil_structure* s = static_cast<vexil_structure*>(calloc(1, sizeof(vexil_structure)));
  if (s == nullptr) {
    compact_close(f);
    return fail(VEXIL_ERROR_MEMORY, "out of memory");
  }
  s->compact = f;
  s->nx = f->nx;
  s->ny = f->ny;
  s->nz = f->nz;
  s->is_signed = static_cast<uint8_t>(f->is_signed);
  s->snapshots = f->nz;
  s->has_minima = 1;
  s->stored_bytes = f->file_bytes;
  *out = s;
  if (error != nullptr) {
    error->status = VEXIL_OK;
    error->message[0] = '\0';
  }
  return VEXIL_OK;
}

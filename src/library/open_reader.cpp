/*
 * Handles over compact files read by ranges: vexil_open_reader (the caller's callbacks) and the
 * http:// and https:// URLs that vexil_open passes here. Both end in open_remote_structure,
 * which builds the handle as vexil_open_memory does, over compact_open_remote.
 */
#include <cstdlib>
#include <cstring>

#include "compact/compact_remote.h"
#include "library/boundary.h"
#include "library/layout.h"
#include "remote/range_reader.h"
#include "status/error_status.h"
#include "vexil/remote.h"

int open_remote_structure(range_reader* reader, const vexil_open_options* options, vexil_structure** out,
                          vexil_error* error) {
  *out = nullptr;
  compact_file* f = nullptr;
  const int status = compact_open_remote(reader, &f, error);
  if (status != VEXIL_OK) return status;
  return adopt_compact_file(f, options, false, out, error);
}

int vexil_open_reader(const vexil_reader* reader, const vexil_open_options* options, vexil_structure** out,
                      vexil_error* error) {
  if (out != nullptr) *out = nullptr;
  if (reader == nullptr) return set_error(error, VEXIL_ERROR_ARGUMENT, "no reader given (NULL)");
  const bool usable = reader->size >= sizeof(vexil_reader) && reader->read != nullptr && reader->file_size != nullptr &&
                      out != nullptr && (options == nullptr || options->size >= sizeof(vexil_open_options));
  if (!usable) {
    if (reader->size >= sizeof(vexil_reader) && reader->close != nullptr) reader->close(reader->user);
    return set_error(error, VEXIL_ERROR_ARGUMENT,
                     "the reader needs its size set, read and file_size callbacks, and a place for the handle");
  }
  return guard_call(error, [&] {
    range_reader* r = nullptr;
    const int status = open_callback_reader(reader, &r, error);
    if (status != VEXIL_OK) return status;
    return open_remote_structure(r, options, out, error);
  });
}

/* vexil_open of an http:// or https:// URL (layout_open.cpp): a compact file, read by ranges. */
int open_url_structure(const char* url, const vexil_open_options* options, vexil_structure** out, vexil_error* error) {
  range_reader* r = nullptr;
  const int status = open_http_reader(url, &r, error);
  if (status != VEXIL_OK) return status;
  return open_remote_structure(r, options, out, error);
}

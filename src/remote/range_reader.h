/*
 * Range readers: where the bytes of a file come from when a handle does not hold it whole. A
 * reader knows the file's size and reads byte ranges, several at once (an HTTP reader runs them
 * on a few connections in parallel); it may hold bytes of the file's start that it read while
 * opening (an HTTP reader learns the size from its first ranged answer, so that answer brings
 * the front of the file along).
 *
 * Three kinds: a local file (pread), the caller's callbacks (vexil/remote.h) and HTTP(S) range
 * requests (libcurl). Every read may run in several threads at once; each reader serialises or
 * pools what it must. Nothing here prints.
 */
#ifndef VEXIL_REMOTE_RANGE_READER_H
#define VEXIL_REMOTE_RANGE_READER_H

#include <cstddef>
#include <cstdint>

#include "vexil/query.h"
#include "vexil/remote.h"

/* One range to read: length bytes of the file from offset, into out (length bytes writable). */
typedef struct _byte_range {
  uint64_t offset;
  size_t length;
  uint8_t* out;
} byte_range;

/* What a reader has done so far (for tests and benchmarks). */
typedef struct _reader_counts {
  uint64_t requests; /* ranges asked of the source (an HTTP request each, retries included) */
  uint64_t bytes;    /* bytes they brought */
} reader_counts;

class range_reader {
 public:
  virtual ~range_reader() = default;
  /* Reads every range whole. Ranges lie inside the file. @return VEXIL_OK, or VEXIL_ERROR_LOAD
   * (or VEXIL_ERROR_MEMORY) after set_error naming the source as name() gives it. */
  virtual int read(const byte_range* ranges, size_t count, vexil_error* error) = 0;
  /* Bytes of the file. */
  uint64_t size() const { return size_; }
  /* The file's first head_length() bytes, read while opening (possibly none). */
  const uint8_t* head() const { return head_; }
  size_t head_length() const { return head_length_; }
  /* The source for messages: a path, or a URL without its credentials and query. */
  virtual const char* name() const = 0;
  /* Requests and bytes so far. */
  virtual reader_counts counts() const = 0;

 protected:
  uint64_t size_ = 0;
  const uint8_t* head_ = nullptr;
  size_t head_length_ = 0;
};

/* Bytes an HTTP reader asks for in its first request: the front of most files in one answer. */
constexpr size_t HTTP_FIRST_BYTES = 64 * 1024;

/* A reader of the local file at path (pread). @return VEXIL_OK with *out set, or
 * VEXIL_ERROR_LOAD / VEXIL_ERROR_MEMORY after set_error with *out NULL. */
int open_file_reader(const char* path, range_reader** out, vexil_error* error);

/* A reader over the caller's callbacks, calls serialised. It owns callbacks->user from now on,
 * even when it fails (then close has been called). @return as open_file_reader. */
int open_callback_reader(const vexil_reader* callbacks, range_reader** out, vexil_error* error);

/* True when path is an http:// or https:// URL (any case of the scheme). */
bool is_http_url(const char* path);

/* A reader of url by HTTP range requests; its first request reads the first HTTP_FIRST_BYTES
 * bytes (head()) and the size. Timeouts and retries come from the environment (doc/remote.md).
 * @return as open_file_reader; a server that does not answer ranges is refused. */
int open_http_reader(const char* url, range_reader** out, vexil_error* error);

/* url as messages show it: without user, password, query or fragment, into shown (size bytes). */
void url_for_messages(const char* url, char* shown, size_t size);

#endif

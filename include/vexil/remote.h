/*
 * Opening a compact structure that is not a local file: its bytes come from the caller's
 * callbacks (a cloud SDK, an fsspec file, GDAL's virtual files) or, through vexil_open, from an
 * http:// or https:// URL. The handle then reads only what its queries need: open reads the
 * front of the file (header, tables, metadata and unit directory), a query the units it decodes,
 * through a small cache of recent ranges (doc/remote.md gives the costs).
 *
 * The tree layout stays local: only a compact file opens this way.
 */
#ifndef VEXIL_REMOTE_H
#define VEXIL_REMOTE_H

#include <stddef.h>
#include <stdint.h>

#include "vexil/query.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Size of the message a read callback may leave, terminating NUL included. */
#define VEXIL_READER_MESSAGE_SIZE 160

/*
 * Where the bytes of a file come from. The library calls read and size from one thread at a
 * time per handle (it serialises them), possibly from any thread that queries the handle; close
 * once, at vexil_close or when the open fails. The file must not change while the handle is
 * open: a query reads its units when it needs them.
 */
typedef struct vexil_reader {
  uint32_t size; /* sizeof(vexil_reader) */
  void* user;    /* handed to every callback */
  /* Reads exactly length bytes at offset into buffer. @return 0, or non-zero when it could not
   * (it may then write a one-line reason, NUL-terminated, into message). */
  int (*read)(void* user, uint64_t offset, size_t length, void* buffer, char* message);
  /* The file's size in bytes into *bytes. @return 0, or non-zero when unknown. */
  int (*file_size)(void* user, uint64_t* bytes);
  /* Releases user; may be NULL. */
  void (*close)(void* user);
} vexil_reader;

/*
 * Opens the compact structure that reader reads. options may be NULL (the defaults). On every
 * return, success or not, the library owns the reader: close is called once, when the handle is
 * closed or, for a failed open, before this returns.
 * @return VEXIL_OK with *out set; VEXIL_ERROR_ARGUMENT (NULL pointers, a reader without read or
 * file_size, a size field too small); VEXIL_ERROR_LOAD (a failed read, with its message; not a
 * compact structure); VEXIL_ERROR_MEMORY.
 */
VEXIL_API int vexil_open_reader(const vexil_reader* reader, const vexil_open_options* options, vexil_structure** out,
                                vexil_error* error);

#ifdef __cplusplus
}
#endif

#endif

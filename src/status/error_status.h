/*
 * The status and one-line message that every public vexil function leaves in the caller's
 * vexil_error (vexil/query.h), shared by the query library, the build library and the compact
 * layout so that all of them report alike. Header only: each of them compiles it in.
 */
#ifndef VEXIL_STATUS_ERROR_STATUS_H
#define VEXIL_STATUS_ERROR_STATUS_H

#include <cstdarg>
#include <cstdio>

#include "vexil/query.h"

/* Stores status and the printf-style message in *error when error is not NULL. @return status. */
__attribute__((format(printf, 3, 4))) inline int set_error(vexil_error* error, int status, const char* format, ...) {
  if (error != nullptr) {
    error->status = status;
    va_list args;
    va_start(args, format);
    std::vsnprintf(error->message, sizeof error->message, format, args);
    va_end(args);
  }
  return status;
}

/* Sets *error (when not NULL) to VEXIL_OK and an empty message. @return VEXIL_OK. */
inline int clear_error(vexil_error* error) {
  if (error != nullptr) {
    error->status = VEXIL_OK;
    error->message[0] = '\0';
  }
  return VEXIL_OK;
}

#endif

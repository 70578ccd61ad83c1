/*
 * Formats a failure into the caller's error, cutting a message that is too long, and returns the
 * status.
 */
#include "builder/build_errors.h"

#include <cstdarg>
#include <cstdio>

int fail_build(vexil_error* error, int status, const char* format, ...) {
  if (error != nullptr) {
    error->status = status;
    va_list args;
    va_start(args, format);
    std::vsnprintf(error->message, sizeof error->message, format, args);
    va_end(args);
  }
  return status;
}

/*
 * Passes printf-style arguments on to standard output or standard error, returning before they are
 * read when quiet is nonzero.
 */
#include "vexil/build_trace.h"

#include <cstdarg>
#include <cstdio>

void trace_out(const kdata* pkdata, const char* format, ...) {
  if (pkdata->quiet != 0) return;
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
}

void trace_err(const kdata* pkdata, const char* format, ...) {
  if (pkdata->quiet != 0) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
}

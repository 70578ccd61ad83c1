/*
 * Sends the printf-style trace lines of a build to the console's output or error stream; a quiet
 * build returns before its arguments are read.
 */
#include "tree/build_trace.h"

#include <cstdarg>

#include "status/console.h"

void trace_out(const kdata* pkdata, const char* format, ...) {
  if (pkdata->quiet != 0) return;
  va_list args;
  va_start(args, format);
  console_vwrite(CONSOLE_OUT, format, args);
  va_end(args);
}

void trace_err(const kdata* pkdata, const char* format, ...) {
  if (pkdata->quiet != 0) return;
  va_list args;
  va_start(args, format);
  console_vwrite(CONSOLE_ERR, format, args);
  va_end(args);
}

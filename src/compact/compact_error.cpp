/*
 * Fills the caller's vexil_error and hands the status back, so a function can report and return in
 * one statement; with a null error only the status remains.
 */
#include "compact/compact_error.h"

#include <cstdarg>
#include <cstdio>

namespace compact {

int report(vexil_error* error, int status, const char* format, ...) {
  if (error != nullptr) {
    error->status = status;
    va_list args;
    va_start(args, format);
    vsnprintf(error->message, sizeof error->message, format, args);
    va_end(args);
  }
  return status;
}

int report_success(vexil_error* error) {
  if (error != nullptr) {
    error->status = VEXIL_OK;
    error->message[0] = '\0';
  }
  return VEXIL_OK;
}

}  // namespace compact

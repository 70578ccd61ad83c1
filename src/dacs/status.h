// status: how failures travel up through the libraries. A step that can fail returns an int
// status, 0 for success and any other value for the failure it names (the meaning of each value
// is documented at the function). Nothing is thrown; a caller either handles a failure or hands
// it on unchanged with RETURN_IF_ERROR, which keeps every step of a chain one line long.
//
// Defining VEXIL_TRACE_ERRORS (for example with CXXFLAGS=-DVEXIL_TRACE_ERRORS) makes every
// failure that passes through one of these macros print "file:line: expression -> status" on
// stderr, so that a failure can be followed to where it arose. Without it, they print nothing and
// user-visible output never depends on them.
#ifndef DACS_STATUS_H
#define DACS_STATUS_H

#include <stdio.h>

#ifdef VEXIL_TRACE_ERRORS
#define STATUS_TRACE(what, status) fprintf(stderr, "%s:%d: %s -> %d\n", __FILE__, __LINE__, what, status)
#else
#define STATUS_TRACE(what, status) ((void)0)
#endif

// Evaluates expr once; when its status is not 0, returns that status from the calling function.
#define RETURN_IF_ERROR(expr)               \
  do {                                      \
    const int status_of_step_ = (expr);     \
    if (status_of_step_ != 0) {             \
      STATUS_TRACE(#expr, status_of_step_); \
      return status_of_step_;               \
    }                                       \
  } while (0)

// Returns status (not 0) from the calling function when cond holds.
#define RETURN_ERROR_IF(cond, status) \
  do {                                \
    if (cond) {                       \
      STATUS_TRACE(#cond, (status));  \
      return (status);                \
    }                                 \
  } while (0)

#endif  // DACS_STATUS_H

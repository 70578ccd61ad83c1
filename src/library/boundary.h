/*
 * The edge of the library: no exception leaves a public function. A body that may allocate with
 * the standard library (a manifest's strings, a layout's scratch vectors) runs inside
 * guard_call, which turns std::bad_alloc and std::system_error (a thread that cannot start) into
 * VEXIL_ERROR_MEMORY and a message. A build without exceptions has nothing to catch.
 */
#ifndef VEXIL_LIBRARY_BOUNDARY_H
#define VEXIL_LIBRARY_BOUNDARY_H

#if defined(__cpp_exceptions)
#include <new>
#include <system_error>
#endif

#include "status/error_status.h"
#include "vexil/query.h"

/* body() (returning a status), with the exceptions above turned into VEXIL_ERROR_MEMORY.
 * @return body's status, or VEXIL_ERROR_MEMORY after set_error. */
template <typename Body>
inline int guard_call(vexil_error* error, Body&& body) noexcept {
#if defined(__cpp_exceptions)
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return set_error(error, VEXIL_ERROR_MEMORY, "out of memory");
  } catch (const std::system_error& e) {
    return set_error(error, VEXIL_ERROR_MEMORY, "out of system resources (%s)", e.what());
  }
#else
  (void)error;
  return body();
#endif
}

#endif

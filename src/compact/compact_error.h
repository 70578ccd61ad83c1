/*
 * Statuses and messages of the compact layout's functions, in the caller's vexil_error.
 */
#ifndef VEXIL_COMPACT_COMPACT_ERROR_H
#define VEXIL_COMPACT_COMPACT_ERROR_H

#include "vexil/query.h"

namespace compact {

/* Fills *error (when not NULL) with status and the printf-style message. @return status. */
int report(vexil_error* error, int status, const char* format, ...) __attribute__((format(printf, 3, 4)));

/* Sets *error (when not NULL) to VEXIL_OK and an empty message. @return VEXIL_OK. */
int report_success(vexil_error* error);

}  // namespace compact

#endif

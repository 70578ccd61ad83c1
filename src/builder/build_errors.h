/*
 * The build library's errors: a status and a one-line message in the caller's vexil_error, as
 * the query library reports them (vexil/query.h).
 */
#ifndef VEXIL_BUILDER_BUILD_ERRORS_H
#define VEXIL_BUILDER_BUILD_ERRORS_H

#include "vexil/query.h"

/* Stores status and the formatted message in *error when error is not NULL. @return status. */
int fail_build(vexil_error* error, int status, const char* format, ...) __attribute__((format(printf, 3, 4)));

#endif

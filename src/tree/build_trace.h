/*
 * The trace of a build: the lines vexil prints on standard output and standard error while it
 * builds (tree sizes, band numbers, list sizes, traced cells). A build made by the build library
 * (kdata.quiet set) runs in a caller's process, maybe on several threads at once, and prints none
 * of it; vexil's own builds print exactly what they always did.
 */
#ifndef VEXIL_BUILD_TRACE_H
#define VEXIL_BUILD_TRACE_H

#include "tree/tree.h"

/* printf on the program's standard output (status/console.h) unless pkdata->quiet. */
void trace_out(const kdata* pkdata, const char* format, ...) __attribute__((format(printf, 2, 3)));
/* The same on standard error. */
void trace_err(const kdata* pkdata, const char* format, ...) __attribute__((format(printf, 2, 3)));

#endif

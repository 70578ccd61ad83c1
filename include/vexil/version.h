/*
 * The version of vexil: the one place it is written. The top CMakeLists.txt reads the three
 * numbers below into project(VERSION ...), from which the shared library's VERSION, the CMake
 * package, the pkg-config file, the manifests' program version and the Python package's
 * version follow (a test checks python/pyproject.toml against it).
 * Keep each number on its own #define line: CMake reads them with a regular expression.
 */
#ifndef VEXIL_VERSION_H
#define VEXIL_VERSION_H

#define VEXIL_VERSION_MAJOR 0
#define VEXIL_VERSION_MINOR 2
#define VEXIL_VERSION_PATCH 0

#define VEXIL_VERSION_TEXT_(a, b, c) #a "." #b "." #c
#define VEXIL_VERSION_TEXT(a, b, c) VEXIL_VERSION_TEXT_(a, b, c)
/* "MAJOR.MINOR.PATCH" of the headers a program is compiled against. */
#define VEXIL_VERSION_STRING VEXIL_VERSION_TEXT(VEXIL_VERSION_MAJOR, VEXIL_VERSION_MINOR, VEXIL_VERSION_PATCH)

#endif

/*
 * Files written and read safely: an output is written under a temporary name beside its final
 * one and renamed into place only once it is complete, so a run that stops half-way never
 * leaves a half-written file under the final name, and a symbolic link in its place is
 * replaced, never followed. Inputs are opened without blocking and must be regular files, so a
 * FIFO or a device where a file is expected is refused instead of hanging the program.
 */
#ifndef VEXIL_SAFE_FILES_H
#define VEXIL_SAFE_FILES_H

#include <cstdint>
#include <cstdio>
#include <vector>

#include "tree/tree.h"

/* An output being written: the open temporary file and the name it will get. */
typedef struct _atomic_file {
  FILE* f;                               /* the temporary file, NULL once committed or abandoned */
  char final_name[PATH_BUFFER_SIZE];     /* the name the file gets on success */
  char temporary_name[PATH_BUFFER_SIZE]; /* "<final_name>.<pid>.tmp", in the same directory */
} atomic_file;

/* Creates a fresh temporary file for `name` (never an existing one, never through a link).
 * Refuses a `name` that exists and is neither a regular file nor a symbolic link (a FIFO, a
 * device, a directory). @return 0, or an errno value (EEXIST-like values for a refused name:
 * ENOTSUP for a special file, EISDIR for a directory). */
int atomic_open(atomic_file* af, const char* name);
/* Writes the buffered bytes, closes the temporary file and renames it over the final name.
 * @return 0, or an errno value after removing the temporary file (the final name untouched). */
int atomic_commit(atomic_file* af);
/* Closes and removes the temporary file; accepts a record already committed or abandoned. */
void atomic_abandon(atomic_file* af);
/* Renames an already complete file `temporary_name` over `name` (as atomic_commit does), after
 * refusing a `name` that is a special file. @return 0 or an errno value (temporary removed). */
int atomic_rename(const char* temporary_name, const char* name);

/* Whether `name` is a regular file (following links): 1 yes, 0 it exists and is not, -1 it
 * does not exist or cannot be examined. */
int is_regular_file(const char* name);
/* Opens `name` for reading without blocking and only when it is a regular file. @return the
 * stream, or NULL with errno set (ENOTSUP for a file that is not regular). */
FILE* open_regular_file(const char* name);
/* Reads the whole regular file `name` into *bytes. @return 0, or an errno value. */
int read_file_bytes(const char* name, std::vector<uint8_t>* bytes);

#endif

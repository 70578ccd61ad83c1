/*
 * The files of a tree layout's build in its directory, as the handle describes them: the arity
 * of the only manifest, the bytes of the build's files (k<k>_*, manifest and metadata included)
 * and the metadata text (k<k>_metadata.json), and what the manifest says of them.
 */
#ifndef VEXIL_LIBRARY_STRUCTURE_FILES_H
#define VEXIL_LIBRARY_STRUCTURE_FILES_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "vexil/manifest.h"

/* The arity of the only k<k>_manifest.json in dir into *k_val. @return 0; -1 when there is none
 * (or dir cannot be read), 1 when there are several. */
int find_only_manifest(const char* dir, uint32_t* k_val);

/* Bytes of the regular files k<k_val>_* of dir. */
uint64_t bytes_of_build(const char* dir, uint32_t k_val);

/* The contents of dir/k<k_val>_metadata.json into *text (malloc'd, NUL-terminated, whole even
 * with NUL bytes inside; the caller frees it) and *length, or NULL and 0 when there is no such
 * regular file (a FIFO there is never opened for reading). @return 0, or 1 when out of memory. */
int read_metadata_file(const char* dir, uint32_t k_val, char** text, size_t* length);

/* Whether the manifest of k_val in dir exists and fails its own checksum; *why then says how. */
bool manifest_damage(const char* dir, uint32_t k_val, std::string* why);

/* Whether m lists the file k<k_val>_<rest>. */
bool manifest_lists(const structure_manifest& m, uint32_t k_val, const char* rest);

/* A few words for the kind of file of mode: "a FIFO", "a directory", ... */
const char* kind_of_file(unsigned mode);

#endif

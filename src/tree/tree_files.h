/*
 * The one home of the tree layout's file names: the names of a build of arity k
 * ("k<k>_<rest>", k 2 ... 65535 written without leading zeros) and which names belong to one,
 * finding the manifests of a directory, the bytes of a build's files and its metadata text. The
 * core's writers and loaders, the build library, the library's open, probe and verify, vx and the
 * Python module all take the names from here, so they write and accept the same k.
 */
#ifndef VEXIL_TREE_FILES_H
#define VEXIL_TREE_FILES_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "tree/manifest.h"

/* Smallest and largest arity a tree file name may carry (as vexil_open_options.k_val). */
constexpr uint32_t TREE_K_MIN = 2;
constexpr uint32_t TREE_K_MAX = 65535;

/* The arity of a file name of a build, "k<k>_<rest>", with *rest (when not NULL) pointing at
 * <rest>; 0 for any other name. */
uint32_t tree_file_arity(const char* name, const char** rest);

/* Whether `name` is a file a tree build writes into its directory, under its final name or its
 * temporary one ("<name>.<digits>.tmp"): vexil.lock, k<k>_data.dat, k<k>_order.dat,
 * k<k>_manifest.json, k<k>_metadata.json, k<k>_Max_<band>.dat and k<k>_Min_<band>.dat (band of
 * 4 or more digits). */
bool is_tree_file_name(const char* name);

/* The manifests k<k>_manifest.json of directory dir: how many into *count and the arity of the
 * last one read into *k_val (the only one when *count is 1). @return 0, or an errno value when
 * dir cannot be read (*count 0 then). */
int find_tree_manifests(const char* dir, uint32_t* count, uint32_t* k_val);

/* "k<k_val>_<rest>", rest being "manifest.json", "Min_0003.dat" and the like. */
std::string tree_file_name(uint32_t k_val, const char* rest);
/* "<dir>/k<k_val>_<rest>". */
std::string tree_file_path(const char* dir, uint32_t k_val, const char* rest);
/* The <rest> of a band's list file: "Max_<band>.dat" (max true) or "Min_<band>.dat", the band in
 * 4 digits or more ("Max_0003.dat"). */
std::string band_file_rest(bool max, uint32_t band);

/* Bytes of the structure of k_val in dir: the files its manifest lists, the manifest itself and the
 * overview levels overview_<n>.vxc;
 * without a readable manifest, every regular file k<k_val>_* of dir. */
uint64_t tree_stored_bytes(const char* dir, uint32_t k_val);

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

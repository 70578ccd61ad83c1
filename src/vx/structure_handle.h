/*
 * A structure that vx built, opened through the query library: a directory (the tree layout)
 * or a file (the compact layout). Also what vx shows of it besides the queries: its files, their
 * bytes, the georeferencing kept with it.
 */
#ifndef VX_STRUCTURE_HANDLE_H
#define VX_STRUCTURE_HANDLE_H

#include <cstdint>
#include <string>
#include <vector>

#include "vexil/query.h"

/* The k of the only k<k>_manifest.json in directory dir. @return true, or false with *why
 * (none, or more than one). */
bool find_tree_k(const std::string& dir, uint32_t* k, std::string* why);

// Whether path is an http:// or https:// URL: a compact file the library reads by ranges.
bool is_structure_url(const std::string& path);

// A URL as messages show it: without user, password, query or fragment.
std::string shown_structure_url(std::string path);

/* An opened structure; closes it when it goes. */
class structure_handle {
 public:
  structure_handle() = default;
  ~structure_handle() { vexil_close(structure_); }
  structure_handle(const structure_handle&) = delete;
  structure_handle& operator=(const structure_handle&) = delete;

  /* Opens path (a tree directory or a compact file). @return true, or false with *why. */
  bool open(const std::string& path, std::string* why);

  const vexil_structure* get() const { return structure_; }
  const vexil_info& info() const { return info_; }
  int layout() const { return layout_; }
  uint32_t k() const { return k_; }
  /* The bytes of every file of the structure (its manifest and metadata included). */
  uint64_t stored_bytes() const { return stored_bytes_; }
  /* The metadata text kept with the structure ("" for none). */
  std::string metadata() const;

 private:
  vexil_structure* structure_ = nullptr;
  std::string path_;
  vexil_info info_{};
  int layout_ = VEXIL_LAYOUT_TREE;
  uint32_t k_ = 0;
  uint64_t stored_bytes_ = 0;
};

/* What vx warns of a tree structure in dir of k: a manifest without its own checksum, a metadata
 * file the manifest does not list (the library ignores it). One line each, no "vx: " prefix. */
std::vector<std::string> tree_manifest_warnings(const std::string& dir, uint32_t k);

/* The warning for a manifest of dir of k without its own checksum (no "vx: " prefix). */
std::string unsealed_manifest_warning(const std::string& dir, uint32_t k);

/* Prints "vx: warning: <line>" on standard error, unless this process printed that line already. */
void warn_once(const std::string& line);

/* Bytes of the files of the tree structure of k in dir, as its manifest lists them, plus the
 * manifest itself (without a readable manifest, its files k<k>_*). */
uint64_t tree_structure_bytes(const std::string& dir, uint32_t k);

#endif

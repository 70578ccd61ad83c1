#include "vx/structure_handle.h"

#include <filesystem>

#include "library/tree_files.h"

namespace fs = std::filesystem;

bool find_tree_k(const std::string& dir, uint32_t* k, std::string* why) {
  int layout = VEXIL_LAYOUT_TREE;
  uint32_t manifests = 0;
  vexil_error error{};
  if (vexil_find_layout(dir.c_str(), &layout, k, &manifests, &error) == VEXIL_OK && layout == VEXIL_LAYOUT_TREE) {
    return true;
  }
  // The library says what it found; vx adds what to do about it.
  *why = error.message;
  if (layout != VEXIL_LAYOUT_TREE) {
    *why = dir + " is a file, not a directory";
  } else if (manifests == 0 && why->find("holds no structure") != std::string::npos) {
    *why += ": build one with vx build";
  } else if (manifests > 1) {
    *why += "; keep one per directory";
  }
  return false;
}

uint64_t tree_structure_bytes(const std::string& dir, uint32_t k) { return tree_stored_bytes(dir.c_str(), k); }

bool structure_handle::open(const std::string& path, std::string* why) {
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (ec || !fs::exists(st)) {
    *why = path + " does not exist";
    return false;
  }
  vexil_open_options options;
  vexil_open_options_init(&options);
  // A directory holds one tree (its k from its only manifest); anything else goes to the
  // library as it is, which takes a regular file for a compact structure.
  if (fs::is_directory(st)) {
    if (!find_tree_k(path, &k_, why)) return false;
    options.k_val = k_;
  }
  vexil_error error{};
  if (vexil_open(path.c_str(), &options, &structure_, &error) != VEXIL_OK) {
    *why = error.status == VEXIL_ERROR_MEMORY ? "not enough memory to open " + path
                                              : "cannot open " + path + ": " + error.message;
    structure_ = nullptr;
    return false;
  }
  vexil_describe(structure_, &info_);
  path_ = path;
  layout_ = info_.layout;
  k_ = info_.tree.k_val;
  stored_bytes_ = info_.stored_bytes;
  return true;
}

std::string structure_handle::metadata() const {
  const char* text = nullptr;
  size_t length = 0;
  vexil_read_metadata(structure_, &text, &length);
  return text != nullptr ? std::string(text, length) : std::string();
}

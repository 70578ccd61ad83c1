#include "vx/structure_handle.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <set>

#include "tree/tree_files.h"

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

bool is_structure_url(const std::string& path) {
  const std::string scheme = path.substr(0, path.find("://") == std::string::npos ? 0 : path.find("://"));
  return strcasecmp(scheme.c_str(), "http") == 0 || strcasecmp(scheme.c_str(), "https") == 0;
}

std::string shown_structure_url(std::string path) {
  path = path.substr(0, path.find_first_of("?#"));
  const size_t host = path.find("://") + 3;
  const size_t at = path.rfind('@', path.find('/', host));
  if (at != std::string::npos && at >= host) path.erase(host, at + 1 - host);
  return path;
}

bool structure_handle::open(const std::string& path, std::string* why) {
  std::error_code ec;
  const bool url = is_structure_url(path);
  const fs::file_status st = url ? fs::file_status(fs::file_type::regular) : fs::status(path, ec);
  if (!url && (ec || !fs::exists(st))) {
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
    // A URL's credentials and query stay out of messages, as they do in the library's.
    const std::string shown = url ? shown_structure_url(path) : path;
    *why = error.status == VEXIL_ERROR_MEMORY ? "not enough memory to open " + shown
                                              : "cannot open " + shown + ": " + error.message;
    // A tree that does not load is damaged: vx verify names each file that does not match.
    if (fs::is_directory(st) && (error.status == VEXIL_ERROR_LOAD || error.status == VEXIL_ERROR_LIST)) {
      *why += " (vx verify " + path + " names what does not match)";
    }
    structure_ = nullptr;
    return false;
  }
  vexil_describe(structure_, &info_);
  path_ = path;
  layout_ = info_.layout;
  k_ = info_.tree.k_val;
  stored_bytes_ = info_.stored_bytes;
  if (layout_ == VEXIL_LAYOUT_TREE) {
    for (const std::string& line : tree_manifest_warnings(path, k_)) warn_once(line);
  }
  return true;
}

std::string structure_handle::metadata() const {
  const char* text = nullptr;
  size_t length = 0;
  vexil_read_metadata(structure_, &text, &length);
  // The library's text only: it leaves out a metadata file that is not the build's.
  return text != nullptr ? std::string(text, length) : std::string();
}

std::string unsealed_manifest_warning(const std::string& dir, uint32_t k) {
  return dir + "/k" + std::to_string(k) +
         "_manifest.json has no checksum of its own (a structure built before manifests had one): damage to it "
         "cannot be found; build the structure again to add one";
}

void warn_once(const std::string& line) {
  static std::set<std::string> said;
  if (said.insert(line).second) std::fprintf(stderr, "vx: warning: %s\n", line.c_str());
}

std::vector<std::string> tree_manifest_warnings(const std::string& dir, uint32_t k) {
  std::vector<std::string> lines;
  structure_manifest m{};
  std::string why;
  if (read_manifest(dir.c_str(), k, &m, &why) != 0) return lines;
  if (!m.sealed) lines.push_back(unsealed_manifest_warning(dir, k));
  const std::string metadata = "k" + std::to_string(k) + "_metadata.json";
  bool listed = false;
  for (const manifest_file& f : m.files) listed = listed || f.name == metadata;
  struct stat st;
  if (!listed && lstat((dir + "/" + metadata).c_str(), &st) == 0) {
    lines.push_back(dir + "/" + metadata +
                    " is not in the manifest (the structure was built without metadata): "
                    "it is ignored");
  }
  return lines;
}

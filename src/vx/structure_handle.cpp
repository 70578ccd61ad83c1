#include "vx/structure_handle.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <set>

#include "vexil/manifest.h"
#include "vexil/vexil.h"

namespace fs = std::filesystem;

bool find_tree_k(const std::string& dir, uint32_t* k, std::string* why) {
  // k<k>_manifest.json, k of 1 to 5 digits.
  const std::string suffix = "_manifest.json";
  std::vector<uint32_t> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() <= suffix.size() + 1 || name[0] != 'k' ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
      continue;
    }
    const std::string digits = name.substr(1, name.size() - suffix.size() - 1);
    if (digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    found.push_back(static_cast<uint32_t>(std::stoul(digits)));
  }
  if (ec) {
    *why = "cannot read the directory " + dir + " (" + ec.message() + ")";
    return false;
  }
  if (found.empty()) {
    *why = dir + " holds no structure (no k<k>_manifest.json): build one with vx build";
    return false;
  }
  if (found.size() > 1) {
    *why =
        dir + " holds structures of several k (" + std::to_string(found.size()) + " manifests); keep one per directory";
    return false;
  }
  *k = found[0];
  return true;
}

uint64_t tree_structure_bytes(const std::string& dir, uint32_t k) {
  structure_manifest m{};
  std::string why;
  if (read_manifest(dir.c_str(), k, &m, &why) != 0) return 0;
  uint64_t total = 0;
  for (const manifest_file& f : m.files) total += f.size;
  char name[PATH_BUFFER_SIZE];
  format_manifest_file_name_in(name, dir.c_str(), k);
  std::error_code ec;
  total += fs::file_size(name, ec);
  return total;
}

bool structure_handle::open(const std::string& path, std::string* why) {
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (ec || !fs::exists(st)) {
    *why = path + " does not exist";
    return false;
  }
  vexil_open_options options;
  vexil_open_options_init(&options);
  if (fs::is_directory(st)) {
    layout_ = VEXIL_LAYOUT_TREE;
    if (!find_tree_k(path, &k_, why)) return false;
    options.k_val = k_;
  } else {
    layout_ = VEXIL_LAYOUT_COMPACT;
  }
  vexil_error error{};
  if (vexil_open(path.c_str(), &options, &structure_, &error) != VEXIL_OK) {
    *why = "cannot open " + path + ": " + error.message;
    structure_ = nullptr;
    return false;
  }
  vexil_describe(structure_, &info_);
  path_ = path;
  if (layout_ == VEXIL_LAYOUT_TREE) {
    for (const std::string& line : tree_manifest_warnings(path, k_)) warn_once(line);
    stored_bytes_ = tree_structure_bytes(path, k_);
  } else {
    stored_bytes_ = fs::file_size(path, ec);
    k_ = info_.k_val;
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

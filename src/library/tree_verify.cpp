/*
 * Verifying a tree structure whole: every file against the size and checksum its manifest
 * records (verify_files of vexil/manifest.h), then the open a reader makes, Min lists included,
 * which also checks what the checksums cannot: that the files decode into this geometry.
 */
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "library/layout.h"
#include "library/structure_open.h"
#include "tree/tree_files.h"
#include "status/error_status.h"
#include "tree/manifest.h"

int verify_tree_structure(const char* path, uint32_t k_val, vexil_problem_callback problem, void* user,
                          uint32_t* checked, vexil_error* error) {
  structure_manifest m{};
  std::string why;
  const int read = read_manifest(path, k_val, &m, &why);
  if (read < 0) {
    return set_error(error, VEXIL_ERROR_LOAD, "%s has no manifest for k %u (k%u_manifest.json)", path, k_val, k_val);
  }
  if (read == 2) {
    return set_error(error, VEXIL_ERROR_LOAD, "%s/k%u_manifest.json is damaged: %s", path, k_val, why.c_str());
  }
  if (read > 0) return set_error(error, VEXIL_ERROR_LOAD, "cannot read the manifest of %s: %s", path, why.c_str());
  if (checked != nullptr) *checked = static_cast<uint32_t>(m.files.size());
  // verify_files reports on a stream; a memory stream hands its lines to the callback.
  char* report = nullptr;
  size_t report_size = 0;
  FILE* lines = open_memstream(&report, &report_size);
  if (lines == nullptr) return set_error(error, VEXIL_ERROR_MEMORY, "out of memory");
  uint32_t damaged = verify_files(path, m, lines, true);
  // A metadata file beside a structure built without one would pass for its georeferencing.
  struct stat st;
  const std::string metadata = tree_file_path(path, k_val, "metadata.json");
  if (!manifest_lists(m, k_val, "metadata.json") && lstat(metadata.c_str(), &st) == 0) {
    const std::string line = metadata + " is not in the manifest: the structure was built without metadata\n";
    std::fwrite(line.data(), 1, line.size(), lines);
    damaged++;
  }
  const bool written = std::fclose(lines) == 0;
  std::string text = report != nullptr ? report : "";
  std::free(report);
  if (!written) return set_error(error, VEXIL_ERROR_MEMORY, "out of memory");
  if (damaged != 0) {
    size_t start = 0;
    std::string first;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(start, end - start);
      if (first.empty()) first = line;
      if (problem != nullptr) problem(user, line.c_str());
      start = end + 1;
    }
    if (problem != nullptr) {
      return set_error(error, VEXIL_ERROR_LOAD, "%s: %u of %zu files do not match the manifest", path, damaged,
                       m.files.size());
    }
    return set_error(error, VEXIL_ERROR_LOAD, "%s (%u of %zu files do not match the manifest)", first.c_str(), damaged,
                     m.files.size());
  }
  // The files are those that were built; the open shows they read back.
  vexil_open_options options;
  vexil_open_options_init(&options);
  tree_structure* s = nullptr;
  const int opened = open_tree_structure(path, k_val, &options, &s, error, nullptr);
  close_tree_structure(s);
  if (opened != VEXIL_OK) {
    char why_not[VEXIL_ERROR_MESSAGE_SIZE];
    std::snprintf(why_not, sizeof why_not, "%s", error != nullptr ? error->message : "");
    return set_error(error, opened, "every file matches the manifest, but cannot open %s: %s", path, why_not);
  }
  return opened;
}

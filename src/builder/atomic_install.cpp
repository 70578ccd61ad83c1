/*
 * vexil_build_replace: the checks of OUT, the build into a staging directory, and the swap that
 * puts it in OUT's place (see atomic_install.h for the sequence and why it is safe).
 */
#include "builder/atomic_install.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "builder/staging_state.h"
#include "status/error_status.h"
#include "tree/tree_files.h"

namespace {

// The names in directory dir but "." and "..". @return false when it cannot be read.
bool list_directory(const std::string& dir, std::vector<std::string>* names) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return false;
  for (const struct dirent* e; (e = readdir(d)) != nullptr;) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names->push_back(e->d_name);
  }
  closedir(d);
  return true;
}

// A fresh directory "<out>.vx-<pid>-XXXXXX" beside out, or "" with errno set.
std::string make_staging(const std::string& out) {
  std::string pattern = out + STAGING_INFIX + std::to_string(getpid()) + "-XXXXXX";
  return mkdtemp(pattern.data()) == nullptr ? std::string() : pattern;
}

// message with every `from` replaced by `to`.
std::string replaced(std::string message, const std::string& from, const std::string& to) {
  for (size_t at = message.find(from); at != std::string::npos; at = message.find(from, at + to.size())) {
    message.replace(at, from.size(), to);
  }
  return message;
}

// Whether path (followed) is the file `source` is.
bool same_file(const std::string& path, const struct stat& source) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && st.st_dev == source.st_dev && st.st_ino == source.st_ino;
}

// Refuses an out that is the source raster or a directory whose structure files include it.
int check_source(const std::string& out, const char* source_path, vexil_error* error) {
  struct stat source;
  if (source_path == nullptr || stat(source_path, &source) != 0) return VEXIL_OK;
  bool hit = same_file(out, source);
  std::vector<std::string> names;
  if (!hit && list_directory(out, &names)) {
    for (const std::string& n : names) hit = hit || (is_tree_file(n) && same_file(out + "/" + n, source));
  }
  if (!hit) return VEXIL_OK;
  return set_error(error, VEXIL_ERROR_ARGUMENT, "%s is the raster the structure is built from; choose another output",
                   out.c_str());
}

// Whether name in a directory OUT goes when a tree of k_val takes OUT's place: the lock and the
// files of the same k (of every k with VEXIL_REPLACE_EVERY_K); the rest is the user's, kept.
bool replaced_by_tree(const std::string& name, uint32_t k_val, int flags) {
  const int k = tree_file_k(name);
  return k == 0 || k == static_cast<int>(k_val) || (k > 0 && (flags & VEXIL_REPLACE_EVERY_K) != 0);
}

// Refuses a directory out that the new structure cannot take the place of. @return a status.
int check_directory(const std::string& out, const vexil_build_options* options, int flags, vexil_error* error) {
  std::vector<std::string> names;
  if (!list_directory(out, &names)) {
    return set_error(error, VEXIL_ERROR_WRITE, "cannot read the directory %s (%s)", out.c_str(), strerror(errno));
  }
  const int layout = options->layout;
  for (const std::string& n : names) {
    if (layout == VEXIL_LAYOUT_TREE ? replaced_by_tree(n, options->k_val, flags) : is_tree_file(n)) continue;
    if (layout != VEXIL_LAYOUT_TREE) {
      return set_error(error, VEXIL_ERROR_ARGUMENT, "%s is a directory; a compact structure is a file", out.c_str());
    }
    struct stat st;
    if (lstat((out + "/" + n).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      return set_error(error, VEXIL_ERROR_ARGUMENT,
                       "%s holds the directory %s, which is not part of a structure; move it away to replace %s",
                       out.c_str(), n.c_str(), out.c_str());
    }
  }
  return VEXIL_OK;
}

// Hard-links the user's files of directory out (those of no structure, and the structures of
// other k) into the new tree, so that they are in OUT before, during and after the swap.
// @return "" or why it failed.
std::string link_user_files(const std::string& out, const std::string& built, uint32_t k_val, int flags) {
  std::vector<std::string> names;
  if (!list_directory(out, &names)) return strerror(errno);
  for (const std::string& n : names) {
    if (replaced_by_tree(n, k_val, flags)) continue;
    if (linkat(AT_FDCWD, (out + "/" + n).c_str(), AT_FDCWD, (built + "/" + n).c_str(), 0) != 0) {
      return "cannot keep " + out + "/" + n + ": " + strerror(errno);
    }
  }
  return "";
}

bool exchange_refused(int e) { return e == EINVAL || e == ENOSYS || e == ENOTSUP || e == EOPNOTSUPP; }

// Puts the structure at built in the place of out. @return "" or why it failed, out untouched.
std::string install(const std::string& out, const std::string& built, const std::string& staging,
                    const vexil_build_options* options, int flags) {
  const int layout = options->layout;
  struct stat st;
  if (lstat(out.c_str(), &st) != 0) {
    if (errno != ENOENT) return strerror(errno);
    if (rename_without_replacing(built.c_str(), out.c_str()) != 0) return strerror(errno);
    stop_at_test_step(4);
    return "";
  }
  if (S_ISDIR(st.st_mode) && layout == VEXIL_LAYOUT_TREE) {
    const std::string why = link_user_files(out, built, options->k_val, flags);
    if (!why.empty()) return why;
    stop_at_test_step(3);
  }
  if (!S_ISDIR(st.st_mode) && layout != VEXIL_LAYOUT_TREE) {
    // A file over a file (or a link): rename replaces it in one step.
    if (rename(built.c_str(), out.c_str()) != 0) return strerror(errno);
    stop_at_test_step(4);
    return "";
  }
  // Test hook: the swap of a file system without the exchange.
  const bool exchange = std::getenv("VEXIL_TEST_NO_EXCHANGE") == nullptr;
  if (exchange && renameat2(AT_FDCWD, built.c_str(), AT_FDCWD, out.c_str(), RENAME_EXCHANGE) == 0) {
    stop_at_test_step(4);
    return "";
  }
  if (exchange && !exchange_refused(errno)) return strerror(errno);
  // The journal: while OUT's structure is in the staging directory as "old", the phase tells a
  // signal handler, and the pid in the name a later build, to rename it back.
  const std::string old = staging + "/" + OLD_NAME;
  set_staging_phase(STAGING_OLD_MOVED);
  if (rename(out.c_str(), old.c_str()) != 0) {
    set_staging_phase(STAGING_BUILDING);
    return strerror(errno);
  }
  stop_at_test_step(4);
  if (rename(built.c_str(), out.c_str()) != 0) {
    const int e = errno;
    rename_without_replacing(old.c_str(), out.c_str());
    set_staging_phase(STAGING_BUILDING);
    return strerror(e);
  }
  set_staging_phase(STAGING_BUILDING);
  stop_at_test_step(5);
  return "";
}

}  // namespace

bool is_tree_file(std::string name) { return tree_file_k(std::move(name)) >= 0; }

int tree_file_k(std::string name) {
  // The overview levels belong to the raster, not to one k: every tree build replaces them.
  if (name.rfind("overview_", 0) == 0) {
    size_t n_end = 9;
    while (n_end < name.size() && name[n_end] >= '0' && name[n_end] <= '9') n_end++;
    const std::string rest = name.substr(n_end);
    if (n_end > 9 && (rest == ".vxc" || (rest.rfind(".vxc.part", 0) == 0 && rest.size() == 15))) return 0;
  }
  // The names are those of tree/tree_files.h, which the library's open and verify read too.
  if (!is_tree_file_name(name.c_str())) return -1;
  return static_cast<int>(tree_file_arity(name.c_str(), nullptr));
}

bool holds_only_structure_files(const std::string& dir) {
  std::vector<std::string> names;
  if (!list_directory(dir, &names)) return false;
  for (const std::string& n : names) {
    if (!is_tree_file(n)) return false;
  }
  return true;
}

int build_and_install(const vexil_typed_raster_view* raster, const char* out_path, const vexil_build_options* options,
                      const char* source_path, int flags, int* stage, vexil_error* error) {
  *stage = INSTALL_STAGE_CHECK;
  if (out_path == nullptr || out_path[0] == '\0') return set_error(error, VEXIL_ERROR_ARGUMENT, "no output path given");
  if (options == nullptr) return set_error(error, VEXIL_ERROR_ARGUMENT, "no options given (NULL)");
  const std::string out = strip_trailing_slashes(out_path);
  // The staging directory goes beside OUT: inside it when OUT is "." or "..", and "/" has no side.
  const size_t slash = out.rfind('/');
  const std::string last = slash == std::string::npos ? out : out.substr(slash + 1);
  if (last == "." || last == ".." || last.empty()) {
    return set_error(error, VEXIL_ERROR_ARGUMENT,
                     "%s cannot be replaced by its own name: give its path from outside it", out.c_str());
  }
  clean_stale_staging(out);
  struct stat st;
  const bool exists = lstat(out.c_str(), &st) == 0;
  if (exists && (flags & VEXIL_REPLACE_EXISTING) == 0) {
    return set_error(error, VEXIL_ERROR_ARGUMENT, "%s exists; it is replaced only when asked to", out.c_str());
  }
  int status = check_source(out, source_path, error);
  if (status == VEXIL_OK && exists && S_ISDIR(st.st_mode)) status = check_directory(out, options, flags, error);
  if (status != VEXIL_OK) return status;

  const std::string staging = make_staging(out);
  *stage = INSTALL_STAGE_BUILD;
  if (staging.empty()) {
    const char* what = options->layout == VEXIL_LAYOUT_TREE ? "the directory" : "a file beside";
    return set_error(error, VEXIL_ERROR_WRITE, "cannot create %s %s (%s)", what, out.c_str(), strerror(errno));
  }
  set_current_staging(staging, out);
  stop_at_test_step(1);
  const std::string built = staging + "/" + BUILT_NAME;
  status = vexil_build_typed(raster, built.c_str(), options, error);
  std::string why;
  if (status == VEXIL_OK) {
    stop_at_test_step(2);
    *stage = INSTALL_STAGE_INSTALL;
    why = install(out, built, staging, options, flags);
  }
  remove_path(staging);
  clear_current_staging();
  if (status != VEXIL_OK) {
    // The build's message names the staging path; the caller gave out.
    if (error != nullptr) {
      const std::string message = replaced(error->message, built, out);
      std::snprintf(error->message, sizeof error->message, "%s", message.c_str());
    }
    return status;
  }
  if (!why.empty()) {
    return set_error(error, VEXIL_ERROR_WRITE, "cannot put the structure in place at %s (%s)", out.c_str(),
                     why.c_str());
  }
  return clear_error(error);
}

int vexil_build_replace(const vexil_raster_view* raster, const char* out_path, const vexil_build_options* options,
                        const char* source_path, int flags, vexil_error* error) {
  if (raster == nullptr) return set_error(error, VEXIL_ERROR_ARGUMENT, "no raster given (NULL)");
  const vexil_typed_raster_view typed = {raster->nx, raster->ny, raster->nz,
                                         raster->is_signed == 1 ? VEXIL_TYPE_INT16 : VEXIL_TYPE_UINT16,
                                         raster->samples};
  // is_signed outside 0 and 1 is refused by vexil_build, as before.
  if (raster->is_signed != 0 && raster->is_signed != 1) {
    return set_error(error, VEXIL_ERROR_ARGUMENT, "is_signed must be 0 or 1 (got %d)", raster->is_signed);
  }
  int stage;
  return build_and_install(&typed, out_path, options, source_path, flags, &stage, error);
}

int vexil_build_typed_replace(const vexil_typed_raster_view* raster, const char* out_path,
                              const vexil_build_options* options, const char* source_path, int flags,
                              vexil_error* error) {
  int stage;
  return build_and_install(raster, out_path, options, source_path, flags, &stage, error);
}

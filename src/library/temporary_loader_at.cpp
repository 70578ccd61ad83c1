/*
 * Stopgap: load_saved_structure reads "./data5/" of the working directory, so this changes into
 * a scratch directory whose "data5" is a symbolic link to `dir`, loads, and changes back. The
 * working directory belongs to the whole process: opens are serialised here, and no other thread
 * may depend on the working directory while one runs. Queries are not affected.
 */
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "library/temporary_loader_at.h"

namespace {

std::mutex& working_directory_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

int load_saved_structure_at(structure_reader* sr, const char* dir, uint32_t k_val, uint32_t nx, uint32_t ny) {
  *sr = structure_reader{};
  std::lock_guard<std::mutex> guard(working_directory_lock());
  char old_dir[PATH_MAX];
  char target[PATH_MAX];
  if (getcwd(old_dir, sizeof old_dir) == nullptr || realpath(dir, target) == nullptr) {
    fprintf(stderr, "Error: cannot open %s/k%u_data.dat: %s.\n", dir, k_val, strerror(errno));
    return 1;
  }
  char scratch[] = "/tmp/vexil_open_XXXXXX";
  if (mkdtemp(scratch) == nullptr) {
    fprintf(stderr, "Error: cannot prepare the directory to read %s.\n", dir);
    return 1;
  }
  const std::string link = std::string(scratch) + "/data5";
  int status = 1;
  if (symlink(target, link.c_str()) == 0 && chdir(scratch) == 0) {
    status = load_saved_structure(sr, k_val, nx, ny);
    if (chdir(old_dir) != 0) perror("chdir");
  } else {
    fprintf(stderr, "Error: cannot prepare the directory to read %s.\n", dir);
  }
  unlink(link.c_str());
  rmdir(scratch);
  return status;
}

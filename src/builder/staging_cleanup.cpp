/*
 * The removal of staging directories: the current one (on a signal, so with system calls only),
 * and stale ones left by a build that was killed, recognised by the pid in their name.
 */
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "builder/atomic_install.h"
#include "builder/staging_state.h"

namespace {

// Longest path the signal handler keeps; a longer staging path is left to the stale cleanup.
constexpr size_t STATE_PATH_SIZE = 4096;
// A staging directory holds "structure" and maybe "old", each a file or a directory of files.
constexpr int STAGING_DEPTH = 3;

char current_staging[STATE_PATH_SIZE];
char current_old[STATE_PATH_SIZE];
char current_out[STATE_PATH_SIZE];
volatile sig_atomic_t current_phase = STAGING_NONE;

bool copy_path(char* to, const std::string& from) {
  if (from.size() >= STATE_PATH_SIZE) return false;
  std::memcpy(to, from.c_str(), from.size() + 1);
  return true;
}

// Removes name in dirfd and, when it is a directory, what it holds down to `depth` levels, with
// system calls only (a signal handler calls it). getdents64 over a directory that is being
// emptied may skip entries, so it is read again until a pass finds nothing.
void remove_entry_at(int dirfd, const char* name, int depth) {
  if (unlinkat(dirfd, name, 0) == 0 || (errno != EISDIR && errno != EPERM)) return;
  const int fd = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  alignas(8) char buffer[4096];
  for (bool found = depth > 0; found;) {
    found = false;
    if (lseek(fd, 0, SEEK_SET) != 0) break;
    for (long n; (n = syscall(SYS_getdents64, fd, buffer, sizeof buffer)) > 0;) {
      for (long at = 0; at < n;) {
        const struct dirent64* d = reinterpret_cast<const struct dirent64*>(buffer + at);
        at += d->d_reclen;
        if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
        found = true;
        remove_entry_at(fd, d->d_name, depth - 1);
      }
    }
  }
  close(fd);
  unlinkat(dirfd, name, AT_REMOVEDIR);
}

}  // namespace

int rename_without_replacing(const char* from, const char* to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // The file system cannot refuse for us: look first (a window only another writer can use).
  struct stat st;
  if (lstat(to, &st) == 0) {
    errno = EEXIST;
    return -1;
  }
  return rename(from, to);
}

void remove_path(const std::string& path) { remove_entry_at(AT_FDCWD, path.c_str(), STAGING_DEPTH); }

void set_current_staging(const std::string& staging, const std::string& out) {
  current_phase = STAGING_NONE;
  if (!copy_path(current_staging, staging) || !copy_path(current_old, staging + "/" + OLD_NAME) ||
      !copy_path(current_out, out)) {
    return;
  }
  current_phase = STAGING_BUILDING;
}

void set_staging_phase(int phase) {
  if (current_phase != STAGING_NONE) current_phase = phase;
}

void clear_current_staging() { current_phase = STAGING_NONE; }

void remove_staging_on_signal(void) {
  const int phase = current_phase;
  if (phase == STAGING_NONE) return;
  current_phase = STAGING_NONE;
  if (phase == STAGING_OLD_MOVED) rename_without_replacing(current_old, current_out);
  remove_entry_at(AT_FDCWD, current_staging, STAGING_DEPTH);
}

void clean_stale_staging(const std::string& out) {
  const std::string base = strip_trailing_slashes(out);
  const size_t slash = base.rfind('/');
  const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : base.substr(0, slash);
  const std::string prefix = (slash == std::string::npos ? base : base.substr(slash + 1)) + STAGING_INFIX;
  std::vector<std::string> stale;
  DIR* dir = opendir(parent.c_str());
  if (dir == nullptr) return;
  for (const struct dirent* d; (d = readdir(dir)) != nullptr;) {
    const std::string name = d->d_name;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    size_t end = prefix.size();
    long pid = 0;
    while (end < name.size() && name[end] >= '0' && name[end] <= '9' && pid < 1L << 30) {
      pid = pid * 10 + (name[end++] - '0');
    }
    if (end == prefix.size() || end >= name.size() || name[end] != '-' || pid <= 0) continue;
    if (pid == static_cast<long>(getpid())) continue;
    // Only a process that is gone: EPERM says it runs under another user.
    if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    stale.push_back(parent + "/" + name);
  }
  closedir(dir);
  for (const std::string& path : stale) {
    const std::string old = path + "/" + OLD_NAME;
    struct stat st;
    if (lstat(old.c_str(), &st) == 0) rename_without_replacing(old.c_str(), base.c_str());
    remove_path(path);
  }
}

void vexil_remove_stale_staging(const char* out_path) {
  if (out_path != nullptr && out_path[0] != '\0') clean_stale_staging(out_path);
}

std::string strip_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

void stop_at_test_step(int step) {
  const char* at = std::getenv("VEXIL_TEST_KILL_AT_STEP");
  if (at == nullptr || std::atoi(at) != step) return;
  const char* colon = std::strchr(at, ':');
  kill(getpid(), colon != nullptr ? std::atoi(colon + 1) : SIGKILL);
}

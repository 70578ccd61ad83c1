/*
 * Guards a structure directory with a flock on its lock file and keeps in that file's text whether
 * a build is unfinished. A build acquires the lock, which writes the mark, then empties the file
 * on completion, then releases; releasing without completing leaves the mark behind.
 * build_unfinished reads the text without taking the lock, so it also works while a build runs.
 */
#include "tree/build_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tree/tree.h"

namespace {

void format_mark(char* buf, size_t size, uint32_t k_val) { std::snprintf(buf, size, "building k%u\n", k_val); }

int rewrite(int fd, const char* text) {
  const size_t len = std::strlen(text);
  if (ftruncate(fd, 0) != 0) return errno;
  // A short write need not set errno, so EIO stands in when it is 0.
  if (len != 0 && pwrite(fd, text, len, 0) != static_cast<ssize_t>(len)) return errno != 0 ? errno : EIO;
  return 0;
}

}  // namespace

void format_lock_file_name_in(char* buf, const char* dir) {
  std::snprintf(buf, PATH_BUFFER_SIZE, "%s/vexil.lock", dir);
}

int acquire_build_lock(build_lock* lock, const char* dir, uint32_t k_val) {
  lock->fd = -1;
  char name[PATH_BUFFER_SIZE];
  format_lock_file_name_in(name, dir);
  // There is no O_TRUNC, because the file may still carry the mark of a build that holds the lock.
  // O_NONBLOCK keeps a FIFO from stalling the open before fstat refuses it.
  const int fd = open(name, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return ENOTSUP;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno == EWOULDBLOCK ? EWOULDBLOCK : errno;
    close(fd);
    return error;
  }
  char mark[64];
  format_mark(mark, sizeof mark, k_val);
  const int error = rewrite(fd, mark);
  if (error != 0) {
    close(fd);
    return error;
  }
  lock->fd = fd;
  return 0;
}

int mark_build_complete(build_lock* lock) { return lock->fd < 0 ? EBADF : rewrite(lock->fd, ""); }

void release_build_lock(build_lock* lock) {
  if (lock->fd < 0) return;
  close(lock->fd);  // closing the only descriptor releases the flock
  lock->fd = -1;
}

bool build_unfinished(const char* dir, uint32_t k_val) {
  char name[PATH_BUFFER_SIZE];
  format_lock_file_name_in(name, dir);
  const int fd = open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  char text[64] = {0};
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // The byte held back keeps the zero-filled text terminated for strcmp.
  const ssize_t got = regular ? pread(fd, text, sizeof text - 1, 0) : -1;
  close(fd);
  char mark[64];
  format_mark(mark, sizeof mark, k_val);
  // The whole text must match, so a mark for k20 does not count for k_val 2; an emptied file gives
  // got 0.
  return got > 0 && std::strcmp(text, mark) == 0;
}

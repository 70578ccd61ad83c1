/*
 * Writes outputs through a temporary sibling file and reads inputs through a descriptor whose type
 * is checked after opening. An atomic_file passes through atomic_open, the caller's writes to f,
 * then atomic_commit or atomic_abandon. A null f marks that nothing is pending, so an abandon
 * after a commit does nothing. Failures travel as errno values, with 0 kept for success.
 */
#include "tree/safe_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// A name that may be replaced by a file: absent, a regular file or a link (the link itself is
// replaced). @return 0, or the errno value that refuses it.
int replaceable(const char* name) {
  struct stat st;
  // lstat judges a link itself and not its target, so a dangling link can be replaced too.
  if (lstat(name, &st) != 0) return errno == ENOENT ? 0 : errno;
  if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) return 0;
  return S_ISDIR(st.st_mode) ? EISDIR : ENOTSUP;
}

// An errno of 0 would read as success to the callers, so it becomes EIO.
int error_or_io() { return errno != 0 ? errno : EIO; }

}  // namespace

int atomic_open(atomic_file* af, const char* name) {
  *af = atomic_file{};
  const int refused = replaceable(name);
  if (refused != 0) return refused;
  // snprintf returns the length it needed: PATH_BUFFER_SIZE or more means the name was cut and
  // could denote another file.
  if (std::snprintf(af->final_name, sizeof af->final_name, "%s", name) >= PATH_BUFFER_SIZE ||
      std::snprintf(af->temporary_name, sizeof af->temporary_name, "%s.%ld.tmp", name, static_cast<long>(getpid())) >=
          PATH_BUFFER_SIZE) {
    return ENAMETOOLONG;
  }
  // A leftover of an earlier run of the same pid is ours to replace.
  unlink(af->temporary_name);
  // O_EXCL makes this fail if the name has reappeared since the unlink.
  const int fd = open(af->temporary_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return error_or_io();
  af->f = fdopen(fd, "wb");
  if (af->f == nullptr) {
    const int error = error_or_io();
    close(fd);
    unlink(af->temporary_name);
    return error;
  }
  return 0;
}

int atomic_commit(atomic_file* af) {
  if (af->f == nullptr) return EBADF;
  // ferror remembers an earlier failed write even when fclose succeeds. Both results are taken
  // before the test, so the stream is closed either way.
  const bool written = std::ferror(af->f) == 0;
  const bool closed = std::fclose(af->f) == 0;
  af->f = nullptr;
  if (!written || !closed) {
    const int error = error_or_io();
    unlink(af->temporary_name);
    return error;
  }
  return atomic_rename(af->temporary_name, af->final_name);
}

void atomic_abandon(atomic_file* af) {
  if (af->f == nullptr) return;
  std::fclose(af->f);
  af->f = nullptr;
  unlink(af->temporary_name);
}

int atomic_rename(const char* temporary_name, const char* name) {
  // The target may have changed while the output was being written, so it is examined again.
  int error = replaceable(name);
  if (error == 0 && std::rename(temporary_name, name) != 0) error = error_or_io();
  if (error != 0) unlink(temporary_name);
  return error;
}

int is_regular_file(const char* name) {
  struct stat st;
  if (stat(name, &st) != 0) return -1;
  return S_ISREG(st.st_mode) ? 1 : 0;
}

FILE* open_regular_file(const char* name) {
  // O_NONBLOCK keeps a FIFO without a writer from blocking here; fstat on the descriptor then
  // tests the very file that will be read.
  const int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    errno = ENOTSUP;
    return nullptr;
  }
  FILE* f = fdopen(fd, "rb");
  if (f == nullptr) close(fd);
  return f;
}

int read_file_bytes(const char* name, std::vector<uint8_t>* bytes) {
  bytes->clear();
  errno = 0;
  FILE* f = open_regular_file(name);
  if (f == nullptr) return error_or_io();
  uint8_t chunk[1 << 16];
  size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes->insert(bytes->end(), chunk, chunk + got);
  // fread gives 0 at the end and on an error alike; after an error, *bytes keeps what was read
  // before it.
  const int error = std::ferror(f) ? error_or_io() : 0;
  std::fclose(f);
  return error;
}

/*
 * What the handle knows about a tree layout's directory beyond the loaded structure: the arity of
 * its only manifest (for k_val 0), the bytes of its files, and its metadata text.
 */
#include "library/structure_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

/* The arity of a file name of a build, "k<k>_<rest>", and where <rest> starts; 0 for any other. */
uint32_t arity_of(const char* name, const char** rest) {
  if (name[0] != 'k' || name[1] < '1' || name[1] > '9') return 0;
  uint64_t k = 0;
  const char* p = name + 1;
  for (; *p >= '0' && *p <= '9' && k <= 65535; p++) k = k * 10 + static_cast<uint64_t>(*p - '0');
  if (*p != '_' || k < 2 || k > 65535) return 0;
  *rest = p + 1;
  return static_cast<uint32_t>(k);
}

}  // namespace

int find_only_manifest(const char* dir, uint32_t* k_val) {
  DIR* d = opendir(dir);
  if (d == nullptr) return -1;
  int found = 0;
  while (const dirent* e = readdir(d)) {
    const char* rest = nullptr;
    const uint32_t k = arity_of(e->d_name, &rest);
    if (k != 0 && strcmp(rest, "manifest.json") == 0) {
      found++;
      *k_val = k;
    }
  }
  closedir(d);
  return found == 0 ? -1 : (found == 1 ? 0 : 1);
}

uint64_t bytes_of_build(const char* dir, uint32_t k_val) {
  DIR* d = opendir(dir);
  if (d == nullptr) return 0;
  uint64_t total = 0;
  while (const dirent* e = readdir(d)) {
    const char* rest = nullptr;
    if (arity_of(e->d_name, &rest) != k_val) continue;
    const std::string path = std::string(dir) + "/" + e->d_name;
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) total += static_cast<uint64_t>(st.st_size);
  }
  closedir(d);
  return total;
}

int read_metadata_file(const char* dir, uint32_t k_val, char** text, size_t* length) {
  *text = nullptr;
  *length = 0;
  char name[64];
  snprintf(name, sizeof name, "/k%u_metadata.json", k_val);
  const std::string path = std::string(dir) + name;
  // O_NONBLOCK, then the kind: a FIFO in the file's place would hold an ordinary open forever.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return 0;
  }
  const size_t size = static_cast<size_t>(st.st_size);
  char* buffer = static_cast<char*>(malloc(size + 1));
  if (buffer == nullptr) {
    close(fd);
    return 1;
  }
  size_t got = 0;
  while (got < size) {
    const ssize_t n = pread(fd, buffer + got, size - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // shorter than it was: what was there
    got += static_cast<size_t>(n);
  }
  close(fd);
  buffer[got] = '\0';
  *text = buffer;
  *length = got;
  return 0;
}

bool manifest_damage(const char* dir, uint32_t k_val, std::string* why) {
  structure_manifest m{};
  return read_manifest(dir, k_val, &m, why) == 2;
}

bool manifest_lists(const structure_manifest& m, uint32_t k_val, const char* rest) {
  const std::string name = "k" + std::to_string(k_val) + "_" + rest;
  for (const manifest_file& f : m.files)
    if (f.name == name) return true;
  return false;
}

const char* kind_of_file(unsigned mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISREG(mode)) return "a regular file";
  return "a special file";
}

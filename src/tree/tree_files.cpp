/*
 * Tree file names and what is read of a tree directory besides the loaded structure: its
 * manifests, the bytes of its files and its metadata text (tree_files.h).
 */
#include "tree/tree_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tree/manifest.h"
#include "vexil/query.h"

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

/* Whether text[0 ... length - 1] is one or more digits. */
bool all_digits(const char* text, size_t length) {
  // An empty run is refused, so "k2_data.dat..tmp" does not pass for a temporary name with a
  // number in it.
  if (length == 0) return false;
  for (size_t i = 0; i < length; i++) {
    if (!is_digit(text[i])) return false;
  }
  return true;
}

// Fallback for tree_stored_bytes when no manifest can be read: it goes by the name prefix alone,
// so temporary files of this arity count too. A directory that cannot be opened gives 0.
uint64_t bytes_of_build(const char* dir, uint32_t k_val) {
  DIR* d = opendir(dir);
  if (d == nullptr) return 0;
  uint64_t total = 0;
  while (const dirent* e = readdir(d)) {
    if (tree_file_arity(e->d_name, nullptr) != k_val) continue;
    const std::string path = std::string(dir) + "/" + e->d_name;
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) total += static_cast<uint64_t>(st.st_size);
  }
  closedir(d);
  return total;
}

}  // namespace

// Returns the arity in a name, or 0 when the name does not fit. For "k12_data.dat" k becomes 1,
// then 12, and *rest points at "data.dat" inside name itself, so it lives only as long as name. On
// a 0 return *rest is left unset.
uint32_t tree_file_arity(const char* name, const char** rest) {
  // A leading zero would give one k two names; "k02_" is no file of ours.
  if (name[0] != 'k' || name[1] < '1' || name[1] > '9') return 0;
  uint64_t k = 0;
  const char* p = name + 1;
  // Reading stops at the first digit that takes k past TREE_K_MAX, so a long run of digits cannot
  // wrap round to a valid arity.
  for (; is_digit(*p) && k <= TREE_K_MAX; p++) k = k * 10 + static_cast<uint64_t>(*p - '0');
  if (*p != '_' || k < TREE_K_MIN || k > TREE_K_MAX) return 0;
  if (rest != nullptr) *rest = p + 1;
  return static_cast<uint32_t>(k);
}

bool is_tree_file_name(const char* name) {
  std::string base(name);
  // "<name>.<digits>.tmp" is a file of a build still being written.
  const size_t length = base.size();
  if (length > 4 && base.compare(length - 4, 4, ".tmp") == 0) {
    // The search starts just before ".tmp". In "k2_data.dat.123.tmp", 19 characters long, it finds
    // the dot at 11, the 3 characters after it are digits, and base shrinks to "k2_data.dat".
    const size_t dot = base.rfind('.', length - 5);
    if (dot != std::string::npos && all_digits(base.c_str() + dot + 1, length - 4 - dot - 1)) base.resize(dot);
  }
  if (base == "vexil.lock") return true;
  const char* rest = nullptr;
  if (tree_file_arity(base.c_str(), &rest) == 0) return false;
  if (strcmp(rest, "data.dat") == 0 || strcmp(rest, "order.dat") == 0 || strcmp(rest, "manifest.json") == 0 ||
      strcmp(rest, "metadata.json") == 0) {
    return true;
  }
  if (strncmp(rest, "Max_", 4) != 0 && strncmp(rest, "Min_", 4) != 0) return false;
  const size_t band_length = strlen(rest + 4);
  // Eight characters are four digits plus ".dat", the least band_file_rest writes. Bands from
  // 10000 up have five digits, hence a minimum and not an exact length.
  return band_length >= 8 && strcmp(rest + 4 + band_length - 4, ".dat") == 0 && all_digits(rest + 4, band_length - 4);
}

// *k_val holds the arity of the last manifest met in directory order, so it is unambiguous only
// when *count is 1, and it is not written when *count is 0.
int find_tree_manifests(const char* dir, uint32_t* count, uint32_t* k_val) {
  *count = 0;
  DIR* d = opendir(dir);
  // EIO stands in for an unset errno, so that a failure is never returned as 0.
  if (d == nullptr) return errno != 0 ? errno : EIO;
  while (const dirent* e = readdir(d)) {
    const char* rest = nullptr;
    const uint32_t k = tree_file_arity(e->d_name, &rest);
    if (k != 0 && strcmp(rest, "manifest.json") == 0) {
      ++*count;
      *k_val = k;
    }
  }
  closedir(d);
  return 0;
}

std::string tree_file_name(uint32_t k_val, const char* rest) { return "k" + std::to_string(k_val) + "_" + rest; }

std::string tree_file_path(const char* dir, uint32_t k_val, const char* rest) {
  return std::string(dir) + "/" + tree_file_name(k_val, rest);
}

std::string band_file_rest(bool max, uint32_t band) {
  char rest[32];
  std::snprintf(rest, sizeof rest, "%s_%04u.dat", max ? "Max" : "Min", band);
  return rest;
}

// With a readable manifest the total comes from the sizes it records, not from the files on disk;
// the manifest's own size is then added from stat.
uint64_t tree_stored_bytes(const char* dir, uint32_t k_val) {
  structure_manifest m{};
  std::string why;
  if (read_manifest(dir, k_val, &m, &why) != 0) return bytes_of_build(dir, k_val);
  uint64_t total = 0;
  for (const manifest_file& f : m.files) total += f.size;
  struct stat st;
  if (stat(tree_file_path(dir, k_val, "manifest.json").c_str(), &st) == 0) total += static_cast<uint64_t>(st.st_size);
  // The overview levels beside the trees are part of what the structure stores.
  for (uint32_t n = 1; n <= VEXIL_MAX_OVERVIEWS; n++) {
    const std::string level = std::string(dir) + "/overview_" + std::to_string(n) + ".vxc";
    // Levels are numbered from 1 without gaps: if level 2 is absent, level 3 is not counted.
    if (stat(level.c_str(), &st) != 0) break;
    total += static_cast<uint64_t>(st.st_size);
  }
  return total;
}

// A file that is absent or not regular returns 0 with *text null; only a failed allocation returns
// 1. Otherwise the caller owns *text and releases it with free.
int read_metadata_file(const char* dir, uint32_t k_val, char** text, size_t* length) {
  *text = nullptr;
  *length = 0;
  const std::string path = tree_file_path(dir, k_val, "metadata.json");
  // O_NONBLOCK, then the kind: a FIFO in the file's place would hold an ordinary open forever.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return 0;
  }
  const size_t size = static_cast<size_t>(st.st_size);
  // The extra byte holds the terminator and keeps the request nonzero, so an empty file yields an
  // empty string, distinct from the null of an absent one.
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

// Only result 2 of read_manifest counts as damage; its other failures give false here.
bool manifest_damage(const char* dir, uint32_t k_val, std::string* why) {
  structure_manifest m{};
  return read_manifest(dir, k_val, &m, why) == 2;
}

// Compares whole names, arity prefix included, so an entry of another arity does not match.
bool manifest_lists(const structure_manifest& m, uint32_t k_val, const char* rest) {
  const std::string name = tree_file_name(k_val, rest);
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

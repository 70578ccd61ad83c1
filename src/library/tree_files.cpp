/*
 * Tree file names and what the library reads of a tree directory besides the loaded structure:
 * its manifests, the bytes of its files and its metadata text (tree_files.h).
 */
#include "library/tree_files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vexil/manifest.h"

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

/* Whether text[0 ... length - 1] is one or more digits. */
bool all_digits(const char* text, size_t length) {
  if (length == 0) return false;
  for (size_t i = 0; i < length; i++) {
    if (!is_digit(text[i])) return false;
  }
  return true;
}

// Fallback of tree_stored_bytes: it goes by file names alone. k_val must not be 0, since
// tree_file_arity gives 0 for foreign names and they would then all match.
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

// For "k12_Min_0003.dat" this returns 12 and points *rest at "Min_0003.dat". On a return of 0,
// *rest is left as it was.
uint32_t tree_file_arity(const char* name, const char** rest) {
  // A leading zero would give one k two names; "k02_" is no file of ours.
  if (name[0] != 'k' || name[1] < '1' || name[1] > '9') return 0;
  uint64_t k = 0;
  const char* p = name + 1;
  // Stopping once k passes TREE_K_MAX keeps a long run of digits from overflowing k; the range
  // check below then refuses the name.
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
    // With "k4_data.dat.123.tmp" (length 19) the search runs back from index 14 and finds the dot
    // at 11; the 3 characters after it are digits, so base becomes "k4_data.dat". The length test
    // above keeps length - 5 from wrapping.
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
  // At least four digits plus ".dat" make 8; testing that first keeps the subtractions in range.
  // Longer band numbers pass too.
  return band_length >= 8 && strcmp(rest + 4 + band_length - 4, ".dat") == 0 && all_digits(rest + 4, band_length - 4);
}

// With several manifests *k_val holds whichever readdir gave last, so it is meaningful only when
// *count is 1; with none it is not written.
int find_tree_manifests(const char* dir, uint32_t* count, uint32_t* k_val) {
  *count = 0;
  DIR* d = opendir(dir);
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

std::string tree_file_path(const char* dir, uint32_t k_val, const char* rest) {
  return std::string(dir) + "/k" + std::to_string(k_val) + "_" + rest;
}

// Listed files count with the size the manifest records, not their size on disk. The manifest's
// own size is added from stat.
uint64_t tree_stored_bytes(const char* dir, uint32_t k_val) {
  structure_manifest m{};
  std::string why;
  if (read_manifest(dir, k_val, &m, &why) != 0) return bytes_of_build(dir, k_val);
  uint64_t total = 0;
  for (const manifest_file& f : m.files) total += f.size;
  struct stat st;
  if (stat(tree_file_path(dir, k_val, "manifest.json").c_str(), &st) == 0) total += static_cast<uint64_t>(st.st_size);
  return total;
}

// A return of 0 with *text NULL means no metadata, which is no error; open_tree_structure reports
// 1 as out of memory.
int read_metadata_file(const char* dir, uint32_t k_val, char** text, size_t* length) {
  *text = nullptr;
  *length = 0;
  const std::string path = tree_file_path(dir, k_val, "metadata.json");
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return 0;
  struct stat st;
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
    fclose(f);
    return 0;
  }
  const size_t size = static_cast<size_t>(st.st_size);
  // The extra byte holds the terminator, so an empty file yields an empty string rather than NULL.
  char* buffer = static_cast<char*>(malloc(size + 1));
  if (buffer == nullptr) {
    fclose(f);
    return 1;
  }
  // A file that shrinks while it is read gives what was there: got <= size.
  const size_t got = fread(buffer, 1, size, f);
  fclose(f);
  buffer[got] = '\0';
  *text = buffer;
  *length = got;
  return 0;
}

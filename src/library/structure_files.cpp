/*
 * What the handle knows about a tree layout's directory beyond the loaded structure: the arity of
 * its only manifest (for k_val 0), the bytes of its files, and its metadata text.
 */
#include "library/structure_files.h"

#include <dirent.h>
#include <sys/stat.h>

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
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return 0;
  struct stat st;
  if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
    fclose(f);
    return 0;
  }
  const size_t size = static_cast<size_t>(st.st_size);
  char* buffer = static_cast<char*>(malloc(size + 1));
  if (buffer == nullptr) {
    fclose(f);
    return 1;
  }
  const size_t got = fread(buffer, 1, size, f);
  fclose(f);
  buffer[got] = '\0';
  *text = buffer;
  *length = got;
  return 0;
}

/*
 * Overview levels of a handle (vexil/query.h): found at open, opened on demand as handles of
 * their own. A compact file's level is a whole compact file inside its overviews section, opened
 * from a copy of those bytes; a tree's level is the compact file overview_<n>.vxc beside its
 * trees. Either way the level handle owns everything it reads, so it outlives its structure, and
 * takes the structure's nodata values, which its own empty metadata cannot give.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "compact/compact_format.h"
#include "compact/compact_reader.h"
#include "library/boundary.h"
#include "library/layout.h"

namespace {

uint32_t load32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

static_assert(compact::MAX_OVERVIEW_LEVELS == VEXIL_MAX_OVERVIEWS, "a compact file holds as many levels as a handle");

uint64_t load64(const uint8_t* p) { return uint64_t{load32(p)} | uint64_t{load32(p + 4)} << 32; }

/* Bytes of level `level` (1 ... count) of an overviews section already checked by
 * check_overview_section: a whole compact file, not checked itself. */
void level_bytes(const uint8_t* section, uint32_t level, const uint8_t** bytes, size_t* size) {
  const uint8_t* entry = section + compact::OVERVIEWS_HEAD_BYTES + compact::OVERVIEW_ENTRY_BYTES * (level - 1);
  *bytes = section + load64(entry);
  *size = static_cast<size_t>(load64(entry + 8));
}

/* Checks the overviews section's list of levels against its length: every level inside the
 * section, after the list, and long enough for a compact header. @return its count, or 0. */
uint32_t check_overview_section(const uint8_t* p, uint64_t length) {
  const uint32_t count = length >= compact::OVERVIEWS_HEAD_BYTES ? load32(p) : 0;
  const uint64_t list_end = compact::OVERVIEWS_HEAD_BYTES + compact::OVERVIEW_ENTRY_BYTES * uint64_t{count};
  if (count < 1 || count > compact::MAX_OVERVIEW_LEVELS || load32(p + 4) != 0 || length < list_end) return 0;
  for (uint32_t level = 1; level <= count; level++) {
    const uint8_t* entry = p + compact::OVERVIEWS_HEAD_BYTES + compact::OVERVIEW_ENTRY_BYTES * (level - 1);
    const uint64_t at = load64(entry), bytes = load64(entry + 8);
    if (at < list_end || at > length || bytes > length - at || bytes < compact::HEADER_BYTES ||
        memcmp(p + at, compact::MAGIC, sizeof compact::MAGIC) != 0) {
      return 0;
    }
  }
  return count;
}

/* The columns and rows in the header of a level file, or false when it has no compact header. */
bool read_level_header(const char* path, uint32_t* nx, uint32_t* ny) {
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  uint8_t header[compact::HEADER_BYTES];
  const ssize_t got = pread(fd, header, sizeof header, 0);
  close(fd);
  if (got != static_cast<ssize_t>(sizeof header) || memcmp(header, compact::MAGIC, sizeof compact::MAGIC) != 0)
    return false;
  *nx = load32(header + 16);
  *ny = load32(header + 20);
  return true;
}

int open_level(const vexil_structure* s, uint32_t level, vexil_structure** out, vexil_error* error) {
  const overview_source& source = s->overviews[level - 1];
  int status;
  if (source.path != nullptr) {
    vexil_open_options options;
    vexil_open_options_init(&options);
    status = vexil_open(source.path, &options, out, error);
  } else {
    const uint8_t* section = nullptr;
    uint64_t length = 0;
    compact_section(static_cast<const compact_file*>(s->record), compact::SECTION_OVERVIEWS, &section, &length);
    const uint8_t* bytes = nullptr;
    size_t size = 0;
    level_bytes(section, level, &bytes, &size);
    status = vexil_open_memory(bytes, size, nullptr, out, error);
  }
  if (status != VEXIL_OK) return status;
  vexil_structure* l = *out;
  vexil_info parent, own;
  vexil_describe(s, &parent);
  vexil_describe(l, &own);
  if (own.nz != parent.nz || own.is_signed != parent.is_signed || own.nx != source.nx || own.ny != source.ny) {
    vexil_close(l);
    *out = nullptr;
    return set_error(error, VEXIL_ERROR_LOAD, "overview level %u does not match its structure (%u x %u x %u)", level,
                     own.nx, own.ny, own.nz);
  }
  free(l->nodata);
  l->nodata = nullptr;
  if (s->nodata != nullptr) {
    l->nodata = static_cast<band_nodata*>(calloc(s->nz, sizeof(band_nodata)));
    if (l->nodata == nullptr) {
      vexil_close(l);
      *out = nullptr;
      return set_error(error, VEXIL_ERROR_MEMORY, "out of memory");
    }
    memcpy(l->nodata, s->nodata, s->nz * sizeof(band_nodata));
  }
  return clear_error(error);
}

}  // namespace

int find_overview_levels(vexil_structure* s, const char* dir, vexil_error* error) {
  s->overviews = nullptr;
  s->overview_count = 0;
  overview_source found[VEXIL_MAX_OVERVIEWS];
  uint32_t count = 0;
  if (dir == nullptr) {
    const uint8_t* section = nullptr;
    uint64_t length = 0;
    if (compact_section(static_cast<const compact_file*>(s->record), compact::SECTION_OVERVIEWS, &section, &length)) {
      const uint32_t levels = check_overview_section(section, length);
      if (levels == 0)
        return set_error(error, VEXIL_ERROR_LOAD, "the overviews section is damaged (its list of levels)");
      for (uint32_t level = 1; level <= levels; level++) {
        const uint8_t* bytes = nullptr;
        size_t size = 0;
        level_bytes(section, level, &bytes, &size);
        found[count++] = overview_source{load32(bytes + 16), load32(bytes + 20), nullptr};
      }
    }
  } else {
    for (uint32_t level = 1; level <= VEXIL_MAX_OVERVIEWS; level++) {
      const std::string path = std::string(dir) + "/overview_" + std::to_string(level) + ".vxc";
      uint32_t nx = 0, ny = 0;
      // A level whose file is missing or has no compact header ends the list: the raster and the
      // levels before it still read (vexil_open_overview refuses a level damaged further in).
      if (!read_level_header(path.c_str(), &nx, &ny)) break;
      char* copy = strdup(path.c_str());
      if (copy == nullptr) {
        for (uint32_t i = 0; i < count; i++) free(found[i].path);
        return set_error(error, VEXIL_ERROR_MEMORY, "out of memory");
      }
      found[count++] = overview_source{nx, ny, copy};
    }
  }
  if (count == 0) return VEXIL_OK;
  s->overviews = static_cast<overview_source*>(calloc(count, sizeof(overview_source)));
  if (s->overviews == nullptr) {
    for (uint32_t i = 0; i < count; i++) free(found[i].path);
    return set_error(error, VEXIL_ERROR_MEMORY, "out of memory");
  }
  memcpy(s->overviews, found, count * sizeof(overview_source));
  s->overview_count = count;
  return VEXIL_OK;
}

void release_overview_levels(vexil_structure* s) {
  for (uint32_t i = 0; i < s->overview_count; i++) free(s->overviews[i].path);
  free(s->overviews);
  s->overviews = nullptr;
  s->overview_count = 0;
}

uint32_t vexil_overview_count(const vexil_structure* s) { return s == nullptr ? 0 : s->overview_count; }

int vexil_overview_size(const vexil_structure* s, uint32_t level, uint32_t* nx, uint32_t* ny, vexil_error* error) {
  if (s == nullptr || nx == nullptr || ny == nullptr) {
    return set_error(error, VEXIL_ERROR_ARGUMENT, "the structure, nx and ny must be given");
  }
  if (level < 1 || level > s->overview_count) {
    return set_error(error, VEXIL_ERROR_RANGE, "no overview level %u (the structure has %u)", level, s->overview_count);
  }
  *nx = s->overviews[level - 1].nx;
  *ny = s->overviews[level - 1].ny;
  return clear_error(error);
}

int vexil_open_overview(const vexil_structure* s, uint32_t level, vexil_structure** out, vexil_error* error) {
  if (out == nullptr) return set_error(error, VEXIL_ERROR_ARGUMENT, "no place for the handle (out is NULL)");
  *out = nullptr;
  if (s == nullptr) return set_error(error, VEXIL_ERROR_ARGUMENT, "no structure given (NULL)");
  if (level < 1 || level > s->overview_count) {
    return set_error(error, VEXIL_ERROR_RANGE, "no overview level %u (the structure has %u)", level, s->overview_count);
  }
  return guard_call(error, [&] { return open_level(s, level, out, error); });
}

int verify_overview_levels(const char* path, int layout, vexil_error* error) {
  vexil_open_options options;
  vexil_open_options_init(&options);
  if (layout == VEXIL_LAYOUT_TREE) {
    for (uint32_t level = 1; level <= VEXIL_MAX_OVERVIEWS; level++) {
      const std::string file = std::string(path) + "/overview_" + std::to_string(level) + ".vxc";
      if (access(file.c_str(), F_OK) != 0) break;
      vexil_structure* l = nullptr;
      vexil_error why{};
      if (vexil_open(file.c_str(), &options, &l, &why) != VEXIL_OK) {
        return set_error(error, VEXIL_ERROR_LOAD, "%s is damaged (%s)", file.c_str(), why.message);
      }
      vexil_close(l);
    }
    return VEXIL_OK;
  }
  vexil_structure* s = nullptr;
  int status = vexil_open(path, &options, &s, error);
  for (uint32_t level = 1; status == VEXIL_OK && level <= vexil_overview_count(s); level++) {
    vexil_structure* l = nullptr;
    vexil_error why{};
    if (vexil_open_overview(s, level, &l, &why) != VEXIL_OK) {
      status = set_error(error, VEXIL_ERROR_LOAD, "overview level %u of %s is damaged (%s)", level, path, why.message);
    }
    vexil_close(l);
  }
  vexil_close(s);
  return status;
}

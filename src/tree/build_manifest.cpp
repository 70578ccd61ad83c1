/*
 * The manifest of a build: once every file of the structure is in place, the build records
 * what it made (geometry, grouping, sample type, raster, band order) and the size and checksum
 * of each file, so that readers can take the geometry from the directory and find damage.
 */
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "tree/build_stages.h"
#include "tree/manifest.h"
#include "tree/safe_files.h"
#include "tree/structure_files.h"
#include "status/console.h"

namespace {

// The final path component of a file name as given.
std::string base_name(const char* path) {
  const std::string p(path);
  const size_t slash = p.find_last_of('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// The file name inside STRUCTURE_DIR of a path that a formatter of structure_files.h made.
std::string in_directory(const char* path) { return base_name(path); }

}  // namespace

int write_build_manifest(const kdata* kd, bool irregular, const char* raster_file, const std::vector<uint16_t>& order) {
  const int64_t raster_size = get_file_size(raster_file);
  return write_build_manifest_in(kd, irregular, STRUCTURE_DIR, base_name(raster_file),
                                 raster_size < 0 ? 0 : static_cast<uint64_t>(raster_size), order, {});
}

int write_build_manifest_in(const kdata* kd, bool irregular, const char* dir, const std::string& raster_name,
                            uint64_t raster_size, const std::vector<uint16_t>& order,
                            const std::vector<std::string>& more_files) {
  structure_manifest m{};
  m.program_version = VEXIL_VERSION;
  m.irregular = irregular;
  m.delta = irregular ? 0 : kd->tau;
  m.nx = kd->nx;
  m.ny = kd->ny;
  m.nz = kd->nz;
  m.k = kd->k_val;
  m.tree_depth = static_cast<uint32_t>(kd->td);
  m.padded_side = kd->nx_new;
  m.is_signed = kd->data_type == 3;
  m.raster_name = raster_name;
  m.raster_size = raster_size;
  m.band_order = order;
  std::vector<std::string> names;
  char name[PATH_BUFFER_SIZE];
  format_data_file_name_in(name, dir, kd->k_val);
  names.push_back(in_directory(name));
  if (irregular) {
    format_order_file_name_in(name, dir, kd->k_val);
    names.push_back(in_directory(name));
  }
  for (uint32_t b = 0; b < kd->nz; b++) {
    format_max_file_name_in(name, dir, kd->k_val, b);
    names.push_back(in_directory(name));
    format_min_file_name_in(name, dir, kd->k_val, b);
    names.push_back(in_directory(name));
  }
  names.insert(names.end(), more_files.begin(), more_files.end());
  // errno is left at the reason, for callers that say why (the build library).
  std::string failed;
  const int unread = record_files(dir, names, &m, &failed);
  if (unread != 0) {
    console_err("Error: Cannot read file %s\n", failed.c_str());
    errno = unread;
    return 1;
  }
  const int unwritten = write_manifest(dir, kd->k_val, m);
  if (unwritten != 0) {
    format_manifest_file_name_in(name, dir, kd->k_val);
    console_err("Error: Cannot write file %s\n", name);
    errno = unwritten;
    return 1;
  }
  return 0;
}

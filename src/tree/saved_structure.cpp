/*
 * Loads a structure into a structure_reader once its manifest agrees with the request and with the
 * files. The result of read_manifest picks the path: positive refuses, negative falls back to the
 * caller's nx and ny, and 0 leads through the comparisons, verify_files and the loader. The cheap
 * comparisons come first, since verifying reads every listed file. The data file's own band count
 * and grouping are compared last, because they are known only after loading.
 */
#include "tree/saved_structure.h"

#include <cstdio>
#include <string>

#include "tree/build_lock.h"
#include "tree/structure_files.h"
#include "status/console.h"

int open_saved_structure(structure_reader* sr, saved_structure_info* info, const char* dir, uint32_t k_val, uint32_t nx,
                         uint32_t ny) {
  *sr = structure_reader{};
  *info = saved_structure_info{};
  char manifest_name[PATH_BUFFER_SIZE];
  format_manifest_file_name_in(manifest_name, dir, k_val);
  std::string why;
  const int found = read_manifest(dir, k_val, &info->manifest, &why);
  if (found > 0) {
    console_err("Error: the manifest %s cannot be used: %s.\n", manifest_name, why.c_str());
    return 1;
  }
  if (found < 0) {
    // Tested before nx and ny, so leftovers of a stopped build are refused even when the caller
    // gives the size.
    if (build_unfinished(dir, k_val)) {
      console_err(
          "Error: %s is missing: a build of k_val %u in %s is running or stopped before it completed, so "
          "its files are not a structure. Build it again.\n",
          manifest_name, k_val, dir);
      return 1;
    }
    if (nx == 0 || ny == 0) {
      console_err(
          "Error: %s is missing, so the raster's size is unknown: give nx and ny (read_structure %u <nx> "
          "<ny> ...).\n",
          manifest_name, k_val);
      return 1;
    }
    // Without a data file there is no structure at all: the loader says so.
    char data_name[PATH_BUFFER_SIZE];
    format_data_file_name_in(data_name, dir, k_val);
    if (get_file_size(data_name) >= 0) {
      console_err("Warning: %s is missing (a structure written before manifests): its files cannot be checked.\n",
                  manifest_name);
    }
    // has_manifest and is_signed stay false from the reset at the top.
    info->nx = nx;
    info->ny = ny;
    return load_saved_structure_at(sr, dir, k_val, nx, ny);
  }
  const structure_manifest& m = info->manifest;
  info->has_manifest = true;
  if (m.k != k_val) {
    console_err("Error: the manifest %s is one of k_val %u, not %u.\n", manifest_name, m.k, k_val);
    return 1;
  }
  // One nonzero value is enough to compare both: nx 100 with ny 0 is refused for a raster of 100
  // by 80.
  if ((nx != 0 || ny != 0) && (nx != m.nx || ny != m.ny)) {
    console_err("Error: nx and ny (%u, %u) are not those of the structure in %s (%u, %u).\n", nx, ny, dir, m.nx, m.ny);
    return 1;
  }
  // The regular build writes a band record only where the band number is a multiple of the group
  // length: with 4, bands 0, 4, 8 and so on. Length 1 therefore keeps every band, and a lone band
  // is number 0, stored whatever the length.
  if (!m.irregular && m.delta != 1 && m.nz > 1) {
    char data_name[PATH_BUFFER_SIZE];
    format_data_file_name_in(data_name, dir, k_val);
    console_err(
        "Error: %s holds a regular build with delta %u: only one band in %u is stored in full, so the "
        "raster cannot be read back. Build with delta 1 or with the irregular grouping (build type 1).\n",
        data_name, m.delta, m.delta);
    return 1;
  }
  // Every byte is checked before it is used: a damaged file of the same size would otherwise be
  // read as if it were sound (the checksums cost a small part of what the loading itself reads).
  if (verify_files(dir, m, nullptr, true) != 0) {
    console_err("Error: the files in %s do not match the manifest %s (read_structure %u verify checks them).\n", dir,
                manifest_name, k_val);
    return 1;
  }
  info->nx = m.nx;
  info->ny = m.ny;
  info->is_signed = m.is_signed;
  const int status =
      load_saved_structure_as(sr, dir, k_val, m.nx, m.ny, m.irregular ? GROUPING_IRREGULAR : GROUPING_REGULAR);
  // Passed on unchanged, so the caller can tell an unreadable Max list (3) from the other refusals
  // (1).
  if (status != 0) return status;
  // Matching checksums show that the files are the listed ones, not that their header agrees with
  // the manifest's geometry. The reader is already loaded here, so it is freed before refusing.
  if (sr->nz != m.nz || (sr->irregular != 0) != m.irregular) {
    console_err("Error: the data file in %s does not hold the %s structure of %u bands its manifest describes.\n", dir,
                m.irregular ? "irregular" : "regular", m.nz);
    free_structure(sr);
    return 1;
  }
  return 0;
}

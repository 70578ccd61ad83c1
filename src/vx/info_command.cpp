/*
 * vx info and vx verify: what a structure holds, and whether its files are intact.
 */
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "compact/compact_reader.h"
#include "vexil/manifest.h"
#include "vx/commands.h"
#include "vx/georeferencing.h"
#include "vx/structure_handle.h"

namespace fs = std::filesystem;

namespace {

void line(const char* label, const std::string& text) { std::printf("%-14s%s\n", label, text.c_str()); }

std::string number_text(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.15g", v);
  return text;
}

// "SIRGAS 2000 / UTM zone 25S (EPSG:31985)" from a WKT, or the WKT's start when it has no name.
std::string projection_name(const std::string& wkt) {
  OGRSpatialReference srs;
  if (srs.importFromWkt(wkt.c_str()) != OGRERR_NONE) return wkt.substr(0, 60);
  std::string name = srs.GetName() != nullptr ? srs.GetName() : "unnamed";
  const char* authority = srs.GetAuthorityName(nullptr);
  const char* code = srs.GetAuthorityCode(nullptr);
  if (authority != nullptr && code != nullptr) name += std::string(" (") + authority + ":" + code + ")";
  return name;
}

void print_georeferencing(const georef_record& meta) {
  if (!meta.present) {
    line("source:", "no georeferencing kept (not built by vx build)");
    return;
  }
  std::string bands;
  for (const georef_band& b : meta.bands) bands += (bands.empty() ? "" : ", ") + std::to_string(b.source_band);
  line("source:", (meta.driver.empty() ? "?" : meta.driver) + " file, " +
                      (meta.data_type.empty() ? "?" : meta.data_type) + " samples, bands " + bands);
  if (meta.has_geotransform) {
    std::string text;
    for (double v : meta.geotransform) text += (text.empty() ? "" : " ") + number_text(v);
    line("geotransform:", text);
  } else {
    line("geotransform:", "none");
  }
  line("projection:", meta.crs_wkt.empty() ? "none" : projection_name(meta.crs_wkt));
  uint32_t i = 1;
  for (const georef_band& b : meta.bands) {
    std::string text = b.color_interpretation;
    if (!b.description.empty()) text += ", \"" + b.description + "\"";
    if (b.nodata.present) text += ", nodata " + number_text(b.nodata.value);
    if (!text.empty()) line(("band " + std::to_string(i) + ":").c_str(), text);
    i++;
  }
}

// The unit shape of a compact file, which the query library's description does not carry.
std::string compact_units(const std::string& path) {
  compact_file* f = nullptr;
  if (compact_open(path.c_str(), &f, nullptr) != VEXIL_OK) return "units of an unknown shape";
  const std::string text = "units of " + std::to_string(f->ux) + " x " + std::to_string(f->uy) + " cells x " +
                           std::to_string(f->uz) + (f->uz == 1 ? " band" : " bands");
  compact_close(f);
  return text;
}

}  // namespace

int run_info(const std::string& path) {
  structure_handle s;
  std::string why;
  if (!s.open(path, &why)) return report_error(EXIT_FAILURE_RUN, why);
  const vexil_info& info = s.info();
  const bool tree = s.layout() == VEXIL_LAYOUT_TREE;
  line("structure:", path);
  line("layout:", tree ? "tree (a directory)" : "compact (one file)");
  line("raster:", std::to_string(info.nx) + " columns, " + std::to_string(info.ny) + " rows, " +
                      std::to_string(info.nz) + (info.nz == 1 ? " band of " : " bands of ") +
                      (info.is_signed ? "signed" : "unsigned") + " 16-bit samples");
  std::string parameters = tree ? "k " + std::to_string(info.k_val) + ", " : std::string();
  uint64_t files = 0;
  if (tree) {
    structure_manifest m{};
    if (read_manifest(path.c_str(), s.k(), &m, &why) == 0) files = m.files.size() + 1;
    parameters += info.irregular ? "irregular grouping" : "regular grouping (delta " + std::to_string(m.delta) + ")";
    line("parameters:", parameters);
    line("trees:", std::to_string(info.levels) + " levels, bands padded to " + std::to_string(info.padded_side) +
                       " x " + std::to_string(info.padded_side) + ", " + std::to_string(info.snapshots) + " of " +
                       std::to_string(info.nz) + (info.nz == 1 ? " band stored whole" : " bands stored whole"));
  } else {
    line("parameters:", compact_units(path));
    files = 1;
  }
  const double samples = static_cast<double>(info.nx) * info.ny * info.nz;
  char stored[160];
  std::snprintf(stored, sizeof stored,
                "%llu bytes in %llu file%s, %.2f bits per sample, %.1f%% of the raw 16-bit samples",
                static_cast<unsigned long long>(s.stored_bytes()), static_cast<unsigned long long>(files),
                files == 1 ? "" : "s", 8.0 * static_cast<double>(s.stored_bytes()) / samples,
                100.0 * static_cast<double>(s.stored_bytes()) / (2.0 * samples));
  line("stored:", stored);
  print_georeferencing(parse_georeferencing(s.metadata()));
  return EXIT_OK;
}

int run_verify(const std::string& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return report_error(EXIT_FAILURE_RUN, path + " does not exist");
  if (!fs::is_directory(path, ec)) {
    // A compact file checks the checksum of every section as it opens.
    structure_handle s;
    std::string why;
    if (!s.open(path, &why)) return report_error(EXIT_FAILURE_RUN, why);
    std::printf("%s: every section matches its checksum\n", path.c_str());
    return EXIT_OK;
  }
  uint32_t k = 0;
  std::string why;
  if (!find_tree_k(path, &k, &why)) return report_error(EXIT_FAILURE_RUN, why);
  structure_manifest m{};
  if (read_manifest(path.c_str(), k, &m, &why) != 0) {
    return report_error(EXIT_FAILURE_RUN, "cannot read the manifest of " + path + ": " + why);
  }
  char* report = nullptr;
  size_t report_size = 0;
  FILE* lines = open_memstream(&report, &report_size);
  const uint32_t damaged = lines != nullptr ? verify_files(path.c_str(), m, lines, true) : 0;
  if (lines != nullptr) std::fclose(lines);
  const std::string text = report != nullptr ? report : "";
  std::free(report);
  if (lines == nullptr) return report_error(EXIT_FAILURE_RUN, "out of memory");
  if (damaged == 0) {
    std::printf("%s: all %zu files match the manifest (sizes and checksums)\n", path.c_str(), m.files.size());
    return EXIT_OK;
  }
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    report_error(EXIT_FAILURE_RUN, text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return report_error(EXIT_FAILURE_RUN, path + ": " + std::to_string(damaged) + " of " +
                                            std::to_string(m.files.size()) + " files do not match the manifest");
}

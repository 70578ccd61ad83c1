/*
 * vx info and vx verify: what a structure holds, and whether its files are intact.
 */
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "vx/commands.h"
#include "vx/georeferencing.h"
#include "vx/structure_handle.h"

namespace fs = std::filesystem;

namespace {

// Pads the label to 14 columns so that the texts line up; a longer label is not cut but pushes its
// text to the right.
void line(const char* label, const std::string& text) { std::printf("%-14s%s\n", label, text.c_str()); }

std::string number_text(double v) {
  char text[64];
  // 15 significant digits give back a decimal as it was typed: 0.1 prints as 0.1, where 17 digits
  // would show 0.10000000000000001.
  std::snprintf(text, sizeof text, "%.15g", v);
  return text;
}

// "SIRGAS 2000 / UTM zone 25S (EPSG:31985)" from a WKT, or the WKT's start when it has no name.
std::string projection_name(const std::string& wkt) {
  OGRSpatialReference srs;
  // Text that GDAL cannot parse is shown as it is, cut to 60 characters; a WKT that parses but
  // carries no name becomes "unnamed" below.
  if (srs.importFromWkt(wkt.c_str()) != OGRERR_NONE) return wkt.substr(0, 60);
  std::string name = srs.GetName() != nullptr ? srs.GetName() : "unnamed";
  // A null key asks for the authority of the whole coordinate system, not of one of its parts. The
  // code is added only when both halves are there.
  const char* authority = srs.GetAuthorityName(nullptr);
  const char* code = srs.GetAuthorityCode(nullptr);
  if (authority != nullptr && code != nullptr) name += std::string(" (") + authority + ":" + code + ")";
  return name;
}

// Prints the record in a fixed order: source, geotransform, projection, file layout, metadata,
// bands. Without a record one line says so and nothing else is read from meta.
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
  if (meta.layout.present) {
    std::string text = std::string(meta.layout.tiled ? "tiles" : "strips") + " of " +
                       std::to_string(meta.layout.block_x) + " x " + std::to_string(meta.layout.block_y) + ", " +
                       meta.layout.compression + ", " + meta.layout.interleave + " interleave";
    if (!meta.layout.predictor.empty()) text += ", predictor " + meta.layout.predictor;
    if (!meta.layout.overviews.empty()) {
      text += ", overviews";
      for (int f : meta.layout.overviews) text += " " + std::to_string(f);
    }
    line("source file:", text + " (vx export writes a GeoTIFF so)");
  }
  // Every item of the record, as gdalinfo would show the source's: the dataset's metadata, then
  // each band's fields.
  for (const auto& domain : meta.metadata) {
    // Items of the unnamed default domain print as key=value; those of a named domain get its name
    // and a colon in front.
    for (const auto& item : domain.second) {
      line("metadata:", (domain.first.empty() ? "" : domain.first + ": ") + item.first + "=" + item.second);
    }
  }
  // Counts positions in the structure, not the source's band numbers: one built from bands 5 and 7
  // shows "band 1:" and "band 2:" here, while the source line lists "5, 7".
  uint32_t i = 1;
  for (const georef_band& b : meta.bands) {
    std::string text = b.color_interpretation;
    // Puts the comma only between parts, so a band without a colour interpretation does not start
    // with one.
    const auto add = [&text](const std::string& part) { text += (text.empty() ? "" : ", ") + part; };
    if (!b.description.empty()) add("\"" + b.description + "\"");
    if (b.nodata.present) add("nodata " + number_text(b.nodata.value));
    if (b.scale.present) add("scale " + number_text(b.scale.value));
    if (b.offset.present) add("offset " + number_text(b.offset.value));
    if (!b.unit.empty()) add("unit " + b.unit);
    if (!b.color_table.empty()) add("colour table of " + std::to_string(b.color_table.size()) + " entries");
    size_t items = 0;
    for (const auto& domain : b.metadata) items += domain.second.size();
    if (items > 0) add(std::to_string(items) + (items == 1 ? " metadata item" : " metadata items"));
    // A band with nothing to tell prints no line, but i still advances, so later bands keep their
    // right numbers.
    if (!text.empty()) line(("band " + std::to_string(i) + ":").c_str(), text);
    i++;
  }
}

// What a user weighs when choosing a layout, after the one this structure has.
std::string layout_text(bool tree) {
  return tree ? "tree (a directory): a search by value skips every block outside its range; the compact layout "
                "is smaller and opens at once"
              : "compact (one file): the smallest, opens at once, reads a cell on its own; the tree layout "
                "(--layout tree) skips whole blocks in searches by value";
}

// The source's sample type and width from the record ("Byte" and 8), or the stored ones.
std::string sample_words(const georef_record& meta, int data_type, bool is_signed, int* bits) {
  // Besides the words, sets *bits to the width that run_info uses for the size of the raw samples.
  // A record of "Byte" over unsigned 16-bit storage gives "Byte samples (kept as unsigned 16-bit
  // samples)" and 8, so the percentage is measured against the source's bytes, not the widened
  // ones.
  const std::string& t = meta.data_type;
  if (data_type != VEXIL_TYPE_UINT16 && data_type != VEXIL_TYPE_INT16) {
    // Kept in their own type.
    *bits = static_cast<int>(8 * vexil_type_size(data_type));
    return std::string(vexil_type_name(data_type)) + " samples";
  }
  *bits = t == "Byte" || t == "Int8" ? 8 : 16;
  const std::string stored = std::string(is_signed ? "signed" : "unsigned") + " 16-bit samples";
  // With no recorded type, or one that is 16 bits wide already, there was no widening to mention.
  if (t.empty() || t == "UInt16" || t == "Int16") return stored;
  return t + " samples (kept as " + stored + ")";
}

std::string compact_units(const vexil_compact_info& c) {
  return "units of " + std::to_string(c.unit_x) + " x " + std::to_string(c.unit_y) + " cells x " +
         std::to_string(c.unit_z) + (c.unit_z == 1 ? " band" : " bands");
}

// "4 levels: 175 x 176 (123372 bytes), ..., 27.3% of the stored bytes", or "none"; each level is
// opened, so that a damaged one shows here. *levels gets their number.
std::string overview_text(const structure_handle& s, uint32_t* levels) {
  *levels = vexil_overview_count(s.get());
  if (*levels == 0) return "none (vx build --overviews computes them)";
  std::string text = std::to_string(*levels) + (*levels == 1 ? " level:" : " levels:");
  uint64_t total = 0;
  for (uint32_t level = 1; level <= *levels; level++) {
    vexil_structure* l = nullptr;
    vexil_error error{};
    // A level that does not open is named in the text and the loop goes on to the next. Its bytes
    // are missing from total, but it still counts in *levels.
    if (vexil_open_overview(s.get(), level, &l, &error) != VEXIL_OK) {
      text += std::string(level == 1 ? " " : ", ") + "level " + std::to_string(level) + " does not open (" +
              error.message + ")";
      continue;
    }
    vexil_info info;
    // The description is taken while the level is open; after the close only plain numbers are
    // read from it.
    vexil_describe(l, &info);
    vexil_close(l);
    total += info.stored_bytes;
    text += std::string(level == 1 ? " " : ", ") + std::to_string(info.nx) + " x " + std::to_string(info.ny) + " (" +
            std::to_string(info.stored_bytes) + " bytes)";
  }
  char share[64];
  // The share is of the structure's stored bytes: levels of 273000 bytes in a structure of 1000000
  // give 27.3%. A structure of 0 bytes gives 0.0 instead of a division by zero.
  std::snprintf(
      share, sizeof share, "; %.1f%% of the stored bytes",
      s.stored_bytes() == 0 ? 0.0 : 100.0 * static_cast<double>(total) / static_cast<double>(s.stored_bytes()));
  return text + share;
}

// Hands each damaged file's line of vexil_verify_report to vx's error output.
void report_problem(void*, const char* problem) { report_error(EXIT_FAILURE_RUN, problem); }

}  // namespace

// Combines what the library reports about the open structure with the record parsed from its
// metadata text. The record may be absent: sizes and layout are still printed, and only the
// georeferencing part shrinks to one line.
int run_info(const std::string& path) {
  structure_handle s;
  std::string why;
  if (!s.open(path, &why)) return report_error(EXIT_FAILURE_RUN, why);
  const vexil_info& info = s.info();
  const bool tree = s.layout() == VEXIL_LAYOUT_TREE;
  line("structure:", path);
  const georef_record meta = parse_georeferencing(s.metadata());
  int bits = 16;
  const std::string samples_text = sample_words(meta, vexil_data_type(s.get()), info.is_signed != 0, &bits);
  line("layout:", layout_text(tree));
  line("raster:", std::to_string(info.nx) + " columns, " + std::to_string(info.ny) + " rows, " +
                      std::to_string(info.nz) + (info.nz == 1 ? " band of " : " bands of ") + samples_text);
  const vexil_tree_info& t = info.tree;
  std::string parameters = tree ? "k " + std::to_string(t.k_val) + ", " : std::string();
  uint64_t files = 0;
  if (tree) {
    files = t.files;
    parameters += t.irregular ? "irregular grouping" : "regular grouping (delta " + std::to_string(t.delta) + ")";
    line("parameters:", parameters);
    line("trees:", std::to_string(t.levels) + " levels, bands padded to " + std::to_string(t.padded_side) + " x " +
                       std::to_string(t.padded_side) + ", " + std::to_string(t.snapshots) + " of " +
                       std::to_string(info.nz) + (info.nz == 1 ? " band stored whole" : " bands stored whole"));
  } else {
    line("parameters:", compact_units(info.compact));
    files = 1;
  }
  uint32_t levels = 0;
  // Must run before the file count is completed, since it also sets levels; its text is printed
  // only after the stored line.
  const std::string overviews = overview_text(s, &levels);
  if (tree) files += levels;  // one compact file a level beside the trees
  // The cast on the first factor makes the whole product a double. 100000 x 100000 cells would
  // already overflow 32-bit arithmetic.
  const double samples = static_cast<double>(info.nx) * info.ny * info.nz;
  char stored[160];
  // For example, 500000 bytes for 1000 x 1000 x 1 samples with bits = 8 are 4.00 bits per sample
  // and 50.0% of the 1000000 raw bytes.
  std::snprintf(stored, sizeof stored,
                "%llu bytes in %llu file%s, %.2f bits per sample, %.1f%% of the raw %d-bit samples",
                static_cast<unsigned long long>(s.stored_bytes()), static_cast<unsigned long long>(files),
                files == 1 ? "" : "s", 8.0 * static_cast<double>(s.stored_bytes()) / samples,
                100.0 * static_cast<double>(s.stored_bytes()) / (bits / 8.0 * samples), bits);
  line("stored:", stored);
  line("overviews:", overviews);
  print_georeferencing(meta);
  return EXIT_OK;
}

// Chooses the check by the kind of path: a URL, a single compact file or a tree directory. The URL
// test comes first because the file system calls below would report a URL as missing.
int run_verify(const std::string& path) {
  std::error_code ec;
  if (is_structure_url(path)) {
    // Open checks all but the unit stream; the library's verify reads that once more.
    vexil_error error{};
    if (vexil_verify(path.c_str(), &error) != VEXIL_OK) return report_error(EXIT_FAILURE_RUN, error.message);
    std::printf("%s: every section matches its checksum\n", shown_structure_url(path).c_str());
    return EXIT_OK;
  }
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
  // The tree's k is needed to ask for its manifest warnings, so a directory in which none is found
  // is refused here.
  if (!find_tree_k(path, &k, &why)) return report_error(EXIT_FAILURE_RUN, why);
  // Every file against the manifest, then an open as a reader makes: the library's verify.
  for (const std::string& warning : tree_manifest_warnings(path, k)) {
    // Selected by its wording, so changing that phrase in tree_manifest_warnings would silence the
    // warning here.
    if (warning.find("no checksum of its own") != std::string::npos) warn_once(warning);
  }
  uint32_t files = 0;
  vexil_error error{};
  // report_problem prints a line for each damaged file as it is found; the error returned at the
  // end is printed after them and decides the exit status.
  if (vexil_verify_report(path.c_str(), report_problem, nullptr, &files, &error) != VEXIL_OK) {
    return report_error(EXIT_FAILURE_RUN, error.message);
  }
  std::printf("%s: all %u files match the manifest (sizes and checksums)\n", path.c_str(), files);
  return EXIT_OK;
}

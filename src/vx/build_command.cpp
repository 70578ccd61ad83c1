/*
 * vx build: a raster read into memory, stored with the build library, then one summary line.
 */
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "vexil/build.h"
#include "vx/commands.h"
#include "vx/progress_bar.h"
#include "vx/raster_input.h"
#include "vx/structure_handle.h"

namespace fs = std::filesystem;

namespace {

// Skips the digits at text[at...]. @return the position after them.
size_t skip_digits(const std::string& text, size_t at) {
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') at++;
  return at;
}

// The files a tree build writes into its directory, under their temporary names too:
// vexil.lock, k<k>_data.dat, k<k>_order.dat, k<k>_manifest.json, k<k>_metadata.json and
// k<k>_Max_<band>.dat / k<k>_Min_<band>.dat, each maybe followed by .<pid>.tmp.
bool is_tree_file(std::string name) {
  const size_t tmp = name.rfind(".tmp");
  if (tmp != std::string::npos && tmp + 4 == name.size()) {
    const size_t dot = name.rfind('.', tmp - 1);
    if (dot != std::string::npos && dot + 1 < tmp && skip_digits(name, dot + 1) == tmp) name.resize(dot);
  }
  if (name == "vexil.lock") return true;
  if (name.empty() || name[0] != 'k') return false;
  const size_t k_end = skip_digits(name, 1);
  if (k_end == 1 || k_end >= name.size() || name[k_end] != '_') return false;
  const std::string rest = name.substr(k_end + 1);
  if (rest == "data.dat" || rest == "order.dat" || rest == "manifest.json" || rest == "metadata.json") return true;
  if (rest.rfind("Max_", 0) != 0 && rest.rfind("Min_", 0) != 0) return false;
  const size_t band_end = skip_digits(rest, 4);
  return band_end >= 8 && rest.substr(band_end) == ".dat";
}

// Makes room for OUT: nothing to do when it does not exist; otherwise only with --force, and
// then only a structure is removed: a directory loses the files of a tree build and nothing
// else, a file is replaced. @return EXIT_OK, or a status after the message.
int clear_output(const build_request& r) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(r.out, ec);
  if (!fs::exists(st)) return EXIT_OK;
  if (!r.force) return report_error(EXIT_FAILURE_RUN, r.out + " exists; add --force to replace it");
  const bool tree = r.layout == "tree";
  if (fs::is_directory(st)) {
    if (!tree) return report_error(EXIT_FAILURE_RUN, r.out + " is a directory; a compact structure is a file");
    for (const auto& entry : fs::directory_iterator(r.out, ec)) {
      if (is_tree_file(entry.path().filename().string())) fs::remove(entry.path(), ec);
    }
    return EXIT_OK;
  }
  if (!fs::remove(r.out, ec) || ec) {
    return report_error(EXIT_FAILURE_RUN, "cannot replace " + r.out + " (" + ec.message() + ")");
  }
  return EXIT_OK;
}

}  // namespace

int read_raster_input(const input_request& in, raster_samples* raster) {
  std::string why;
  int status;
  if (!in.raw.empty()) {
    raw_layout layout;
    layout.nx = in.raw[0];
    layout.ny = in.raw[1];
    layout.nz = in.raw[2];
    layout.big_endian = in.endian == "big";
    layout.is_signed = in.is_signed;
    status = read_raw_raster(in.path, layout, in.bands, raster, &why);
  } else {
    status = read_gdal_raster(in.path, in.bands, raster, &why);
  }
  if (status == READ_OK) return EXIT_OK;
  return report_error(status == READ_BAD_VALUE ? EXIT_BAD_USAGE : EXIT_FAILURE_RUN, why);
}

int run_build(const build_request& r) {
  int status = clear_output(r);
  if (status != EXIT_OK) return status;
  raster_samples raster;
  status = read_raster_input(r.input, &raster);
  if (status != EXIT_OK) return status;

  vexil_build_options options;
  vexil_build_options_init(&options);
  options.layout = r.layout == "tree" ? VEXIL_LAYOUT_TREE : VEXIL_LAYOUT_COMPACT;
  options.k_val = r.k;
  options.grouping = r.grouping == "irregular" ? VEXIL_GROUPING_IRREGULAR : VEXIL_GROUPING_REGULAR;
  options.delta = r.delta;
  options.threads = r.threads;
  options.metadata = raster.metadata.c_str();
  const uint64_t band_bytes = 2ull * raster.nx * raster.ny;
  progress_bar bar(stderr, r.progress || isatty(STDERR_FILENO) != 0, band_bytes);
  options.progress = progress_bar::report;
  options.progress_user = &bar;
  const vexil_raster_view view = {raster.nx, raster.ny, raster.nz, raster.is_signed ? 1 : 0, raster.samples.data()};

  const auto start = std::chrono::steady_clock::now();
  // Drawn before the first band, which may take a while on a large raster.
  progress_bar::report(&bar, 0, raster.nz);
  vexil_error error{};
  const int built = vexil_build(&view, r.out.c_str(), &options, &error);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  bar.finish();
  if (built != VEXIL_OK) {
    return report_error(built == VEXIL_ERROR_ARGUMENT ? EXIT_BAD_USAGE : EXIT_FAILURE_RUN,
                        "cannot build " + r.out + ": " + error.message);
  }
  if (r.quiet) return EXIT_OK;
  structure_handle handle;
  std::string why;
  if (!handle.open(r.out, &why)) return report_error(EXIT_FAILURE_RUN, "the structure just built " + why);
  const uint64_t samples = static_cast<uint64_t>(raster.nx) * raster.ny * raster.nz;
  const uint64_t bytes = handle.stored_bytes();
  std::string parameters =
      r.layout == "tree" ? "tree layout, k " + std::to_string(r.k) + ", " + r.grouping + " grouping" : "compact layout";
  std::printf(
      "%s: %s; %u band%s of %u x %u %s samples; %llu bytes, %.2f bits per sample, %.1f%% of the raw 16-bit "
      "samples; built in %.2f s\n",
      r.out.c_str(), parameters.c_str(), raster.nz, raster.nz == 1 ? "" : "s", raster.nx, raster.ny,
      raster.source_type.c_str(), static_cast<unsigned long long>(bytes),
      8.0 * static_cast<double>(bytes) / static_cast<double>(samples),
      100.0 * static_cast<double>(bytes) / (2.0 * static_cast<double>(samples)), seconds);
  return EXIT_OK;
}

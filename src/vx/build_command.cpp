/*
 * vx build: a raster read into memory, stored with the build library, then one summary line.
 */
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "builder/atomic_install.h"
#include "vexil/build.h"
#include "vx/commands.h"
#include "vx/progress_bar.h"
#include "vx/raster_input.h"
#include "vx/structure_handle.h"

namespace fs = std::filesystem;

namespace {

// Whether OUT may be written: it does not exist, or --force and it is of the kind the layout
// writes (a compact structure is a file, so a directory is replaced by one only when it holds a
// tree structure and nothing else). What a killed build left beside OUT goes first (an
// interrupted swap puts the old OUT back). @return EXIT_OK, or a status after the message.
int check_output(const build_request& r) {
  clean_stale_staging(r.out);
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(r.out, ec);
  if (!fs::exists(st)) return EXIT_OK;
  if (!r.force) return report_error(EXIT_FAILURE_RUN, r.out + " exists; add --force to replace it");
  if (fs::is_directory(st) && r.layout != "tree" && !holds_only_structure_files(r.out)) {
    return report_error(EXIT_FAILURE_RUN, r.out + " is a directory; a compact structure is a file");
  }
  return EXIT_OK;
}

// On SIGINT, SIGTERM or SIGHUP: the staging directory goes, then the signal ends vx as it would
// have without the handler.
void remove_staging_and_reraise(int signal_number) {
  remove_staging_on_signal();
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

void handle_stop_signals() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = remove_staging_and_reraise;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, s);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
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

// The structure is built beside OUT and put in its place only once the build has succeeded, so
// that a refused or failed build leaves an existing OUT as it was, --force or not.
int run_build(const build_request& r) {
  if (!r.unit.empty() && r.layout != "compact") {
    return report_error(EXIT_BAD_USAGE, "--unit is an option of the compact layout (add --layout compact)");
  }
  int status = check_output(r);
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
  if (!r.unit.empty()) {
    options.unit_x = r.unit[0];
    options.unit_y = r.unit[1];
    options.unit_z = r.unit[2];
  }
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
  handle_stop_signals();
  int stage = INSTALL_STAGE_CHECK;
  const int made = build_and_install(&view, r.out.c_str(), &options, r.input.path.c_str(),
                                     VEXIL_REPLACE_EVERY_K | (r.force ? VEXIL_REPLACE_EXISTING : 0), &stage, &error);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  bar.finish();
  if (made == VEXIL_ERROR_MEMORY) return report_error(EXIT_FAILURE_RUN, "not enough memory to build " + r.out);
  if (made != VEXIL_OK && stage == INSTALL_STAGE_BUILD) {
    return report_error(made == VEXIL_ERROR_ARGUMENT ? EXIT_BAD_USAGE : EXIT_FAILURE_RUN,
                        "cannot build " + r.out + ": " + error.message);
  }
  if (made != VEXIL_OK) return report_error(EXIT_FAILURE_RUN, error.message);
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

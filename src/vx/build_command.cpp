/*
 * vx build: a raster read into memory, stored with the build library, then one summary line.
 */
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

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

// The factors --overviews asks for: its list, or 2, 4 ... until a level fits in 256 x 256.
// @return "" with *factors set, or why the list is refused.
std::string overview_factors(const build_request& r, const raster_samples& raster, std::vector<uint32_t>* factors) {
  factors->clear();
  if (r.overview_factors.empty()) {
    for (uint32_t f = 2; f <= 65536 && factors->size() < VEXIL_MAX_OVERVIEWS; f *= 2) {
      factors->push_back(f);
      if ((raster.nx + f - 1) / f <= 256 && (raster.ny + f - 1) / f <= 256) break;
    }
    return "";
  }
  size_t at = 0;
  const std::string& text = r.overview_factors;
  while (at <= text.size()) {
    const size_t comma = std::min(text.find(',', at), text.size());
    const std::string part = text.substr(at, comma - at);
    char* end = nullptr;
    const unsigned long f = std::strtoul(part.c_str(), &end, 10);
    const uint32_t before = factors->empty() ? 1 : factors->back();
    if (part.empty() || *end != '\0' || f < 2 || f > 65536 || (f & (f - 1)) != 0 || f <= before ||
        factors->size() == VEXIL_MAX_OVERVIEWS) {
      return "--overviews " + text + ": give increasing powers of two from 2, e.g. 2,4,8 (at most " +
             std::to_string(VEXIL_MAX_OVERVIEWS) + ")";
    }
    factors->push_back(static_cast<uint32_t>(f));
    at = comma + 1;
  }
  return "";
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

std::string choose_layout(const std::string& given, const std::string& out, std::string* layout) {
  const bool says_directory = !out.empty() && out.back() == '/';
  const bool says_file = out.size() > 4 && out.compare(out.size() - 4, 4, ".vxc") == 0;
  if (given.empty()) {
    *layout = says_directory ? "tree" : "compact";
    return "";
  }
  if (given == "compact" && says_directory) {
    return "-o " + out +
           " names a directory (it ends in /), but the compact layout writes one file; drop the / "
           "or use --layout tree";
  }
  if (given == "tree" && says_file) {
    return "-o " + out +
           " names a compact file (.vxc), but the tree layout writes a directory; use another name "
           "or --layout compact";
  }
  *layout = given;
  return "";
}

// The structure is built beside OUT and put in its place only once the build has succeeded, so
// that a refused or failed build leaves an existing OUT as it was, --force or not.
int run_build(build_request r) {
  // An option of one layout asks for that layout when --layout is absent.
  const bool tree_option = r.k != 2 || r.grouping != "regular" || r.delta != 1;
  if (!r.unit.empty() && tree_option) {
    return report_error(EXIT_BAD_USAGE,
                        "--unit is an option of the compact layout, --k, --grouping and --delta of "
                        "the tree layout: give the options of one");
  }
  const std::string asked = !r.layout.empty() ? r.layout : tree_option ? "tree" : "";
  const std::string clash = choose_layout(asked, r.out, &r.layout);
  if (!clash.empty()) return report_error(EXIT_BAD_USAGE, clash);
  if (!r.unit.empty() && r.layout != "compact") {
    return report_error(EXIT_BAD_USAGE, "--unit is an option of the compact layout (drop --layout tree)");
  }
  if (tree_option && r.layout != "tree") {
    return report_error(EXIT_BAD_USAGE,
                        "--k, --grouping and --delta are options of the tree layout (drop --layout "
                        "compact)");
  }
  int status = check_output(r);
  if (status != EXIT_OK) return status;
  raster_samples raster;
  status = read_raster_input(r.input, &raster);
  if (status != EXIT_OK) return status;
  const std::string unfit = refusal_for_layout(raster, r.layout);
  if (!unfit.empty()) return report_error(EXIT_FAILURE_RUN, unfit);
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
  // The source's own levels are kept exactly; levels are computed only when it has none.
  std::vector<vexil_raster_view> levels;
  std::vector<uint32_t> factors;
  if (!r.no_overviews && !raster.overviews.empty()) {
    for (const overview_samples& l : raster.overviews)
      levels.push_back({l.nx, l.ny, raster.nz, raster.is_signed ? 1 : 0, l.samples.data()});
    options.overview_levels = levels.data();
    options.overview_level_count = static_cast<uint32_t>(levels.size());
  } else if (r.overviews) {
    const std::string refused = overview_factors(r, raster, &factors);
    if (!refused.empty()) return report_error(EXIT_BAD_USAGE, refused);
    options.overview_factors = factors.data();
    options.overview_factor_count = static_cast<uint32_t>(factors.size());
  }
  options.overview_resampling = r.resampling == "average"   ? VEXIL_RESAMPLE_AVERAGE
                                : r.resampling == "nearest" ? VEXIL_RESAMPLE_NEAREST
                                                            : VEXIL_RESAMPLE_AUTO;
  const uint64_t samples = static_cast<uint64_t>(raster.nx) * raster.ny * raster.nz;
  const uint64_t source_bytes = samples * source_sample_bytes(raster);
  // The tree build reports bands, the compact build groups of units: the bar says which.
  progress_bar bar(stderr, r.progress || isatty(STDERR_FILENO) != 0, source_bytes,
                   r.layout == "tree" ? "bands" : "units");
  options.progress = progress_bar::report;
  options.progress_user = &bar;
  // Values wider than 16 bits in their own type; 8- and 16-bit ones as the 16-bit samples read.
  vexil_typed_raster_view view = {raster.nx, raster.ny, raster.nz,
                                  raster.is_signed ? VEXIL_TYPE_INT16 : VEXIL_TYPE_UINT16, raster.samples.data()};
  if (raster.data_type > VEXIL_TYPE_INT8) {
    view.type = raster.data_type;
    view.values = raster.values.data();
  }

  const auto start = std::chrono::steady_clock::now();
  // Drawn before the first band, which may take a while on a large raster.
  if (r.layout == "tree") progress_bar::report(&bar, 0, raster.nz);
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
  // The size is read from what was just written (a tree's manifest lists its files): no need to
  // open the structure again.
  std::error_code ec;
  const uint64_t bytes = r.layout == "tree" ? tree_structure_bytes(r.out, r.k) : fs::file_size(r.out, ec);
  std::string parameters =
      r.layout == "tree" ? "tree layout, k " + std::to_string(r.k) + ", " + r.grouping + " grouping" : "compact layout";
  std::string of_file;
  if (raster.source_file_bytes > 0) {
    char text[64];
    std::snprintf(text, sizeof text, ", %.1f%% of the source file",
                  100.0 * static_cast<double>(bytes) / static_cast<double>(raster.source_file_bytes));
    of_file = text;
  }
  std::printf(
      "%s: %s; %u band%s of %u x %u %s samples; %llu bytes, %.2f bits per sample, %.1f%% of the %s%s; built "
      "in %.2f s\n",
      r.out.c_str(), parameters.c_str(), raster.nz, raster.nz == 1 ? "" : "s", raster.nx, raster.ny,
      raster.source_type.c_str(), static_cast<unsigned long long>(bytes),
      8.0 * static_cast<double>(bytes) / static_cast<double>(samples),
      100.0 * static_cast<double>(bytes) / static_cast<double>(source_bytes), raw_samples_words(raster).c_str(),
      of_file.c_str(), seconds);
  return EXIT_OK;
}

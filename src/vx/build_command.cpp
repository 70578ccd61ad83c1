/*
 * vx build: a raster read into memory, stored with the build library, then one summary line.
 */
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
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

// Whether OUT may be written: it does not exist, or --force and it is of the kind the layout
// writes (a compact structure is a file, so a directory is never replaced by one). Nothing is
// removed here. @return EXIT_OK, or a status after the message.
int check_output(const build_request& r) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(r.out, ec);
  if (!fs::exists(st)) return EXIT_OK;
  if (!r.force) return report_error(EXIT_FAILURE_RUN, r.out + " exists; add --force to replace it");
  if (fs::is_directory(st) && r.layout != "tree") {
    return report_error(EXIT_FAILURE_RUN, r.out + " is a directory; a compact structure is a file");
  }
  return EXIT_OK;
}

// A new directory beside OUT (on its file system, so that renames move what is built there into
// place), or "" with errno set.
std::string make_staging(const std::string& out) {
  std::string base = out;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  std::string pattern = base + ".vx-XXXXXX";
  return mkdtemp(pattern.data()) == nullptr ? std::string() : pattern;
}

// Puts the structure built at `built` in the place of OUT. A directory keeps its files other
// than those of a tree build (the old tree's are removed first); a file is replaced by a rename.
// @return "" or why it failed.
std::string install(const build_request& r, const std::string& built) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(r.out, ec);
  if (r.layout == "tree" && fs::is_directory(st)) {
    for (const auto& entry : fs::directory_iterator(r.out, ec)) {
      if (is_tree_file(entry.path().filename().string())) fs::remove(entry.path(), ec);
    }
    for (const auto& entry : fs::directory_iterator(built, ec)) {
      fs::rename(entry.path(), fs::path(r.out) / entry.path().filename(), ec);
      if (ec) return ec.message();
    }
    return "";
  }
  if (r.layout == "tree" && fs::exists(st) && !fs::remove(r.out, ec)) return ec.message();
  fs::rename(built, r.out, ec);  // over a file (compact) it replaces it at once
  return ec ? ec.message() : "";
}

// The build library's message names the staging path; the user gave OUT.
std::string as_given(std::string message, const std::string& built, const std::string& out) {
  for (size_t at = message.find(built); at != std::string::npos; at = message.find(built, at + out.size())) {
    message.replace(at, built.size(), out);
  }
  return message;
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
  const std::string staging = make_staging(r.out);
  if (staging.empty()) {
    const std::string what = r.layout == "tree" ? "cannot create the directory " : "cannot create a file beside ";
    return report_error(EXIT_FAILURE_RUN, "cannot build " + r.out + ": " + what + r.out + " (" + strerror(errno) + ")");
  }
  const std::string built = staging + "/structure";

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
  const uint64_t samples = static_cast<uint64_t>(raster.nx) * raster.ny * raster.nz;
  const uint64_t source_bytes = samples * source_sample_bytes(raster);
  // The tree build reports bands, the compact build groups of units: the bar says which.
  progress_bar bar(stderr, r.progress || isatty(STDERR_FILENO) != 0, source_bytes,
                   r.layout == "tree" ? "bands" : "units");
  options.progress = progress_bar::report;
  options.progress_user = &bar;
  const vexil_raster_view view = {raster.nx, raster.ny, raster.nz, raster.is_signed ? 1 : 0, raster.samples.data()};

  const auto start = std::chrono::steady_clock::now();
  // Drawn before the first band, which may take a while on a large raster.
  if (r.layout == "tree") progress_bar::report(&bar, 0, raster.nz);
  vexil_error error{};
  const int made = vexil_build(&view, built.c_str(), &options, &error);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  bar.finish();
  // The size is taken from what was just written, before it moves: no need to open it again.
  std::error_code ec;
  const uint64_t bytes = made != VEXIL_OK     ? 0
                         : r.layout == "tree" ? tree_structure_bytes(built, r.k)
                                              : fs::file_size(built, ec);
  const std::string not_installed = made == VEXIL_OK ? install(r, built) : "";
  fs::remove_all(staging, ec);
  if (made != VEXIL_OK) {
    return report_error(made == VEXIL_ERROR_ARGUMENT ? EXIT_BAD_USAGE : EXIT_FAILURE_RUN,
                        "cannot build " + r.out + ": " + as_given(error.message, built, r.out));
  }
  if (!not_installed.empty()) {
    return report_error(EXIT_FAILURE_RUN, "cannot put the structure in place at " + r.out + " (" + not_installed + ")");
  }
  if (r.quiet) return EXIT_OK;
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

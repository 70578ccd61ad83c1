/*
 * vx compare: the bytes a raster takes in each layout against general compressors of its raw
 * samples and a compressed GeoTIFF, one table, the smallest marked. Every peer gets the source's
 * own samples (8-bit ones as bytes, not widened) and every structure the metadata vx build keeps,
 * so the table shows what the user's own files would. Everything is built in a temporary
 * directory that is removed afterwards.
 */
#include <gdal_priv.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "vexil/build.h"
#include "vx/commands.h"
#include "vx/raster_input.h"
#include "vx/structure_handle.h"

namespace fs = std::filesystem;

namespace {

// One row of the table: bytes, or why there are none.
struct size_row {
  std::string method;
  uint64_t bytes = 0;
  std::string missing;  // "not available (...)" when there is no size
};

// Owns a fresh directory for its own lifetime, so every return from run_compare, early or late,
// removes it with all that was built inside. An empty path means that it could not be created;
// run_compare tests for that before it forms file names from path.
struct temporary_directory {
  std::string path;
  temporary_directory() {
    // mkdtemp writes the name it chose over the six X's, so it needs a writable buffer, and
    // pattern is a real directory only once the call has succeeded.
    std::string pattern = (fs::temp_directory_path() / "vx_compare_XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  ~temporary_directory() {
    std::error_code ec;
    // The error_code overload reports a failed removal in ec; an exception leaving a destructor
    // would end the program instead.
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

// A general compressor running on the raw samples, started at once so that all of them run side
// by side (xz -9 and zstd -19 take most of the time), its output bytes counted by wc.
struct running_compressor {
  size_row row;
  // Not null only between a successful start_compressor and finish_compressor, which must read and
  // close it.
  std::FILE* pipe = nullptr;
};

// Returns without waiting for the program. A null pipe in the result means that nothing runs and
// that row.missing already tells why, so finish_compressor can take the result either way.
running_compressor start_compressor(const std::string& label, const std::string& program, const std::string& arguments,
                                    const std::string& input) {
  running_compressor c{{label, 0, ""}, nullptr};
  // Asked beforehand because the shell starts a pipeline even when its first program is missing;
  // the table can then say "not found" rather than "failed".
  const std::string probe = "command -v " + program + " >/dev/null 2>&1";
  if (std::system(probe.c_str()) != 0) {
    c.row.missing = "not available (" + program + " not found)";
    return c;
  }
  // The compressed stream goes straight into wc and only its length comes back, so no compressed
  // file is written to the temporary directory.
  const std::string command = program + " " + arguments + " < '" + input + "' | wc -c";
  c.pipe = popen(command.c_str(), "r");
  if (c.pipe == nullptr) c.row.missing = "not available (" + program + " cannot be started)";
  return c;
}

// Blocks until wc prints its count, which comes once the compressor has closed its output, then
// collects the process. The pipe is set to null afterwards, so a second call returns the same row
// instead of closing twice.
size_row finish_compressor(running_compressor* c) {
  if (c->pipe == nullptr) return c->row;
  unsigned long long bytes = 0;
  const bool read = std::fscanf(c->pipe, "%llu", &bytes) == 1;
  const int status = pclose(c->pipe);
  c->pipe = nullptr;
  // A compressor that wrote nothing still lets wc print 0 and end well, so a zero count is treated
  // as a failure beside a bad status.
  if (!read || status != 0 || bytes == 0) {
    c->row.missing = "not available (" + c->row.method + " failed)";
  } else {
    c->row.bytes = bytes;
  }
  return c->row;
}

// One line on standard error per step when asked (a terminal, or --progress), redrawn in place.
struct step_line {
  bool shown = false;
  // Set by hand in run_compare; it has to equal the number of next() calls there, or the last step
  // would not read as total/total.
  int total = 0;
  int done = 0;
  void next(const std::string& what) {
    done++;
    // The \r returns to the start of the line and \033[K wipes what a longer earlier text left. No
    // newline is written here, so finish() must follow the last step before the table is printed.
    if (shown) std::fprintf(stderr, "\r[%d/%d] %s ...\033[K", done, total, what.c_str());
  }
  void finish() const {
    if (shown && done > 0) std::fputc('\n', stderr);
  }
};

// The GDAL type of the source's own samples; 8-bit signed ones are bytes marked SIGNEDBYTE.
GDALDataType source_gdal_type(const raster_samples& raster) {
  if (source_sample_bytes(raster) == 1) return GDT_Byte;
  return raster.is_signed ? GDT_Int16 : GDT_UInt16;
}

// The samples at the source's own width: 8-bit ones narrowed back to the bytes they were.
std::vector<uint8_t> source_bytes_of(const raster_samples& raster) {
  std::vector<uint8_t> bytes;
  if (source_sample_bytes(raster) == 1) {
    bytes.resize(raster.samples.size());
    // Only the low byte is kept, which undoes the widening for both signs: 200 stays 200, and -1
    // becomes 0xff, the byte that means -1 in 8 bits.
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<uint8_t>(raster.samples[i] & 0xff);
  } else {
    bytes.resize(raster.samples.size() * 2);
    // Two bytes a sample in the machine's own byte order; signed and unsigned samples have the
    // same bits, so one copy serves both.
    std::memcpy(bytes.data(), raster.samples.data(), bytes.size());
  }
  return bytes;
}

// Builds a whole tree structure in dir and measures it. A failed build is not an error of the
// command: the library's message becomes the row's text and the other rows still get their sizes.
// Each call needs a directory of its own, as run_compare gives the two groupings.
size_row tree_row(const raster_samples& raster, const std::string& dir, uint32_t k, int grouping) {
  size_row row{std::string("vx tree (k ") + std::to_string(k) + ", " +
                   (grouping == VEXIL_GROUPING_IRREGULAR ? "irregular" : "regular") + ")",
               0, ""};
  vexil_build_options options;
  // The defaults come first, so that the fields not set below hold valid values; calling it later
  // would undo the settings.
  vexil_build_options_init(&options);
  options.k_val = k;
  options.grouping = grouping;
  options.metadata = raster.metadata.c_str();
  // The view points at raster.samples without copying them, so raster must stay alive and
  // unchanged until the build returns.
  const vexil_raster_view view = {raster.nx, raster.ny, raster.nz, raster.is_signed ? 1 : 0, raster.samples.data()};
  vexil_error error{};
  if (vexil_build(&view, dir.c_str(), &options, &error) != VEXIL_OK) {
    row.missing = std::string("not available (") + error.message + ")";
    return row;
  }
  row.bytes = tree_structure_bytes(dir, k);
  return row;
}

size_row compact_row(const raster_samples& raster, const std::string& file) {
  size_row row{"vx compact", 0, ""};
  vexil_build_options options;
  vexil_build_options_init(&options);
  options.layout = VEXIL_LAYOUT_COMPACT;
  options.metadata = raster.metadata.c_str();
  const vexil_raster_view view = {raster.nx, raster.ny, raster.nz, raster.is_signed ? 1 : 0, raster.samples.data()};
  vexil_error error{};
  if (vexil_build(&view, file.c_str(), &options, &error) != VEXIL_OK) {
    row.missing = std::string("not available (") + error.message + ")";
    return row;
  }
  std::error_code ec;
  row.bytes = fs::file_size(file, ec);
  return row;
}

// Writes the source's own samples band by band and takes the size of the closed file. Failures are
// gathered in ok rather than returned at once, so that the dataset is closed and the error handler
// popped on every path.
size_row geotiff_row(const raster_samples& raster, const std::string& file) {
  size_row row{"GeoTIFF (256 x 256 tiles, PREDICTOR=2, ZSTD 19)", 0, ""};
  GDALAllRegister();
  GDALDriver* gtiff = GetGDALDriverManager()->GetDriverByName("GTiff");
  const bool signed_bytes = source_sample_bytes(raster) == 1 && raster.is_signed;
  // GDAL reads the list up to the first null. Without signed bytes that is the PIXELTYPE slot
  // itself; with them, the last entry ends the list.
  const char* const options[] = {
      "TILED=YES",     "BLOCKXSIZE=256", "BLOCKYSIZE=256",  "PREDICTOR=2",
      "COMPRESS=ZSTD", "ZSTD_LEVEL=19",  "INTERLEAVE=BAND", signed_bytes ? "PIXELTYPE=SIGNEDBYTE" : nullptr,
      nullptr};
  const GDALDataType type = source_gdal_type(raster);
  const std::vector<uint8_t> samples = source_bytes_of(raster);
  // GDAL's own messages are silenced because the table's row reports the failure; the pop below
  // must match this push.
  CPLPushErrorHandler(CPLQuietErrorHandler);
  GDALDataset* ds = gtiff == nullptr
                        ? nullptr
                        : gtiff->Create(file.c_str(), static_cast<int>(raster.nx), static_cast<int>(raster.ny),
                                        static_cast<int>(raster.nz), type, const_cast<char**>(options));
  bool ok = ds != nullptr;
  // The samples lie one whole band after another. With 100 x 50 cells of 2 bytes a plane is 10000
  // bytes, so b = 2 starts at byte 20000 and goes to GDAL's band 3, since GDAL counts from 1.
  const size_t plane_bytes = static_cast<size_t>(raster.nx) * raster.ny * source_sample_bytes(raster);
  for (uint32_t b = 0; ok && b < raster.nz; b++) {
    ok = ds->GetRasterBand(static_cast<int>(b) + 1)
             ->RasterIO(GF_Write, 0, 0, static_cast<int>(raster.nx), static_cast<int>(raster.ny),
                        const_cast<uint8_t*>(samples.data() + plane_bytes * b), static_cast<int>(raster.nx),
                        static_cast<int>(raster.ny), type, 0, 0, nullptr) == CE_None;
  }
  // Closing flushes the blocks still in GDAL's cache, so a write can fail as late as here. That is
  // why the last error is looked at after it, and why the size is read only then.
  if (ds != nullptr) GDALClose(ds);
  ok = ok && CPLGetLastErrorType() < CE_Failure;
  CPLPopErrorHandler();
  std::error_code ec;
  if (!ok) {
    row.missing = "not available (GDAL could not write it)";
    return row;
  }
  row.bytes = fs::file_size(file, ec);
  return row;
}

}  // namespace

// Reads the raster, writes its raw samples for the external compressors, lets those run while the
// structures and the GeoTIFF are built, then collects all sizes and prints them. Only failures of
// the input or the temporary files end the command; a method that fails becomes a row without a
// size.
int run_compare(const compare_request& r) {
  raster_samples raster;
  int status = read_raster_input(r.input, &raster);
  if (status != EXIT_OK) return status;
  // Refused before anything is built, since source_gdal_type and source_bytes_of know only one-
  // and two-byte samples. The test relies on the order of the type constants.
  if (raster.data_type > VEXIL_TYPE_INT8) {
    // Its peers are the tree layouts and 16-bit GeoTIFFs: the wider types have no row of each.
    return report_error(EXIT_FAILURE_RUN, r.input.path + ": band 1 holds " + raster.source_type +
                                              " samples; vx compare measures 8- and 16-bit rasters (vx build stores "
                                              "this one with the compact layout)");
  }
  temporary_directory tmp;
  if (tmp.path.empty()) return report_error(EXIT_FAILURE_RUN, "cannot create a temporary directory");
  step_line steps;
  steps.shown = r.progress || isatty(STDERR_FILENO) != 0;
  steps.total = 5;
  steps.next("writing the raw samples");
  const std::string raw = tmp.path + "/samples.raw";
  const std::vector<uint8_t> own = source_bytes_of(raster);
  {
    std::FILE* f = std::fopen(raw.c_str(), "wb");
    const bool written = f != nullptr && std::fwrite(own.data(), 1, own.size(), f) == own.size();
    // errno is saved before fclose can overwrite it.
    const int write_error = f == nullptr || !written ? errno : 0;
    // fclose is tested before written so that an open file is closed even after a short write. It
    // also flushes the buffer, which must happen before the compressors read the file.
    if (f == nullptr || std::fclose(f) != 0 || !written) {
      const int why = write_error != 0 ? write_error : errno;
      return report_error(EXIT_FAILURE_RUN, "cannot write " + raw + " (" + std::strerror(why) + ")");
    }
  }
  const uint64_t raw_bytes = own.size();
  std::vector<running_compressor> compressors;
  compressors.push_back(start_compressor("gzip -9", "gzip", "-9 -c", raw));
  compressors.push_back(start_compressor("bzip2 -9", "bzip2", "-9 -c", raw));
  compressors.push_back(start_compressor("xz -9", "xz", "-9 -c", raw));
  compressors.push_back(start_compressor("zstd -19", "zstd", "-19 -q -c", raw));
  std::vector<size_row> rows;
  steps.next("vx compact");
  rows.push_back(compact_row(raster, tmp.path + "/compact.vxc"));
  steps.next("vx tree (k " + std::to_string(r.k) + "), both groupings");
  rows.push_back(tree_row(raster, tmp.path + "/tree_regular", r.k, VEXIL_GROUPING_REGULAR));
  rows.push_back(tree_row(raster, tmp.path + "/tree_irregular", r.k, VEXIL_GROUPING_IRREGULAR));
  steps.next("GeoTIFF");
  // Kept aside and added after the compressors, so that the table's order differs from the order
  // of the work.
  const size_row geotiff = geotiff_row(raster, tmp.path + "/tiled.tif");
  steps.next("gzip, bzip2, xz and zstd");
  // All four have been running since before the builds, so the wait here is roughly what the
  // slowest still needs, not the sum of their times.
  for (running_compressor& c : compressors) rows.push_back(finish_compressor(&c));
  rows.push_back(geotiff);
  steps.finish();

  // rows.size() stands for "none yet". If no row has a size it stays so, and no row is marked.
  size_t best = rows.size();
  for (size_t i = 0; i < rows.size(); i++) {
    // The strict comparison lets the first of equal sizes win: 500, missing, 300, 300 gives index
    // 2.
    if (rows[i].missing.empty() && (best == rows.size() || rows[i].bytes < rows[best].bytes)) best = i;
  }
  const double samples = static_cast<double>(raster.samples.size());
  const double file_bytes = static_cast<double>(raster.source_file_bytes);
  std::printf("%u band%s of %u x %u %s samples, %s %llu bytes", raster.nz, raster.nz == 1 ? "" : "s", raster.nx,
              raster.ny, raster.source_type.c_str(), raw_samples_words(raster).c_str(),
              static_cast<unsigned long long>(raw_bytes));
  if (raster.source_file_bytes > 0) {
    std::printf(", the source file %llu bytes", static_cast<unsigned long long>(raster.source_file_bytes));
  }
  std::printf("\n\n  %-50s %12s %12s %8s %8s\n", "method", "bytes", "bits/sample", "of raw", "of file");
  for (size_t i = 0; i < rows.size(); i++) {
    const size_row& row = rows[i];
    if (!row.missing.empty()) {
      std::printf("  %-50s %s\n", row.method.c_str(), row.missing.c_str());
      continue;
    }
    const double bytes = static_cast<double>(row.bytes);
    // For example, 1000000 bytes for 4000000 samples of 8 bits are 2.00 bits per sample and 25.0%
    // of raw.
    std::printf("%c %-50s %12llu %12.2f %7.1f%%", i == best ? '*' : ' ', row.method.c_str(),
                static_cast<unsigned long long>(row.bytes), 8.0 * bytes / samples,
                100.0 * bytes / static_cast<double>(raw_bytes));
    // A source size of 0 leaves this column empty, which also avoids a division by zero.
    if (file_bytes > 0) std::printf(" %7.1f%%", 100.0 * bytes / file_bytes);
    std::printf("\n");
  }
  std::printf("\n* the smallest; every structure counts its metadata, as vx build does\n");
  return EXIT_OK;
}

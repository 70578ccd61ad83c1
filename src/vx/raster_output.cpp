#include "vx/raster_output.h"

#include <gdal_priv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "vx/georeferencing.h"
#include "vx/staged_output.h"

namespace fs = std::filesystem;

namespace {

// GDAL datasets have to be released with GDALClose; for a written file that call also flushes the
// data.
struct dataset_closer {
  void operator()(GDALDataset* d) const { GDALClose(d); }
};
using dataset_ptr = std::unique_ptr<GDALDataset, dataset_closer>;

GDALDataType output_type(const georef_record& meta, bool is_signed) {
  const GDALDataType type = georef_gdal_type(meta.data_type);
  if (type != GDT_Unknown) return type;
  return is_signed ? GDT_Int16 : GDT_UInt16;
}

// GDAL's type of values wider than 16 bits (VEXIL_TYPE_UINT32 ... FLOAT64).
GDALDataType gdal_type_of(int data_type) {
  switch (data_type) {
    case VEXIL_TYPE_UINT32:
      return GDT_UInt32;
    case VEXIL_TYPE_INT32:
      return GDT_Int32;
    case VEXIL_TYPE_FLOAT32:
      return GDT_Float32;
    default:
      return GDT_Float64;
  }
}

// Whether path (followed) is the file st is.
bool same_file(const std::string& path, const struct stat& st) {
  struct stat other;
  return stat(path.c_str(), &other) == 0 && other.st_dev == st.st_dev && other.st_ino == st.st_ino;
}

// Refuses an output that is the structure being read or one of its files: the structure is
// mapped while the raster is written, and would be lost. @return EXIT_OK or a status.
int refuse_own_structure(const output_request& out) {
  struct stat target;
  if (out.source.empty() || stat(out.file.c_str(), &target) != 0) return EXIT_OK;
  if (same_file(out.source, target)) {
    return report_error(EXIT_FAILURE_RUN, out.file + " is the structure being read; write the raster elsewhere");
  }
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(out.source, ec)) {
    if (same_file(entry.path().string(), target)) {
      return report_error(EXIT_FAILURE_RUN,
                          out.file + " is a file of the structure " + out.source + "; write the raster elsewhere");
    }
  }
  return EXIT_OK;
}

// Writes the samples into `path`, the staged file of out.file.
int write_raw(const structure_handle& s, const output_request& out, const std::string& path, const vexil_window& window,
              const std::vector<uint32_t>& bands) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr)
    return report_error(EXIT_FAILURE_RUN, "cannot create " + out.file + " (" + std::strerror(errno) + ")");
  const bool big = out.endian == "big";
  std::vector<vexil_value> values;
  std::vector<unsigned char> bytes;
  bool written = true;
  int write_error = 0;  // errno of the first failed write
  const int type = vexil_data_type(s.get());
  for (uint32_t b : bands) {
    if (type > VEXIL_TYPE_INT8) {
      // Wider values: their own bytes, turned around for a big-endian file.
      if (!read_band_typed(s, window, b, &bytes)) {
        std::fclose(f);
        return EXIT_FAILURE_RUN;
      }
      const size_t n = vexil_type_size(type);
      for (size_t i = 0; big && i < bytes.size(); i += n) std::reverse(bytes.begin() + i, bytes.begin() + i + n);
    } else if (!read_band_window(s, window, b, &values)) {
      std::fclose(f);
      return EXIT_FAILURE_RUN;
    } else {
      bytes.resize(values.size() * 2);
      for (size_t i = 0; i < values.size(); i++) {
        // The 16 bits of the sample, signed ones as their pattern.
        const uint16_t v = static_cast<uint16_t>(values[i]);
        bytes[2 * i] = static_cast<unsigned char>(big ? v >> 8 : v & 0xFF);
        bytes[2 * i + 1] = static_cast<unsigned char>(big ? v & 0xFF : v >> 8);
      }
    }
    if (written && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
      written = false;
      write_error = errno;
    }
  }
  if (std::fclose(f) != 0 || !written) {
    const int why = write_error != 0 ? write_error : errno;
    return report_error(EXIT_FAILURE_RUN, "cannot write " + out.file + " (" + std::strerror(why) + ")");
  }
  return EXIT_OK;
}

// GDAL's messages while a file is written: warnings in order (each once), and the last failure.
struct gdal_messages {
  std::vector<std::string> warnings;
  std::string failure;
};

// GDAL calls this with the gdal_messages given to CPLPushErrorHandlerEx as its user data. Debug
// messages match neither branch and are dropped; of several failures the last is kept.
void CPL_STDCALL collect_gdal_message(CPLErr level, CPLErrorNum, const char* message) {
  auto* m = static_cast<gdal_messages*>(CPLGetErrorHandlerUserData());
  const std::string text = message != nullptr ? message : "";
  if (level == CE_Warning) {
    if (std::find(m->warnings.begin(), m->warnings.end(), text) == m->warnings.end()) m->warnings.push_back(text);
  } else if (level >= CE_Failure) {
    m->failure = text;
  }
}

}  // namespace

bool read_band_window(const structure_handle& s, const vexil_window& window, uint32_t band,
                      std::vector<vexil_value>* values) {
  values->assign(static_cast<size_t>(window.width) * window.height, 0);
  vexil_error error{};
  if (vexil_read_window(s.get(), &window, band - 1, band - 1, values->data(), values->size(), &error) != VEXIL_OK) {
    report_error(EXIT_FAILURE_RUN,
                 error.status == VEXIL_ERROR_MEMORY
                     ? "not enough memory to read band " + std::to_string(band)
                     : std::string("cannot read band ") + std::to_string(band) + ": " + error.message);
    return false;
  }
  return true;
}

bool read_band_typed(const structure_handle& s, const vexil_window& window, uint32_t band,
                     std::vector<unsigned char>* bytes) {
  const int type = vexil_data_type(s.get());
  const size_t count = static_cast<size_t>(window.width) * window.height;
  bytes->assign(count * vexil_type_size(type), 0);
  vexil_error error{};
  if (vexil_read_window_typed(s.get(), &window, band - 1, band - 1, type, bytes->data(), count, &error) != VEXIL_OK) {
    report_error(EXIT_FAILURE_RUN, std::string("cannot read band ") + std::to_string(band) + ": " + error.message);
    return false;
  }
  return true;
}

int write_structure_raster(const structure_handle& s, const output_request& out, const vexil_window& window,
                           const std::vector<uint32_t>& bands) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(out.file, ec)) && !out.force) {
    return report_error(EXIT_FAILURE_RUN, out.file + " exists; add --force to replace it");
  }
  int status = refuse_own_structure(out);
  if (status != EXIT_OK) return status;
  staged_output staged_files;
  std::string why;
  if (out.format == "raw") {
    if (!staged_files.begin(out.file, &why)) {
      return report_error(EXIT_FAILURE_RUN, "cannot create " + out.file + " (" + why + ")");
    }
    status = write_raw(s, out, staged_files.temporary(), window, bands);
    if (status != EXIT_OK) return status;
    return staged_files.commit({}, &why) ? EXIT_OK : report_error(EXIT_FAILURE_RUN, why);
  }

  GDALAllRegister();
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(out.format.c_str());
  if (driver == nullptr || driver->GetMetadataItem(GDAL_DCAP_RASTER) == nullptr ||
      (driver->GetMetadataItem(GDAL_DCAP_CREATECOPY) == nullptr &&
       driver->GetMetadataItem(GDAL_DCAP_CREATE) == nullptr)) {
    return report_error(
        EXIT_BAD_USAGE,
        "--format " + out.format + ": not a GDAL driver that writes rasters (see gdalinfo --formats), nor raw");
  }
  const georef_record meta = parse_georeferencing(s.metadata());
  // Int8 to a GeoTIFF: its bytes in a Byte band marked signed, as the source had them.
  const bool signed_bytes = out.format == "GTiff" && georef_signed_bytes(meta) && s.info().is_signed != 0;
  const GDALDataType type = signed_bytes                                 ? GDT_Byte
                            : vexil_data_type(s.get()) > VEXIL_TYPE_INT8 ? gdal_type_of(vexil_data_type(s.get()))
                                                                         : output_type(meta, s.info().is_signed != 0);
  // The bands are put together in memory, then copied out: every driver that writes rasters
  // can copy one, not all of them can be written band by band.
  GDALDriver* memory = GetGDALDriverManager()->GetDriverByName("MEM");
  dataset_ptr staged(memory->Create("", static_cast<int>(window.width), static_cast<int>(window.height),
                                    static_cast<int>(bands.size()), type, nullptr));
  if (staged == nullptr) return report_error(EXIT_FAILURE_RUN, "out of memory for the raster to write");
  std::vector<vexil_value> values;
  std::vector<unsigned char> typed;
  std::vector<int> entries;
  const int data_type = vexil_data_type(s.get());
  for (size_t i = 0; i < bands.size(); i++) {
    GDALRasterBand* band = staged->GetRasterBand(static_cast<int>(i) + 1);
    if (data_type > VEXIL_TYPE_INT8) {
      if (!read_band_typed(s, window, bands[i], &typed)) return EXIT_FAILURE_RUN;
      if (band->RasterIO(GF_Write, 0, 0, static_cast<int>(window.width), static_cast<int>(window.height), typed.data(),
                         static_cast<int>(window.width), static_cast<int>(window.height), gdal_type_of(data_type), 0, 0,
                         nullptr) != CE_None) {
        return report_error(EXIT_FAILURE_RUN, "cannot stage band " + std::to_string(bands[i]));
      }
      entries.push_back(static_cast<int>(bands[i]) - 1);
      continue;
    }
    if (!read_band_window(s, window, bands[i], &values)) return EXIT_FAILURE_RUN;
    if (signed_bytes) {
      for (vexil_value& v : values) v &= 0xFF;
      band->SetMetadataItem("PIXELTYPE", "SIGNEDBYTE", "IMAGE_STRUCTURE");
    }
    if (band->RasterIO(GF_Write, 0, 0, static_cast<int>(window.width), static_cast<int>(window.height), values.data(),
                       static_cast<int>(window.width), static_cast<int>(window.height), GDT_Int32, 0, 0,
                       nullptr) != CE_None) {
      return report_error(EXIT_FAILURE_RUN, "cannot stage band " + std::to_string(bands[i]));
    }
    entries.push_back(static_cast<int>(bands[i]) - 1);
  }
  if (!apply_georeferencing(staged.get(), meta, window.x0, window.y0, entries, &why)) {
    return report_error(EXIT_FAILURE_RUN, why);
  }
  const bool repeat_layout = out.format == "GTiff" && out.creation.empty();
  const std::vector<std::string> creation = repeat_layout ? recorded_gtiff_options(meta) : out.creation;
  CPLStringList options;
  for (const std::string& o : creation) options.AddString(o.c_str());
  if (!staged_files.begin(out.file, &why)) {
    return report_error(EXIT_FAILURE_RUN, "cannot write " + out.file + " (" + why + ")");
  }
  // The name stays reserved by the pid in it; a driver that refuses an existing file still writes.
  unlink(staged_files.temporary().c_str());
  gdal_messages messages;
  CPLPushErrorHandlerEx(collect_gdal_message, &messages);
  CPLErrorReset();
  dataset_ptr written(
      driver->CreateCopy(staged_files.temporary().c_str(), staged.get(), FALSE, options.List(), nullptr, nullptr));
  bool ok = written != nullptr;
  const bool whole = window.x0 == 0 && window.y0 == 0 && window.width == s.info().nx && window.height == s.info().ny;
  const std::vector<int> factors = recorded_overview_factors(meta);
  if (ok && repeat_layout && whole && !factors.empty()) {
    ok = written->BuildOverviews("NEAREST", static_cast<int>(factors.size()), factors.data(), 0, nullptr, nullptr,
                                 nullptr, nullptr) == CE_None;
  }
  // The set of files the driver wrote, all staged under names made from the temporary one.
  std::vector<std::string> files;
  if (written != nullptr) {
    char** list = written->GetFileList();
    for (char** f = list; f != nullptr && *f != nullptr; f++) files.push_back(*f);
    CSLDestroy(list);
  }
  // Closing writes what is still cached; a failure there shows as an error raised by it.
  if (written != nullptr) GDALClose(written.release());
  CPLPopErrorHandler();
  ok = ok && messages.failure.empty();
  if (!ok) {
    // The driver's message names the temporary file; the user gave out.file.
    std::string failure = messages.failure;
    for (size_t at; (at = failure.find(staged_files.temporary())) != std::string::npos;) {
      failure.replace(at, staged_files.temporary().size(), out.file);
    }
    return report_error(EXIT_FAILURE_RUN, "cannot write " + out.file + (failure.empty() ? "" : " (" + failure + ")"));
  }
  if (!staged_files.commit(files, &why)) return report_error(EXIT_FAILURE_RUN, why);
  // What the driver ignored (an unknown creation option, a value it does not know) is said, as
  // gdal_translate says it, not dropped.
  for (const std::string& w : messages.warnings) std::fprintf(stderr, "vx: warning: %s\n", w.c_str());
  return EXIT_OK;
}

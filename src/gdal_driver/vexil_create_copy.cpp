/*
 * CreateCopy of the VEXIL driver: gdal_translate -of VEXIL. The source's bands are read whole
 * into memory (8- and 16-bit ones as 16-bit samples, wider ones in their own type) and written by
 * vexil_build_typed in the layout the creation options name, with the georeferencing record vx
 * build writes for the same source.
 */
#include <cstdlib>
#include <string>
#include <vector>

#include "gdal_driver/georef_gdal.h"
#include "gdal_driver/vexil_dataset.h"
#include "vexil/build.h"

namespace {

// vx's name of a band's sample type, or "" for one a structure cannot hold.
std::string sample_type_of(GDALRasterBand* band) {
  switch (band->GetRasterDataType()) {
    case GDT_Byte: {
      const char* pixel = band->GetMetadataItem("PIXELTYPE", "IMAGE_STRUCTURE");
      return pixel != nullptr && EQUAL(pixel, "SIGNEDBYTE") ? "Int8" : "Byte";
    }
    case GDT_UInt16:
      return "UInt16";
    case GDT_Int16:
      return "Int16";
    case GDT_UInt32:
      return "UInt32";
    case GDT_Int32:
      return "Int32";
    case GDT_Float32:
      return "Float32";
    case GDT_Float64:
      return "Float64";
    default:
      return "";
  }
}

// The VEXIL_TYPE_* of a name of sample_type_of.
int data_type_of(const std::string& type) {
  static const char* const NAMES[] = {"UInt16", "Int16", "Byte", "Int8", "UInt32", "Int32", "Float32", "Float64"};
  for (int t = 0; t < 8; t++) {
    if (type == NAMES[t]) return t;
  }
  return VEXIL_TYPE_UINT16;
}

// "4,4,3" into three numbers, or false.
bool parse_unit(const char* text, uint32_t unit[3]) {
  const CPLStringList parts(CSLTokenizeString2(text, ",x", 0));
  if (parts.size() != 3) return false;
  for (int i = 0; i < 3; i++) {
    char* end = nullptr;
    const long v = std::strtol(parts[i], &end, 10);
    if (end == parts[i] || *end != '\0' || v < 1 || v > 64) return false;
    unit[i] = static_cast<uint32_t>(v);
  }
  return true;
}

struct progress_bridge {
  GDALProgressFunc progress;
  void* data;
};

// The build's progress as the second half of GDAL's (reading the source is the first).
int report_progress(void* user, uint64_t done, uint64_t total) {
  const progress_bridge* p = static_cast<const progress_bridge*>(user);
  const double part = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 1.0;
  return p->progress(0.5 + 0.5 * part, nullptr, p->data) ? 0 : 1;
}

GDALDataset* refuse(const char* why) {
  CPLError(CE_Failure, CPLE_NotSupported, "VEXIL: %s", why);
  return nullptr;
}

}  // namespace

GDALDataset* vexil_create_copy(const char* path, GDALDataset* source, int /*strict*/, char** options,
                               GDALProgressFunc progress, void* progress_data) {
  if (progress == nullptr) progress = GDALDummyProgress;
  const int nz = source->GetRasterCount();
  const int nx = source->GetRasterXSize(), ny = source->GetRasterYSize();
  if (nz < 1) return refuse("the source has no band");
  if (nx > 65535 || ny > 65535) return refuse("a structure holds at most 65535 columns and rows");
  if (STARTS_WITH(path, "/vsi")) return refuse("a structure is written to a local path, not a virtual file");
  const std::string type = sample_type_of(source->GetRasterBand(1));
  if (type.empty()) {
    return refuse("a structure holds Byte, Int8, UInt16, Int16, UInt32, Int32, Float32 or Float64 samples");
  }
  for (int b = 2; b <= nz; b++) {
    if (sample_type_of(source->GetRasterBand(b)) != type) return refuse("every band must hold the same sample type");
  }

  vexil_build_options build;
  vexil_build_options_init(&build);
  const char* layout = CSLFetchNameValueDef(options, "LAYOUT", "COMPACT");
  if (EQUAL(layout, "COMPACT")) {
    build.layout = VEXIL_LAYOUT_COMPACT;
  } else if (EQUAL(layout, "TREE")) {
    build.layout = VEXIL_LAYOUT_TREE;
  } else {
    return refuse("LAYOUT is COMPACT or TREE");
  }
  const char* unit = CSLFetchNameValue(options, "UNIT");
  if (unit != nullptr) {
    uint32_t shape[3];
    if (!parse_unit(unit, shape)) return refuse("UNIT is X,Y,Z: three numbers 1 ... 64");
    build.unit_x = shape[0];
    build.unit_y = shape[1];
    build.unit_z = shape[2];
  }
  build.threads = static_cast<uint32_t>(std::atoi(CSLFetchNameValueDef(options, "THREADS", "0")));
  build.k_val = static_cast<uint32_t>(std::atoi(CSLFetchNameValueDef(options, "K", "2")));

  const bool is_signed = type == "Int8" || type == "Int16";
  const int data_type = data_type_of(type);
  // Wider values are read in their own type; 8- and 16-bit ones as 16-bit samples, which the
  // tree takes and the compact layout narrows back.
  const bool wide = data_type > VEXIL_TYPE_INT8;
  const size_t plane = static_cast<size_t>(nx) * static_cast<size_t>(ny);
  const size_t value_bytes = vexil_type_size(data_type);
  std::vector<uint16_t> samples;
  std::vector<uint8_t> bytes, values;
  if (wide) {
    values.resize(plane * static_cast<size_t>(nz) * value_bytes);
  } else {
    samples.resize(plane * static_cast<size_t>(nz));
  }
  std::vector<uint32_t> band_numbers;
  for (int b = 1; b <= nz; b++) {
    band_numbers.push_back(static_cast<uint32_t>(b));
    GDALRasterBand* band = source->GetRasterBand(b);
    uint16_t* const dst = wide ? nullptr : samples.data() + plane * static_cast<size_t>(b - 1);
    CPLErr err;
    if (wide) {
      err = band->RasterIO(GF_Read, 0, 0, nx, ny, values.data() + plane * static_cast<size_t>(b - 1) * value_bytes, nx,
                           ny, band->GetRasterDataType(), 0, 0, nullptr);
    } else if (type == "Int8") {
      // Read as the bytes they are, then widened with their sign.
      bytes.resize(plane);
      err = band->RasterIO(GF_Read, 0, 0, nx, ny, bytes.data(), nx, ny, GDT_Byte, 0, 0, nullptr);
      for (size_t j = 0; j < plane; j++) {
        dst[j] = static_cast<uint16_t>(static_cast<int16_t>(static_cast<int8_t>(bytes[j])));
      }
    } else {
      err = band->RasterIO(GF_Read, 0, 0, nx, ny, dst, nx, ny, is_signed ? GDT_Int16 : GDT_UInt16, 0, 0, nullptr);
    }
    if (err != CE_None) return nullptr;
    if (!progress(0.5 * b / nz, nullptr, progress_data)) return refuse("stopped");
  }
  const std::string metadata = georef_write(georef_from_dataset(source, band_numbers, type));
  build.metadata = metadata.c_str();
  progress_bridge bridge = {progress, progress_data};
  build.progress = report_progress;
  build.progress_user = &bridge;
  vexil_typed_raster_view raster = {static_cast<uint32_t>(nx), static_cast<uint32_t>(ny), static_cast<uint32_t>(nz),
                                    is_signed ? VEXIL_TYPE_INT16 : VEXIL_TYPE_UINT16, samples.data()};
  std::vector<uint8_t> narrow;
  if (wide) {
    raster.type = data_type;
    raster.values = values.data();
  } else if (value_bytes == 1 && build.layout == VEXIL_LAYOUT_COMPACT) {
    narrow.assign(samples.begin(), samples.end());  // the low bytes: the values themselves
    raster.type = data_type;
    raster.values = narrow.data();
  }
  vexil_error error{};
  if (vexil_build_typed(&raster, path, &build, &error) != VEXIL_OK) {
    CPLError(CE_Failure, CPLE_AppDefined, "VEXIL: %s", error.message);
    return nullptr;
  }
  progress(1.0, nullptr, progress_data);
  GDALOpenInfo info(path, GA_ReadOnly);
  return VexilDataset::Open(&info);
}

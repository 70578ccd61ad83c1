/*
 * CreateCopy of the VEXIL driver: gdal_translate -of VEXIL. The source's bands are read whole
 * into memory (8- and 16-bit ones as 16-bit samples, wider ones in their own type) and written by
 * vexil_build_typed in the layout the creation options name, with the georeferencing record vx
 * build writes for the same source, and the source's own overview levels (OVERVIEWS=SOURCE, the
 * default), or levels computed by factors for a source without them (OVERVIEWS=2,4,8), or none
 * (OVERVIEWS=NONE); a source of values wider than 16 bits keeps no levels.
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

// Reads the whole of band as 16-bit samples into dst (Int8 widened with its sign).
CPLErr read_band(GDALRasterBand* band, const std::string& type, uint16_t* dst, std::vector<uint8_t>* bytes) {
  const int nx = band->GetXSize(), ny = band->GetYSize();
  if (type == "Int8") {
    // Read as the bytes they are, then widened with their sign.
    const size_t plane = static_cast<size_t>(nx) * static_cast<size_t>(ny);
    bytes->resize(plane);
    const CPLErr err = band->RasterIO(GF_Read, 0, 0, nx, ny, bytes->data(), nx, ny, GDT_Byte, 0, 0, nullptr);
    for (size_t j = 0; j < plane; j++) {
      dst[j] = static_cast<uint16_t>(static_cast<int16_t>(static_cast<int8_t>((*bytes)[j])));
    }
    return err;
  }
  const GDALDataType as = type == "Int16" ? GDT_Int16 : GDT_UInt16;
  return band->RasterIO(GF_Read, 0, 0, nx, ny, dst, nx, ny, as, 0, 0, nullptr);
}

// "2,4,8" into increasing powers of two from 2, or false.
bool parse_factors(const char* text, std::vector<uint32_t>* factors) {
  const CPLStringList parts(CSLTokenizeString2(text, ",", 0));
  for (int i = 0; i < parts.size(); i++) {
    char* end = nullptr;
    const long v = std::strtol(parts[i], &end, 10);
    const long before = factors->empty() ? 1 : static_cast<long>(factors->back());
    if (end == parts[i] || *end != '\0' || v < 2 || v > 65536 || (v & (v - 1)) != 0 || v <= before ||
        factors->size() == VEXIL_MAX_OVERVIEWS)
      return false;
    factors->push_back(static_cast<uint32_t>(v));
  }
  return !factors->empty();
}

// The overview levels every band of source has alike, largest first and each smaller than the
// one before, read into *samples with a view of each in *levels; none when the bands disagree or
// a level does not read.
void read_source_levels(GDALDataset* source, const std::string& type, std::vector<std::vector<uint16_t>>* samples,
                        std::vector<vexil_raster_view>* levels) {
  const int nz = source->GetRasterCount();
  GDALRasterBand* first = source->GetRasterBand(1);
  int last_x = source->GetRasterXSize(), last_y = source->GetRasterYSize();
  std::vector<uint8_t> bytes;
  for (int o = 0; o < first->GetOverviewCount() && levels->size() < VEXIL_MAX_OVERVIEWS; o++) {
    GDALRasterBand* ov = first->GetOverview(o);
    if (ov == nullptr) break;
    const int nx = ov->GetXSize(), ny = ov->GetYSize();
    if (nx > last_x || ny > last_y || (nx == last_x && ny == last_y)) continue;
    const size_t plane = static_cast<size_t>(nx) * static_cast<size_t>(ny);
    samples->emplace_back(plane * static_cast<size_t>(nz));
    for (int b = 1; b <= nz; b++) {
      GDALRasterBand* band = source->GetRasterBand(b);
      GDALRasterBand* level = o < band->GetOverviewCount() ? band->GetOverview(o) : nullptr;
      if (level == nullptr || level->GetXSize() != nx || level->GetYSize() != ny ||
          read_band(level, type, samples->back().data() + plane * static_cast<size_t>(b - 1), &bytes) != CE_None) {
        samples->clear();
        levels->clear();
        return;
      }
    }
    last_x = nx;
    last_y = ny;
    levels->push_back({static_cast<uint32_t>(nx), static_cast<uint32_t>(ny), static_cast<uint32_t>(nz),
                       type == "Int8" || type == "Int16" ? 1 : 0, nullptr});
  }
  // The vectors are complete: their data no longer moves.
  for (size_t i = 0; i < levels->size(); i++) (*levels)[i].samples = (*samples)[i].data();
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

  const char* overviews = CSLFetchNameValueDef(options, "OVERVIEWS", "SOURCE");
  std::vector<uint32_t> factors;
  if (!EQUAL(overviews, "SOURCE") && !EQUAL(overviews, "NONE") && !parse_factors(overviews, &factors)) {
    return refuse("OVERVIEWS is SOURCE, NONE or factors 2,4,8 ...");
  }

  const bool is_signed = type == "Int8" || type == "Int16";
  const int data_type = data_type_of(type);
  // Wider values are read in their own type; 8- and 16-bit ones as 16-bit samples, as every
  // layout and the overview levels take them.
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
    if (wide) {
      if (band->RasterIO(GF_Read, 0, 0, nx, ny, values.data() + plane * static_cast<size_t>(b - 1) * value_bytes, nx,
                         ny, band->GetRasterDataType(), 0, 0, nullptr) != CE_None)
        return nullptr;
    } else if (read_band(band, type, samples.data() + plane * static_cast<size_t>(b - 1), &bytes) != CE_None) {
      return nullptr;
    }
    if (!progress(0.5 * b / nz, nullptr, progress_data)) return refuse("stopped");
  }
  // The source's own levels are kept exactly (every band must have the same ones); factors are
  // computed only for a source without levels.
  std::vector<std::vector<uint16_t>> level_samples;
  std::vector<vexil_raster_view> levels;
  if (!EQUAL(overviews, "NONE") && !wide) read_source_levels(source, type, &level_samples, &levels);
  if (!levels.empty()) {
    build.overview_levels = levels.data();
    build.overview_level_count = static_cast<uint32_t>(levels.size());
  } else if (!factors.empty()) {
    build.overview_factors = factors.data();
    build.overview_factor_count = static_cast<uint32_t>(factors.size());
  }
  const std::string metadata = georef_write(georef_from_dataset(source, band_numbers, type));
  build.metadata = metadata.c_str();
  progress_bridge bridge = {progress, progress_data};
  build.progress = report_progress;
  build.progress_user = &bridge;
  vexil_typed_raster_view raster = {static_cast<uint32_t>(nx), static_cast<uint32_t>(ny), static_cast<uint32_t>(nz),
                                    is_signed ? VEXIL_TYPE_INT16 : VEXIL_TYPE_UINT16, samples.data()};
  if (wide) {
    raster.type = data_type;
    raster.values = values.data();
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

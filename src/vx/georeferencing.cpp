#include "vx/georeferencing.h"

#include <cmath>
#include <cstdio>
#include <cstring>

using json = nlohmann::ordered_json;

namespace {

// The metadata of the default domain of an object as a JSON object of strings.
json metadata_of(GDALMajorObject* object, const char* domain) {
  json out = json::object();
  char** list = object->GetMetadata(domain);
  for (char** item = list; item != nullptr && *item != nullptr; ++item) {
    const char* eq = std::strchr(*item, '=');
    if (eq == nullptr) continue;
    out[std::string(*item, static_cast<size_t>(eq - *item))] = std::string(eq + 1);
  }
  return out;
}

void set_metadata(GDALMajorObject* object, const json& items) {
  if (!items.is_object()) return;
  for (const auto& item : items.items()) {
    if (item.value().is_string()) object->SetMetadataItem(item.key().c_str(), item.value().get<std::string>().c_str());
  }
}

// The layout of a GeoTIFF as its file has it, so that an export to GeoTIFF can repeat it.
json gtiff_layout(GDALDataset* source) {
  json layout = json::object();
  GDALRasterBand* band = source->GetRasterBand(1);
  int block_x = 0, block_y = 0;
  band->GetBlockSize(&block_x, &block_y);
  layout["block"] = {block_x, block_y};
  // A block as wide as the raster is a strip; anything else is a tile.
  layout["tiled"] = block_x != source->GetRasterXSize();
  const char* compression = source->GetMetadataItem("COMPRESSION", "IMAGE_STRUCTURE");
  layout["compression"] = compression != nullptr ? compression : "NONE";
  const char* interleave = source->GetMetadataItem("INTERLEAVE", "IMAGE_STRUCTURE");
  layout["interleave"] = interleave != nullptr ? interleave : "PIXEL";
  const char* predictor = source->GetMetadataItem("PREDICTOR", "IMAGE_STRUCTURE");
  if (predictor != nullptr) layout["predictor"] = predictor;
  json factors = json::array();
  for (int i = 0; i < band->GetOverviewCount(); i++) {
    GDALRasterBand* ov = band->GetOverview(i);
    if (ov == nullptr || ov->GetXSize() == 0) continue;
    factors.push_back(static_cast<int>(std::lround(static_cast<double>(source->GetRasterXSize()) / ov->GetXSize())));
  }
  layout["overviews"] = factors;
  return layout;
}

}  // namespace

json describe_georeferencing(GDALDataset* source, const std::vector<uint32_t>& bands, const std::string& type) {
  json meta;
  meta["format"] = GEOREFERENCING_FORMAT;
  meta["version"] = GEOREFERENCING_VERSION;
  meta["driver"] = source->GetDriver() != nullptr ? source->GetDriver()->GetDescription() : "";
  meta["data_type"] = type;
  double gt[6];
  if (source->GetGeoTransform(gt) == CE_None) {
    meta["geotransform"] = {gt[0], gt[1], gt[2], gt[3], gt[4], gt[5]};
  } else {
    meta["geotransform"] = nullptr;
  }
  const OGRSpatialReference* srs = source->GetSpatialRef();
  std::string wkt;
  if (srs != nullptr) {
    char* text = nullptr;
    const char* const options[] = {"FORMAT=WKT2_2019", nullptr};
    if (srs->exportToWkt(&text, options) == OGRERR_NONE && text != nullptr) wkt = text;
    CPLFree(text);
  }
  meta["projection"] = wkt;
  meta["metadata"] = metadata_of(source, nullptr);
  json band_list = json::array();
  std::string unkept;  // bands whose nodata is not a finite number, which the record cannot hold
  for (uint32_t b : bands) {
    GDALRasterBand* band = source->GetRasterBand(static_cast<int>(b));
    json entry;
    entry["source_band"] = b;
    entry["description"] = band->GetDescription();
    int has = 0;
    const double nodata = band->GetNoDataValue(&has);
    if (has != 0 && !std::isfinite(nodata)) unkept += (unkept.empty() ? "" : ", ") + std::to_string(b);
    entry["nodata"] = has != 0 && std::isfinite(nodata) ? json(nodata) : json(nullptr);
    const double scale = band->GetScale(&has);
    entry["scale"] = has != 0 ? json(scale) : json(nullptr);
    const double offset = band->GetOffset(&has);
    entry["offset"] = has != 0 ? json(offset) : json(nullptr);
    entry["unit"] = band->GetUnitType();
    entry["color_interpretation"] = GDALGetColorInterpretationName(band->GetColorInterpretation());
    entry["metadata"] = metadata_of(band, nullptr);
    band_list.push_back(entry);
  }
  meta["bands"] = band_list;
  if (meta["driver"] == "GTiff") meta["gtiff_layout"] = gtiff_layout(source);
  // JSON has no NaN nor infinity, so such a nodata would be written as null without a word.
  if (!unkept.empty()) {
    std::fprintf(stderr,
                 "vx: warning: the nodata value of band%s %s is not a finite number (NaN or infinite): it is not "
                 "kept with the structure, and an export has no nodata there\n",
                 unkept.find(',') == std::string::npos ? "" : "s", unkept.c_str());
  }
  return meta;
}

json describe_raw_raster(const std::vector<uint32_t>& bands, const std::string& type) {
  json meta;
  meta["format"] = GEOREFERENCING_FORMAT;
  meta["version"] = GEOREFERENCING_VERSION;
  meta["driver"] = "raw";
  meta["data_type"] = type;
  meta["geotransform"] = nullptr;
  meta["projection"] = "";
  meta["metadata"] = json::object();
  json band_list = json::array();
  for (uint32_t b : bands) band_list.push_back(json{{"source_band", b}});
  meta["bands"] = band_list;
  return meta;
}

namespace {

// The checks of a text read back: every field that is present has the type it is written with,
// so that reading it later cannot fail. A text damaged or written by someone else fails them.
bool is_text_map(const json& j) {
  if (!j.is_object()) return false;
  for (const auto& item : j.items()) {
    if (!item.value().is_string()) return false;
  }
  return true;
}

bool has_type(const json& j, const char* key, bool (json::*is)() const noexcept) {
  return !j.contains(key) || (j[key].*is)();
}

bool is_number_or_null(const json& j, const char* key) {
  return !j.contains(key) || j[key].is_null() || j[key].is_number();
}

bool is_int_array(const json& j, size_t size) {
  if (!j.is_array() || (size != 0 && j.size() != size)) return false;
  for (const json& v : j) {
    if (!v.is_number_integer()) return false;
  }
  return true;
}

bool is_band_entry(const json& b) {
  return b.is_object() && b.contains("source_band") && b["source_band"].is_number_unsigned() &&
         has_type(b, "description", &json::is_string) && is_number_or_null(b, "nodata") &&
         is_number_or_null(b, "scale") && is_number_or_null(b, "offset") && has_type(b, "unit", &json::is_string) &&
         has_type(b, "color_interpretation", &json::is_string) &&
         (!b.contains("metadata") || is_text_map(b["metadata"]));
}

bool is_gtiff_layout(const json& l) {
  return l.is_object() && (!l.contains("block") || is_int_array(l["block"], 2)) &&
         has_type(l, "tiled", &json::is_boolean) && has_type(l, "compression", &json::is_string) &&
         has_type(l, "interleave", &json::is_string) && has_type(l, "predictor", &json::is_string) &&
         (!l.contains("overviews") || is_int_array(l["overviews"], 0));
}

bool is_georeferencing(const json& m) {
  if (!m.is_object() || !m.contains("format") || m["format"] != GEOREFERENCING_FORMAT) return false;
  if (!has_type(m, "driver", &json::is_string) || !has_type(m, "data_type", &json::is_string) ||
      !has_type(m, "projection", &json::is_string) || (m.contains("metadata") && !is_text_map(m["metadata"]))) {
    return false;
  }
  if (m.contains("geotransform") && !m["geotransform"].is_null()) {
    const json& gt = m["geotransform"];
    if (!gt.is_array() || gt.size() != 6) return false;
    for (const json& v : gt) {
      if (!v.is_number()) return false;
    }
  }
  if (m.contains("bands")) {
    if (!m["bands"].is_array()) return false;
    for (const json& b : m["bands"]) {
      if (!is_band_entry(b)) return false;
    }
  }
  return !m.contains("gtiff_layout") || is_gtiff_layout(m["gtiff_layout"]);
}

}  // namespace

json parse_georeferencing(const std::string& text) {
  json meta = json::parse(text, nullptr, false);
  return !meta.is_discarded() && is_georeferencing(meta) ? meta : json::object();
}

bool apply_georeferencing(GDALDataset* target, const json& meta, uint32_t x0, uint32_t y0,
                          const std::vector<int>& band_entries, std::string* why) {
  const json gt = meta.value("geotransform", json());
  if (gt.is_array() && gt.size() == 6) {
    double t[6];
    for (int i = 0; i < 6; i++) t[i] = gt[static_cast<size_t>(i)].get<double>();
    // The window's origin: the raster's, moved by x0 columns and y0 rows.
    t[0] += x0 * t[1] + y0 * t[2];
    t[3] += x0 * t[4] + y0 * t[5];
    if (target->SetGeoTransform(t) != CE_None) {
      *why = "cannot set the geotransform";
      return false;
    }
  }
  const std::string wkt = meta.value("projection", "");
  if (!wkt.empty()) {
    OGRSpatialReference srs;
    if (srs.importFromWkt(wkt.c_str()) != OGRERR_NONE || target->SetSpatialRef(&srs) != CE_None) {
      *why = "cannot set the projection";
      return false;
    }
  }
  set_metadata(target, meta.value("metadata", json::object()));
  const json bands = meta.value("bands", json::array());
  for (size_t i = 0; i < band_entries.size(); i++) {
    if (band_entries[i] < 0 || static_cast<size_t>(band_entries[i]) >= bands.size()) continue;
    const json& entry = bands[static_cast<size_t>(band_entries[i])];
    GDALRasterBand* band = target->GetRasterBand(static_cast<int>(i) + 1);
    const std::string description = entry.value("description", "");
    if (!description.empty()) band->SetDescription(description.c_str());
    if (entry.contains("nodata") && entry["nodata"].is_number()) band->SetNoDataValue(entry["nodata"].get<double>());
    if (entry.contains("scale") && entry["scale"].is_number()) band->SetScale(entry["scale"].get<double>());
    if (entry.contains("offset") && entry["offset"].is_number()) band->SetOffset(entry["offset"].get<double>());
    const std::string unit = entry.value("unit", "");
    if (!unit.empty()) band->SetUnitType(unit.c_str());
    const std::string interpretation = entry.value("color_interpretation", "");
    if (!interpretation.empty()) {
      // Only a change is written: a GeoTIFF gives its bands their interpretation itself, and
      // setting the same again would add tags the source did not have.
      const GDALColorInterp wanted = GDALGetColorInterpretationByName(interpretation.c_str());
      if (wanted != band->GetColorInterpretation()) band->SetColorInterpretation(wanted);
    }
    set_metadata(band, entry.value("metadata", json::object()));
  }
  return true;
}

std::vector<std::string> recorded_gtiff_options(const json& meta) {
  std::vector<std::string> options;
  if (!meta.contains("gtiff_layout")) return options;
  const json& layout = meta["gtiff_layout"];
  const std::string compression = layout.value("compression", "NONE");
  if (compression != "NONE") options.push_back("COMPRESS=" + compression);
  if (layout.contains("predictor")) options.push_back("PREDICTOR=" + layout["predictor"].get<std::string>());
  options.push_back("INTERLEAVE=" + layout.value("interleave", "PIXEL"));
  const json block = layout.value("block", json::array());
  if (block.is_array() && block.size() == 2) {
    if (layout.value("tiled", false)) {
      options.push_back("TILED=YES");
      options.push_back("BLOCKXSIZE=" + std::to_string(block[0].get<int>()));
    }
    options.push_back("BLOCKYSIZE=" + std::to_string(block[1].get<int>()));
  }
  return options;
}

std::vector<int> recorded_overview_factors(const json& meta) {
  std::vector<int> factors;
  if (!meta.contains("gtiff_layout")) return factors;
  for (const json& f : meta["gtiff_layout"].value("overviews", json::array())) {
    if (f.is_number_integer() && f.get<int>() > 1) factors.push_back(f.get<int>());
  }
  return factors;
}

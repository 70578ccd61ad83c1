/*
 * Copies georeferencing, metadata and band descriptions out of a GDAL dataset into a plain record,
 * and from such a record back onto another dataset. On the way in, georef_from_dataset gathers
 * dataset fields, then one entry per requested band, then the block layout if the source is a
 * GeoTIFF. On the way out, georef_apply sets the dataset fields first and then hands each band to
 * georef_apply_band. The creation options and overview factors are derived separately from the
 * recorded layout. Absent values travel as empty strings or cleared flags, and the setters skip
 * them.
 */
#include "gdal_driver/georef_gdal.h"

#include <cmath>
#include <cstring>

namespace {

// The first two names are compared whole, the last two only by prefix, so the lengths 4 and 5 must
// match their literals: "xml:XMP" is dropped, "xml" alone is kept. The name must not be null.
bool is_kept_domain(const char* domain) {
  return std::strcmp(domain, "IMAGE_STRUCTURE") != 0 && std::strcmp(domain, "DERIVED_SUBDATASETS") != 0 &&
         std::strncmp(domain, "xml:", 4) != 0 && std::strncmp(domain, "json:", 5) != 0;
}

// Splits each entry at its first '=', so a value may itself contain the sign: "A=b=c" gives "A"
// and "b=c". Entries without one are skipped. The list still belongs to the object and must not be
// freed here.
georef_items items_of(GDALMajorObject* object, const char* domain) {
  georef_items out;
  char** list = object->GetMetadata(domain);
  for (char** item = list; item != nullptr && *item != nullptr; ++item) {
    const char* eq = std::strchr(*item, '=');
    if (eq == nullptr) continue;
    out.emplace_back(std::string(*item, static_cast<size_t>(eq - *item)), std::string(eq + 1));
  }
  return out;
}

// The default domain first, then the others in the order GDAL lists them.
georef_domains domains_of(GDALMajorObject* object) {
  georef_domains out;
  georef_items plain = items_of(object, nullptr);
  if (!plain.empty()) out.emplace_back("", std::move(plain));
  char** names = object->GetMetadataDomainList();
  for (char** name = names; name != nullptr && *name != nullptr; ++name) {
    // The default domain may be listed under an empty name; it was already recorded above and
    // would otherwise appear twice.
    if (**name == '\0' || !is_kept_domain(*name)) continue;
    georef_items items = items_of(object, *name);
    if (!items.empty()) out.emplace_back(*name, std::move(items));
  }
  // Unlike the metadata lists, the list of domain names belongs to the caller.
  CSLDestroy(names);
  return out;
}

// The reverse of domains_of: an empty name turns back into the null that GDAL takes for the
// default domain. Items are set one at a time, so other keys already on the object stay.
void set_domains(GDALMajorObject* object, const georef_domains& domains) {
  for (const auto& domain : domains) {
    const char* name = domain.first.empty() ? nullptr : domain.first.c_str();
    for (const auto& item : domain.second) object->SetMetadataItem(item.first.c_str(), item.second.c_str(), name);
  }
}

// An absent value is stored as 0 whatever GDAL returned as its default (1 for a scale), so readers
// must test present before using value.
georef_number number_of(double value, int has) {
  georef_number n;
  n.present = has != 0;
  n.value = has != 0 ? value : 0;
  return n;
}

// Band 1 stands for the whole file here. An item GDAL does not report leaves the default of
// georef_layout in place.
georef_layout gtiff_layout(GDALDataset* source) {
  georef_layout layout;
  layout.present = true;
  GDALRasterBand* band = source->GetRasterBand(1);
  band->GetBlockSize(&layout.block_x, &layout.block_y);
  // A block as wide as the raster is a strip; anything else is a tile.
  layout.tiled = layout.block_x != source->GetRasterXSize();
  const char* compression = source->GetMetadataItem("COMPRESSION", "IMAGE_STRUCTURE");
  if (compression != nullptr) layout.compression = compression;
  const char* interleave = source->GetMetadataItem("INTERLEAVE", "IMAGE_STRUCTURE");
  if (interleave != nullptr) layout.interleave = interleave;
  const char* predictor = source->GetMetadataItem("PREDICTOR", "IMAGE_STRUCTURE");
  if (predictor != nullptr) layout.predictor = predictor;
  for (int i = 0; i < band->GetOverviewCount(); i++) {
    GDALRasterBand* ov = band->GetOverview(i);
    if (ov == nullptr || ov->GetXSize() == 0) continue;
    // Overview widths are rounded to whole cells, so the ratio is rounded back: 1001 columns with
    // an overview of 501 give 1.998, recorded as 2.
    layout.overviews.push_back(
        static_cast<int>(std::lround(static_cast<double>(source->GetRasterXSize()) / ov->GetXSize())));
  }
  return layout;
}

}  // namespace

// Entry i of the record's bands describes bands[i], not GDAL band i; georef_apply's band_entries
// are indexes into that order.
georef_record georef_from_dataset(GDALDataset* source, const std::vector<uint32_t>& bands, const std::string& type) {
  georef_record r;
  r.present = true;
  r.driver = source->GetDriver() != nullptr ? source->GetDriver()->GetDescription() : "";
  r.data_type = type;
  double gt[6];
  if (source->GetGeoTransform(gt) == CE_None) {
    r.has_geotransform = true;
    for (int i = 0; i < 6; i++) r.geotransform[static_cast<size_t>(i)] = gt[i];
  }
  const OGRSpatialReference* srs = source->GetSpatialRef();
  if (srs != nullptr) {
    // Both exports allocate their text, which is copied into the record and then released with
    // CPLFree; that accepts null, so a failed export needs no separate path.
    char* text = nullptr;
    const char* const options[] = {"FORMAT=WKT2_2019", nullptr};
    if (srs->exportToWkt(&text, options) == OGRERR_NONE && text != nullptr) r.crs_wkt = text;
    CPLFree(text);
    char* projjson = nullptr;
    const char* const compact[] = {"MULTILINE=NO", nullptr};
    if (srs->exportToPROJJSON(&projjson, compact) == OGRERR_NONE && projjson != nullptr) r.crs_projjson = projjson;
    CPLFree(projjson);
    // A null key asks for the authority of the CRS as a whole. Codes of other authorities are not
    // recorded as epsg.
    const char* authority = srs->GetAuthorityName(nullptr);
    const char* code = srs->GetAuthorityCode(nullptr);
    if (authority != nullptr && code != nullptr && EQUAL(authority, "EPSG")) r.epsg = std::atoi(code);
  }
  r.metadata = domains_of(source);
  for (uint32_t b : bands) {
    GDALRasterBand* band = source->GetRasterBand(static_cast<int>(b));
    georef_band e;
    e.source_band = b;
    e.description = band->GetDescription();
    // One flag serves three calls, so each result must go through number_of before the next call
    // overwrites it.
    int has = 0;
    const double nodata = band->GetNoDataValue(&has);
    e.nodata = number_of(nodata, has);
    const double scale = band->GetScale(&has);
    e.scale = number_of(scale, has);
    const double offset = band->GetOffset(&has);
    e.offset = number_of(offset, has);
    e.unit = band->GetUnitType();
    e.color_interpretation = GDALGetColorInterpretationName(band->GetColorInterpretation());
    const GDALColorTable* table = band->GetColorTable();
    for (int i = 0; table != nullptr && i < table->GetColorEntryCount(); i++) {
      const GDALColorEntry* c = table->GetColorEntry(i);
      e.color_table.push_back({c->c1, c->c2, c->c3, c->c4});
    }
    e.metadata = domains_of(band);
    r.bands.push_back(std::move(e));
  }
  if (r.driver == "GTiff") r.layout = gtiff_layout(source);
  return r;
}

georef_record georef_from_raw(const std::vector<uint32_t>& bands, const std::string& type) {
  georef_record r;
  r.present = true;
  r.driver = "raw";
  r.data_type = type;
  for (uint32_t b : bands) {
    georef_band e;
    e.source_band = b;
    r.bands.push_back(e);
  }
  return r;
}

// The WKT decides whether there is a CRS at all: with it empty, PROJJSON is not tried. The axis
// order is set last because it must hold whichever text was read; EPSG:4326, for one, defines
// latitude first.
bool georef_spatial_ref(const georef_record& record, OGRSpatialReference* srs) {
  if (record.crs_wkt.empty()) return false;
  // PROJJSON first: it keeps what WKT drops, so that the CRS reads as the source's did.
  if (record.crs_projjson.empty() || srs->SetFromUserInput(record.crs_projjson.c_str()) != OGRERR_NONE) {
    if (srs->importFromWkt(record.crs_wkt.c_str()) != OGRERR_NONE) return false;
  }
  srs->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  return true;
}

// Absent fields are not set, so the target does not gain a nodata value, scale or offset the
// source lacked. Only the colour table can make this return false.
bool georef_apply_band(GDALRasterBand* band, const georef_band& entry, std::string* why) {
  if (!entry.description.empty()) band->SetDescription(entry.description.c_str());
  if (entry.nodata.present) band->SetNoDataValue(entry.nodata.value);
  if (entry.scale.present) band->SetScale(entry.scale.value);
  if (entry.offset.present) band->SetOffset(entry.offset.value);
  if (!entry.unit.empty()) band->SetUnitType(entry.unit.c_str());
  if (!entry.color_table.empty()) {
    GDALColorTable table(GPI_RGB);
    for (size_t i = 0; i < entry.color_table.size(); i++) {
      const auto& c = entry.color_table[i];
      const GDALColorEntry color = {static_cast<short>(c[0]), static_cast<short>(c[1]), static_cast<short>(c[2]),
                                    static_cast<short>(c[3])};
      table.SetColorEntry(static_cast<int>(i), &color);
    }
    if (band->SetColorTable(&table) != CE_None) {
      *why = "cannot set the colour table of band " + std::to_string(band->GetBand());
      return false;
    }
  }
  if (!entry.color_interpretation.empty()) {
    // Only a change is written: a GeoTIFF gives its bands their interpretation itself, and
    // setting the same again would add tags the source did not have.
    const GDALColorInterp wanted = GDALGetColorInterpretationByName(entry.color_interpretation.c_str());
    if (wanted != band->GetColorInterpretation()) band->SetColorInterpretation(wanted);
  }
  set_domains(band, entry.metadata);
  return true;
}

bool georef_apply(GDALDataset* target, const georef_record& record, uint32_t x0, uint32_t y0,
                  const std::vector<int>& band_entries, std::string* why) {
  if (record.has_geotransform) {
    double t[6];
    for (int i = 0; i < 6; i++) t[i] = record.geotransform[static_cast<size_t>(i)];
    // The window's origin: the raster's, moved by x0 columns and y0 rows.
    t[0] += x0 * t[1] + y0 * t[2];
    // Only the origin moves; cell size and rotation stay. With an origin of (500000, 4100000),
    // cells of 30 by -30 and no rotation, x0 = 10 and y0 = 20 give (500300, 4099400).
    t[3] += x0 * t[4] + y0 * t[5];
    if (target->SetGeoTransform(t) != CE_None) {
      *why = "cannot set the geotransform";
      return false;
    }
  }
  if (!record.crs_wkt.empty()) {
    OGRSpatialReference srs;
    if (!georef_spatial_ref(record, &srs) || target->SetSpatialRef(&srs) != CE_None) {
      *why = "cannot set the projection";
      return false;
    }
  }
  set_domains(target, record.metadata);
  for (size_t i = 0; i < band_entries.size(); i++) {
    // An index of -1, or one past the record's bands, leaves that target band untouched.
    if (band_entries[i] < 0 || static_cast<size_t>(band_entries[i]) >= record.bands.size()) continue;
    if (!georef_apply_band(target->GetRasterBand(static_cast<int>(i) + 1),
                           record.bands[static_cast<size_t>(band_entries[i])], why)) {
      return false;
    }
  }
  return true;
}

GDALDataType georef_gdal_type(const std::string& type) {
  if (type == "Byte") return GDT_Byte;
  if (type == "UInt16") return GDT_UInt16;
#if GDAL_VERSION_NUM >= GDAL_COMPUTE_VERSION(3, 7, 0)
  // Must stand before the Int16 test, which accepts Int8 too and would widen it.
  if (type == "Int8") return GDT_Int8;
#endif
  // Int8 has no GDAL type of its own before GDAL 3.7: its samples are shown widened (or as
  // signed bytes, see georef_signed_bytes).
  if (type == "Int16" || type == "Int8") return GDT_Int16;
  return GDT_Unknown;
}

bool georef_signed_bytes(const georef_record& record) {
#if GDAL_VERSION_NUM >= GDAL_COMPUTE_VERSION(3, 7, 0)
  (void)record;
  return false;
#else
  return record.data_type == "Int8";
#endif
}

// A strip is as wide as the raster, so only tiles get a BLOCKXSIZE: 256 by 256 tiles give
// TILED=YES and both sizes, strips of 8 rows just BLOCKYSIZE=8.
std::vector<std::string> georef_gtiff_options(const georef_record& record) {
  std::vector<std::string> options;
  const georef_layout& l = record.layout;
  if (!l.present) return options;
  if (l.compression != "NONE") options.push_back("COMPRESS=" + l.compression);
  if (!l.predictor.empty()) options.push_back("PREDICTOR=" + l.predictor);
  options.push_back("INTERLEAVE=" + l.interleave);
  if (l.block_x > 0 && l.block_y > 0) {
    if (l.tiled) {
      options.push_back("TILED=YES");
      options.push_back("BLOCKXSIZE=" + std::to_string(l.block_x));
    }
    options.push_back("BLOCKYSIZE=" + std::to_string(l.block_y));
  }
  return options;
}

std::vector<int> georef_overview_factors(const georef_record& record) {
  std::vector<int> factors;
  for (int f : record.layout.overviews) {
    // An overview almost as wide as the raster rounds to factor 1, which would ask for no
    // reduction.
    if (f > 1) factors.push_back(f);
  }
  return factors;
}

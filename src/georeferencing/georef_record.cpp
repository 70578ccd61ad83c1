/*
 * Converts between a structure's JSON metadata text and a georef_record. georef_parse builds the
 * JSON tree, picks one of three readers by the "format" key, and that reader fills the record
 * through small typed helpers that return false at the first field they refuse. A helper may leave
 * its output half filled, so georef_parse empties the record on failure. georef_write produces
 * today's form alone, which is how georef_normalize, chaining the two, upgrades older texts. The
 * ordered JSON type keeps keys in insertion order, so domains and items hold the source's order
 * through both directions.
 */
#include "georeferencing/georef_record.h"

#include <nlohmann/json.hpp>

using json = nlohmann::ordered_json;

namespace {

// Every reader below checks a field's type before it takes its value, so that a damaged or
// foreign text is refused instead of throwing (the library is built without exceptions too).

bool read_items(const json& j, georef_items* out) {
  if (!j.is_object()) return false;
  for (const auto& item : j.items()) {
    // Values must be strings already: a bare number such as 5 refuses the whole record instead of
    // being converted.
    if (!item.value().is_string()) return false;
    out->emplace_back(item.key(), item.value().get<std::string>());
  }
  return true;
}

// The caller's list is appended to, not replaced, so it has to come in empty.
bool read_domains(const json& j, georef_domains* out) {
  if (!j.is_object()) return false;
  for (const auto& domain : j.items()) {
    georef_items items;
    if (!read_items(domain.value(), &items)) return false;
    out->emplace_back(domain.key(), std::move(items));
  }
  return true;
}

bool read_number(const json& j, const char* key, georef_number* out) {
  // Absent and null both mean "no number" and leave *out untouched; write_number writes null for
  // that case, so the two agree.
  if (!j.contains(key) || j[key].is_null()) return true;
  if (!j[key].is_number()) return false;
  out->present = true;
  out->value = j[key].get<double>();
  return true;
}

bool read_string(const json& j, const char* key, std::string* out) {
  // An absent key keeps the field's default, such as "NONE" for the compression. Null is refused
  // here, unlike in read_number, so callers whose field may be null test for that first.
  if (!j.contains(key)) return true;
  if (!j[key].is_string()) return false;
  *out = j[key].get<std::string>();
  return true;
}

bool read_geotransform(const json& j, georef_record* out) {
  if (!j.contains("geotransform") || j["geotransform"].is_null()) return true;
  const json& gt = j["geotransform"];
  if (!gt.is_array() || gt.size() != 6) return false;
  for (size_t i = 0; i < 6; i++) {
    if (!gt[i].is_number()) return false;
    out->geotransform[i] = gt[i].get<double>();
  }
  // Set after the loop, so the flag stands for six numbers read, not for a partly filled array.
  out->has_geotransform = true;
  return true;
}

// A size of 0 accepts an array of any length, empty included; another size must match exactly,
// which lets callers index the result without checking it.
bool read_int_array(const json& j, size_t size, std::vector<int>* out) {
  if (!j.is_array() || (size != 0 && j.size() != size)) return false;
  for (const json& v : j) {
    // A number written with a fraction, such as 2.0, is not an integer to the JSON library and is
    // refused.
    if (!v.is_number_integer()) return false;
    out->push_back(v.get<int>());
  }
  return true;
}

bool read_color_table(const json& j, std::vector<std::array<int, 4>>* out) {
  if (j.is_null()) return true;
  if (!j.is_array()) return false;
  for (const json& entry : j) {
    std::vector<int> c;
    // The size of 4 guarantees that c[0] to c[3] exist below.
    if (!read_int_array(entry, 4, &c)) return false;
    out->push_back({c[0], c[1], c[2], c[3]});
  }
  return true;
}

// A band of vx's first record or of today's: the same names, but a first-record band's
// metadata is one domain's items, today's a map of domains.
bool read_band(const json& b, bool domains, georef_band* out) {
  // The one required field of a band. The unsigned test refuses negative numbers as well as
  // fractions.
  if (!b.is_object() || !b.contains("source_band") || !b["source_band"].is_number_unsigned()) return false;
  out->source_band = b["source_band"].get<uint32_t>();
  if (!read_string(b, "description", &out->description) || !read_number(b, "nodata", &out->nodata) ||
      !read_number(b, "scale", &out->scale) || !read_number(b, "offset", &out->offset) ||
      !read_string(b, "unit", &out->unit) || !read_string(b, "color_interpretation", &out->color_interpretation)) {
    return false;
  }
  if (b.contains("color_table") && !read_color_table(b["color_table"], &out->color_table)) return false;
  if (!b.contains("metadata")) return true;
  if (domains) return read_domains(b["metadata"], &out->metadata);
  georef_items items;
  if (!read_items(b["metadata"], &items)) return false;
  // An empty set of items adds no domain, so a band without metadata keeps an empty list rather
  // than an unnamed domain with nothing in it.
  if (!items.empty()) out->metadata.emplace_back("", std::move(items));
  return true;
}

bool read_layout(const json& l, georef_layout* out) {
  if (l.is_null()) return true;
  if (!l.is_object()) return false;
  // An object with no fields still counts as a layout, with the defaults of georef_layout: block 0
  // x 0, strips, "NONE", "PIXEL".
  out->present = true;
  if (l.contains("block")) {
    std::vector<int> block;
    if (!read_int_array(l["block"], 2, &block)) return false;
    out->block_x = block[0];
    out->block_y = block[1];
  }
  if (l.contains("tiled")) {
    if (!l["tiled"].is_boolean()) return false;
    out->tiled = l["tiled"].get<bool>();
  }
  if (!read_string(l, "compression", &out->compression) || !read_string(l, "interleave", &out->interleave) ||
      !read_string(l, "predictor", &out->predictor)) {
    return false;
  }
  // Missing overviews are accepted; when given, their list may have any length.
  return !l.contains("overviews") || read_int_array(l["overviews"], 0, &out->overviews);
}

bool read_bands(const json& j, bool domains, georef_record* out) {
  if (!j.contains("bands")) return true;
  if (!j["bands"].is_array()) return false;
  for (const json& b : j["bands"]) {
    georef_band band;
    if (!read_band(b, domains, &band)) return false;
    // Added after the whole band was read, so the list holds complete bands in the text's order,
    // which is the structure's band order.
    out->bands.push_back(std::move(band));
  }
  return true;
}

// Today's record.
bool read_current(const json& j, georef_record* out) {
  if (!read_string(j, "driver", &out->driver) || !read_string(j, "data_type", &out->data_type) ||
      !read_geotransform(j, out)) {
    return false;
  }
  if (j.contains("crs") && !j["crs"].is_null()) {
    const json& crs = j["crs"];
    if (!crs.is_object() || !read_string(crs, "wkt", &out->crs_wkt)) return false;
    // The null test has to come before read_string, which refuses null: georef_write stores null
    // when the PROJJSON text is unknown.
    if (crs.contains("projjson") && !crs["projjson"].is_null() && !read_string(crs, "projjson", &out->crs_projjson)) {
      return false;
    }
    if (crs.contains("epsg") && !crs["epsg"].is_null()) {
      if (!crs["epsg"].is_number_integer()) return false;
      out->epsg = crs["epsg"].get<int>();
    }
  }
  if (j.contains("metadata") && !read_domains(j["metadata"], &out->metadata)) return false;
  if (!read_bands(j, true, out)) return false;
  return !j.contains("layout") || read_layout(j["layout"], &out->layout);
}

// vx's first record: "projection" for the WKT, one domain of metadata, "gtiff_layout".
bool read_vx_first(const json& j, georef_record* out) {
  if (!read_string(j, "driver", &out->driver) || !read_string(j, "data_type", &out->data_type) ||
      !read_geotransform(j, out) || !read_string(j, "projection", &out->crs_wkt)) {
    return false;
  }
  if (j.contains("metadata")) {
    georef_items items;
    if (!read_items(j["metadata"], &items)) return false;
    if (!items.empty()) out->metadata.emplace_back("", std::move(items));
  }
  if (!read_bands(j, false, out)) return false;
  return !j.contains("gtiff_layout") || read_layout(j["gtiff_layout"], &out->layout);
}

// The Python package's first record: {"crs", "transform" (rasterio's order a, b, c, d, e, f),
// "nodata" for every band, "band_names"}. It kept no sample type and no band numbers: the bands
// are taken as the source's first ones, in order.
bool read_python_first(const json& j, georef_record* out) {
  // Indexing a const JSON object needs the key to exist. georef_parse calls this reader after
  // finding both "crs" and "transform", and another caller must do the same.
  if (!j["crs"].is_null() && !read_string(j, "crs", &out->crs_wkt)) return false;
  if (!j["transform"].is_null()) {
    const json& t = j["transform"];
    // More than six numbers are allowed, so a full 3 x 3 affine matrix of nine passes too; the
    // rest are ignored.
    if (!t.is_array() || t.size() < 6) return false;
    double v[6];
    for (size_t i = 0; i < 6; i++) {
      if (!t[i].is_number()) return false;
      v[i] = t[i].get<double>();
    }
    // Reorders to GDAL's c, a, b, f, d, e. For example, 10, 0, 500, 0, -10, 900 becomes 500, 10,
    // 0, 900, 0, -10: origin (500, 900), cells 10 wide, rows going down.
    out->geotransform = {v[2], v[0], v[1], v[5], v[3], v[4]};
    out->has_geotransform = true;
  }
  georef_number nodata;
  if (!read_number(j, "nodata", &nodata)) return false;
  if (j.contains("band_names") && !j["band_names"].is_null()) {
    if (!j["band_names"].is_array()) return false;
    uint32_t number = 1;
    for (const json& name : j["band_names"]) {
      // A null name still stands for a band: it takes its number and the shared nodata, and its
      // description stays empty.
      if (!name.is_null() && !name.is_string()) return false;
      georef_band band;
      band.source_band = number++;
      if (name.is_string()) band.description = name.get<std::string>();
      band.nodata = nodata;
      out->bands.push_back(std::move(band));
    }
  }
  return true;
}

json write_domains(const georef_domains& domains) {
  json out = json::object();
  for (const auto& domain : domains) {
    // Starts as an object so that an empty domain is written as {}; a default JSON value would be
    // null, which read_items refuses.
    json items = json::object();
    // A key listed twice is written once, at its first place and with its last value.
    for (const auto& item : domain.second) items[item.first] = item.second;
    out[domain.first] = items;
  }
  return out;
}

json write_number(const georef_number& n) { return n.present ? json(n.value) : json(nullptr); }

}  // namespace

int georef_parse(const std::string& text, georef_record* out) {
  *out = georef_record();
  // The last argument turns exceptions off: bad or empty text gives a discarded value, tested
  // next.
  const json j = json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return 1;
  bool ok = false;
  // The format name alone selects the reader; the version number is not looked at.
  if (j.contains("format") && j["format"] == GEOREF_FORMAT) {
    ok = read_current(j, out);
  } else if (j.contains("format") && j["format"] == "vx-georeferencing") {
    ok = read_vx_first(j, out);
  } else if (!j.contains("format") && j.contains("crs") && j.contains("transform")) {
    ok = read_python_first(j, out);
  }
  if (!ok) {
    *out = georef_record();
    return 1;
  }
  out->present = true;
  return 0;
}

// Does not look at r.present: an empty record gives a full object too, with nulls, empty strings
// and empty lists.
std::string georef_write(const georef_record& r) {
  json j;
  j["format"] = GEOREF_FORMAT;
  j["version"] = GEOREF_VERSION;
  j["driver"] = r.driver;
  j["data_type"] = r.data_type;
  // Assigning null first fixes the key's place in the output; a value set later replaces it there.
  // The crs, color_table and layout keys work the same way.
  j["geotransform"] = nullptr;
  if (r.has_geotransform) {
    j["geotransform"] = json::array();
    for (double v : r.geotransform) j["geotransform"].push_back(v);
  }
  j["crs"] = nullptr;
  // The WKT decides whether a crs object is written; the PROJJSON text and EPSG code go along with
  // it.
  if (!r.crs_wkt.empty()) {
    j["crs"] = {{"wkt", r.crs_wkt},
                {"projjson", r.crs_projjson.empty() ? json(nullptr) : json(r.crs_projjson)},
                {"epsg", r.epsg != 0 ? json(r.epsg) : json(nullptr)}};
  }
  j["metadata"] = write_domains(r.metadata);
  j["bands"] = json::array();
  for (const georef_band& b : r.bands) {
    json e;
    e["source_band"] = b.source_band;
    e["description"] = b.description;
    e["nodata"] = write_number(b.nodata);
    e["scale"] = write_number(b.scale);
    e["offset"] = write_number(b.offset);
    e["unit"] = b.unit;
    e["color_interpretation"] = b.color_interpretation;
    e["color_table"] = nullptr;
    if (!b.color_table.empty()) {
      e["color_table"] = json::array();
      for (const auto& c : b.color_table) e["color_table"].push_back({c[0], c[1], c[2], c[3]});
    }
    e["metadata"] = write_domains(b.metadata);
    j["bands"].push_back(e);
  }
  j["layout"] = nullptr;
  if (r.layout.present) {
    const georef_layout& l = r.layout;
    json e;
    e["block"] = {l.block_x, l.block_y};
    e["tiled"] = l.tiled;
    e["compression"] = l.compression;
    e["interleave"] = l.interleave;
    // Left out when empty, which read_layout reads back as the empty default.
    if (!l.predictor.empty()) e["predictor"] = l.predictor;
    e["overviews"] = l.overviews;
    j["layout"] = e;
  }
  // Metadata from a file may hold bytes that are not UTF-8: replaced, not thrown over.
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string georef_normalize(const std::string& text) {
  georef_record r;
  // The parse status is tested because a refused text leaves an empty record, which georef_write
  // would still turn into a valid text.
  return georef_parse(text, &r) == 0 ? georef_write(r) : std::string();
}

// The pointer leads into `domains`, so it lasts as long as that list is neither changed nor
// destroyed. The search takes the first match, and "" finds the default domain.
const georef_items* georef_find_domain(const georef_domains& domains, const std::string& domain) {
  for (const auto& d : domains) {
    if (d.first == domain) return &d.second;
  }
  return nullptr;
}

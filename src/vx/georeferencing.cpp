/*
 * Passes georeferencing between vx's commands and the georef functions: a record is taken from a
 * dataset or from bare bands and a type, written as text, parsed back and applied to a target.
 * Apart from forwarding, the code here drops nodata values that the text could not hold, and warns
 * about them.
 */
#include "vx/georeferencing.h"

#include <cmath>
#include <cstdio>

std::string describe_georeferencing(GDALDataset* source, const std::vector<uint32_t>& bands, const std::string& type) {
  georef_record record = georef_from_dataset(source, bands, type);
  // JSON has no NaN nor infinity, so such a nodata would be written as null without a word.
  std::string unkept;
  for (size_t i = 0; i < record.bands.size() && i < bands.size(); i++) {
    georef_number& nodata = record.bands[i].nodata;
    if (nodata.present && !std::isfinite(nodata.value)) {
      // Record entries follow the order of bands, so the warning can name the source's own
      // numbers: "2, 5" for the second and fifth band, where the comma also selects the plural.
      unkept += (unkept.empty() ? "" : ", ") + std::to_string(bands[i]);
      nodata.present = false;
    }
  }
  if (!unkept.empty()) {
    std::fprintf(stderr,
                 "vx: warning: the nodata value of band%s %s is not a finite number (NaN or infinite): it is not "
                 "kept with the structure, and an export has no nodata there\n",
                 unkept.find(',') == std::string::npos ? "" : "s", unkept.c_str());
  }
  return georef_write(record);
}

std::string describe_raw_raster(const std::vector<uint32_t>& bands, const std::string& type) {
  return georef_write(georef_from_raw(bands, type));
}

georef_record parse_georeferencing(const std::string& text) {
  georef_record record;
  georef_parse(text, &record);
  return record;
}

bool apply_georeferencing(GDALDataset* target, const georef_record& meta, uint32_t x0, uint32_t y0,
                          const std::vector<int>& band_entries, std::string* why) {
  return georef_apply(target, meta, x0, y0, band_entries, why);
}

std::vector<std::string> recorded_gtiff_options(const georef_record& meta) { return georef_gtiff_options(meta); }

std::vector<int> recorded_overview_factors(const georef_record& meta) { return georef_overview_factors(meta); }

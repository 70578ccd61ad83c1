#include "vx/georeferencing.h"

std::string describe_georeferencing(GDALDataset* source, const std::vector<uint32_t>& bands, const std::string& type) {
  return georef_write(georef_from_dataset(source, bands, type));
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

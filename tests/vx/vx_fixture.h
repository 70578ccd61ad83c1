/*
 * What the process tests of vx share: a fresh directory holding the sample GeoTIFF, vx run in
 * it, and the oracle, the pixels of a raster file read with GDAL.
 */
#ifndef VEXIL_TESTS_VX_FIXTURE_H
#define VEXIL_TESTS_VX_FIXTURE_H

#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/process_runner.h"

namespace vx_test {

const std::string kVx = VX_BIN;
const std::string kSampleTif = std::string(VEXIL_SOURCE_DIR) + "/samples/landsat7_349x352x6.tif";
const std::string kSampleRaw = std::string(VEXIL_SOURCE_DIR) + "/samples/landsat7_349x352x6.be16";

/* A fresh directory, removed with everything in it when the object goes. */
class scratch_dir {
 public:
  scratch_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vx_test_XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~scratch_dir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

/* vx with `args`, run in dir. */
inline process_result run_vx(const std::string& dir, std::vector<std::string> args) {
  args.insert(args.begin(), kVx);
  return run_process(dir, args);
}

/* A raster file's pixels as GDAL reads them: every band, row after row, as int32. */
struct pixels {
  int nx = 0, ny = 0, nz = 0;
  std::vector<int32_t> values;
  int32_t at(int x, int y, int z) const { return values[(static_cast<size_t>(z) * ny + y) * nx + x]; }
};

inline pixels read_pixels(const std::string& path) {
  GDALAllRegister();
  pixels p;
  GDALDataset* ds = GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
  if (ds == nullptr) return p;
  p.nx = ds->GetRasterXSize();
  p.ny = ds->GetRasterYSize();
  p.nz = ds->GetRasterCount();
  p.values.resize(static_cast<size_t>(p.nx) * p.ny * p.nz);
  const CPLErr err =
      ds->RasterIO(GF_Read, 0, 0, p.nx, p.ny, p.values.data(), p.nx, p.ny, GDT_Int32, p.nz, nullptr, 0, 0, 0, nullptr);
  GDALClose(ds);
  if (err != CE_None) p.values.clear();
  return p;
}

/* gdalinfo -json -checksum of a file, without what names the file itself. */
inline nlohmann::json gdalinfo_without_names(const std::string& dir, const std::string& file) {
  const process_result r = run_process(dir, {"/usr/bin/gdalinfo", "-json", "-checksum", file});
  nlohmann::json info = nlohmann::json::parse(r.out, nullptr, false);
  if (info.is_discarded()) return nlohmann::json();
  info.erase("description");
  info.erase("files");
  return info;
}

/* Writes a GeoTIFF of nz bands of ny x nx samples of `type`, value(x, y, z) each, with a
 * geotransform, a projection, a nodata value and band descriptions. @return true on success. */
template <typename F>
bool write_geotiff(const std::string& path, int nx, int ny, int nz, GDALDataType type, F value) {
  GDALAllRegister();
  GDALDriver* gtiff = GetGDALDriverManager()->GetDriverByName("GTiff");
  GDALDataset* ds = gtiff->Create(path.c_str(), nx, ny, nz, type, nullptr);
  if (ds == nullptr) return false;
  double gt[6] = {500000.0, 30.0, 0.0, 4100000.0, 0.0, -30.0};
  ds->SetGeoTransform(gt);
  OGRSpatialReference srs;
  srs.importFromEPSG(32633);
  ds->SetSpatialRef(&srs);
  bool ok = true;
  std::vector<double> band(static_cast<size_t>(nx) * ny);
  for (int z = 0; z < nz && ok; z++) {
    for (int y = 0; y < ny; y++) {
      for (int x = 0; x < nx; x++) band[static_cast<size_t>(y) * nx + x] = value(x, y, z);
    }
    GDALRasterBand* b = ds->GetRasterBand(z + 1);
    b->SetDescription(("channel " + std::to_string(z + 1)).c_str());
    b->SetNoDataValue(type == GDT_Int16 ? -9999 : 0);
    ok = b->RasterIO(GF_Write, 0, 0, nx, ny, band.data(), nx, ny, GDT_Float64, 0, 0, nullptr) == CE_None;
  }
  GDALClose(ds);
  return ok;
}

}  // namespace vx_test

#endif

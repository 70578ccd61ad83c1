// bench_gdal_driver: what reading a structure through the GDAL driver VEXIL costs, set beside
// GDAL reading the same raster as a tiled ZSTD GeoTIFF and beside the query library called
// directly, in one run.
//
// The raster: NZ bands of NY x NX Int16 samples, a smooth field with noise (fixed seed), written
// into a temporary directory as
//   gtiff   a GeoTIFF: 256 x 256 tiles, INTERLEAVE=BAND, COMPRESS=ZSTD, PREDICTOR=2;
//   vexil   a compact structure (vexil_build, default unit), opened by the driver from the build
//           tree (VEXIL_DRIVER_DIR);
// Two reads, every band at once, each timed as the median of PASSES passes:
//   window  WINDOWS windows of 256 x 256 at random offsets (fixed seed);
//   whole   the whole raster.
// GeoTIFF cold: the dataset's blocks are dropped from GDAL's block cache before each read, so
// every tile is read and decoded again (the file itself is in the page cache); warm: every block
// was read once before, into a cache that holds them all. The driver keeps no block cache for these reads (it answers
// each with one library call): it is timed opened once. The library: vexil_read_window on a handle.
//
// Output: one line per way and read (microseconds per read), then the ratios.
#include <gdal_priv.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "vexil/build.h"
#include "vexil/query.h"

namespace {

constexpr int NX = 2048, NY = 2048, NZ = 6;
constexpr int SIDE = 256;
constexpr int WINDOWS = 64;
constexpr int PASSES = 5;

double median_us(const std::function<void()>& pass, int reads) {
  std::vector<double> times;
  for (int p = 0; p < PASSES; p++) {
    const auto start = std::chrono::steady_clock::now();
    pass();
    times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() /
                    reads);
  }
  std::sort(times.begin(), times.end());
  return times[PASSES / 2];
}

std::vector<int16_t> make_raster() {
  std::vector<int16_t> v(static_cast<size_t>(NX) * NY * NZ);
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> noise(-40, 40);
  for (int z = 0; z < NZ; z++) {
    for (int y = 0; y < NY; y++) {
      for (int x = 0; x < NX; x++) {
        const double s = 3000 * std::sin(x / 97.0 + z) * std::cos(y / 131.0) + 500 * z;
        v[(static_cast<size_t>(z) * NY + y) * NX + x] = static_cast<int16_t>(s + noise(rng));
      }
    }
  }
  return v;
}

bool read_all_bands(GDALDataset* ds, int x, int y, int w, int h, std::vector<int16_t>* out) {
  out->resize(static_cast<size_t>(w) * h * NZ);
  return ds->RasterIO(GF_Read, x, y, w, h, out->data(), w, h, GDT_Int16, NZ, nullptr, 0, 0, 0, nullptr) == CE_None;
}

}  // namespace

int main() {
  CPLSetConfigOption("GDAL_DRIVER_PATH", VEXIL_DRIVER_DIR);
  GDALAllRegister();
  GDALSetCacheMax64(static_cast<GIntBig>(1) << 30);
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("bench_gdal_driver_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string tif = (dir / "raster.tif").string(), vxc = (dir / "raster.vxc").string();

  const std::vector<int16_t> raster = make_raster();
  GDALDataset* mem = GetGDALDriverManager()->GetDriverByName("MEM")->Create("", NX, NY, NZ, GDT_Int16, nullptr);
  if (mem == nullptr || mem->RasterIO(GF_Write, 0, 0, NX, NY, const_cast<int16_t*>(raster.data()), NX, NY, GDT_Int16,
                                      NZ, nullptr, 0, 0, 0, nullptr) != CE_None) {
    std::fprintf(stderr, "cannot stage the raster\n");
    return 1;
  }
  const char* const gtiff_options[] = {"TILED=YES",     "BLOCKXSIZE=256", "BLOCKYSIZE=256", "INTERLEAVE=BAND",
                                       "COMPRESS=ZSTD", "PREDICTOR=2",    nullptr};
  GDALClose(GetGDALDriverManager()->GetDriverByName("GTiff")->CreateCopy(
      tif.c_str(), mem, FALSE, const_cast<char**>(gtiff_options), nullptr, nullptr));
  GDALClose(
      GetGDALDriverManager()->GetDriverByName("VEXIL")->CreateCopy(vxc.c_str(), mem, FALSE, nullptr, nullptr, nullptr));
  GDALClose(mem);

  std::mt19937 rng(5);
  std::vector<std::pair<int, int>> offsets;
  for (int i = 0; i < WINDOWS; i++) {
    offsets.emplace_back(std::uniform_int_distribution<int>(0, NX - SIDE)(rng),
                         std::uniform_int_distribution<int>(0, NY - SIDE)(rng));
  }
  std::vector<int16_t> buffer;
  std::vector<vexil_value> values;
  bool ok = true;

  auto gtiff_cold = [&](GDALDataset* ds, int w, int h, const std::vector<std::pair<int, int>>& at) {
    return [&, ds, w, h, at] {
      for (const auto& o : at) {
        ds->FlushCache(false);  // drops the dataset's blocks from GDAL's cache
        ok = ok && read_all_bands(ds, o.first, o.second, w, h, &buffer);
      }
    };
  };
  auto opened = [&](GDALDataset* ds, int w, int h, const std::vector<std::pair<int, int>>& at) {
    return [&, ds, w, h, at] {
      for (const auto& o : at) ok = ok && read_all_bands(ds, o.first, o.second, w, h, &buffer);
    };
  };
  vexil_structure* s = nullptr;
  vexil_open_options options;
  vexil_open_options_init(&options);
  if (vexil_open(vxc.c_str(), &options, &s, nullptr) != VEXIL_OK) {
    std::fprintf(stderr, "cannot open %s\n", vxc.c_str());
    return 1;
  }
  auto library = [&](int w, int h, const std::vector<std::pair<int, int>>& at) {
    return [&, w, h, at] {
      for (const auto& o : at) {
        const vexil_window win = {static_cast<uint32_t>(o.first), static_cast<uint32_t>(o.second),
                                  static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
        values.resize(static_cast<size_t>(w) * h * NZ);
        ok = ok && vexil_read_window(s, &win, 0, NZ - 1, values.data(), values.size(), nullptr) == VEXIL_OK;
      }
    };
  };

  GDALDataset* cold = GDALDataset::Open(tif.c_str(), GDAL_OF_RASTER);
  GDALDataset* warm = GDALDataset::Open(tif.c_str(), GDAL_OF_RASTER);
  GDALDataset* driver = GDALDataset::Open(vxc.c_str(), GDAL_OF_RASTER);
  if (cold == nullptr || warm == nullptr || driver == nullptr || std::string(driver->GetDriverName()) != "VEXIL") {
    std::fprintf(stderr, "cannot open the rasters through GDAL (is the VEXIL driver in %s?)\n", VEXIL_DRIVER_DIR);
    return 1;
  }
  read_all_bands(warm, 0, 0, NX, NY, &buffer);  // every block into the cache
  const std::vector<std::pair<int, int>> origin = {{0, 0}};
  struct row {
    const char* name;
    double window, whole;
  } rows[] = {
      {"gtiff-cold", median_us(gtiff_cold(cold, SIDE, SIDE, offsets), WINDOWS),
       median_us(gtiff_cold(cold, NX, NY, origin), 1)},
      {"gtiff-warm", median_us(opened(warm, SIDE, SIDE, offsets), WINDOWS), median_us(opened(warm, NX, NY, origin), 1)},
      {"driver", median_us(opened(driver, SIDE, SIDE, offsets), WINDOWS), median_us(opened(driver, NX, NY, origin), 1)},
      {"library", median_us(library(SIDE, SIDE, offsets), WINDOWS), median_us(library(NX, NY, origin), 1)},
  };
  GDALClose(cold);
  GDALClose(warm);
  GDALClose(driver);
  vexil_close(s);
  std::filesystem::remove_all(dir);
  if (!ok) {
    std::fprintf(stderr, "a read failed\n");
    return 1;
  }
  std::printf("raster %d x %d x %d Int16; window %d x %d, all bands; median of %d passes\n", NX, NY, NZ, SIDE, SIDE,
              PASSES);
  std::printf("%-12s %14s %14s\n", "way", "window us", "whole us");
  for (const row& r : rows) std::printf("%-12s %14.1f %14.1f\n", r.name, r.window, r.whole);
  const row &c = rows[0], &hot = rows[1], &drv = rows[2], &lib = rows[3];
  std::printf("driver / gtiff-cold  window %.2f  whole %.2f\n", drv.window / c.window, drv.whole / c.whole);
  std::printf("driver / gtiff-warm  window %.2f  whole %.2f\n", drv.window / hot.window, drv.whole / hot.whole);
  std::printf("driver / library     window %.2f  whole %.2f\n", drv.window / lib.window, drv.whole / lib.whole);
  return 0;
}

/*
 * Test support for the compact layout: synthetic rasters of every kind the coder treats apart,
 * a scratch file that is removed at the end, and a build into it.
 */
#ifndef VEXIL_TESTS_COMPACT_FIXTURE_H
#define VEXIL_TESTS_COMPACT_FIXTURE_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "compact/compact_build.h"
#include "compact/compact_reader.h"

namespace compact_test {

/* A raster in memory, as vexil_raster_view reads it. */
struct raster {
  uint32_t nx = 0, ny = 0, nz = 0;
  bool is_signed = false;
  std::vector<uint16_t> samples;
  vexil_value at(uint32_t x, uint32_t y, uint32_t z) const {
    const uint16_t s = samples[(static_cast<size_t>(z) * ny + y) * nx + x];
    return is_signed ? static_cast<int16_t>(s) : s;
  }
  vexil_raster_view view() const { return vexil_raster_view{nx, ny, nz, is_signed ? 1 : 0, samples.data()}; }
};

enum class content {
  SMOOTH,      // correlated bands: a slow field plus small noise (differences pay)
  NOISE_FULL,  // independent samples over 0 ... 65535 (escapes, wrap-around)
  CONSTANT,    // every band one value (units all equal)
  ZEROS,       // mostly zero with a few showers (sparse grid)
  MIXED,       // a band of each: smooth, constant, zero, noise, extremes 0 / 65535
  SIGNED,      // signed samples around zero, -32768 and 32767 included
};

inline raster make_raster(uint32_t nx, uint32_t ny, uint32_t nz, content kind, uint32_t seed = 1) {
  raster r;
  r.nx = nx;
  r.ny = ny;
  r.nz = nz;
  r.is_signed = kind == content::SIGNED;
  r.samples.resize(static_cast<size_t>(nx) * ny * nz);
  std::mt19937 rng(seed);
  for (uint32_t z = 0; z < nz; z++) {
    const int band_kind = kind == content::MIXED ? static_cast<int>(z % 5) : -1;
    const uint16_t constant = static_cast<uint16_t>(1000 + 77 * z);
    for (uint32_t y = 0; y < ny; y++) {
      for (uint32_t x = 0; x < nx; x++) {
        const double field = 2000 + 900 * std::sin(x * 0.11 + z * 0.05) * std::cos(y * 0.07) + 13.0 * z;
        int v = 0;
        if (kind == content::SMOOTH || band_kind == 0) {
          v = static_cast<int>(field) + static_cast<int>(rng() % 7) - 3;
        } else if (kind == content::NOISE_FULL || band_kind == 3) {
          v = static_cast<int>(rng() % 65536);
        } else if (kind == content::CONSTANT || band_kind == 1) {
          v = constant;
        } else if (kind == content::ZEROS || band_kind == 2) {
          v = (x / 5 + y / 3 + z) % 11 == 0 && rng() % 3 != 0 ? static_cast<int>(rng() % 400) : 0;
        } else if (band_kind == 4) {
          v = rng() % 2 == 0 ? 0 : 65535;
        } else {  // SIGNED
          v = static_cast<int>(field) - 2500 + static_cast<int>(rng() % 9) - 4;
          if ((x + y + z) % 97 == 0) v = (x % 2 == 0) ? -32768 : 32767;
        }
        r.samples[(static_cast<size_t>(z) * ny + y) * nx + x] = static_cast<uint16_t>(v);
      }
    }
  }
  return r;
}

/* A file name in a fresh directory of the system's temporary folder, removed with the directory. */
class scratch_file {
 public:
  scratch_file() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vexil_compact_XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) != nullptr) dir_ = buf.data();
  }
  ~scratch_file() {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  scratch_file(const scratch_file&) = delete;
  scratch_file& operator=(const scratch_file&) = delete;
  std::string path(const std::string& name = "raster.vxc") const { return dir_ + "/" + name; }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

inline vexil_build_options options_for(uint32_t ux, uint32_t uy, uint32_t uz, uint32_t threads = 1,
                                       const char* metadata = nullptr) {
  vexil_build_options o;
  memset(&o, 0, sizeof o);
  o.size = sizeof o;
  o.layout = VEXIL_LAYOUT_COMPACT;
  o.unit_x = ux;
  o.unit_y = uy;
  o.unit_z = uz;
  o.threads = threads;
  o.metadata = metadata;
  return o;
}

inline std::vector<uint8_t> read_bytes(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  int c;
  while ((c = fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
  fclose(f);
  return bytes;
}

}  // namespace compact_test

#endif

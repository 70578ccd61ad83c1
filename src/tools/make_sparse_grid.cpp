// make_sparse_grid: writes a synthetic grid that is mostly zeros, like hourly precipitation: a few
// storms, each an elliptical cell of rain that drifts across the grid and grows and decays over
// its hours, with ragged small-scale structure inside; everywhere else 0. Samples are tenths of a
// millimetre (0 ... about 600). Headerless, band (hour) after band, row-major, big-endian uint16,
// as vexil and build_compact read it. The same seed gives the same file.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <random>
#include <vector>

namespace {

constexpr int STORMS_PER_100_HOURS = 30;
constexpr double PI = 3.141592653589793;

struct storm {
  double x, y;         // centre at its first hour, in cells
  double vx, vy;       // drift, cells an hour
  double radius;       // cells
  double peak;         // tenths of a millimetre an hour
  double start, life;  // hours
  double angle, stretch;
};

int usage() {
  fprintf(stderr,
          "Usage: make_sparse_grid <output file> <nx> <ny> <nz> [seed]\n"
          "Writes nz hourly bands of ny rows of nx big-endian uint16 rain rates (tenths of a millimetre),\n"
          "mostly 0, no header. The same seed (default 1) gives the same file.\n");
  return 1;
}

bool parse_number(const char* text, unsigned long high, unsigned long* out) {
  if (text[0] < '0' || text[0] > '9') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long v = strtoul(text, &end, 10);
  if (errno != 0 || *end != '\0' || v < 1 || v > high) return false;
  *out = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long nx = 0, ny = 0, nz = 0, seed = 1;
  if (argc < 5 || argc > 6 || !parse_number(argv[2], 65535, &nx) || !parse_number(argv[3], 65535, &ny) ||
      !parse_number(argv[4], 65535, &nz) || (argc == 6 && !parse_number(argv[5], UINT32_MAX, &seed))) {
    return usage();
  }
  std::mt19937 rng(static_cast<uint32_t>(seed));
  auto unit = [&rng]() { return rng() / 4294967296.0; };
  std::vector<storm> storms(static_cast<size_t>(STORMS_PER_100_HOURS * (nz + 20) / 100 + 1));
  for (storm& s : storms) {
    s.x = unit() * nx;
    s.y = unit() * ny;
    s.vx = (unit() - 0.3) * 3;
    s.vy = (unit() - 0.5) * 2;
    s.radius = 4 + unit() * 0.08 * static_cast<double>(nx < ny ? nx : ny);
    s.peak = 50 + unit() * 500;
    s.start = unit() * (static_cast<double>(nz) + 20) - 20;
    s.life = 3 + unit() * 18;
    s.angle = unit() * PI;
    s.stretch = 1 + unit() * 2;
  }
  FILE* out = fopen(argv[1], "wb");
  if (out == nullptr) {
    fprintf(stderr, "Error: cannot create %s.\n", argv[1]);
    return 1;
  }
  std::vector<double> rain(nx * ny);
  std::vector<unsigned char> band(nx * ny * 2);
  bool written = true;
  for (unsigned long z = 0; z < nz && written; z++) {
    std::fill(rain.begin(), rain.end(), 0.0);
    for (const storm& s : storms) {
      const double age = (static_cast<double>(z) - s.start) / s.life;
      if (age < 0 || age > 1) continue;
      const double strength = s.peak * std::sin(PI * age);
      const double cx = s.x + s.vx * (z - s.start), cy = s.y + s.vy * (z - s.start);
      const double reach = s.radius * s.stretch * 2;
      const long x0 = std::max(0l, static_cast<long>(cx - reach)),
                 x1 = std::min(static_cast<long>(nx), static_cast<long>(cx + reach) + 1);
      const long y0 = std::max(0l, static_cast<long>(cy - reach)),
                 y1 = std::min(static_cast<long>(ny), static_cast<long>(cy + reach) + 1);
      const double ca = std::cos(s.angle), sa = std::sin(s.angle);
      for (long y = y0; y < y1; y++) {
        for (long x = x0; x < x1; x++) {
          const double dx = x - cx, dy = y - cy;
          const double u = (dx * ca + dy * sa) / (s.radius * s.stretch), v = (dy * ca - dx * sa) / s.radius;
          const double d2 = u * u + v * v;
          if (d2 > 4) continue;
          const double ragged = 0.6 + 0.4 * std::sin(x * 0.9 + z) * std::cos(y * 0.7 - z * 0.5);
          rain[static_cast<size_t>(y) * nx + x] += strength * std::exp(-d2 * 1.5) * ragged;
        }
      }
    }
    for (size_t i = 0; i < rain.size(); i++) {
      const double noisy = rain[i] > 0 ? rain[i] * (0.85 + 0.3 * unit()) : 0;
      // Rates below a tenth of a millimetre are reported as dry.
      const uint16_t sample = noisy < 1 ? 0 : static_cast<uint16_t>(std::lround(std::min(noisy, 65535.0)));
      band[2 * i] = static_cast<unsigned char>(sample >> 8);
      band[2 * i + 1] = static_cast<unsigned char>(sample & 0xFF);
    }
    written = fwrite(band.data(), 1, band.size(), out) == band.size();
  }
  if (fclose(out) != 0 || !written) {
    fprintf(stderr, "Error: cannot write %s.\n", argv[1]);
    return 1;
  }
  return 0;
}

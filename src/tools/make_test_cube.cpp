// make_test_cube: writes a synthetic hyperspectral cube as vexil reads it: headerless, band
// after band, row-major, big-endian uint16. Each band mixes a few smooth spatial fields (broad
// blobs over a gentle gradient) with weights that drift slowly from band to band, plus a little
// noise, so neighbouring bands are strongly correlated. The same seed gives the same file.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

constexpr int FIELDS = 4;                       // blobs mixed into every band
constexpr double MAX_SAMPLE = 4095;             // 12-bit sensor range
constexpr int NOISE = 3;                        // samples vary by -NOISE ... +NOISE around the smooth value
constexpr unsigned long MAX_CELLS = 1ul << 28;  // per band: the fields take 16 bytes a cell

int usage() {
  fprintf(stderr,
          "Usage: make_test_cube <output file> <nx> <ny> <nz> [seed]\n"
          "       <nx> <ny> <nz> : columns, rows and bands, each at least 1.\n"
          "       [seed]         : seed of the generator (default 1); the same seed gives the same cube.\n"
          "Writes nz bands of ny rows of nx big-endian uint16 samples (0 ... 4095), no header.\n");
  return 1;
}

// A whole decimal number in min_value ... max_value. @return false for anything else.
bool parse_number(const char* text, unsigned long min_value, unsigned long max_value, unsigned long* out) {
  if (text[0] < '0' || text[0] > '9') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long v = strtoul(text, &end, 10);
  if (errno != 0 || *end != '\0' || v < min_value || v > max_value) return false;
  *out = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long nx = 0, ny = 0, nz = 0, seed = 1;
  if (argc < 5 || argc > 6 || !parse_number(argv[2], 1, 1u << 20, &nx) || !parse_number(argv[3], 1, 1u << 20, &ny) ||
      !parse_number(argv[4], 1, 65535, &nz) || (argc == 6 && !parse_number(argv[5], 0, UINT32_MAX, &seed))) {
    return usage();
  }
  if (nx * ny > MAX_CELLS) {
    fprintf(stderr, "Error: a band of %lu x %lu cells is larger than the %lu cells this generator handles.\n", nx, ny,
            MAX_CELLS);
    return 1;
  }
  std::mt19937 rng(static_cast<uint32_t>(seed));
  auto unit = [&rng]() { return rng() / 4294967296.0; };  // [0, 1), the same on every platform

  // Spatial fields, computed once: each a Gaussian blob of random centre and width.
  const size_t cells = nx * ny;
  std::vector<float> field(FIELDS * cells);
  double phase[FIELDS], period[FIELDS];
  for (int f = 0; f < FIELDS; ++f) {
    const double cx = unit() * nx, cy = unit() * ny;
    const double sigma = (0.15 + 0.35 * unit()) * static_cast<double>(nx > ny ? nx : ny);
    phase[f] = 6.283185307179586 * unit();
    period[f] = 100.0 + 300.0 * unit();  // bands per cycle of the field's weight
    for (size_t y = 0; y < ny; ++y) {
      for (size_t x = 0; x < nx; ++x) {
        const double dx = x - cx, dy = y - cy;
        field[f * cells + y * nx + x] = static_cast<float>(std::exp(-(dx * dx + dy * dy) / (2 * sigma * sigma)));
      }
    }
  }

  FILE* out = fopen(argv[1], "wb");
  if (out == nullptr) {
    fprintf(stderr, "Error: cannot create %s.\n", argv[1]);
    return 1;
  }
  std::vector<unsigned char> band(cells * 2);
  bool written = true;
  for (size_t z = 0; z < nz && written; ++z) {
    double weight[FIELDS];
    for (int f = 0; f < FIELDS; ++f)
      weight[f] = 700.0 * (1.0 + 0.6 * std::sin(6.283185307179586 * z / period[f] + phase[f]));
    const double base = 300.0 + 2.0 * z;
    for (size_t y = 0; y < ny; ++y) {
      for (size_t x = 0; x < nx; ++x) {
        const size_t i = y * nx + x;
        double v = base + 200.0 * x / nx + 100.0 * y / ny;
        for (int f = 0; f < FIELDS; ++f) v += weight[f] * field[f * cells + i];
        v += static_cast<int>(rng() % (2 * NOISE + 1)) - NOISE;
        const double clamped = v < 0 ? 0 : (v > MAX_SAMPLE ? MAX_SAMPLE : v);
        const uint16_t sample = static_cast<uint16_t>(std::lround(clamped));
        band[2 * i] = static_cast<unsigned char>(sample >> 8);
        band[2 * i + 1] = static_cast<unsigned char>(sample & 0xFF);
      }
    }
    written = fwrite(band.data(), 1, band.size(), out) == band.size();
  }
  if (fclose(out) != 0 || !written) {
    fprintf(stderr, "Error: cannot write %s.\n", argv[1]);
    return 1;
  }
  return 0;
}

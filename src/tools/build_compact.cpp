// build_compact: writes the compact structure of a raw raster file (headerless big-endian 16-bit
// samples, band after band, row-major), for tests, benchmarks and the size comparison.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/stat.h>

#include "compact/compact_build.h"

namespace {

int usage() {
  fprintf(stderr,
          "Usage: build_compact <raster> <nx> <ny> <nz> <unit_x> <unit_y> <unit_z> <threads> <output> [--signed]\n"
          "       [--metadata <file>]\n"
          "  <raster>   headerless big-endian 16-bit samples, band after band, row-major (nx * ny * nz of them)\n"
          "  <unit_*>   the unit shape, 0 for the default (4 x 4 x 3)\n"
          "  <threads>  workers, 0 for one per core\n"
          "  --signed   the samples are int16\n"
          "  --metadata the text kept with the structure (georeferencing as JSON, say)\n");
  return 1;
}

// strtoul skips leading blanks and accepts a sign, so the first character must itself be a digit:
// "-1" and " 5" are refused, as are "12x" and anything above high. *out changes only on success.
bool parse(const char* text, unsigned long high, uint32_t* out) {
  char* end = nullptr;
  errno = 0;
  const unsigned long v = strtoul(text, &end, 10);
  if (text[0] < '0' || text[0] > '9' || *end != '\0' || errno != 0 || v > high) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// Appends the file to *bytes in 64 KiB pieces. fread returns 0 both at the end and on an error, so
// ferror decides the result; after a failure *bytes may hold a partial file.
bool read_all(const char* path, std::vector<unsigned char>* bytes) {
  FILE* f = fopen(path, "rb");
  if (f == nullptr) return false;
  unsigned char buffer[1 << 16];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) bytes->insert(bytes->end(), buffer, buffer + n);
  const bool ok = ferror(f) == 0;
  fclose(f);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 10) return usage();
  // In argument order: nx, ny, nz, the three unit sizes, threads (argv[2] to argv[8]); argv[9] is
  // the output.
  uint32_t v[7];
  for (int i = 0; i < 7; i++) {
    if (!parse(argv[2 + i], 65535, &v[i])) return usage();
  }
  bool is_signed = false;
  std::vector<unsigned char> metadata;
  for (int i = 10; i < argc; i++) {
    if (strcmp(argv[i], "--signed") == 0) {
      is_signed = true;
    } else if (strcmp(argv[i], "--metadata") == 0 && i + 1 < argc) {
      // ++i consumes the file name, so the loop doesn't take it for an option.
      if (!read_all(argv[++i], &metadata)) {
        fprintf(stderr, "Error: cannot read %s.\n", argv[i]);
        return 1;
      }
    } else {
      return usage();
    }
  }
  // The build receives the metadata as a bare char pointer, so the text needs its terminator;
  // without --metadata it is an empty string.
  metadata.push_back('\0');
  // The samples are read straight into the raster and swapped in place: one copy of the raster
  // in memory, not two, so the tool's peak is the raster plus what the build itself holds.
  const size_t samples = static_cast<size_t>(v[0]) * v[1] * v[2];
  std::vector<uint16_t> raster;
  FILE* in = fopen(argv[1], "rb");
  if (in == nullptr) {
    fprintf(stderr, "Error: cannot read %s.\n", argv[1]);
    return 1;
  }
  struct stat st;
  const size_t size = fstat(fileno(in), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
  // Checked before the raster is allocated, so mistyped dimensions fail early: 4 x 4 x 3 needs
  // exactly 96 bytes. A failed fstat counts as size 0.
  if (size != samples * 2) {
    fprintf(stderr, "Error: %s holds %zu bytes, not nx * ny * nz * 2 = %zu.\n", argv[1], size, samples * 2);
    fclose(in);
    return 1;
  }
  raster.resize(samples);
  const size_t got = fread(raster.data(), 2, samples, in);
  fclose(in);
  if (got != samples) {
    fprintf(stderr, "Error: cannot read %s.\n", argv[1]);
    return 1;
  }
  // On a little-endian host the bytes 01 02 load as 0x0201; the shifts give 0x020102 as an int,
  // and the cast keeps 0x0102.
  for (uint16_t& sample : raster) sample = static_cast<uint16_t>(sample << 8 | sample >> 8);
  // The view only points into raster, which must stay alive and unresized until compact_build
  // returns.
  const vexil_raster_view view{v[0], v[1], v[2], is_signed ? 1 : 0, raster.data()};
  vexil_build_options options;
  // Fields not assigned below stay zero.
  memset(&options, 0, sizeof options);
  options.size = sizeof options;
  options.layout = VEXIL_LAYOUT_COMPACT;
  options.unit_x = v[3];
  options.unit_y = v[4];
  options.unit_z = v[5];
  options.threads = v[6];
  options.metadata = reinterpret_cast<const char*>(metadata.data());
  vexil_error error;
  if (compact_build(&view, argv[9], &options, &error) != VEXIL_OK) {
    fprintf(stderr, "Error: %s.\n", error.message);
    return 1;
  }
  return 0;
}

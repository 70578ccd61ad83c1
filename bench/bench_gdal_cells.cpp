// bench_gdal_cells: what one random cell costs GDAL once its block cache is warm, for the same
// raster and the same kind of positions as vexil's timed run, so that the two can be set side by
// side in one run (scripts/bench_targets.sh does).
//
// From a raster as vexil reads it (headerless, band after band, big-endian uint16) it writes two
// tiled GeoTIFFs into a temporary directory: 256 x 256 tiles, INTERLEAVE=BAND, one ZSTD with
// PREDICTOR=2 and one uncompressed. A GeoTIFF given instead (name ending in .tif) is timed as it is.
// For each file every block is read once into a cache large enough for all of them; then the
// positions are answered in two ways, each in an untimed pass followed by timed passes:
//   block     GDALRasterBand::GetLockedBlockRef on the cell's tile, the cell read from the block's
//             buffer, DropLock: what a reader that knows the tiling pays;
//   rasterio  GDALRasterIO of a 1 x 1 window: the general read a caller uses without that knowledge.
// Every answer of the untimed passes is checked against the raster itself (for a raw input).
//
// Positions: the file vexil's run reads (write_query_positions: column, row, band as little-endian
// uint32, a million records), or a million uniform random cells drawn with a fixed seed.
//
// Output, one line per file and way, the median over the timed passes:
//   gdal <zstd|raw|given> <block|rasterio> <ns per cell>
#include <gdal.h>
#include <gdal_priv.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr uint32_t CELLS = 1000000;  // queries per pass, as in vexil's timed run
constexpr uint32_t TIMED_PASSES = 5;
constexpr int TILE = 256;

struct positions {
  std::vector<uint32_t> col, row, band;
};

int usage() {
  fprintf(stderr,
          "Usage: bench_gdal_cells <raster> <nx> <ny> <nz> [positions file]\n"
          "       <raster>         : big-endian uint16, band after band (vexil's input), or a GeoTIFF (*.tif)\n"
          "       <nx> <ny> <nz>   : columns, rows and bands of the raster\n"
          "       [positions file] : vexil's positions (write_query_positions); default: %u random cells, seed 1\n"
          "Prints \"gdal <file> <way> <ns per cell>\" for each file and way of reading.\n",
          CELLS);
  return 1;
}

bool ends_with(const std::string& s, const char* tail) {
  const size_t n = strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// The raw raster in host order, band after band. @return false when the file is short or absent.
bool read_raw(const char* path, size_t cells, std::vector<uint16_t>* out) {
  FILE* f = fopen(path, "rb");
  if (f == nullptr) return false;
  std::vector<unsigned char> bytes(cells * 2);
  const bool complete = fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
  fclose(f);
  if (!complete) return false;
  out->resize(cells);
  for (size_t i = 0; i < cells; i++) (*out)[i] = static_cast<uint16_t>((bytes[2 * i] << 8) | bytes[2 * i + 1]);
  return true;
}

bool read_positions(const char* path, uint32_t nx, uint32_t ny, uint32_t nz, positions* p) {
  FILE* f = fopen(path, "rb");
  if (f == nullptr) return false;
  std::vector<uint32_t> records(3 * static_cast<size_t>(CELLS));
  const bool complete = fread(records.data(), sizeof(uint32_t), records.size(), f) == records.size();
  fclose(f);
  if (!complete) return false;
  for (uint32_t i = 0; i < CELLS; i++) {
    const uint32_t c = records[3 * i], r = records[3 * i + 1], b = records[3 * i + 2];
    if (c >= nx || r >= ny || b >= nz) return false;
    p->col.push_back(c);
    p->row.push_back(r);
    p->band.push_back(b);
  }
  return true;
}

void random_positions(uint32_t nx, uint32_t ny, uint32_t nz, positions* p) {
  std::mt19937 gen(1);
  for (uint32_t i = 0; i < CELLS; i++) {
    p->col.push_back(gen() % nx);
    p->row.push_back(gen() % ny);
    p->band.push_back(gen() % nz);
  }
}

// Writes the raster as a tiled GeoTIFF with the given compression options. @return success.
bool write_tiff(const std::vector<uint16_t>& raw, int nx, int ny, int nz, const std::string& path, bool zstd) {
  GDALDriver* mem = GetGDALDriverManager()->GetDriverByName("MEM");
  GDALDriver* gtiff = GetGDALDriverManager()->GetDriverByName("GTiff");
  if (mem == nullptr || gtiff == nullptr) return false;
  GDALDataset* src = mem->Create("", nx, ny, nz, GDT_UInt16, nullptr);
  if (src == nullptr) return false;
  bool ok = true;
  for (int b = 0; b < nz && ok; b++) {
    uint16_t* band = const_cast<uint16_t*>(raw.data()) + static_cast<size_t>(b) * nx * ny;
    ok =
        src->GetRasterBand(b + 1)->RasterIO(GF_Write, 0, 0, nx, ny, band, nx, ny, GDT_UInt16, 0, 0, nullptr) == CE_None;
  }
  char** options = nullptr;
  options = CSLSetNameValue(options, "TILED", "YES");
  options = CSLSetNameValue(options, "BLOCKXSIZE", "256");
  options = CSLSetNameValue(options, "BLOCKYSIZE", "256");
  options = CSLSetNameValue(options, "INTERLEAVE", "BAND");
  if (zstd) {
    options = CSLSetNameValue(options, "COMPRESS", "ZSTD");
    options = CSLSetNameValue(options, "PREDICTOR", "2");
  }
  GDALDataset* out = ok ? gtiff->CreateCopy(path.c_str(), src, FALSE, options, nullptr, nullptr) : nullptr;
  CSLDestroy(options);
  ok = out != nullptr;
  if (out != nullptr) GDALClose(out);
  GDALClose(src);
  return ok;
}

// Each cell through the cached block of its tile.
uint64_t pass_block(const std::vector<GDALRasterBand*>& bands, const positions& p, int block_x, int block_y,
                    std::vector<uint16_t>* answers) {
  uint64_t sum = 0;
  for (uint32_t i = 0; i < CELLS; i++) {
    const int c = static_cast<int>(p.col[i]), r = static_cast<int>(p.row[i]);
    GDALRasterBlock* block = bands[p.band[i]]->GetLockedBlockRef(c / block_x, r / block_y);
    if (block == nullptr) return UINT64_MAX;
    const uint16_t v = static_cast<const uint16_t*>(block->GetDataRef())[(r % block_y) * block_x + c % block_x];
    block->DropLock();
    sum += v;
    if (answers != nullptr) (*answers)[i] = v;
  }
  return sum;
}

// Each cell as a 1 x 1 window.
uint64_t pass_rasterio(const std::vector<GDALRasterBand*>& bands, const positions& p, std::vector<uint16_t>* answers) {
  uint64_t sum = 0;
  for (uint32_t i = 0; i < CELLS; i++) {
    uint16_t v = 0;
    if (GDALRasterIO(bands[p.band[i]], GF_Read, static_cast<int>(p.col[i]), static_cast<int>(p.row[i]), 1, 1, &v, 1, 1,
                     GDT_UInt16, 0, 0) != CE_None) {
      return UINT64_MAX;
    }
    sum += v;
    if (answers != nullptr) (*answers)[i] = v;
  }
  return sum;
}

// Index of the first answer that differs from the raster, or CELLS when all agree.
uint32_t first_wrong(const std::vector<uint16_t>& answers, const std::vector<uint16_t>& raw, uint32_t nx, uint32_t ny,
                     const positions& p) {
  for (uint32_t i = 0; i < CELLS; i++) {
    const size_t at = (static_cast<size_t>(p.band[i]) * ny + p.row[i]) * nx + p.col[i];
    if (answers[i] != raw[at]) return i;
  }
  return CELLS;
}

template <typename Pass>
double median_ns(Pass pass) {
  std::vector<double> ns;
  for (uint32_t k = 0; k < TIMED_PASSES; k++) {
    const auto t0 = std::chrono::steady_clock::now();
    volatile uint64_t sink = pass();
    (void)sink;
    ns.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / CELLS);
  }
  std::sort(ns.begin(), ns.end());
  return ns[ns.size() / 2];
}

// Times both ways on one file. @return 0, or 1 after a message.
int time_file(const std::string& path, const char* label, uint32_t nx, uint32_t ny, uint32_t nz, const positions& p,
              const std::vector<uint16_t>* raw) {
  GDALDataset* ds = static_cast<GDALDataset*>(GDALOpen(path.c_str(), GA_ReadOnly));
  if (ds == nullptr) {
    fprintf(stderr, "Error: GDAL cannot open %s\n", path.c_str());
    return 1;
  }
  if (static_cast<uint32_t>(ds->GetRasterXSize()) != nx || static_cast<uint32_t>(ds->GetRasterYSize()) != ny ||
      static_cast<uint32_t>(ds->GetRasterCount()) != nz || ds->GetRasterBand(1)->GetRasterDataType() != GDT_UInt16) {
    fprintf(stderr, "Error: %s is not %u x %u x %u uint16\n", path.c_str(), nx, ny, nz);
    GDALClose(ds);
    return 1;
  }
  std::vector<GDALRasterBand*> bands;
  for (uint32_t b = 0; b < nz; b++) bands.push_back(ds->GetRasterBand(static_cast<int>(b) + 1));
  int block_x = 0, block_y = 0;
  bands[0]->GetBlockSize(&block_x, &block_y);
  // Warm: every block of every band once.
  for (GDALRasterBand* band : bands) {
    for (int by = 0; by * block_y < static_cast<int>(ny); by++) {
      for (int bx = 0; bx * block_x < static_cast<int>(nx); bx++) {
        GDALRasterBlock* block = band->GetLockedBlockRef(bx, by);
        if (block != nullptr) block->DropLock();
      }
    }
  }
  int status = 0;
  std::vector<uint16_t> answers(CELLS);
  const char* ways[2] = {"block", "rasterio"};
  for (int way = 0; way < 2 && status == 0; way++) {
    auto pass = [&](std::vector<uint16_t>* out) {
      return way == 0 ? pass_block(bands, p, block_x, block_y, out) : pass_rasterio(bands, p, out);
    };
    if (pass(&answers) == UINT64_MAX) {
      fprintf(stderr, "Error: GDAL failed to read a cell of %s\n", path.c_str());
      status = 1;
      break;
    }
    if (raw != nullptr) {
      const uint32_t wrong = first_wrong(answers, *raw, nx, ny, p);
      if (wrong != CELLS) {
        fprintf(stderr, "Error: %s (%s) answers %u at column %u, row %u, band %u, not the raster's value\n",
                path.c_str(), ways[way], answers[wrong], p.col[wrong], p.row[wrong], p.band[wrong]);
        status = 1;
        break;
      }
    }
    const double ns = median_ns([&] { return pass(nullptr); });
    printf("gdal %s %s %.1f\n", label, ways[way], ns);
  }
  GDALClose(ds);
  return status;
}

int run(int argc, char** argv) {
  if (argc < 5) return usage();
  const std::string raster = argv[1];
  const long nx = strtol(argv[2], nullptr, 10), ny = strtol(argv[3], nullptr, 10), nz = strtol(argv[4], nullptr, 10);
  if (nx < 1 || ny < 1 || nz < 1 || nx > 65535 || ny > 65535 || nz > 65535) return usage();
  const uint32_t ux = static_cast<uint32_t>(nx), uy = static_cast<uint32_t>(ny), uz = static_cast<uint32_t>(nz);
  positions p;
  if (argc > 5) {
    if (!read_positions(argv[5], ux, uy, uz, &p)) {
      fprintf(stderr, "Error: %s is not a positions file of %u records inside the raster\n", argv[5], CELLS);
      return 1;
    }
  } else {
    random_positions(ux, uy, uz, &p);
  }
  GDALAllRegister();
  const size_t cells = static_cast<size_t>(nx) * ny * nz;
  // Room for every block of the raster, twice over (tiles past the edges are full tiles).
  const size_t tiled = static_cast<size_t>((nx + TILE - 1) / TILE) * ((ny + TILE - 1) / TILE) * TILE * TILE * nz * 2;
  GDALSetCacheMax64(static_cast<GIntBig>(2 * tiled + (64u << 20)));
  if (ends_with(raster, ".tif") || ends_with(raster, ".tiff"))
    return time_file(raster, "given", ux, uy, uz, p, nullptr);

  std::vector<uint16_t> raw;
  if (!read_raw(raster.c_str(), cells, &raw)) {
    fprintf(stderr, "Error: %s does not hold %zu big-endian uint16 samples\n", raster.c_str(), cells);
    return 1;
  }
  char dir_template[] = "/tmp/bench_gdal_cells_XXXXXX";
  const char* dir = mkdtemp(dir_template);
  if (dir == nullptr) {
    fprintf(stderr, "Error: no temporary directory\n");
    return 1;
  }
  int status = 0;
  const struct {
    const char* label;
    bool zstd;
  } files[2] = {{"zstd", true}, {"raw", false}};
  for (const auto& file : files) {
    const std::string path = std::string(dir) + "/" + file.label + ".tif";
    if (!write_tiff(raw, static_cast<int>(nx), static_cast<int>(ny), static_cast<int>(nz), path, file.zstd)) {
      fprintf(stderr, "Error: GDAL cannot write %s\n", path.c_str());
      status = 1;
      break;
    }
    status = time_file(path, file.label, ux, uy, uz, p, &raw);
    std::filesystem::remove(path);
    if (status != 0) break;
  }
  std::filesystem::remove_all(dir);
  return status;
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }

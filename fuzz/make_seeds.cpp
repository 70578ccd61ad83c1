// make_fuzz_seeds: writes the seed inputs of the fuzz targets with the project's own writers
// (saveFT, the bitmap's save, the three list encoders, the positions writer), and turns the data
// and order files that vexil wrote for a tiny raster into the inputs of the structure targets.
// fuzz/make_seeds.sh runs it; the files it writes are the committed corpus of fuzz/corpus/.
//
//   make_fuzz_seeds raster <file>                       the 13 x 13 x 4 raster the structures come from
//   make_fuzz_seeds codecs <corpus dir>                 dacs_list, bitrank_stream, simple9, simple16,
//                                                       pfordelta and positions seeds
//   make_fuzz_seeds structures <corpus dir> <regular data5 dir> <irregular data5 dir>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dacs/bitrankw32int.h"
#include "dacs/dacs.h"
#include "pford/coding_policy.h"
#include "pford/coding_policy_helper.h"
#include "simple16/simple16.h"
#include "simple9/simple9.h"
#include "programs/vexil_program/program.h"
#include "tree/tree.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t SIDE = 13;
constexpr uint32_t BANDS = 4;

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    fprintf(stderr, "Error: cannot read %s\n", path.c_str());
    exit(1);
  }
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const Bytes& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    fprintf(stderr, "Error: cannot write %s\n", path.c_str());
    exit(1);
  }
}

void append_u8(Bytes* b, uint8_t v) { b->push_back(v); }
void append_u16(Bytes* b, uint16_t v) {
  b->push_back(static_cast<uint8_t>(v));
  b->push_back(static_cast<uint8_t>(v >> 8));
}
void append_words(Bytes* b, const unsigned int* words, size_t count) {
  for (size_t i = 0; i < count; i++) {
    for (int shift = 0; shift < 32; shift += 8) b->push_back(static_cast<uint8_t>(words[i] >> shift));
  }
}
void append_bytes(Bytes* b, const Bytes& more) { b->insert(b->end(), more.begin(), more.end()); }

// Lists shared by the codec seeds: empty, all zeros, small varied values, and values spread over
// many widths (a few wide exceptions among small ones).
std::vector<std::vector<uint>> sample_lists() {
  std::vector<uint> varied, spread;
  for (uint i = 0; i < 40; i++) varied.push_back((i * 37 + 5) % 23);
  for (uint i = 0; i < 150; i++) spread.push_back(i % 17 == 3 ? (i * 7919u) % (1u << 27) : i % 9);
  return {{}, std::vector<uint>(8, 0), varied, spread};
}

void write_dacs_seeds(const fs::path& dir) {
  fs::create_directories(dir);
  int index = 0;
  for (std::vector<uint> list : sample_lists()) {
    FTRep* rep = createFT(list.data(), static_cast<uint>(list.size()));
    saveFT(rep, (dir / ("list_" + std::to_string(index++) + ".dat")).c_str());
    destroyFT(rep);
  }
}

void write_bitrank_seeds(const fs::path& dir) {
  fs::create_directories(dir);
  struct Shape {
    uint n, factor, every;  // every `every`-th bit set
  };
  int index = 0;
  for (const Shape& s : {Shape{1, 0, 1}, Shape{100, 20, 3}, Shape{700, 1, 5}, Shape{2000, 20, 64}}) {
    std::vector<uint> words(s.n / 32 + 1, 0);
    for (uint i = 0; i < s.n; i += s.every) bitset(words.data(), i);
    bitRankW32Int* br = createBitRankW32Int(words.data(), s.n, 0, s.factor);
    const fs::path path = dir / ("bitmap_" + std::to_string(index++) + ".dat");
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr || save(br, f) != BITRANK_OK || fclose(f) != 0) {
      fprintf(stderr, "Error: cannot write %s\n", path.c_str());
      exit(1);
    }
    destroyBitRankW32Int(br);
  }
}

void write_simple9_seeds(const fs::path& dir) {
  fs::create_directories(dir);
  int index = 0;
  for (const std::vector<uint>& list : sample_lists()) {
    if (list.empty()) continue;  // the encoder wants at least one value
    const fs::path path = dir / ("list_" + std::to_string(index++) + ".s9");
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr || simple9_encode(list.data(), static_cast<uint32_t>(list.size()), f) < 0 || fclose(f) != 0) {
      fprintf(stderr, "Error: cannot write %s\n", path.c_str());
      exit(1);
    }
  }
}

// Simple-16 input: the count as uint16, then the words.
void write_simple16_seeds(const fs::path& dir) {
  int index = 0;
  for (const std::vector<uint>& list : sample_lists()) {
    const int n = static_cast<int>(list.size());
    std::vector<unsigned int> codes(static_cast<size_t>(s16_compressed_bound(n)) + 1, 0);
    const int words = s16_compress(list.data(), codes.data(), n);
    Bytes input;
    append_u16(&input, static_cast<uint16_t>(n));
    append_words(&input, codes.data(), static_cast<size_t>(words));
    write_file(dir / ("list_" + std::to_string(index++) + ".s16"), input);
  }
}

// PForDelta input: the block size as (block size / 32 - 1), the count as uint16, then the words.
void write_pfordelta_seeds(const fs::path& dir) {
  int index = 0;
  for (int block_size : {32, 128}) {
    for (std::vector<uint> list : sample_lists()) {
      const int n = static_cast<int>(list.size());
      if (n == 0) continue;
      list.resize(UncompressedInBufferUpperbound(list.size(), static_cast<size_t>(block_size)), 0);
      std::vector<unsigned int> codes(CompressedOutBufferUpperbound(list.size()), 0);
      const int words = compress_pfordelta(list.data(), codes.data(), n, block_size);
      Bytes input;
      append_u8(&input, static_cast<uint8_t>(block_size / 32 - 1));
      append_u16(&input, static_cast<uint16_t>(n));
      append_words(&input, codes.data(), static_cast<size_t>(words));
      write_file(dir / ("blocks_" + std::to_string(index++) + ".pfd"), input);
    }
  }
  // One block of values that need all 32 bits: stored raw.
  std::vector<unsigned int> raw(32);
  for (unsigned int i = 0; i < 32; i++) raw[i] = 0xF0000000u + i * 0x01010101u;
  std::vector<unsigned int> codes(CompressedOutBufferUpperbound(raw.size()), 0);
  const int words = compress_pfordelta(raw.data(), codes.data(), 32, 32);
  Bytes input;
  append_u8(&input, 0);
  append_u16(&input, 32);
  append_words(&input, codes.data(), static_cast<size_t>(words));
  write_file(dir / "raw_block.pfd", input);
}

// Positions input: a mode byte and a payload, taken from the head of a real positions file. Mode 0
// writes the payload alone (a short file), mode 1 tiles it to the complete size, mode 3 to one byte
// less.
void write_positions_seeds(const fs::path& dir) {
  const fs::path scratch = fs::temp_directory_path() / ("vexil_seed_positions_" + std::to_string(getpid()));
  fs::create_directories(scratch);
  const fs::path here = fs::current_path();
  fs::current_path(scratch);
  std::vector<uint32_t> x(NUM_OF_ITERATIONS), y(NUM_OF_ITERATIONS), z(NUM_OF_ITERATIONS);
  const int status = create_random_locations_seeded(x.data(), y.data(), z.data(), SIDE, SIDE, BANDS, "seed.raster", 1);
  const Bytes whole = read_file(scratch / "random_seed.raster.dat");
  fs::current_path(here);
  fs::remove_all(scratch);
  if (status != 0) exit(1);
  struct Seed {
    uint8_t mode;
    size_t payload;
  };
  int index = 0;
  for (const Seed& s : {Seed{0, 120}, Seed{1, 120}, Seed{3, 12}}) {
    Bytes input;
    append_u8(&input, s.mode);
    input.insert(input.end(), whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(s.payload));
    write_file(dir / ("positions_" + std::to_string(index++) + ".bin"), input);
  }
}

// Band after band, row-major, big-endian uint16: a gradient of blocks, an all-zero band, a copy of
// band 0 and band 0 plus a constant, so that the irregular grouping stores bands against snapshots.
void write_raster(const char* path) {
  Bytes bytes;
  for (uint32_t band = 0; band < BANDS; band++) {
    for (uint32_t i = 0; i < SIDE * SIDE; i++) {
      const uint32_t base = ((i / SIDE) / 3 * 7 + (i % SIDE) / 2 * 5) % 23;
      const uint32_t v = band == 1 ? 0 : band == 3 ? base + 40 : base;
      bytes.push_back(static_cast<uint8_t>(v >> 8));
      bytes.push_back(static_cast<uint8_t>(v));
    }
  }
  write_file(path, bytes);
}

// Structure inputs from the files vexil wrote (k 2): the regular data file as it is; for the
// irregular loader the order as a count and band numbers (mode 1) or the natural order (mode 0);
// for the reader program's loader the order file's bytes (mode 1) or no order file (mode 0).
void write_structure_seeds(const fs::path& corpus, const fs::path& regular, const fs::path& irregular) {
  const Bytes regular_data = read_file(regular / "k2_data.dat");
  const Bytes irregular_data = read_file(irregular / "k2_data.dat");
  const Bytes order = read_file(irregular / "k2_order.dat");

  write_file(corpus / "regular_structure" / "delta1.bin", regular_data);

  Bytes with_order;
  append_u8(&with_order, 1);
  append_u16(&with_order, static_cast<uint16_t>(order.size() / 2));
  append_bytes(&with_order, order);
  append_bytes(&with_order, irregular_data);
  write_file(corpus / "irregular_structure" / "given_order.bin", with_order);
  Bytes natural{0};
  append_bytes(&natural, irregular_data);
  write_file(corpus / "irregular_structure" / "natural_order.bin", natural);

  Bytes saved_irregular;
  append_u8(&saved_irregular, 1);
  append_u16(&saved_irregular, static_cast<uint16_t>(order.size()));
  append_bytes(&saved_irregular, order);
  append_bytes(&saved_irregular, irregular_data);
  write_file(corpus / "saved_structure" / "irregular.bin", saved_irregular);
  Bytes saved_regular{0};
  append_bytes(&saved_regular, regular_data);
  write_file(corpus / "saved_structure" / "regular.bin", saved_regular);
  Bytes saved_no_order{0};
  append_bytes(&saved_no_order, irregular_data);
  write_file(corpus / "saved_structure" / "irregular_no_order_file.bin", saved_no_order);
}

int usage() {
  fprintf(stderr,
          "Usage: make_fuzz_seeds raster <file>\n"
          "       make_fuzz_seeds codecs <corpus dir>\n"
          "       make_fuzz_seeds structures <corpus dir> <regular data5 dir> <irregular data5 dir>\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string what = argv[1];
  if (what == "raster" && argc == 3) {
    write_raster(argv[2]);
  } else if (what == "codecs" && argc == 3) {
    const fs::path corpus = argv[2];
    write_dacs_seeds(corpus / "dacs_list");
    write_bitrank_seeds(corpus / "bitrank_stream");
    write_simple9_seeds(corpus / "simple9");
    write_simple16_seeds(corpus / "simple16");
    write_pfordelta_seeds(corpus / "pfordelta");
    write_positions_seeds(corpus / "positions");
  } else if (what == "structures" && argc == 5) {
    write_structure_seeds(argv[2], argv[3], argv[4]);
  } else {
    return usage();
  }
  return 0;
}

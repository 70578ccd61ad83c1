/*
 * Test support for vexil_core: a scoped working directory with the ./data5/ folder the
 * builders write into, a writer of big-endian raster files, the program's set-up of a kdata
 * record, and small raster generators and file helpers.
 *
 * Everything here is header-only and has no state; each test owns what it creates.
 */
#ifndef VEXIL_TESTS_TREE_SUPPORT_H
#define VEXIL_TESTS_TREE_SUPPORT_H

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "dacs/dacs.h"
#include "tree/band_reader.h"
#include "programs/vexil_program/program.h"
#include "tree/geometry.h"
#include "tree/structure_files.h"
#include "tree/tree.h"
#include "tree/working_state.h"

namespace vexil_test {

/*
 * Changes into a fresh directory made by mkdtemp (with a "data5" subfolder) for its lifetime,
 * then returns to the previous working directory and removes the fresh one with its content.
 * ok() is false when the directory could not be prepared.
 */
class ScopedWorkDir {
 public:
  ScopedWorkDir() {
    char old_dir[PATH_MAX];
    if (getcwd(old_dir, sizeof old_dir) == nullptr) return;
    old_ = old_dir;
    std::string pattern = (std::filesystem::temp_directory_path() / "vexil_test_XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) return;
    dir_ = buf.data();
    if (mkdir((dir_ + "/data5").c_str(), 0755) != 0) return;
    if (chdir(dir_.c_str()) != 0) return;
    ok_ = true;
  }
  ~ScopedWorkDir() {
    if (!old_.empty() && chdir(old_.c_str()) != 0) std::perror("chdir");
    if (!dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
  }
  ScopedWorkDir(const ScopedWorkDir&) = delete;
  ScopedWorkDir& operator=(const ScopedWorkDir&) = delete;

  bool ok() const { return ok_; }
  /* Absolute path of the fresh directory. */
  const std::string& path() const { return dir_; }

 private:
  std::string old_;
  std::string dir_;
  bool ok_ = false;
};

/* Samples of one band, row-major, ny rows of nx columns. */
using Band = std::vector<uint16_t>;

/* Writes the bands one after another, every sample big-endian. @return true on success. */
inline bool write_raster_file(const std::string& path, const std::vector<Band>& bands) {
  std::FILE* fp = std::fopen(path.c_str(), "wb");
  if (fp == nullptr) return false;
  bool ok = true;
  for (const Band& band : bands) {
    for (uint16_t v : band) {
      const unsigned char bytes[2] = {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v & 0xFF)};
      ok = ok && std::fwrite(bytes, 1, 2, fp) == 2;
    }
  }
  return std::fclose(fp) == 0 && ok;
}

/* The parameters of a build of nz bands of ny x nx samples of type 2, with the DACS encoder
 * and the natural band order. */
inline working_state_params build_params(uint32_t nx, uint32_t ny, uint32_t nz, uint16_t k_val, uint32_t tau) {
  working_state_params p;
  std::memset(&p, 0, sizeof p);
  p.nx = nx;
  p.ny = ny;
  p.nz = nz;
  p.data_type = 2;
  p.k_val = k_val;
  p.tau = tau;
  p.encoder_type = DACS;
  p.reorder_type = REORDER_UNCHANGED;
  return p;
}

/*
 * Sets up *kd with setup_working_state from build_params, as the program does for such a
 * raster. @return initialize's result (0 on success). Release with free_memory.
 */
inline int setup_kdata(kdata* kd, uint32_t nx, uint32_t ny, uint32_t nz, uint16_t k_val, uint32_t tau) {
  const working_state_params p = build_params(nx, ny, nz, k_val, tau);
  return setup_working_state(kd, &p, nullptr, nullptr);
}

/* A kdata set up by setup_kdata and released with the object; initialize's stdout is swallowed
 * only by the caller's choice (tests usually do not care). */
struct ScopedKdata {
  kdata kd;
  int status;
  ScopedKdata(uint32_t nx, uint32_t ny, uint32_t nz, uint16_t k_val, uint32_t tau)
      : kd(), status(setup_kdata(&kd, nx, ny, nz, k_val, tau)) {}
  ~ScopedKdata() { free_memory(&kd); }
  ScopedKdata(const ScopedKdata&) = delete;
  ScopedKdata& operator=(const ScopedKdata&) = delete;
};

/* A padded nx_new x nx_new square with cell (r, c) = f(r, c) inside ny x nx and 0 outside,
 * the form read_input delivers. */
template <typename F>
std::vector<int32_t> make_square(uint32_t nx_new, uint32_t nx, uint32_t ny, F f) {
  std::vector<int32_t> sq(static_cast<size_t>(nx_new) * nx_new, 0);
  for (uint32_t r = 0; r < ny; ++r) {
    for (uint32_t c = 0; c < nx; ++c) sq[static_cast<size_t>(r) * nx_new + c] = static_cast<int32_t>(f(r, c));
  }
  return sq;
}

/* Kinds of test rasters; every value lies in 0 ... 65535. */
enum class Pattern {
  RANDOM,   /* independent values in 0 ... 999 */
  BLOCKS,   /* 3 x 3 blocks of one value each, some blocks repeated: uniform nodes and not */
  CONSTANT, /* one value everywhere (inside the band) */
  ZERO,     /* all zero */
  SMOOTH,   /* a gradient with a few random bumps: long runs of equal differences */
  EXTREMES, /* 0 and 65535 in a checker-like mix */
};

inline const char* pattern_name(Pattern p) {
  switch (p) {
    case Pattern::RANDOM:
      return "Random";
    case Pattern::BLOCKS:
      return "Blocks";
    case Pattern::CONSTANT:
      return "Constant";
    case Pattern::ZERO:
      return "Zero";
    case Pattern::SMOOTH:
      return "Smooth";
    case Pattern::EXTREMES:
      return "Extremes";
  }
  return "Unknown";
}

/* ny x nx band of the given pattern, row-major, reproducible from seed. */
inline std::vector<int32_t> make_band(Pattern p, uint32_t nx, uint32_t ny, uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<int32_t> v(static_cast<size_t>(nx) * ny, 0);
  std::uniform_int_distribution<int32_t> any(0, 999);
  std::uniform_int_distribution<int32_t> few(0, 3);
  std::vector<int32_t> block_values(64);
  for (int32_t& b : block_values) b = any(gen) % 7 == 0 ? 5 : any(gen);
  for (uint32_t r = 0; r < ny; ++r) {
    for (uint32_t c = 0; c < nx; ++c) {
      int32_t& x = v[static_cast<size_t>(r) * nx + c];
      switch (p) {
        case Pattern::RANDOM:
          x = any(gen);
          break;
        case Pattern::BLOCKS:
          x = block_values[((r / 3) * 7 + (c / 3) * 3) % 64];
          break;
        case Pattern::CONSTANT:
          x = 4321;
          break;
        case Pattern::ZERO:
          x = 0;
          break;
        case Pattern::SMOOTH:
          x = static_cast<int32_t>(100 + r + 2 * c) + (few(gen) == 0 ? few(gen) : 0);
          break;
        case Pattern::EXTREMES:
          x = ((r ^ c) & 1) != 0 || (r % 5 == 0) ? 65535 : 0;
          break;
      }
    }
  }
  return v;
}

/* The band of make_band as a padded square. */
inline std::vector<int32_t> pad_band(const std::vector<int32_t>& band, uint32_t nx, uint32_t ny, uint32_t nx_new) {
  return make_square(nx_new, nx, ny, [&](uint32_t r, uint32_t c) { return band[static_cast<size_t>(r) * nx + c]; });
}

/* Whole content of a file; empty when it cannot be read. */
inline std::vector<unsigned char> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/* Replaces the file's content with the first `length` bytes (all when absent) of bytes. */
inline bool write_file(const std::string& path, const std::vector<unsigned char>& bytes, size_t length = SIZE_MAX) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(std::min(length, bytes.size())));
  return static_cast<bool>(out);
}

inline bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

inline uint64_t file_size(const std::string& path) { return std::filesystem::file_size(path); }

/* The Max / Min / data file names as the builders compose them. */
inline std::string max_file(uint32_t k_val, uint32_t band) {
  char buf[PATH_BUFFER_SIZE];
  format_max_file_name(buf, k_val, band);
  return buf;
}
inline std::string min_file(uint32_t k_val, uint32_t band) {
  char buf[PATH_BUFFER_SIZE];
  format_min_file_name(buf, k_val, band);
  return buf;
}

/* Loads a list file written by a builder: NULL for an empty file (an all-zero list). */
inline FTRep* load_list(const std::string& path) {
  if (file_size(path) == 0) return nullptr;
  return loadFT(path.c_str());
}

/* Entry 0 of a loaded list, 0 for an absent one: the root value callers pass to the queries. */
inline int32_t root_value(const FTRep* rep) {
  return rep == nullptr ? 0 : static_cast<int32_t>(accessFT(const_cast<FTRep*>(rep), 0));
}

/* Bytes that saveFT writes for `list`, through a scratch file in the working directory. */
inline std::vector<unsigned char> dacs_file_bytes(const std::vector<int32_t>& list) {
  std::vector<uint32_t> u(list.begin(), list.end());
  FTRep* rep = createFT(u.data(), static_cast<uint>(u.size()));
  const std::string scratch = "reference_list.dat";
  saveFT(rep, scratch.c_str());
  destroyFT(rep);
  std::vector<unsigned char> bytes = read_file(scratch);
  std::remove(scratch.c_str());
  return bytes;
}

/* The first n entries of an int32 array. */
inline std::vector<int32_t> head(const int32_t* a, uint32_t n) { return std::vector<int32_t>(a, a + n); }

}  // namespace vexil_test

#endif

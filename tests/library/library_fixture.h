/*
 * Test support for the query library: small rasters built into a structure directory through
 * the program's phases (as tests/vexil/ does), the raster kept in memory as the oracle, and
 * brute-force answers to every query computed from it.
 */
#ifndef VEXIL_TESTS_LIBRARY_FIXTURE_H
#define VEXIL_TESTS_LIBRARY_FIXTURE_H

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <climits>
#include <filesystem>
#include <cstdint>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "compact/compact_build.h"
#include "tree/build_stages.h"
#include "tree/manifest.h"
#include "vexil/query.h"
#include "support/tree_support.h"
#include "tree/working_state.h"

namespace library_test {

using vexil_test::Band;

/* A raster in memory: bands of ny rows of nx samples. */
struct raster {
  uint32_t nx = 0, ny = 0;
  std::vector<Band> bands;
  uint32_t nz() const { return static_cast<uint32_t>(bands.size()); }
  vexil_value at(uint32_t x, uint32_t y, uint32_t z) const { return bands[z][static_cast<size_t>(y) * nx + x]; }
};

/* How a structure is built: arity, grouping (0 regular with `delta`, 1 irregular), band order
 * (REORDER_RANDOM shuffles it with a fixed seed, as vexil's reorder type 1 does with the time). */
struct build_options {
  uint16_t k_val = 2;
  int build_type = 0;
  uint32_t delta = 1;
  int reorder = 0;
  bool is_signed = false;                      /* sample type 3: the manifest says so, values read back signed */
  bool with_manifest = true;                   /* false: as a structure written before manifests */
  int layout = 0;                              /* 0: the tree layout; 1: the compact layout, with units of unit_x ... */
  uint32_t unit_x = 0, unit_y = 0, unit_z = 0; /* ... 0 for the defaults */
};

/*
 * A fresh directory made by mkdtemp, with a "data5" subfolder, removed with its content at the
 * end. Unlike vexil_test::ScopedWorkDir it does not stay the working directory, so that several
 * can live at once in any order.
 */
class scratch_dir {
 public:
  scratch_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vexil_library_XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) return;
    path_ = buf.data();
    ok_ = mkdir((path_ + "/data5").c_str(), 0755) == 0;
  }
  ~scratch_dir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;
  bool ok() const { return ok_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool ok_ = false;
};

/*
 * A structure built from a raster in a scratch directory (the build runs there, as vexil runs in
 * its working directory), with the files in <dir>/data5. The program's output is swallowed.
 */
class built_structure {
 public:
  built_structure(const raster& r, const build_options& o) : raster_(r) {
    char old_dir[PATH_MAX];
    if (!scratch_.ok() || getcwd(old_dir, sizeof old_dir) == nullptr || chdir(scratch_.path().c_str()) != 0) return;
    ok_ = build(o);
    ok_ = chdir(old_dir) == 0 && ok_;
  }
  bool ok() const { return ok_; }
  /* What vexil_open takes: the tree's directory, or the compact layout's file. */
  std::string dir() const { return compact_ ? scratch_.path() + "/structure.vxc" : scratch_.path() + "/data5"; }
  bool compact() const { return compact_; }
  /* Path of a file of the structure. */
  std::string file(const std::string& name) const { return dir() + "/" + name; }
  const raster& source() const { return raster_; }
  const std::vector<uint16_t>& order() const { return order_; }

  /* Opens the structure with the build's geometry (k_val and nx when given instead) and flags. */
  int open(vexil_structure** out, vexil_error* error, uint32_t flags = 0, uint32_t k_val = 0, uint32_t nx = 0) const {
    vexil_open_options options;
    vexil_open_options_init(&options);
    options.k_val = k_val != 0 ? k_val : k_val_;
    options.nx = nx != 0 ? nx : raster_.nx;
    options.ny = raster_.ny;
    options.flags = flags;
    testing::internal::CaptureStderr();
    const int status = vexil_open(dir().c_str(), &options, out, error);
    last_stderr_ = testing::internal::GetCapturedStderr();
    return status;
  }
  /* What the last open wrote on standard error (the loader's refusals). */
  const std::string& last_stderr() const { return last_stderr_; }

 private:
  bool build(const build_options& o) {
    k_val_ = o.k_val;
    if (o.layout == 1) return build_compact(o);
    if (!vexil_test::write_raster_file("scene.be16", raster_.bands)) return false;
    kdata kd{};
    const uint32_t tau = o.build_type == 0 ? o.delta : 6;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int status = vexil_test::setup_kdata(&kd, raster_.nx, raster_.ny, raster_.nz(), o.k_val, tau);
    if (o.is_signed) kd.data_type = 3;
    const size_t cells = static_cast<size_t>(raster_.nx) * raster_.ny;
    std::vector<std::vector<uint16_t>> old_bufs(tau, std::vector<uint16_t>(cells));
    std::vector<std::vector<int32_t>> new_bufs(tau, std::vector<int32_t>(size_t{kd.nx_new} * kd.nx_new));
    std::vector<uint16_t*> old_ptr;
    std::vector<int32_t*> new_ptr;
    for (uint32_t i = 0; i < tau; i++) {
      old_ptr.push_back(old_bufs[i].data());
      new_ptr.push_back(new_bufs[i].data());
    }
    if (o.reorder == REORDER_RANDOM) {
      shuffle_array_seeded(static_cast<int32_t>(raster_.nz()), order_, 29);
    } else {
      for (uint32_t b = 0; b < raster_.nz(); b++) order_.push_back(static_cast<uint16_t>(b));
    }
    if (status == 0 && o.build_type == 0) {
      status = regular_grouping_build(&kd, "scene.be16", old_ptr.data(), new_ptr.data(), 0);
    } else if (status == 0) {
      irregular_grouping_build(&kd, "scene.be16", old_ptr.data(), new_ptr.data(), order_);
      status = write_irregular_files(&kd, order_);
    }
    if (status == 0 && o.with_manifest) status = write_build_manifest(&kd, o.build_type == 1, "scene.be16", order_);
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    free_memory(&kd);
    return status == 0;
  }

  bool build_compact(const build_options& o) {
    compact_ = true;
    std::vector<uint16_t> samples;
    for (const Band& b : raster_.bands) samples.insert(samples.end(), b.begin(), b.end());
    for (uint16_t b = 0; b < raster_.nz(); b++) order_.push_back(b);
    const vexil_raster_view view{raster_.nx, raster_.ny, raster_.nz(), o.is_signed ? 1 : 0, samples.data()};
    vexil_build_options options;
    memset(&options, 0, sizeof options);
    options.size = sizeof options;
    options.layout = 1;
    options.unit_x = o.unit_x;
    options.unit_y = o.unit_y;
    options.unit_z = o.unit_z;
    options.threads = 2;
    return compact_build(&view, dir().c_str(), &options, nullptr) == VEXIL_OK;
  }

  scratch_dir scratch_;
  bool compact_ = false;
  raster raster_;
  std::vector<uint16_t> order_;
  uint16_t k_val_ = 2;
  bool ok_ = false;
  mutable std::string last_stderr_;
};

/* ---- rasters ------------------------------------------------------------------------------ */

inline Band to_band(const std::vector<int32_t>& v) { return Band(v.begin(), v.end()); }

/*
 * Bands that give both groupings something to choose and every kind of node, in an order that
 * leads the irregular grouping to store several bands against snapshots: blocks of equal values,
 * an all-zero band, a constant band (stored against the zero band: a uniform root), the constant
 * with a noisy patch (a band that varies where its snapshot is uniform), the blocks plus a
 * constant, the blocks (equal to that snapshot minus one difference), the blocks plus a constant
 * with 50 less on the left half and 100 more on the right, a noisy copy, random
 * values over the full 16-bit range, 0 and 65535 mixed, a smooth gradient, random values and another gradient.
 */
inline raster mixed_raster(uint32_t nx, uint32_t ny, uint32_t seed) {
  using vexil_test::make_band;
  using vexil_test::Pattern;
  raster r;
  r.nx = nx;
  r.ny = ny;
  std::mt19937 rng(seed);
  const Band blocks = to_band(make_band(Pattern::BLOCKS, nx, ny, seed));
  Band plus(blocks), halves(blocks), noisy(blocks), patch(blocks.size(), 4321), full(blocks.size());
  for (uint16_t& v : plus) v = static_cast<uint16_t>(v + 300);
  for (size_t i = 0; i < halves.size(); i++) halves[i] = static_cast<uint16_t>(plus[i] + (i % nx < nx / 2 ? -50 : 100));
  for (uint16_t& v : noisy) v = static_cast<uint16_t>(v + (rng() % 4 == 0 ? rng() % 3 : 0));
  for (uint32_t y = ny / 3; y < ny / 3 + (ny + 2) / 3; y++) {
    for (uint32_t x = nx / 2; x < nx; x++)
      patch[static_cast<size_t>(y) * nx + x] = static_cast<uint16_t>(4000 + rng() % 600);
  }
  for (uint16_t& v : full) v = static_cast<uint16_t>(rng() % 65536);
  r.bands = {blocks,
             Band(blocks.size(), 0),
             Band(blocks.size(), 4321),
             patch,
             plus,
             blocks,
             halves,
             noisy,
             full,
             to_band(make_band(Pattern::EXTREMES, nx, ny, seed)),
             to_band(make_band(Pattern::SMOOTH, nx, ny, seed + 1)),
             to_band(make_band(Pattern::RANDOM, nx, ny, seed + 2)),
             to_band(make_band(Pattern::SMOOTH, nx, ny, seed + 3))};
  return r;
}

/*
 * Bands stored against a snapshot minus a difference: blocks of values 100 ... 999, the same
 * with 50 less on the left half and 100 more on the right, and the same with 30 less everywhere
 * (a band whose root is one leaf equal to its snapshot minus 30 when nothing is padded).
 */
inline raster shifted_raster(uint32_t nx, uint32_t ny, uint32_t seed) {
  raster r;
  r.nx = nx;
  r.ny = ny;
  Band base = to_band(vexil_test::make_band(vexil_test::Pattern::BLOCKS, nx, ny, seed));
  for (uint16_t& v : base) v = static_cast<uint16_t>(100 + v % 900);
  Band halves(base), lower(base);
  for (size_t i = 0; i < base.size(); i++) {
    halves[i] = static_cast<uint16_t>(base[i] + (i % nx < nx / 2 ? -50 : 100));
    lower[i] = static_cast<uint16_t>(base[i] - 30);
  }
  r.bands = {base, halves, lower};
  return r;
}

/* The bundled Landsat 7 sample (349 x 352 x 6, 8-bit values). */
inline raster sample_raster() {
  raster r;
  r.nx = 349;
  r.ny = 352;
  const std::vector<unsigned char> bytes =
      vexil_test::read_file(std::string(VEXIL_SOURCE_DIR) + "/samples/landsat7_349x352x6.be16");
  const size_t cells = static_cast<size_t>(r.nx) * r.ny;
  for (size_t z = 0; 2 * cells * (z + 1) <= bytes.size(); z++) {
    Band b(cells);
    for (size_t i = 0; i < cells; i++)
      b[i] = static_cast<uint16_t>(bytes[2 * (z * cells + i)] << 8 | bytes[2 * (z * cells + i) + 1]);
    r.bands.push_back(b);
  }
  return r;
}

/* ---- brute-force answers -------------------------------------------------------------------- */

inline std::vector<vexil_value> window_of(const raster& r, const vexil_window& w, uint32_t z0, uint32_t z1) {
  std::vector<vexil_value> v;
  for (uint32_t z = z0; z <= z1; z++) {
    for (uint32_t y = w.y0; y < w.y0 + w.height; y++) {
      for (uint32_t x = w.x0; x < w.x0 + w.width; x++) v.push_back(r.at(x, y, z));
    }
  }
  return v;
}

inline std::tuple<uint32_t, uint32_t, uint32_t> key(const vexil_position& p) { return {p.z, p.y, p.x}; }

/* The cells of the window in bands z0 ... z1 with lo <= value <= hi, band, row, column order. */
inline std::vector<vexil_position> search_of(const raster& r, const vexil_window& w, uint32_t z0, uint32_t z1,
                                             vexil_value lo, vexil_value hi) {
  std::vector<vexil_position> found;
  for (uint32_t z = z0; z <= z1; z++) {
    for (uint32_t y = w.y0; y < w.y0 + w.height; y++) {
      for (uint32_t x = w.x0; x < w.x0 + w.width; x++) {
        const vexil_value v = r.at(x, y, z);
        if (lo <= v && v <= hi) found.push_back(vexil_position{x, y, z});
      }
    }
  }
  return found;
}

inline void sort_positions(std::vector<vexil_position>* p) {
  std::sort(p->begin(), p->end(), [](const vexil_position& a, const vexil_position& b) { return key(a) < key(b); });
}

inline bool same_positions(const std::vector<vexil_position>& a, const std::vector<vexil_position>& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](const vexil_position& p, const vexil_position& q) { return key(p) == key(q); });
}

/* Callback of vexil_search_range that appends to a std::vector<vexil_position>. */
inline int collect_positions(void* user, const vexil_position* cells, size_t count) {
  auto* out = static_cast<std::vector<vexil_position>*>(user);
  out->insert(out->end(), cells, cells + count);
  return 0;
}

/* Records the file `name` of dir in the manifest of k_val beside the files it lists, as a build
 * that wrote it would have. @return true when the manifest was read and written again. */
inline bool add_to_manifest(const std::string& dir, uint32_t k_val, const std::string& name) {
  structure_manifest m{};
  std::string why, failed;
  if (read_manifest(dir.c_str(), k_val, &m, &why) != 0) return false;
  std::vector<std::string> names;
  for (const manifest_file& f : m.files) names.push_back(f.name);
  names.push_back(name);
  return record_files(dir.c_str(), names, &m, &failed) == 0 && write_manifest(dir.c_str(), k_val, m) == 0;
}

}  // namespace library_test

#endif

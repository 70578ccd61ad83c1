// The query library on real and synthetic data, beside what the same answers cost from the raw
// raster held in memory (the limit) and from one cell query per cell:
//   - window: 256 x 256 cells of one band per call, in ns per cell;
//   - random cells: one call a cell, and the same cells as one list (vexil_read_cells), beside
//     the timed runs of the vexil program on the same cells (its loader, its tables and its
//     choice between one descent after another and the lock step of fast_get_cells);
//   - spectrum: the nz values of one pixel;
//   - search and count over one whole band and over all bands, for value ranges that hold about
//     0.01 %, 0.1 %, 1 %, 10 % and 100 % of the cells, beside a straightforward scan of the raw
//     raster. The ranges are upper tails [v, 65535] (threshold queries), the case node maxima
//     prune; the realised share of cells is reported as the counter "share".
// Data: the Landsat 7 sample (349 x 352 x 6, k 2 and k 4, delta 1) and the synthetic cube of
// make_test_cube (512 x 512 x 224 unless VEXIL_BENCH_CUBE gives another "NXxNYxNZ"; k 2, delta 1;
// VEXIL_BENCH_CUBE=0 leaves it out). Structures are built in temporary directories at start-up
// through the program's phases. After the runs the ratios are printed, one table per data set.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tree/build_stages.h"
#include "tree/geometry.h"
#include "vexil/query.h"
#include "tree/tree.h"
#include "tree/working_state.h"
#include "tree_engine/fast_query.h"
#include "tree_engine/tree_engine.h"
#include "tree/structure_reader.h"

namespace {

// An upper bound on both sides: window_jobs and print_ratios each cut it to the raster with
// std::min, so a raster narrower than 256 cells is read over its full width.
constexpr uint32_t WINDOW_SIDE = 256;
// Runs parallel to SHARE_NAMES: register_all takes entry i of both, and print_ratios finds the
// runs again by the name alone. Adding a share means adding its name at the same place.
const double SHARES[] = {0.0001, 0.001, 0.01, 0.1, 1.0};
const char* const SHARE_NAMES[] = {"0.01%", "0.1%", "1%", "10%", "100%"};

// Discards what the builders print while a data set is made.
class quiet_output {
 public:
  // Works on file descriptors 1 and 2, not on the stdio streams, so output that bypasses stdio is
  // caught too. The flushes come first because text still buffered from before would otherwise end
  // up in /dev/null.
  quiet_output() {
    fflush(stdout);
    fflush(stderr);
    saved_out_ = dup(1);
    saved_err_ = dup(2);
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    // Descriptors 1 and 2 now refer to /dev/null themselves, so the extra one can go.
    close(null_fd);
  }
  // Flushes before restoring: whatever the builders left in the stdio buffers must still go to
  // /dev/null, not to the terminal. The object therefore has to live in a block that ends before
  // the next message that should be seen.
  ~quiet_output() {
    fflush(stdout);
    fflush(stderr);
    dup2(saved_out_, 1);
    dup2(saved_err_, 2);
    close(saved_out_);
    close(saved_err_);
  }

 private:
  // Duplicates of the original descriptors 1 and 2, owned by this object and closed once they are
  // back in place.
  int saved_out_, saved_err_;
};

// A raster in memory (band-sequential, host order) and its structure opened by the library.
struct data_set {
  std::string name;
  uint32_t nx = 0, ny = 0, nz = 0, k_val = 0;
  std::vector<uint16_t> raw;
  // Opened by vexil_open in make_data_set and closed by the destructor.
  vexil_structure* s = nullptr;
  structure_reader sr{};  // the same structure as the timed runs load it, with their tables
  // The result of add_engine_tables; bench_cells_timed_run compares it with FAST_BATCH_MIN_BYTES
  // to choose its way of answering.
  uint64_t tree_bytes = 0;
  std::string dir;  // temporary directory of the structure, removed at the end
  // Band after band, row after row. The size_t cast makes the whole index computation 64-bit on
  // the usual 64-bit platforms, so a cube of more than 2^32 cells does not wrap.
  uint16_t at(uint32_t x, uint32_t y, uint32_t z) const { return raw[(static_cast<size_t>(z) * ny + y) * nx + x]; }
  // Both forms of the structure are released before the directory they were loaded from is
  // deleted. An empty dir means none was made yet, and nothing is removed.
  ~data_set() {
    vexil_close(s);
    free_structure(&sr);
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
};

// Needs nx, ny and nz set in d, as they give the expected size: 349 x 352 x 6 cells are 737088
// samples or 1474176 bytes. A shorter file gives false; bytes beyond that size are not read.
bool read_raster(const std::string& path, data_set* d) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  const size_t n = static_cast<size_t>(d->nx) * d->ny * d->nz;
  std::vector<unsigned char> bytes(2 * n);
  const bool ok = fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
  fclose(f);
  d->raw.resize(n);
  // The file holds the high byte first, whatever the host's order: the bytes 0x01 0x2C become 1 *
  // 256 + 44 = 300.
  for (size_t i = 0; i < n; i++) d->raw[i] = static_cast<uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  return ok;
}

// Builds the raster file `raster` (absolute path) with k_val and delta 1 in a new temporary
// directory and opens it. Ends the program when anything fails: the benchmark has no use then.
std::unique_ptr<data_set> make_data_set(const std::string& name, const std::string& raster, uint32_t nx, uint32_t ny,
                                        uint32_t nz, uint16_t k_val) {
  auto d = std::make_unique<data_set>();
  d->name = name;
  d->nx = nx;
  d->ny = ny;
  d->nz = nz;
  d->k_val = k_val;
  if (!read_raster(raster, d.get())) {
    fprintf(stderr, "bench_library: cannot read %s\n", raster.c_str());
    exit(1);
  }
  char dir_template[] = "/tmp/vexil_bench_library_XXXXXX";
  if (mkdtemp(dir_template) == nullptr) exit(1);
  d->dir = dir_template;
  char old_dir[4096];
  // The structure is built with the temporary directory as working directory and opened from its
  // data5 afterwards. The working directory belongs to the whole process, so the old one is kept
  // to return to; this is also why raster must be an absolute path.
  if (getcwd(old_dir, sizeof old_dir) == nullptr || chdir(d->dir.c_str()) != 0 || mkdir("data5", 0755) != 0) exit(1);
  int status = 0;
  {
    // The block ends the redirection before any error is reported. Failures inside it are only
    // noted in status, since exit would skip the destructor that puts the output back.
    quiet_output quiet;
    kdata kd{};
    kd.nx = nx;
    kd.ny = ny;
    kd.nz = nz;
    kd.data_type = 2;
    kd.k_val = k_val;
    kd.tau = 1;
    kd.encoder_type = DACS;
    // The geometry follows from the raster's sides and k; td and nx_new have to be in kd before
    // initialize gets it.
    const geometry g = compute_geometry(nx, ny, k_val);
    kd.td = g.td;
    kd.nx_new = g.nx_new;
    status = initialize(&kd);
    // One band as it lies in the file, and one square of nx_new x nx_new cells for the same band.
    // The vectors keep ownership; the build is handed the addresses of plain pointers to them.
    std::vector<uint16_t> old_buf(static_cast<size_t>(nx) * ny);
    std::vector<int32_t> new_buf(static_cast<size_t>(g.nx_new) * g.nx_new);
    uint16_t* old_ptr = old_buf.data();
    int32_t* new_ptr = new_buf.data();
    // Skipped when initialize failed, while free_memory below runs in either case.
    if (status == 0) status = regular_grouping_build(&kd, raster.c_str(), &old_ptr, &new_ptr, 0);
    free_memory(&kd);
  }
  // Goes back to the old directory first and looks at the build's status only then, so that the
  // chdir is made on either outcome.
  if (chdir(old_dir) != 0 || status != 0) exit(1);
  vexil_open_options o;
  vexil_open_options_init(&o);
  o.k_val = k_val;
  o.nx = nx;
  o.ny = ny;
  vexil_error e;
  if (vexil_open((d->dir + "/data5").c_str(), &o, &d->s, &e) != VEXIL_OK) {
    fprintf(stderr, "bench_library: %s\n", e.message);
    exit(1);
  }
  int loaded = 0;
  {
    // The same files are loaded a second time, now into the reader that the timed runs use, so
    // that both ways answer from the same structure.
    quiet_output quiet;
    loaded = load_saved_structure_at(&d->sr, (d->dir + "/data5").c_str(), k_val, nx, ny);
  }
  if (loaded != 0) exit(1);
  // Has to follow the load, as it works on the trees, the snapshot flags and the reference bands
  // that the load put into sr.
  d->tree_bytes =
      add_engine_tables(d->sr.trees, d->sr.snapshot, d->sr.reference, d->sr.nz, d->sr.k_val, d->sr.nx_new, nx, ny);
  return d;
}

std::string sample_path() { return std::string(VEXIL_SOURCE_DIR) + "/samples/landsat7_349x352x6.be16"; }

// The synthetic cube written by make_test_cube (seed 1) into a temporary file.
std::unique_ptr<data_set> make_cube(uint32_t nx, uint32_t ny, uint32_t nz) {
  // The cube gets a directory of its own, apart from that of the structure. It can be removed as
  // soon as make_data_set returns, because by then the samples are in raw and the structure has
  // its own files.
  char dir_template[] = "/tmp/vexil_bench_cube_XXXXXX";
  if (mkdtemp(dir_template) == nullptr) exit(1);
  const std::string path = std::string(dir_template) + "/cube.be16";
  const std::string command = std::string(MAKE_TEST_CUBE_BIN) + " " + path + " " + std::to_string(nx) + " " +
                              std::to_string(ny) + " " + std::to_string(nz) + " 1";
  // The program runs to its end before the file is read; any status but 0 ends the benchmark.
  if (system(command.c_str()) != 0) {
    fprintf(stderr, "bench_library: %s failed\n", command.c_str());
    exit(1);
  }
  auto d = make_data_set("cube_" + std::to_string(nx) + "x" + std::to_string(ny) + "x" + std::to_string(nz) + "_k2",
                         path, nx, ny, nz, 2);
  std::filesystem::remove_all(dir_template);
  return d;
}

// Owns the data sets for the whole run. The registered benchmarks hold plain pointers into it,
// which stay valid when the vector grows because each set sits behind a unique_ptr. main empties
// it only after the last run and the ratio tables.
std::vector<std::unique_ptr<data_set>>& data_sets() {
  static std::vector<std::unique_ptr<data_set>> sets;
  return sets;
}

// Windows of WINDOW_SIDE x WINDOW_SIDE (or the raster, when smaller) at a few places, one band each.
struct window_job {
  vexil_window w;
  uint32_t z;
};

std::vector<window_job> window_jobs(const data_set& d) {
  const uint32_t side_x = std::min(WINDOW_SIDE, d.nx), side_y = std::min(WINDOW_SIDE, d.ny);
  std::vector<window_job> jobs;
  // The fixed seed gives the three window benchmarks the same 16 windows, without which their
  // ratios would compare different cells.
  std::mt19937 rng(7);
  for (int i = 0; i < 16; i++) {
    // The + 1 lets a window touch the far edge: with nx 349 the modulus is 349 - 256 + 1 = 94, so
    // x0 is at most 93 and 93 + 256 = 349. For a raster no wider than the window the modulus is 1
    // and x0 is 0.
    jobs.push_back({{static_cast<uint32_t>(rng() % (d.nx - side_x + 1)),
                     static_cast<uint32_t>(rng() % (d.ny - side_y + 1)), side_x, side_y},
                    static_cast<uint32_t>(rng() % d.nz)});
  }
  return jobs;
}

void set_per_cell(benchmark::State& state, double cells_per_iteration) {
  // The library divides the total by the elapsed time and inverts it, which gives seconds per
  // cell: 1000 iterations of 65536 cells in 0.131072 s are 5e8 cells a second, inverted 2e-9.
  // ratio_reporter::counter turns that into 2 ns.
  state.counters["ns_per_cell"] = benchmark::Counter(static_cast<double>(state.iterations()) * cells_per_iteration,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void bench_window(benchmark::State& state, const data_set* d) {
  const std::vector<window_job> jobs = window_jobs(*d);
  // All windows have the same size, so the first one settles the buffer and the cells per
  // iteration.
  std::vector<vexil_value> out(static_cast<size_t>(jobs[0].w.width) * jobs[0].w.height);
  size_t i = 0;
  for (auto _ : state) {
    const window_job& j = jobs[i++ % jobs.size()];
    // The band is given as both ends of the band range, which asks for one band. out.size() is
    // exactly the number of cells in the window.
    if (vexil_read_window(d->s, &j.w, j.z, j.z, out.data(), out.size(), nullptr) != VEXIL_OK) state.SkipWithError("");
    benchmark::DoNotOptimize(out.data());
  }
  set_per_cell(state, static_cast<double>(out.size()));
}

// The same windows and output order as bench_window, but with one library call per cell; the
// difference is what reading a window as a whole saves.
void bench_window_cells(benchmark::State& state, const data_set* d) {
  const std::vector<window_job> jobs = window_jobs(*d);
  std::vector<vexil_value> out(static_cast<size_t>(jobs[0].w.width) * jobs[0].w.height);
  size_t i = 0;
  for (auto _ : state) {
    const window_job& j = jobs[i++ % jobs.size()];
    vexil_value* o = out.data();
    for (uint32_t y = j.w.y0; y < j.w.y0 + j.w.height; y++) {
      for (uint32_t x = j.w.x0; x < j.w.x0 + j.w.width; x++) vexil_read_cell(d->s, x, y, j.z, o++, nullptr);
    }
    benchmark::DoNotOptimize(out.data());
  }
  set_per_cell(state, static_cast<double>(out.size()));
}

void bench_window_raw(benchmark::State& state, const data_set* d) {
  const std::vector<window_job> jobs = window_jobs(*d);
  std::vector<vexil_value> out(static_cast<size_t>(jobs[0].w.width) * jobs[0].w.height);
  size_t i = 0;
  for (auto _ : state) {
    const window_job& j = jobs[i++ % jobs.size()];
    vexil_value* o = out.data();
    for (uint32_t y = j.w.y0; y < j.w.y0 + j.w.height; y++) {
      // Finds the row's first cell once, so that the inner loop is a plain copy with conversion to
      // vexil_value: the lower limit for bench_window.
      const uint16_t* row = &d->raw[(static_cast<size_t>(j.z) * d->ny + y) * d->nx + j.w.x0];
      for (uint32_t x = 0; x < j.w.width; x++) *o++ = row[x];
    }
    // Makes the compiler assume that the buffer is read; otherwise it could drop the copy whose
    // time is wanted.
    benchmark::DoNotOptimize(out.data());
  }
  set_per_cell(state, static_cast<double>(out.size()));
}

// Random cells of every band, 4096 to an iteration: one vexil_read_cell each, one vexil_read_cells
// of them all, and the raw raster's reads.
std::vector<vexil_position> random_cells(const data_set& d) {
  std::vector<vexil_position> cells(4096);
  // Seeded with a constant, so each benchmark that calls this gets the same positions in the same
  // order, and their times per cell can be divided by each other.
  std::mt19937 rng(11);
  for (vexil_position& c : cells)
    c = {static_cast<uint32_t>(rng() % d.nx), static_cast<uint32_t>(rng() % d.ny), static_cast<uint32_t>(rng() % d.nz)};
  return cells;
}

void bench_cells_one(benchmark::State& state, const data_set* d) {
  const std::vector<vexil_position> cells = random_cells(*d);
  std::vector<vexil_value> out(cells.size());
  for (auto _ : state) {
    for (size_t i = 0; i < cells.size(); i++)
      vexil_read_cell(d->s, cells[i].x, cells[i].y, cells[i].z, &out[i], nullptr);
    benchmark::DoNotOptimize(out.data());
  }
  set_per_cell(state, static_cast<double>(cells.size()));
}

// Hands over the 4096 positions in one call, which leaves the order of the work to the library;
// bench_cells_one asks for the same positions one at a time.
void bench_cells_list(benchmark::State& state, const data_set* d) {
  const std::vector<vexil_position> cells = random_cells(*d);
  std::vector<vexil_value> out(cells.size());
  for (auto _ : state) {
    if (vexil_read_cells(d->s, cells.data(), cells.size(), out.data(), nullptr) != VEXIL_OK) state.SkipWithError("");
    benchmark::DoNotOptimize(out.data());
  }
  set_per_cell(state, static_cast<double>(cells.size()));
}

// The timed runs' way (query_runs.cpp): below FAST_BATCH_MIN_BYTES of trees one descent after
// another, else chunks of 256 queries in lock step.
// one_by_one forces the first, which is what a vexil_read_cell call has beyond its checks.
void bench_cells_timed_run(benchmark::State& state, const data_set* d, bool one_by_one) {
  const std::vector<vexil_position> cells = random_cells(*d);
  const structure_reader& sr = d->sr;
  // Signed 32-bit values, the type fast_get_cells writes, where the library's benchmarks use
  // vexil_value.
  std::vector<int32_t> out(cells.size());
  std::vector<cell_query> batch(cells.size());
  for (auto _ : state) {
    if (one_by_one || d->tree_bytes < FAST_BATCH_MIN_BYTES) {
      // The reader takes band, row, column, the reverse of the order in vexil_position; cell_query
      // below also wants the row before the column.
      for (size_t i = 0; i < cells.size(); i++) out[i] = structure_get_cell(&sr, cells[i].z, cells[i].y, cells[i].x);
    } else {
      constexpr size_t CHUNK = 256;
      for (size_t first = 0; first < cells.size(); first += CHUNK) {
        // The last chunk may be shorter. The 4096 cells here make 16 full chunks.
        const size_t n = std::min(CHUNK, cells.size() - first);
        for (size_t j = 0; j < n; j++) {
          const vexil_position& c = cells[first + j];
          // A snapshot band is answered from its own tree alone, with a null second tree. Any
          // other band needs two: first the tree of the band it refers to, then its own. If band 3
          // refers to band 0, the query holds trees[0] and trees[3]. Filling the batch is part of
          // the measured time.
          const bool snapshot = sr.snapshot[c.z] != 0;
          batch[j] =
              cell_query{&sr.trees[snapshot ? c.z : sr.reference[c.z]], snapshot ? nullptr : &sr.trees[c.z], c.y, c.x};
        }
        // The queries of each chunk start at batch[0] again, but the results go to out + first, so
        // out keeps the order of cells.
        fast_get_cells(sr.k_val, sr.nx_new, batch.data(), static_cast<uint32_t>(n), out.data() + first);
      }
    }
    benchmark::DoNotOptimize(out.data());
  }
  set_per_cell(state, static_cast<double>(cells.size()));
}

void bench_cells_raw(benchmark::State& state, const data_set* d) {
  const std::vector<vexil_position> cells = random_cells(*d);
  std::vector<vexil_value> out(cells.size());
  for (auto _ : state) {
    for (size_t i = 0; i < cells.size(); i++) {
      out[i] = d->raw[(static_cast<size_t>(cells[i].z) * d->ny + cells[i].y) * d->nx + cells[i].x];
    }
    benchmark::DoNotOptimize(out.data());
  }
  set_per_cell(state, static_cast<double>(cells.size()));
}

std::vector<std::pair<uint32_t, uint32_t>> pixels(const data_set& d) {
  std::vector<std::pair<uint32_t, uint32_t>> p;
  // One fixed list of 1024 pixels for the three spectrum benchmarks, which step through it one
  // pixel per iteration and start over at its end.
  std::mt19937 rng(9);
  for (int i = 0; i < 1024; i++) p.emplace_back(rng() % d.nx, rng() % d.ny);
  return p;
}

void set_per_call(benchmark::State& state) {
  // An iteration is one pixel here, so the inverted rate is the time of a whole spectrum, not of a
  // cell. Times of cubes with different nz are therefore not comparable directly.
  state.counters["ns_per_call"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void bench_spectrum(benchmark::State& state, const data_set* d) {
  const auto p = pixels(*d);
  std::vector<vexil_value> out(d->nz);
  size_t i = 0;
  for (auto _ : state) {
    const auto& px = p[i++ % p.size()];
    vexil_read_spectrum(d->s, px.first, px.second, out.data(), out.size(), nullptr);
    benchmark::DoNotOptimize(out.data());
  }
  set_per_call(state);
}

void bench_spectrum_cells(benchmark::State& state, const data_set* d) {
  const auto p = pixels(*d);
  std::vector<vexil_value> out(d->nz);
  size_t i = 0;
  for (auto _ : state) {
    const auto& px = p[i++ % p.size()];
    for (uint32_t z = 0; z < d->nz; z++) vexil_read_cell(d->s, px.first, px.second, z, &out[z], nullptr);
    benchmark::DoNotOptimize(out.data());
  }
  set_per_call(state);
}

// Successive reads lie nx * ny samples apart in the band-sequential raster, so even this limit
// jumps through memory instead of streaming.
void bench_spectrum_raw(benchmark::State& state, const data_set* d) {
  const auto p = pixels(*d);
  std::vector<vexil_value> out(d->nz);
  size_t i = 0;
  for (auto _ : state) {
    const auto& px = p[i++ % p.size()];
    for (uint32_t z = 0; z < d->nz; z++) out[z] = d->at(px.first, px.second, z);
    benchmark::DoNotOptimize(out.data());
  }
  set_per_call(state);
}

// The smallest threshold v whose tail [v, 65535] holds at least `share` of the cells of bands
// z0 ... z1 (v = 0 for a share of 1), and the share it really holds.
std::pair<vexil_value, double> tail_for(const data_set& d, uint32_t z0, uint32_t z1, double share) {
  std::vector<uint64_t> histogram(65536, 0);
  const size_t band = static_cast<size_t>(d.nx) * d.ny;
  // z1 is included, hence band * (z1 + 1) as the end.
  for (size_t i = band * z0; i < band * (z1 + 1); i++) histogram[d.raw[i]]++;
  const double cells = static_cast<double>(band) * (z1 - z0 + 1);
  if (share >= 1.0) return {0, 1.0};
  uint64_t above = 0;
  for (int v = 65535; v >= 0; v--) {
    // Stops before the value that would push the tail over the share. With 1000 cells and share
    // 0.01 the limit is 10: counts of 4 at 300, 5 at 299 and 8 at 298 give 9 + 8 > 10 at 298, so
    // the answer is 299 with 0.009. The test above > 0 keeps the tail from being empty: if 50
    // cells hold the top value 300, the answer is 300 with 0.05.
    if (above + histogram[v] > share * cells && above > 0) return {v + 1, static_cast<double>(above) / cells};
    above += histogram[v];
  }
  return {0, 1.0};
}

// Callback for vexil_search_range: user is the vector that bench_search passes along, and the
// positions are copied to its end, so several calls in one search add up.
int append_positions(void* user, const vexil_position* cells, size_t count) {
  auto* out = static_cast<std::vector<vexil_position>*>(user);
  out->insert(out->end(), cells, cells + count);
  return 0;
}

// One value range over bands z0 to z1, both included. The query and the scan get equal copies, so
// they look for the same cells; d is borrowed from data_sets(). The share is the realised one from
// tail_for, not the one in the benchmark's name.
struct range_job {
  const data_set* d;
  uint32_t z0, z1;
  vexil_value lo;
  double share;
};

// The first factor is a double, so the product of the sides cannot wrap in 32 bits.
double cells_of(const range_job& j) { return static_cast<double>(j.d->nx) * j.d->ny * (j.z1 - j.z0 + 1); }

void bench_search(benchmark::State& state, range_job j) {
  const vexil_window w{0, 0, j.d->nx, j.d->ny};
  std::vector<vexil_position> found;
  // Room for the expected hits plus some slack, and clear() keeps it, so that the timed loop
  // measures the search and not the growth of the vector.
  found.reserve(static_cast<size_t>(cells_of(j) * j.share) + 1024);
  for (auto _ : state) {
    found.clear();
    vexil_search_range(j.d->s, &w, j.z0, j.z1, j.lo, 65535, append_positions, &found, nullptr);
    benchmark::DoNotOptimize(found.data());
  }
  // Counted from the result of the last iteration, so the table shows the share that the search
  // really returned.
  state.counters["share"] = static_cast<double>(found.size()) / cells_of(j);
  set_per_cell(state, cells_of(j));
}

void bench_search_scan(benchmark::State& state, range_job j) {
  const data_set& d = *j.d;
  std::vector<vexil_position> found;
  found.reserve(static_cast<size_t>(cells_of(j) * j.share) + 1024);
  for (auto _ : state) {
    found.clear();
    const uint16_t* p = &d.raw[static_cast<size_t>(j.z0) * d.nx * d.ny];
    for (uint32_t z = j.z0; z <= j.z1; z++) {
      for (uint32_t y = 0; y < d.ny; y++) {
        for (uint32_t x = 0; x < d.nx; x++, p++) {
          // Only the lower bound is tested, since no 16-bit sample exceeds 65535, the upper end of
          // the range. The pointer p advances with x through all three loops, in the order in
          // which the raster is stored.
          if (*p >= j.lo) found.push_back(vexil_position{x, y, z});
        }
      }
    }
    benchmark::DoNotOptimize(found.data());
  }
  state.counters["share"] = static_cast<double>(found.size()) / cells_of(j);
  set_per_cell(state, cells_of(j));
}

void bench_count(benchmark::State& state, range_job j) {
  const vexil_window w{0, 0, j.d->nx, j.d->ny};
  uint64_t count = 0;
  for (auto _ : state) {
    vexil_count_range(j.d->s, &w, j.z0, j.z1, j.lo, 65535, &count, nullptr);
    benchmark::DoNotOptimize(count);
  }
  state.counters["share"] = static_cast<double>(count) / cells_of(j);
  set_per_cell(state, cells_of(j));
}

void bench_count_scan(benchmark::State& state, range_job j) {
  const data_set& d = *j.d;
  // A half-open range of indices. The bands lie one after another, so the scan needs neither
  // coordinates nor nested loops.
  const size_t from = static_cast<size_t>(j.z0) * d.nx * d.ny, to = static_cast<size_t>(j.z1 + 1) * d.nx * d.ny;
  uint64_t count = 0;
  for (auto _ : state) {
    count = 0;
    // Adds the comparison's result as 0 or 1, so the loop has no branch on the data in its source
    // form.
    for (size_t i = from; i < to; i++) count += d.raw[i] >= j.lo;
    benchmark::DoNotOptimize(count);
  }
  state.counters["share"] = static_cast<double>(count) / cells_of(j);
  set_per_cell(state, cells_of(j));
}

// The names built here are the keys under which print_ratios looks the runs up, so a change to one
// must be made in both. Each data set gets 11 benchmarks for windows, cells and spectra, and 2
// scopes x 5 shares x 4 = 40 for the ranges.
void register_all() {
  for (const auto& owned : data_sets()) {
    const data_set* d = owned.get();
    const std::string n = d->name;
    benchmark::RegisterBenchmark(("window/" + n).c_str(), bench_window, d);
    benchmark::RegisterBenchmark(("window_cells/" + n).c_str(), bench_window_cells, d);
    benchmark::RegisterBenchmark(("window_raw/" + n).c_str(), bench_window_raw, d);
    benchmark::RegisterBenchmark(("cells_one/" + n).c_str(), bench_cells_one, d);
    benchmark::RegisterBenchmark(("cells_list/" + n).c_str(), bench_cells_list, d);
    benchmark::RegisterBenchmark(("cells_timed_run/" + n).c_str(), bench_cells_timed_run, d, false);
    benchmark::RegisterBenchmark(("cells_descents/" + n).c_str(), bench_cells_timed_run, d, true);
    benchmark::RegisterBenchmark(("cells_raw/" + n).c_str(), bench_cells_raw, d);
    benchmark::RegisterBenchmark(("spectrum/" + n).c_str(), bench_spectrum, d);
    benchmark::RegisterBenchmark(("spectrum_cells/" + n).c_str(), bench_spectrum_cells, d);
    benchmark::RegisterBenchmark(("spectrum_raw/" + n).c_str(), bench_spectrum_raw, d);
    // The middle band stands for the single-band scope: band 3 of 6, or band 112 of 224.
    const uint32_t one = d->nz / 2;
    const struct {
      const char* what;
      uint32_t z0, z1;
    } scopes[] = {{"band", one, one}, {"all", 0, d->nz - 1}};
    for (const auto& scope : scopes) {
      for (size_t i = 0; i < sizeof SHARES / sizeof SHARES[0]; i++) {
        // Worked out once at registration, outside the timed loops. The four benchmarks below
        // share the result, so each query and its scan use the same threshold.
        const auto tail = tail_for(*d, scope.z0, scope.z1, SHARES[i]);
        const range_job j{d, scope.z0, scope.z1, tail.first, tail.second};
        const std::string suffix = std::string(scope.what) + "/" + n + "/" + SHARE_NAMES[i];
        benchmark::RegisterBenchmark(("search_" + suffix).c_str(), bench_search, j)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("search_scan_" + suffix).c_str(), bench_search_scan, j)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("count_" + suffix).c_str(), bench_count, j)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("count_scan_" + suffix).c_str(), bench_count_scan, j)
            ->Unit(benchmark::kMicrosecond);
      }
    }
  }
}

// Keeps every run's time per iteration and counters, and prints the ratios at the end.
class ratio_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // Keyed by the run's name, where a later run of the same name replaces the earlier one. No
      // benchmark here sets its iteration count, which would add a suffix to the name and make the
      // lookups miss.
      figures& f = runs_[run.benchmark_name()];
      // The library gives the time per iteration in the unit of the run, microseconds for searches
      // and counts and nanoseconds for the others by default, so it is brought to seconds before
      // it is kept.
      f.seconds = run.GetAdjustedRealTime() * unit_seconds(run.time_unit);
      for (const auto& c : run.counters) f.counters[c.first] = c.second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // To be called after the runs and before data_sets() is emptied, as it walks the sets for their
  // names and sizes. A run left out by a filter counts as 0.0, so ratios with it print as 0, inf
  // or nan.
  void print_ratios() const {
    for (const auto& owned : data_sets()) {
      const std::string n = owned->name;
      printf("\n%s (%u x %u x %u, k %u, delta 1)\n", n.c_str(), owned->nx, owned->ny, owned->nz, owned->k_val);
      const double win = counter("window/" + n, "ns_per_cell"), cells = counter("window_cells/" + n, "ns_per_cell"),
                   raw = counter("window_raw/" + n, "ns_per_cell");
      printf(
          "  window %ux%u, one band: %.2f ns per cell; cell() loop %.2f ns (%.1fx slower); raw copy %.2f ns "
          "(window %.1fx the raw copy)\n",
          std::min(WINDOW_SIDE, owned->nx), std::min(WINDOW_SIDE, owned->ny), win, cells, cells / win, raw, win / raw);
      // In one / list a value above 1 means that the list is faster per cell; in the next line,
      // one / timed above 1 means that the library call is slower than the timed run.
      const double one = counter("cells_one/" + n, "ns_per_cell"), list = counter("cells_list/" + n, "ns_per_cell"),
                   rawc = counter("cells_raw/" + n, "ns_per_cell");
      printf(
          "  random cells: %.1f ns a vexil_read_cell call; %.1f ns each in a vexil_read_cells list (%.2fx); raw read "
          "%.1f ns\n",
          one, list, one / list, rawc);
      const double timed = counter("cells_timed_run/" + n, "ns_per_cell");
      const double descents = counter("cells_descents/" + n, "ns_per_cell");
      printf(
          "  the timed runs on the same cells: %.1f ns (a vexil_read_cell call %.2fx, a list %.2fx); their "
          "descents one after another %.1f ns (a call %.2fx)\n",
          timed, one / timed, list / timed, descents, one / descents);
      const double sp = counter("spectrum/" + n, "ns_per_call"), spc = counter("spectrum_cells/" + n, "ns_per_call"),
                   spr = counter("spectrum_raw/" + n, "ns_per_call");
      printf("  spectrum of %u bands: %.0f ns; %u cell() calls %.0f ns (%.2fx); raw read %.0f ns\n", owned->nz, sp,
             owned->nz, spc, spc / sp, spr);
      printf("  %-6s %-6s %8s %12s %12s %10s %12s %12s %10s\n", "scope", "share", "real", "search us", "scan us",
             "scan/srch", "count us", "scan us", "scan/cnt");
      for (const char* scope : {"band", "all"}) {
        for (const char* share : SHARE_NAMES) {
          const std::string suffix = std::string(scope) + "/" + n + "/" + share;
          // Iteration times in seconds, printed below in microseconds. One iteration covers the
          // whole scope, so scan / search above 1 means that the structure beats the scan of the
          // raw raster.
          const double s = seconds("search_" + suffix), ss = seconds("search_scan_" + suffix);
          const double c = seconds("count_" + suffix), cs = seconds("count_scan_" + suffix);
          printf("  %-6s %-6s %7.4f%% %12.1f %12.1f %10.2f %12.1f %12.1f %10.2f\n", scope, share,
                 100 * counter("search_" + suffix, "share"), s * 1e6, ss * 1e6, ss / s, c * 1e6, cs * 1e6, cs / c);
        }
      }
    }
  }

 private:
  struct figures {
    double seconds = 0;
    std::map<std::string, double> counters;
  };
  static double unit_seconds(benchmark::TimeUnit u) {
    switch (u) {
      case benchmark::kNanosecond:
        return 1e-9;
      case benchmark::kMicrosecond:
        return 1e-6;
      case benchmark::kMillisecond:
        return 1e-3;
      // Covers seconds, the remaining unit, which needs no scaling.
      default:
        return 1.0;
    }
  }
  // Uses find and not operator[], which would insert an empty entry and is not available in a
  // const method.
  double seconds(const std::string& name) const {
    const auto it = runs_.find(name);
    return it == runs_.end() ? 0.0 : it->second.seconds;
  }
  double counter(const std::string& name, const std::string& c) const {
    const auto it = runs_.find(name);
    if (it == runs_.end()) return 0.0;
    const auto jt = it->second.counters.find(c);
    // The share is a plain fraction and returned as it is; the other counters are inverted rates
    // in seconds and become nanoseconds.
    return jt == it->second.counters.end() ? 0.0 : jt->second * (c == "share" ? 1.0 : 1e9);
  }
  std::map<std::string, figures> runs_;
};

}  // namespace

int main(int argc, char** argv) {
  // Comes first so that the library takes its own flags out of the arguments before the long
  // builds start.
  benchmark::Initialize(&argc, argv);
  data_sets().push_back(make_data_set("landsat_k2", sample_path(), 349, 352, 6, 2));
  data_sets().push_back(make_data_set("landsat_k4", sample_path(), 349, 352, 6, 4));
  const char* cube = getenv("VEXIL_BENCH_CUBE");
  unsigned nx = 512, ny = 512, nz = 224;
  // Three cases: unset builds the default 512 x 512 x 224, "0" leaves the cube out, and anything
  // else must give three numbers, so "256x256x64" builds that size and "256x256" ends the program
  // with an error.
  if (cube == nullptr || strcmp(cube, "0") != 0) {
    if (cube != nullptr && sscanf(cube, "%ux%ux%u", &nx, &ny, &nz) != 3) {
      fprintf(stderr, "bench_library: VEXIL_BENCH_CUBE must be NXxNYxNZ or 0, not \"%s\"\n", cube);
      return 1;
    }
    data_sets().push_back(make_cube(nx, ny, nz));
  }
  // Only now, as it registers the sets present at this moment; one added later would have no
  // benchmarks.
  register_all();
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  benchmark::Shutdown();
  // Closes the structures and deletes their temporary directories here, not during the destruction
  // of static objects after main.
  data_sets().clear();
  return 0;
}

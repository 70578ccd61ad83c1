// The compact layout against its targets, measured in one run:
//   - cell: random single cells through vexil_read_cell, on the Landsat sample (limit 200 ns)
//     and on a 512 x 512 x 224 synthetic cube (limit 300 ns);
//   - the same cells as lists of 4096 through vexil_read_cells (same limits);
//   - window: a 256 x 256 window of 8 bands of the cube through vexil_read_window (limit 5 ns a
//     cell);
//   - memory latency: a chase of dependent loads through random cache lines of a buffer the size
//     of the cube's file, the part of a lone cell's time on the cube that no layout avoids (its
//     unit's line must come from memory); printed beside "cell, cube";
//   - build: compact_build of the cube on one thread and on all cores, beside `bzip2 -9` of the
//     same raw file (limit: at least bzip2's speed on one thread).
// The cube comes from make_test_cube (VEXIL_BENCH_CUBE="NXxNYxNZ" for another size). Files are
// built in a temporary directory at start-up. After the runs each figure is printed beside its
// limit.
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "compact/compact_build.h"
#include "vexil/query.h"

namespace {

struct data_set {
  std::string name;
  uint32_t nx = 0, ny = 0, nz = 0;
  std::string raw_path;           // big-endian raw file
  std::vector<uint16_t> samples;  // host order
  std::string file;               // the compact structure
  vexil_structure* s = nullptr;
};

std::string scratch_dir() {
  static std::string dir;
  if (dir.empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "vexil_bench_compact_XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) abort();
    dir = buf.data();
    std::atexit([] { std::filesystem::remove_all(dir); });
  }
  return dir;
}

bool load_raw(data_set* d) {
  FILE* f = fopen(d->raw_path.c_str(), "rb");
  if (f == nullptr) return false;
  const size_t n = static_cast<size_t>(d->nx) * d->ny * d->nz;
  std::vector<unsigned char> bytes(2 * n);
  const bool ok = fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
  fclose(f);
  d->samples.resize(n);
  for (size_t i = 0; i < n; i++) d->samples[i] = static_cast<uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  return ok;
}

int build(const data_set& d, uint32_t threads, const std::string& out) {
  const vexil_raster_view view{d.nx, d.ny, d.nz, 0, d.samples.data()};
  vexil_build_options o;
  memset(&o, 0, sizeof o);
  o.size = sizeof o;
  o.layout = VEXIL_LAYOUT_COMPACT;
  o.threads = threads;
  return compact_build(&view, out.c_str(), &o, nullptr);
}

data_set* open_set(data_set* d) {
  if (!load_raw(d)) {
    fprintf(stderr, "bench_compact: cannot read %s\n", d->raw_path.c_str());
    exit(1);
  }
  d->file = scratch_dir() + "/" + d->name + ".vxc";
  vexil_open_options o;
  vexil_open_options_init(&o);
  if (build(*d, 0, d->file) != VEXIL_OK || vexil_open(d->file.c_str(), &o, &d->s, nullptr) != VEXIL_OK) {
    fprintf(stderr, "bench_compact: cannot build or open %s\n", d->file.c_str());
    exit(1);
  }
  return d;
}

data_set* sample() {
  static data_set d;
  if (d.s == nullptr) {
    d.name = "sample";
    d.nx = 349;
    d.ny = 352;
    d.nz = 6;
    d.raw_path = std::string(VEXIL_SOURCE_DIR) + "/samples/landsat7_349x352x6.be16";
    open_set(&d);
  }
  return &d;
}

data_set* cube() {
  static data_set d;
  if (d.s == nullptr) {
    d.name = "cube";
    d.nx = 512;
    d.ny = 512;
    d.nz = 224;
    const char* size = getenv("VEXIL_BENCH_CUBE");
    if (size != nullptr && sscanf(size, "%ux%ux%u", &d.nx, &d.ny, &d.nz) != 3) {
      fprintf(stderr, "bench_compact: VEXIL_BENCH_CUBE must be NXxNYxNZ\n");
      exit(1);
    }
    d.raw_path = scratch_dir() + "/cube.be16";
    const std::string command = std::string(MAKE_TEST_CUBE_BIN) + " " + d.raw_path + " " + std::to_string(d.nx) + " " +
                                std::to_string(d.ny) + " " + std::to_string(d.nz) + " 1";
    if (system(command.c_str()) != 0) {
      fprintf(stderr, "bench_compact: %s failed\n", command.c_str());
      exit(1);
    }
    open_set(&d);
  }
  return &d;
}

// Figures for the summary: name -> (value, limit, true when the value must stay at or below it).
struct figure {
  double value;
  double limit;
  bool at_most;
  const char* unit;
};
std::map<std::string, figure>& figures() {
  static std::map<std::string, figure> f;
  return f;
}

void random_cells(benchmark::State& state, data_set* d, const char* name, double limit) {
  std::mt19937 rng(17);
  constexpr size_t N = 1 << 16;
  std::vector<uint32_t> xs(N), ys(N), zs(N);
  for (size_t i = 0; i < N; i++) {
    xs[i] = rng() % d->nx;
    ys[i] = rng() % d->ny;
    zs[i] = rng() % d->nz;
  }
  size_t i = 0;
  int64_t sum = 0;
  for (auto _ : state) {
    vexil_value v;
    vexil_read_cell(d->s, xs[i], ys[i], zs[i], &v, nullptr);
    sum += v;
    i = (i + 1) & (N - 1);
  }
  benchmark::DoNotOptimize(sum);
  state.counters["ns_per_cell"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);

  figures()[name] = figure{0, limit, true, "ns per cell"};
}

/* The same random cells, handed over as lists of 4096 through vexil_read_cells. */
void random_cell_lists(benchmark::State& state, data_set* d, const char* name, double limit) {
  std::mt19937 rng(17);
  constexpr size_t N = 1 << 16, LIST = 4096;
  std::vector<vexil_position> cells(N);
  for (vexil_position& c : cells) {
    c.x = rng() % d->nx;
    c.y = rng() % d->ny;
    c.z = rng() % d->nz;
  }
  std::vector<vexil_value> out(LIST);
  size_t i = 0;
  for (auto _ : state) {
    vexil_read_cells(d->s, cells.data() + i, LIST, out.data(), nullptr);
    benchmark::DoNotOptimize(out.data());
    i = (i + LIST) & (N - 1);
  }
  state.counters["ns_per_cell"] = benchmark::Counter(static_cast<double>(state.iterations()) * LIST,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  figures()[name] = figure{0, limit, true, "ns per cell"};
}

void BM_CellSample(benchmark::State& state) { random_cells(state, sample(), "cell, sample", 200); }
void BM_CellListSample(benchmark::State& state) { random_cell_lists(state, sample(), "cell in a list, sample", 200); }
void BM_CellListCube(benchmark::State& state) { random_cell_lists(state, cube(), "cell in a list, cube", 300); }
void BM_CellCube(benchmark::State& state) { random_cells(state, cube(), "cell, cube", 300); }

void BM_Window256x256x8(benchmark::State& state) {
  data_set* d = cube();
  std::mt19937 rng(3);
  const uint32_t w = std::min(256u, d->nx), h = std::min(256u, d->ny), bands = std::min(8u, d->nz);
  std::vector<vexil_value> out(static_cast<size_t>(w) * h * bands);
  for (auto _ : state) {
    const vexil_window win{static_cast<uint32_t>(rng() % (d->nx - w + 1)),
                           static_cast<uint32_t>(rng() % (d->ny - h + 1)), w, h};
    const uint32_t z0 = static_cast<uint32_t>(rng() % (d->nz - bands + 1));
    vexil_read_window(d->s, &win, z0, z0 + bands - 1, out.data(), out.size(), nullptr);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["ns_per_cell"] = benchmark::Counter(static_cast<double>(state.iterations()) * out.size(),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  figures()["window 256x256x8, cube"] = figure{0, 5, true, "ns per cell"};
}

/* One dependent load after the other through every cache line of a buffer of the cube file's
 * size, in a random cycle: what a cell's unit costs when it comes from memory. The buffer has
 * the mapped file's small pages (no huge pages), so its page walks count too. */
void BM_MemoryLatencyCube(benchmark::State& state) {
  constexpr size_t LINE = 64, WORDS = LINE / sizeof(uint64_t);
  const size_t bytes = std::filesystem::file_size(cube()->file) / LINE * LINE;
  void* buffer = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (buffer == MAP_FAILED) {
    state.SkipWithError("mmap failed");
    return;
  }
  madvise(buffer, bytes, MADV_NOHUGEPAGE);
  uint64_t* words = static_cast<uint64_t*>(buffer);
  const size_t lines = bytes / LINE;
  std::vector<uint64_t> order(lines);
  std::iota(order.begin(), order.end(), uint64_t{0});
  std::shuffle(order.begin(), order.end(), std::mt19937_64(5));
  // Each line's first word holds the word index of the next line of the cycle.
  for (size_t i = 0; i < lines; i++) words[order[i] * WORDS] = order[(i + 1) % lines] * WORDS;
  uint64_t at = order[0] * WORDS;
  for (auto _ : state) {
    at = words[at];
    benchmark::DoNotOptimize(at);
  }
  state.counters["ns_per_load"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  munmap(buffer, bytes);
}

double seconds_of(const std::function<void()>& job) {
  const auto t0 = std::chrono::steady_clock::now();
  job();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_BuildCube(benchmark::State& state) {
  data_set* d = cube();
  const uint32_t threads = static_cast<uint32_t>(state.range(0));
  const std::string out = scratch_dir() + "/rebuilt.vxc";
  for (auto _ : state) {
    if (build(*d, threads, out) != VEXIL_OK) state.SkipWithError("build failed");
  }
  const double bytes = 2.0 * d->samples.size();
  state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
}

// bzip2 -9 of the raw cube, timed once, as the build speed's yardstick (MB/s of raw input).
double bzip2_speed() {
  data_set* d = cube();
  const std::string command = "bzip2 -9 -c " + d->raw_path + " > /dev/null";
  const double seconds = seconds_of([&] {
    if (system(command.c_str()) != 0) fprintf(stderr, "bench_compact: %s failed\n", command.c_str());
  });
  return 2.0 * d->samples.size() / seconds / 1e6;
}

class summary_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      // Single runs, or with --benchmark_repetitions the median of them.
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      const std::string name = r.run_name.function_name + "/" + r.run_name.args;
      auto it = r.counters.find("ns_per_cell");
      if (it != r.counters.end()) {
        const double ns = it->second.value * 1e9;
        if (name.find("CellSample") != std::string::npos) figures()["cell, sample"].value = ns;
        if (name.find("CellCube") != std::string::npos) figures()["cell, cube"].value = ns;
        if (name.find("CellListSample") != std::string::npos) figures()["cell in a list, sample"].value = ns;
        if (name.find("CellListCube") != std::string::npos) figures()["cell in a list, cube"].value = ns;
        if (name.find("Window") != std::string::npos) figures()["window 256x256x8, cube"].value = ns;
      }
      auto load = r.counters.find("ns_per_load");
      if (load != r.counters.end()) latency_ns = load->second.value * 1e9;
      auto bytes = r.counters.find("bytes_per_second");
      if (bytes != r.counters.end()) build_speed[name] = bytes->second.value / 1e6;
    }
  }
  std::map<std::string, double> build_speed;
  double latency_ns = 0;
};

}  // namespace

BENCHMARK(BM_CellSample);
BENCHMARK(BM_CellCube);
BENCHMARK(BM_MemoryLatencyCube);
BENCHMARK(BM_CellListSample);
BENCHMARK(BM_CellListCube);
BENCHMARK(BM_Window256x256x8)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BuildCube)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  summary_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printf("\ncompact layout: figure beside its limit\n");
  printf("%-34s %12s %12s  %s\n", "target", "measured", "limit", "");
  for (const auto& [name, f] : figures()) {
    if (f.value == 0) continue;
    printf("%-34s %9.1f ns %9.1f ns  %s\n", name.c_str(), f.value, f.limit, f.value <= f.limit ? "met" : "MISSED");
  }
  // The cell's time beside the load it cannot avoid: its unit's line from memory.
  const double cell_cube = figures().count("cell, cube") != 0 ? figures()["cell, cube"].value : 0;
  if (reporter.latency_ns > 0) {
    printf("%-34s %9.1f ns  (a dependent random load; no limit)\n", "memory latency, cube-sized buffer",
           reporter.latency_ns);
    if (cell_cube > 0) {
      printf("%-34s %9.1f ns  (ratio cell / latency %.2f)\n", "cell, cube less the latency",
             cell_cube - reporter.latency_ns, cell_cube / reporter.latency_ns);
    }
  }
  double one = 0, all = 0;
  for (const auto& [name, speed] : reporter.build_speed) {
    if (name.find("BuildCube/1") != std::string::npos) one = speed;
    if (name.find("BuildCube/0") != std::string::npos) all = speed;
  }
  if (one > 0) {
    const double bz = bzip2_speed();
    printf("%-34s %9.1f MB/s (bzip2 -9: %.1f MB/s, ratio %.2f)  %s\n", "build, cube, one thread", one, bz, one / bz,
           one >= bz ? "met" : "MISSED");
    if (all > 0) {
      printf("%-34s %9.1f MB/s (%u cores, ratio to bzip2 -9 %.2f)\n", "build, cube, all threads", all,
             std::thread::hardware_concurrency(), all / bz);
    }
  }
  benchmark::Shutdown();
  return 0;
}

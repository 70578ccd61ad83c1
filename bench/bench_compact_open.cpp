// What reading a compact file into the handle's own memory (compact_open, pread at open) costs
// against the mapping it replaced (mmap of the file, then compact_open_bytes over the mapping),
// both over the same file in one run: random single cells, random 256 x 256 x 8 windows, and the
// open itself (warm page cache), on a synthetic cube (make_test_cube, 512 x 512 x 224 unless
// VEXIL_BENCH_CUBE="NXxNYxNZ"). After the runs each ratio read / mapped is printed, of the
// fastest repetitions with --benchmark_repetitions; the bound is 1.05 for cells and windows.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "compact/compact_build.h"
#include "compact/compact_reader.h"

namespace {

struct opened {
  compact_file* read = nullptr;    // compact_open: the file's bytes copied at open
  compact_file* mapped = nullptr;  // compact_open_bytes over a mapping of the file
  uint32_t nx = 0, ny = 0, nz = 0;
};

std::string scratch_dir() {
  static std::string dir;
  if (dir.empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "vexil_bench_open_XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) abort();
    dir = buf.data();
    std::atexit([] { std::filesystem::remove_all(dir); });
  }
  return dir;
}

[[noreturn]] void fail(const char* what) {
  fprintf(stderr, "bench_compact_open: %s\n", what);
  exit(1);
}

/* The cube built once into a compact file and opened both ways. */
const opened& cube() {
  static opened o;
  if (o.read != nullptr) return o;
  o.nx = 512;
  o.ny = 512;
  o.nz = 224;
  const char* size = getenv("VEXIL_BENCH_CUBE");
  if (size != nullptr && sscanf(size, "%ux%ux%u", &o.nx, &o.ny, &o.nz) != 3) fail("VEXIL_BENCH_CUBE must be NXxNYxNZ");
  const std::string raw = scratch_dir() + "/cube.be16", file = scratch_dir() + "/cube.vxc";
  const std::string command = std::string(MAKE_TEST_CUBE_BIN) + " " + raw + " " + std::to_string(o.nx) + " " +
                              std::to_string(o.ny) + " " + std::to_string(o.nz) + " 1";
  if (system(command.c_str()) != 0) fail("make_test_cube failed");
  const size_t n = static_cast<size_t>(o.nx) * o.ny * o.nz;
  std::vector<uint8_t> bytes(2 * n);
  FILE* in = fopen(raw.c_str(), "rb");
  if (in == nullptr || fread(bytes.data(), 1, bytes.size(), in) != bytes.size()) fail("cannot read the cube");
  fclose(in);
  std::vector<uint16_t> samples(n);
  for (size_t i = 0; i < n; i++) samples[i] = static_cast<uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  const vexil_raster_view view{o.nx, o.ny, o.nz, 0, samples.data()};
  vexil_build_options options;
  memset(&options, 0, sizeof options);
  options.size = sizeof options;
  options.layout = VEXIL_LAYOUT_COMPACT;
  if (compact_build(&view, file.c_str(), &options, nullptr) != VEXIL_OK) fail("cannot build the cube");
  if (compact_open(file.c_str(), &o.read, nullptr) != VEXIL_OK) fail("cannot open the cube");
  const int fd = open(file.c_str(), O_RDONLY);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) fail("cannot map the cube");
  void* map = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  if (map == MAP_FAILED || compact_open_bytes(static_cast<const uint8_t*>(map), static_cast<size_t>(st.st_size),
                                              &o.mapped, nullptr) != VEXIL_OK) {
    fail("cannot open the mapped cube");
  }
  return o;  // the mapping stays until the process ends
}

const compact_file* handle_of(const benchmark::State& state) {
  return state.range(0) == 0 ? cube().mapped : cube().read;
}

void BM_Cell(benchmark::State& state) {
  const compact_file* f = handle_of(state);
  std::mt19937 rng(7);
  for (auto _ : state) {
    const uint32_t x = rng() % f->nx, y = rng() % f->ny, z = rng() % f->nz;
    benchmark::DoNotOptimize(compact_read_cell(f, x, y, z));
  }
  state.counters["ns"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Window(benchmark::State& state) {
  const compact_file* f = handle_of(state);
  std::mt19937 rng(3);
  const uint32_t w = std::min(256u, f->nx), h = std::min(256u, f->ny), bands = std::min(8u, f->nz);
  std::vector<vexil_value> out(static_cast<size_t>(w) * h * bands);
  for (auto _ : state) {
    const uint32_t x0 = rng() % (f->nx - w + 1), y0 = rng() % (f->ny - h + 1), z0 = rng() % (f->nz - bands + 1);
    compact_read_window(f, x0, y0, x0 + w, y0 + h, z0, z0 + bands - 1, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["ns"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

/* Opening the cube's file and closing it again, each way: the checks at open read every byte
 * (the section checksums) with either, the copy adds the reading into the handle's memory. */
void BM_Open(benchmark::State& state) {
  const std::string file = scratch_dir() + "/cube.vxc";
  cube();
  for (auto _ : state) {
    compact_file* f = nullptr;
    if (state.range(0) == 1) {
      if (compact_open(file.c_str(), &f, nullptr) != VEXIL_OK) state.SkipWithError("open failed");
      compact_close(f);
      continue;
    }
    const int fd = open(file.c_str(), O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) state.SkipWithError("open failed");
    const size_t size = static_cast<size_t>(st.st_size);
    void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (map == MAP_FAILED || compact_open_bytes(static_cast<const uint8_t*>(map), size, &f, nullptr) != VEXIL_OK) {
      state.SkipWithError("mapped open failed");
    }
    compact_close(f);
    munmap(map, size);
  }
  state.counters["ns"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

/* Keeps the fastest repetition of each query and handle for the ratios: on a shared machine
 * the others' load only ever adds time, so the minimum is the steadiest figure. */
class ratio_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Aggregate) continue;
      const auto it = r.counters.find("ns");
      if (it == r.counters.end()) continue;
      double& best = ns[r.run_name.function_name][r.run_name.args];
      const double t = it->second.value * 1e9;
      if (best == 0 || t < best) best = t;
    }
  }
  std::map<std::string, std::map<std::string, double>> ns;
};

}  // namespace

// Arg 0: the mapping (before), 1: the handle's own copy (after).
BENCHMARK(BM_Cell)->Arg(0)->Arg(1);
BENCHMARK(BM_Window)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Open)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printf("\ncompact_open, the handle's own copy against a mapping (bound 1.05 for cells and windows)\n");
  for (const auto& [query, by_handle] : reporter.ns) {
    const auto mapped = by_handle.find("0"), read = by_handle.find("1");
    if (mapped == by_handle.end() || read == by_handle.end()) continue;
    const double ratio = read->second / mapped->second;
    printf("%-10s mapped %10.1f ns  read %10.1f ns  ratio %.3f  %s\n", query.c_str(), mapped->second, read->second,
           ratio,
           query == "BM_Open" ? "(no bound)"
           : ratio <= 1.05    ? "met"
                              : "MISSED");
  }
  benchmark::Shutdown();
  return 0;
}

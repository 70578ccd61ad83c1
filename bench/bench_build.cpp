// The builds as vexil runs them, without its query run: the irregular grouping (every band
// tried as a snapshot and against the snapshots before it, the files written and read back) and
// the regular grouping with delta 1, beside `bzip2 -9` of the same raster file, timed in one
// process. The raster is the bundled Landsat sample, or the one VEXIL_BENCH_RASTER names as
// "path nx ny nz" (columns, rows, bands); VEXIL_BENCH_K sets k_val (default 2).
//
// After the runs the ratio bzip2 time / irregular build time is printed: at least 1 when the
// irregular build is as fast as bzip2 -9.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tree/build_stages.h"
#include "tree/tree.h"
#include "tree/working_state.h"

namespace {

struct raster {
  std::string path;
  uint32_t nx = 349, ny = 352, nz = 6;
  uint16_t k = 2;
};

const raster& the_raster() {
  static raster r = [] {
    raster x;
    x.path = std::string(VEXIL_SOURCE_DIR) + "/samples/landsat7_349x352x6.be16";
    if (const char* shape = std::getenv("VEXIL_BENCH_RASTER")) {
      std::istringstream in(shape);
      in >> x.path >> x.nx >> x.ny >> x.nz;
    }
    if (const char* k = std::getenv("VEXIL_BENCH_K")) x.k = static_cast<uint16_t>(std::atoi(k));
    return x;
  }();
  return r;
}

// Discards what the builds print (their trace goes to both streams).
class quiet_output {
 public:
  quiet_output() {
    fflush(stdout);
    fflush(stderr);
    saved_out_ = dup(1);
    saved_err_ = dup(2);
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    close(null_fd);
  }
  ~quiet_output() {
    fflush(stdout);
    fflush(stderr);
    dup2(saved_out_, 1);
    dup2(saved_err_, 2);
    close(saved_out_);
    close(saved_err_);
  }

 private:
  int saved_out_, saved_err_;
};

// One build in a fresh directory, with the working state and band buffers the program sets up.
// @return the seconds it took.
double run_build(int build_type) {
  const raster& r = the_raster();
  char dir_template[] = "/tmp/vexil_build_bench_XXXXXX";
  const char* dir = mkdtemp(dir_template);
  if (dir == nullptr || chdir(dir) != 0 || mkdir("data5", 0755) != 0) abort();
  double seconds = 0;
  {
    quiet_output quiet;
    const auto t0 = std::chrono::steady_clock::now();
    kdata kd;
    working_state_params params;
    memset(&params, 0, sizeof params);
    params.nx = r.nx;
    params.ny = r.ny;
    params.nz = r.nz;
    params.data_type = 2;
    params.k_val = r.k;
    params.tau = build_type == 1 ? 6 : 1;
    params.encoder_type = DACS;
    if (setup_working_state(&kd, &params, nullptr, nullptr) != 0) abort();
    kd.band_stride = kd.nx;
    const size_t cells = static_cast<size_t>(r.nx) * r.ny;
    std::vector<std::vector<uint16_t>> old_bufs(kd.tau, std::vector<uint16_t>(cells));
    std::vector<std::vector<int32_t>> new_bufs(kd.tau, std::vector<int32_t>(cells));
    std::vector<uint16_t*> vector_old;
    std::vector<int32_t*> vector_new;
    for (uint32_t i = 0; i < kd.tau; i++) {
      vector_old.push_back(old_bufs[i].data());
      vector_new.push_back(new_bufs[i].data());
    }
    std::vector<uint16_t> order;
    for (uint32_t b = 0; b < r.nz; b++) order.push_back(static_cast<uint16_t>(b));
    if (build_type == 1) {
      irregular_grouping_build(&kd, r.path.c_str(), vector_old.data(), vector_new.data(), order);
      if (write_irregular_structure(&kd, r.path.c_str(), vector_old.data(), vector_new.data(), order, 0) != 0) abort();
    } else if (regular_grouping_build(&kd, r.path.c_str(), vector_old.data(), vector_new.data(), 0) != 0) {
      abort();
    }
    free_memory(&kd);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  if (chdir("/tmp") != 0) abort();
  std::filesystem::remove_all(dir);
  return seconds;
}

double run_bzip2() {
  const std::string cmd = "bzip2 -9 -c '" + the_raster().path + "' > /dev/null";
  const auto t0 = std::chrono::steady_clock::now();
  if (std::system(cmd.c_str()) != 0) return 0;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::map<std::string, double> best;  // fastest run of each benchmark, in seconds

template <typename Run>
void timed(benchmark::State& state, const char* name, Run run) {
  double fastest = 1e30;
  for (auto _ : state) {
    const double s = run();
    state.SetIterationTime(s);
    if (s < fastest) fastest = s;
  }
  best[name] = fastest;
  state.counters["seconds"] = fastest;
}

void BM_irregular_build(benchmark::State& state) {
  timed(state, "irregular", [] { return run_build(1); });
}
void BM_regular_build(benchmark::State& state) {
  timed(state, "regular", [] { return run_build(0); });
}
void BM_bzip2(benchmark::State& state) { timed(state, "bzip2", run_bzip2); }

BENCHMARK(BM_irregular_build)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_regular_build)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_bzip2)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const raster& r = the_raster();
  if (best.count("irregular") != 0 && best.count("bzip2") != 0 && best["bzip2"] > 0) {
    printf(
        "%s, k %u: irregular build %.3f s, regular build %.3f s, bzip2 -9 %.3f s; bzip2 / irregular = %.2f "
        "(target at least 1)\n",
        std::filesystem::path(r.path).filename().c_str(), r.k, best["irregular"], best["regular"], best["bzip2"],
        best["bzip2"] / best["irregular"]);
  }
  return 0;
}

// The build library on the bundled Landsat sample: vexil_build from memory (both groupings,
// k 2 and 4), the core's stages run as vexil runs them from the big-endian file (trace sent to
// /dev/null), and four builds at once on four threads, each into its own directory.
//
// After the runs two ratios are printed, each from the fastest of its runs in this process:
// file stages / vexil_build (about 1 or more: building from memory costs nothing extra), and the
// speed-up of four threads, 4 x one build / four builds at once (up to 4 on four free cores).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "vexil/build.h"
#include "tree/build_stages.h"
#include "tree/working_state.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t NX = 349, NY = 352, NZ = 6;
const std::string kRaster = std::string(VEXIL_SOURCE_DIR) + "/samples/landsat7_349x352x6.be16";

const std::vector<uint16_t>& samples() {
  static const std::vector<uint16_t> s = [] {
    std::ifstream in(kRaster, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<uint16_t> v(bytes.size() / 2);
    for (size_t i = 0; i < v.size(); i++) v[i] = static_cast<uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
    return v;
  }();
  return s;
}

std::string fresh_directory() {
  char pattern[] = "/tmp/vexil_builder_bench_XXXXXX";
  if (mkdtemp(pattern) == nullptr) abort();
  return pattern;
}

double build_from_memory(const std::string& dir, uint32_t k, int grouping) {
  vexil_build_options options;
  vexil_build_options_init(&options);
  options.k_val = k;
  options.grouping = grouping;
  const vexil_raster_view view = {NX, NY, NZ, 0, samples().data()};
  const auto t0 = std::chrono::steady_clock::now();
  if (vexil_build(&view, dir.c_str(), &options, nullptr) != VEXIL_OK) abort();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The stages as vexil runs them: bands read from the file, files into ./data5, trace printed.
double build_from_file(uint32_t k, int grouping) {
  const std::string dir = fresh_directory();
  char here[4096];
  if (getcwd(here, sizeof here) == nullptr || chdir(dir.c_str()) != 0 || !fs::create_directory("data5")) abort();
  fflush(stdout);
  fflush(stderr);
  const int saved_out = dup(1), saved_err = dup(2), null_fd = open("/dev/null", O_WRONLY);
  dup2(null_fd, 1);
  dup2(null_fd, 2);
  const auto t0 = std::chrono::steady_clock::now();
  kdata kd;
  working_state_params params;
  memset(&params, 0, sizeof params);
  params.nx = NX;
  params.ny = NY;
  params.nz = NZ;
  params.data_type = 2;
  params.k_val = static_cast<uint16_t>(k);
  params.tau = grouping == VEXIL_GROUPING_IRREGULAR ? 6 : 1;
  params.encoder_type = DACS;
  if (setup_working_state(&kd, &params, nullptr, nullptr) != 0) abort();
  kd.band_stride = kd.nx;
  std::vector<std::vector<uint16_t>> old_bufs(kd.tau, std::vector<uint16_t>(NX * NY));
  std::vector<std::vector<int32_t>> new_bufs(kd.tau, std::vector<int32_t>(NX * NY));
  std::vector<uint16_t*> vector_old;
  std::vector<int32_t*> vector_new;
  for (uint32_t i = 0; i < kd.tau; i++) {
    vector_old.push_back(old_bufs[i].data());
    vector_new.push_back(new_bufs[i].data());
  }
  std::vector<uint16_t> order;
  for (uint16_t b = 0; b < NZ; b++) order.push_back(b);
  int status;
  if (grouping == VEXIL_GROUPING_IRREGULAR) {
    status = irregular_grouping_build(&kd, kRaster.c_str(), vector_old.data(), vector_new.data(), order);
    if (status == 0) status = write_irregular_files(&kd, order);
  } else {
    status = regular_grouping_build(&kd, kRaster.c_str(), vector_old.data(), vector_new.data(), 0);
  }
  if (status == 0) status = write_build_manifest(&kd, grouping == VEXIL_GROUPING_IRREGULAR, kRaster.c_str(), order);
  free_memory(&kd);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  fflush(stdout);
  fflush(stderr);
  dup2(saved_out, 1);
  dup2(saved_err, 2);
  close(saved_out);
  close(saved_err);
  close(null_fd);
  if (status != 0 || chdir(here) != 0) abort();
  fs::remove_all(dir);
  return seconds;
}

std::map<std::string, double> fastest;

template <typename Run>
void timed(benchmark::State& state, const std::string& name, Run run) {
  double best = 1e30;
  for (auto _ : state) {
    const double s = run();
    state.SetIterationTime(s);
    best = s < best ? s : best;
  }
  fastest[name] = best;
  state.counters["MB/s"] = 2.0 * NX * NY * NZ / best / 1e6;
}

std::string name_of(const char* what, uint32_t k, int grouping) {
  return std::string(what) + " k" + std::to_string(k) +
         (grouping == VEXIL_GROUPING_IRREGULAR ? " irregular" : " regular");
}

// Every run writes into a fresh directory, as the file stages do: replacing files by renames
// makes the file system write the replaced data out first, which would be timed too.
double build_into_fresh_directory(uint32_t k, int grouping) {
  const std::string dir = fresh_directory();
  const double seconds = build_from_memory(dir, k, grouping);
  fs::remove_all(dir);
  return seconds;
}

void BM_vexil_build(benchmark::State& state) {
  const uint32_t k = static_cast<uint32_t>(state.range(0));
  const int grouping = static_cast<int>(state.range(1));
  timed(state, name_of("memory", k, grouping), [&] { return build_into_fresh_directory(k, grouping); });
}

void BM_stages_from_file(benchmark::State& state) {
  const uint32_t k = static_cast<uint32_t>(state.range(0));
  const int grouping = static_cast<int>(state.range(1));
  timed(state, name_of("file", k, grouping), [&] { return build_from_file(k, grouping); });
}

void BM_four_threads(benchmark::State& state) {
  timed(state, "four threads", [&] {
    std::vector<std::string> dirs;
    for (int i = 0; i < 4; i++) dirs.push_back(fresh_directory());
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (const std::string& d : dirs) threads.emplace_back([&d] { build_from_memory(d, 2, VEXIL_GROUPING_REGULAR); });
    for (std::thread& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    for (const std::string& d : dirs) fs::remove_all(d);
    return seconds;
  });
}

BENCHMARK(BM_vexil_build)
    ->ArgsProduct({{2, 4}, {VEXIL_GROUPING_REGULAR, VEXIL_GROUPING_IRREGULAR}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK(BM_stages_from_file)
    ->ArgsProduct({{2, 4}, {VEXIL_GROUPING_REGULAR, VEXIL_GROUPING_IRREGULAR}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK(BM_four_threads)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (uint32_t k : {2u, 4u}) {
    for (int g : {VEXIL_GROUPING_REGULAR, VEXIL_GROUPING_IRREGULAR}) {
      const std::string m = name_of("memory", k, g), f = name_of("file", k, g);
      if (fastest.count(m) != 0 && fastest.count(f) != 0) {
        printf("%s: vexil_build %.1f ms, file stages %.1f ms, file / memory = %.2f\n", m.c_str() + 7, 1e3 * fastest[m],
               1e3 * fastest[f], fastest[f] / fastest[m]);
      }
    }
  }
  const std::string one = name_of("memory", 2, VEXIL_GROUPING_REGULAR);
  if (fastest.count("four threads") != 0 && fastest.count(one) != 0) {
    printf("four builds on four threads %.1f ms, one build %.1f ms: speed-up %.2f of 4\n",
           1e3 * fastest["four threads"], 1e3 * fastest[one], 4 * fastest[one] / fastest["four threads"]);
  }
  return 0;
}

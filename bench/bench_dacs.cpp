// Random single-value reads from a DACs list beside the same reads from a plain uint32 array.
// The list holds 1,000,000 values shaped like a band's list of differences: mostly small, now
// and then anything up to 65535. Indexes are drawn once with a fixed seed.
//
// Each benchmark reports ns_per_access. BM_Ratio times both loops in the same process and
// reports the quotient dacs_ns / plain_ns as "ratio", also printed as a line of its own, beside
// the same reads through the dense in-memory rank directory (accessFTDense).
#include <benchmark/benchmark.h>

#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "dacs/dacs.h"

namespace {

constexpr uint LIST_LENGTH = 1000000;
constexpr uint QUERIES = 1 << 20;

struct Fixture {
  std::vector<uint> plain;
  std::vector<uint> indexes;
  FTRep* list = nullptr;
  bitRankW32Int* dense = nullptr;  // the in-memory directory that long-lived readers add

  Fixture() : plain(LIST_LENGTH), indexes(QUERIES) {
    std::mt19937 gen(12345);
    for (uint& v : plain) {
      const uint r = gen() % 1000;
      v = r < 10 ? gen() % 65536 : r < 100 ? gen() % 256 : gen() % 16;
    }
    for (uint& i : indexes) i = gen() % LIST_LENGTH;
    list = createFT(plain.data(), LIST_LENGTH);
    dense = createDenseRankFT(list);
  }
  ~Fixture() {
    destroyBitRankW32Int(dense);
    destroyFT(list);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

uint read_plain(const Fixture& f) {
  uint sum = 0;
  for (uint i : f.indexes) sum += f.plain[i];
  return sum;
}

uint read_dacs(const Fixture& f) {
  uint sum = 0;
  for (uint i : f.indexes) sum += accessFT(f.list, i);
  return sum;
}

uint read_dacs_dense(const Fixture& f) {
  uint sum = 0;
  for (uint i : f.indexes) sum += accessFTDense(f.list, f.dense, i);
  return sum;
}

void set_per_access(benchmark::State& state) {
  state.counters["ns_per_access"] = benchmark::Counter(static_cast<double>(state.iterations()) * QUERIES,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_PlainRead(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(read_plain(f));
  set_per_access(state);
}
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond);

void BM_AccessFT(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(read_dacs(f));
  set_per_access(state);
  state.counters["levels"] = f.list->nLevels;
  state.counters["bytes_per_value"] = static_cast<double>(memoryUsage(f.list)) / LIST_LENGTH;
}
BENCHMARK(BM_AccessFT)->Unit(benchmark::kMillisecond);

// Both loops in the same run. Each timed pass follows an untimed pass of the same loop, so
// that neither is measured on caches left by the other; the fastest timed pass of each is kept.
void BM_Ratio(benchmark::State& state) {
  const Fixture& f = fixture();
  using Clock = std::chrono::steady_clock;
  auto timed = [](uint (*pass)(const Fixture&), const Fixture& fx) {
    benchmark::DoNotOptimize(pass(fx));
    const Clock::time_point t0 = Clock::now();
    benchmark::DoNotOptimize(pass(fx));
    return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / QUERIES;
  };
  double plainBest = 1e30, dacsBest = 1e30, denseBest = 1e30;
  for (auto _ : state) {
    plainBest = std::min(plainBest, timed(read_plain, f));
    dacsBest = std::min(dacsBest, timed(read_dacs, f));
    denseBest = std::min(denseBest, timed(read_dacs_dense, f));
  }
  state.counters["dense_ns"] = denseBest;
  state.counters["plain_ns"] = plainBest;
  state.counters["dacs_ns"] = dacsBest;
  state.counters["ratio"] = dacsBest / plainBest;
  printf("accessFT / plain read: %.2f ns / %.2f ns = %.2fx (target at most 3x)\n", dacsBest, plainBest,
         dacsBest / plainBest);
  printf("accessFTDense / plain read: %.2f ns / %.2f ns = %.2fx\n", denseBest, plainBest, denseBest / plainBest);
}
BENCHMARK(BM_Ratio)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();

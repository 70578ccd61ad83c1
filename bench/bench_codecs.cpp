// Decoding throughput of the list codecs on 10 million values shaped like a band's lists, each
// beside a plain copy of as many uint32 values. Counters: values/s (rate) and ratio_to_copy (the
// codec's rate over the copy's rate, measured once before the benchmarks on the same buffers).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "pford/coding_policy.h"
#include "pford/coding_policy_helper.h"
#include "simple16/simple16.h"
#include "simple9/simple9.h"

namespace {

constexpr int N = 10000000;
constexpr int PFOR_BLOCK = 128;

// Mostly small differences (a random width of 0 to 8 bits), one value in 16 anywhere below 65536.
const std::vector<unsigned int>& band_like_list() {
  static const std::vector<unsigned int> list = [] {
    std::mt19937 rng(20240601);
    std::vector<unsigned int> v(N);
    for (unsigned int& x : v) x = rng() % 16 == 0 ? rng() % 65536 : rng() & ((1u << (rng() % 9)) - 1);
    return v;
  }();
  return list;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Best of several plain copies of N values, in values per second.
double copy_rate() {
  static const double rate = [] {
    const std::vector<unsigned int>& src = band_like_list();
    std::vector<unsigned int> dst(N, 1);
    double best = 1e30;
    for (int rep = 0; rep < 10; ++rep) {
      const auto start = std::chrono::steady_clock::now();
      std::memcpy(dst.data(), src.data(), sizeof(unsigned int) * N);
      benchmark::DoNotOptimize(dst.data());
      best = std::min(best, seconds_since(start));
    }
    return N / best;
  }();
  return rate;
}

// Runs body once per iteration and reports the counters.
template <typename Body>
void measure(benchmark::State& state, Body body) {
  const double copy = copy_rate();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    body();
    benchmark::ClobberMemory();
  }
  const double rate = double(N) * double(state.iterations()) / seconds_since(start);
  state.counters["values/s"] = benchmark::Counter(double(N), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["ratio_to_copy"] = rate / copy;
}

void BM_PlainCopy(benchmark::State& state) {
  const std::vector<unsigned int>& src = band_like_list();
  std::vector<unsigned int> dst(N, 1);
  measure(state, [&] { std::memcpy(dst.data(), src.data(), sizeof(unsigned int) * N); });
}

// simple9_decode allocates its output, and on a fresh allocation of N values the kernel's page
// faults cost about as much as the decoding; this copy pays the same, for comparison.
void BM_PlainCopyFreshBuffer(benchmark::State& state) {
  const std::vector<unsigned int>& src = band_like_list();
  measure(state, [&] {
    auto* dst = static_cast<unsigned int*>(std::malloc(sizeof(unsigned int) * N));
    std::memcpy(dst, src.data(), sizeof(unsigned int) * N);
    benchmark::DoNotOptimize(dst);
    std::free(dst);
  });
}

void BM_S16Decompress(benchmark::State& state) {
  const std::vector<unsigned int>& list = band_like_list();
  std::vector<unsigned int> words(size_t(s16_compressed_bound(N)));
  words.resize(size_t(s16_compress(list.data(), words.data(), N)));
  std::vector<unsigned int> out(size_t(s16_decompressed_bound(N)), 1);
  measure(state, [&] { benchmark::DoNotOptimize(s16_decompress(words.data(), out.data(), N)); });
  if (!std::equal(list.begin(), list.end(), out.begin())) state.SkipWithError("Simple-16 decoded wrong values");
  state.counters["bits/value"] = 32.0 * double(words.size()) / N;
}

void BM_PforDecompress128(benchmark::State& state) {
  const int padded = UncompressedInBufferUpperbound(N, PFOR_BLOCK);
  std::vector<unsigned int> input(size_t(padded), 0);
  std::copy(band_like_list().begin(), band_like_list().end(), input.begin());
  std::vector<unsigned int> words(size_t(CompressedOutBufferUpperbound(padded)));
  words.resize(size_t(compress_pfordelta(input.data(), words.data(), N, PFOR_BLOCK)));
  std::vector<unsigned int> out(size_t(padded), 1);
  measure(state, [&] { benchmark::DoNotOptimize(decompress_pfordelta(words.data(), out.data(), N, PFOR_BLOCK, 0)); });
  if (!std::equal(input.begin(), input.end(), out.begin())) state.SkipWithError("PForDelta decoded wrong values");
  state.counters["bits/value"] = 32.0 * double(words.size()) / N;
}

// The stream lives in memory (fmemopen), so the figure is the decoder's, plus one allocation of
// the output per call as the interface requires.
template <long (*Decode)(uint32_t**, uint32_t*, FILE*)>
void BM_Simple9(benchmark::State& state) {
  const std::vector<unsigned int>& list = band_like_list();
  std::vector<char> bytes;
  {
    FILE* tmp = std::tmpfile();
    const long size = simple9_encode(list.data(), N, tmp);
    bytes.resize(size_t(size));
    std::rewind(tmp);
    if (size < 0 || std::fread(bytes.data(), 1, bytes.size(), tmp) != bytes.size()) state.SkipWithError("encode");
    std::fclose(tmp);
  }
  FILE* stream = fmemopen(bytes.data(), bytes.size(), "rb");
  bool correct = true;
  measure(state, [&] {
    std::rewind(stream);
    uint32_t* array = nullptr;
    uint32_t n = 0;
    benchmark::DoNotOptimize(Decode(&array, &n, stream));
    correct = correct && n == uint32_t(N) && array[N - 1] == list[N - 1];
    std::free(array);
  });
  std::fclose(stream);
  if (!correct) state.SkipWithError("Simple-9 decoded wrong values");
  state.counters["bits/value"] = 8.0 * double(bytes.size()) / N;
}

BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainCopyFreshBuffer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_S16Decompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PforDecompress128)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Simple9, simple9_decode)->Name("BM_Simple9Decode")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Simple9, simple9_decode_unrolled)
    ->Name("BM_Simple9DecodeUnrolled")
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

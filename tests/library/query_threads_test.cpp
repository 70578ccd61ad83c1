// One handle queried from many threads at once: every thread runs its own random mix of cells,
// spectra, windows, searches and counts and checks each answer against the raster. Run under
// ThreadSanitizer too (scripts/run_tsan.sh), which reports any data race between the queries.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "library/layout.h"
#include "library/library_structure.h"
#include "library_fixture.h"
#include "vexil/query.h"

namespace {

using library_test::build_options;
using library_test::built_structure;
using library_test::raster;

// Each parameter builds one structure and opens it once. The workers then share that handle and
// the source raster, while the generator, buffers and running count stay private to each call of
// run_mix. Failures are returned rather than asserted, summed in an atomic and compared with zero
// after the joins. Closing the handle has to come last, since the workers use it until they end.
constexpr int THREADS = 8;

// A random mix of queries on s, each checked against r. @return the number of wrong answers.
int run_mix(const vexil_structure* s, const raster& r, unsigned seed, int rounds) {
  std::mt19937 rng(seed);
  int wrong = 0;
  std::vector<vexil_value> out;
  for (int i = 0; i < rounds; i++) {
    const uint32_t width = 1 + rng() % r.nx, height = 1 + rng() % r.ny;
    // The size is drawn before the offset, so the window stays inside the raster: with nx 37 and
    // width 30, x0 falls in 0 to 7. In the same way z1 lands between z0 and nz - 1.
    const vexil_window w{static_cast<uint32_t>(rng() % (r.nx - width + 1)),
                         static_cast<uint32_t>(rng() % (r.ny - height + 1)), width, height};
    const uint32_t z0 = rng() % r.nz(), z1 = z0 + static_cast<uint32_t>(rng() % (r.nz() - z0));
    switch (i % 4) {
      case 0: {
        vexil_value v = -1;
        const uint32_t x = w.x0, y = w.y0;
        wrong += vexil_read_cell(s, x, y, z0, &v, nullptr) != VEXIL_OK || v != r.at(x, y, z0);
        // out lives through all rounds, so the fill wipes values of an earlier round that could
        // pass for an answer.
        out.assign(r.nz(), -1);
        wrong += vexil_read_spectrum(s, x, y, out.data(), out.size(), nullptr) != VEXIL_OK ||
                 out != library_test::window_of(r, {x, y, 1, 1}, 0, r.nz() - 1);
        wrong += decode_spectrum(tree_record_of(s), x, y, out.data()) != 0 ||
                 out != library_test::window_of(r, {x, y, 1, 1}, 0, r.nz() - 1);
        break;
      }
      case 1:
        out.assign(static_cast<size_t>(width) * height * (z1 - z0 + 1), -1);
        wrong += vexil_read_window(s, &w, z0, z1, out.data(), out.size(), nullptr) != VEXIL_OK ||
                 out != library_test::window_of(r, w, z0, z1);
        break;
      default: {
        const vexil_value a = r.at(w.x0, w.y0, z0);
        // Remainder 2 starts the range at the value of the window's first cell, remainder 3 at 0.
        // With a = 120 and a draw of 30 the ranges are 120 to 150 and 0 to 150.
        const vexil_value lo = i % 4 == 2 ? a : 0, hi = a + static_cast<vexil_value>(rng() % 50);
        std::vector<vexil_position> found;
        uint64_t count = 0;
        wrong +=
            vexil_search_range(s, &w, z0, z1, lo, hi, library_test::collect_positions, &found, nullptr) != VEXIL_OK ||
            vexil_count_range(s, &w, z0, z1, lo, hi, &count, nullptr) != VEXIL_OK;
        library_test::sort_positions(&found);
        wrong += !library_test::same_positions(found, library_test::search_of(r, w, z0, z1, lo, hi)) ||
                 count != found.size();
        break;
      }
    }
  }
  return wrong;
}

struct threads_case {
  const char* name;
  raster (*make)();
  build_options build;
  int rounds;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// threads_case.
void PrintTo(const threads_case& c, std::ostream* os) { *os << c.name; }

class ManyThreads : public ::testing::TestWithParam<threads_case> {};

TEST_P(ManyThreads, QueryOneHandleAtOnceAndAllAnswersHold) {
  const threads_case& c = GetParam();
  const built_structure b(c.make(), c.build);
  ASSERT_TRUE(b.ok());
  vexil_structure* s = nullptr;
  ASSERT_EQ(b.open(&s, nullptr), VEXIL_OK) << b.last_stderr();
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; t++) {
    // t is captured by value because the loop changes it while workers start. The seeds 1000 to
    // 1007 give each worker its own repeatable mix.
    threads.emplace_back([&, t] { wrong += run_mix(s, b.source(), 1000 + t, c.rounds); });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  vexil_close(s);
}

build_options opts(uint16_t k, int build_type) {
  build_options o;
  o.k_val = k;
  o.build_type = build_type;
  return o;
}

INSTANTIATE_TEST_SUITE_P(Builds, ManyThreads,
                         ::testing::Values(threads_case{"MixedK2Irregular",
                                                        [] { return library_test::mixed_raster(37, 23, 7); },
                                                        opts(2, 1), 200},
                                           threads_case{"SampleK3Delta1", library_test::sample_raster, opts(3, 0), 60}),
                         [](const ::testing::TestParamInfo<threads_case>& p) { return std::string(p.param.name); });

}  // namespace

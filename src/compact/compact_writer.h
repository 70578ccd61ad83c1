/*
 * What the phases of a compact build share: the raster, its cut into units, and the band tables
 * that the statistics phase chooses and the coding phase uses.
 */
#ifndef VEXIL_COMPACT_COMPACT_WRITER_H
#define VEXIL_COMPACT_COMPACT_WRITER_H

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

#include "compact/compact_format.h"
#include "compact/unit_coder.h"

namespace compact {

struct build_grid {
  const uint16_t* samples; /* the raster, band after band, row-major (not owned) */
  uint16_t flip;           /* 0x8000 for a signed raster (offset binary keeps the order), else 0 */
  uint32_t nx, ny, nz;
  uint32_t ux, uy, uz; /* unit shape */
  uint32_t units_x, units_y, units_z;
  uint64_t units; /* units_x * units_y * units_z */
};

/* Fills the unit counts of g from its sizes and unit shape. */
void cut_into_units(build_grid* g);

/* The shape of unit `unit` (tables left NULL) and its first band. */
unit_shape shape_of_unit(const build_grid& g, uint64_t unit, uint32_t* x0, uint32_t* y0, uint32_t* z0);

/* The samples of a unit, shifted, slice after slice (w x h each, row-major) into u. */
void load_unit(const build_grid& g, uint64_t unit, uint16_t* u);

/*
 * The unit shape when the caller leaves it to the layout: 4 x 4 x 3, or 8 x 8 x 3 when at least
 * half the 4 x 4 x 3 units are all equal (a sparse grid), where the directory would outweigh
 * them: one relative offset a unit, however few bits the unit takes. Sets g's shape and units.
 */
void choose_default_units(build_grid* g, uint32_t threads);

/*
 * Chooses the table of every band (mode, slice flags, base, Rice parameters) from the residuals
 * of both ways of coding it, over the units that are not all equal, with `threads` workers (one
 * band each at a time). @return 0, or 1 when memory runs out.
 */
int choose_band_tables(const build_grid& g, uint32_t threads, band_table* tables);

/*
 * Starts a thread running f(args...) at the end of *pool. @return false when the system refuses
 * a thread or memory runs out (std::thread's exception is caught here, where exceptions are on):
 * the caller then goes on with the threads it has, itself included, to the same bytes.
 */
template <typename F, typename... Args>
bool start_worker(std::vector<std::thread>* pool, F&& f, Args&&... args) {
#if defined(__cpp_exceptions)
  try {
    pool->emplace_back(std::forward<F>(f), std::forward<Args>(args)...);
    return true;
  } catch (...) {
    return false;
  }
#else
  pool->emplace_back(std::forward<F>(f), std::forward<Args>(args)...);
  return true;
#endif
}

/*
 * Runs job(begin, end, worker) over 0 ... count - 1 in pieces of `piece` on at most `threads`
 * workers (worker 0 ... threads - 1); the calling thread waits. One worker runs on the caller,
 * and it alone when no thread can be started.
 */
template <typename Job>
void run_parallel(uint64_t count, uint64_t piece, uint32_t threads, const Job& job) {
  std::atomic<uint64_t> next{0};
  auto work = [&](uint32_t worker) {
    for (uint64_t begin = next.fetch_add(piece); begin < count; begin = next.fetch_add(piece)) {
      job(begin, std::min(count, begin + piece), worker);
    }
  };
  const uint64_t pieces = (count + piece - 1) / piece;
  const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(threads, pieces));
  std::vector<std::thread> pool;
  for (uint32_t t = 1; t < n && start_worker(&pool, work, t); t++) {
  }
  work(0);
  for (std::thread& t : pool) t.join();
}

}  // namespace compact

#endif

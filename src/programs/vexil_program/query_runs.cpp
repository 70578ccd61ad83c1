#include <sys/time.h>

#include <cstdio>
#include <ctime>

#include "programs/vexil_program/program.h"
#include "tree_engine/fast_query.h"
#include "tree/structure_reader.h"
#include "tree/tree.h"
#include "tree_engine/tree_engine.h"

namespace {

// Receives the sum of every timed answer, so that no query can be optimised away.
volatile uint64_t query_sink = 0;

// Queries handed to fast_get_cells at a time.
constexpr uint32_t QUERY_CHUNK = 256;

// Positions are used modulo 2^16, as 16-bit row, column and band numbers.
inline uint16_t cut16(uint32_t v) { return static_cast<uint16_t>(v); }

// Positions outside the loaded structure would read outside its bitmaps and lists.
bool positions_fit(const structure_reader* sr, const uint32_t* nx_random, const uint32_t* ny_random,
                   const uint32_t* nz_random) {
  for (uint32_t i = 0; i < NUM_OF_ITERATIONS; i++) {
    if (cut16(nx_random[i]) >= sr->nx_new || cut16(ny_random[i]) >= sr->nx_new || cut16(nz_random[i]) >= sr->nz) {
      fprintf(stderr, "Error: query position %u (column %u, row %u, band %u) lies outside the structure.\n", i,
              cut16(nx_random[i]), cut16(ny_random[i]), cut16(nz_random[i]));
      return false;
    }
  }
  return true;
}

// The sum of the answers to every query, one descent after another.
uint64_t sum_one_by_one(const structure_reader* sr, const uint32_t* nx_random, const uint32_t* ny_random,
                        const uint32_t* nz_random) {
  uint64_t sum = 0;
  for (uint32_t i = 0; i < NUM_OF_ITERATIONS; i++) {
    sum += static_cast<uint32_t>(structure_get_cell(sr, cut16(nz_random[i]), cut16(ny_random[i]), cut16(nx_random[i])));
  }
  return sum;
}

// The same sum with the queries handed to the lock-step descent in chunks; each answer is the one
// structure_get_cell gives.
uint64_t sum_in_batches(const structure_reader* sr, const uint32_t* nx_random, const uint32_t* ny_random,
                        const uint32_t* nz_random) {
  uint64_t sum = 0;
  cell_query batch[QUERY_CHUNK];
  int32_t answers[QUERY_CHUNK];
  for (uint32_t first = 0; first < NUM_OF_ITERATIONS; first += QUERY_CHUNK) {
    const uint32_t count = NUM_OF_ITERATIONS - first < QUERY_CHUNK ? NUM_OF_ITERATIONS - first : QUERY_CHUNK;
    for (uint32_t j = 0; j < count; j++) {
      const uint32_t i = first + j;
      const uint32_t z = cut16(nz_random[i]);
      const bool snapshot = sr->snapshot[z] != 0;
      batch[j] = cell_query{&sr->trees[snapshot ? z : sr->reference[z]], snapshot ? nullptr : &sr->trees[z],
                            cut16(ny_random[i]), cut16(nx_random[i])};
    }
    fast_get_cells(sr->k_val, sr->nx_new, batch, count, answers);
    for (uint32_t j = 0; j < count; j++) sum += static_cast<uint32_t>(answers[j]);
  }
  return sum;
}

// Times NUM_OF_ITERATIONS queries and prints the wall and processor times. The answers are
// summed into a volatile sink so that no query can be optimised away. A structure larger than
// the caches is queried in lock-step batches, a smaller one query by query (which is faster there).
void run_timed_queries(const structure_reader* sr, const uint32_t* nx_random, const uint32_t* ny_random,
                       const uint32_t* nz_random) {
  uint64_t bytes = 0;
  for (uint32_t b = 0; b < sr->nz; b++) bytes += band_tree_bytes(&sr->trees[b]);
  const clock_t start_clock = clock();
  struct timeval start_time;
  gettimeofday(&start_time, nullptr);
  printf("Start...\n");
  query_sink = bytes < FAST_BATCH_MIN_BYTES ? sum_one_by_one(sr, nx_random, ny_random, nz_random)
                                            : sum_in_batches(sr, nx_random, ny_random, nz_random);
  struct timeval end_time;
  gettimeofday(&end_time, nullptr);
  const double elapsed_time = static_cast<double>(end_time.tv_sec - start_time.tv_sec) +
                              static_cast<double>(end_time.tv_usec - start_time.tv_usec) * 1e-6;
  const clock_t end_clock = clock();
  printf("Elapsed time (using gettimeofday()): %9f milliseconds\n", elapsed_time * 1000);
  printf("Elapsed time (using clock()):        %9f milliseconds\n",
         (static_cast<double>(end_clock - start_clock) / 1000000.0) * 1000);
}

}  // namespace

int test_get_cell(int32_t /*encoder_type*/, kdata* pkdata, const char* command_line_file_name, const char* /*prog_dir*/,
                  const char* /*file_name*/, uint32_t k_val, uint8_t /*data_type*/, uint32_t /*nx_old*/,
                  uint32_t /*ny_old*/, uint32_t /*nx*/, const uint32_t* nx_random, const uint32_t* ny_random,
                  const uint32_t* nz_random) {
  printf("%s\n", command_line_file_name);
  structure_reader sr;
  // 1 for a data file that cannot be read, 3 for a Max list: the loader's status is the run's.
  const int loaded = load_regular_structure(&sr, k_val, pkdata->nx_new);
  if (loaded != 0) return loaded;
  // The tables that let the timed queries start below the top levels, as the library adds them.
  add_engine_tables(sr.trees, sr.snapshot, sr.reference, sr.nz, sr.k_val, sr.nx_new, pkdata->nx, pkdata->ny);
  const bool fits = positions_fit(&sr, nx_random, ny_random, nz_random);
  if (fits) run_timed_queries(&sr, nx_random, ny_random, nz_random);
  free_structure(&sr);
  return fits ? 0 : 1;
}

int test_get_cell_v2(int32_t /*encoder_type*/, kdata* pkdata, const std::vector<uint16_t>& reordered_vector,
                     const char* /*command_line_file_name*/, const char* /*prog_dir*/, const char* /*file_name*/,
                     uint32_t /*k_val*/, uint8_t /*data_type*/, uint32_t /*nx_old*/, uint32_t /*ny_old*/,
                     uint32_t /*nx*/, const uint32_t* nx_random, const uint32_t* ny_random, const uint32_t* nz_random) {
  structure_reader sr;
  const int loaded = load_irregular_structure(&sr, pkdata->k_val, pkdata->nx_new, reordered_vector);
  if (loaded != 0) return loaded;
  // The tables that let the timed queries start below the top levels, as the library adds them.
  add_engine_tables(sr.trees, sr.snapshot, sr.reference, sr.nz, sr.k_val, sr.nx_new, pkdata->nx, pkdata->ny);
  const bool fits = positions_fit(&sr, nx_random, ny_random, nz_random);
  if (fits) {
    run_timed_queries(&sr, nx_random, ny_random, nz_random);
    printf("Inside get_cell_checking() - Irregular groupings\n");
  }
  free_structure(&sr);
  return fits ? 0 : 1;
}

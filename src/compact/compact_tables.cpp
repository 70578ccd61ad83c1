/*
 * The statistics phase of a compact build: for every band, the residuals of its slices coded as
 * themselves and (but for a unit's first band) as differences from the band before, gathered by
 * parameter index and bit length; then the cheaper way and, per index, the Rice parameter of the
 * least estimated cost. Each band is independent, so workers take one band at a time.
 *
 * Cost of a Rice code with parameter k for residuals r of bit length b: k + 1 bits, plus
 * r >> k for b > k, estimated over a bin from the sum of its residuals (off by less than one bit
 * a residual); a bin whose smallest quotient reaches the escape costs the escape.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "compact/compact_writer.h"

namespace compact {

namespace {

constexpr uint32_t BINS = 17;  // bit lengths 0 ... 16 of a zigzag residual

/* Ways of coding a band: mode * PREDICTORS + predictor. */
constexpr int WAYS = 2 * PREDICTORS;

struct band_statistics {
  uint64_t count[WAYS][PARAMETERS][BINS];
  uint64_t sum[WAYS][PARAMETERS][BINS];
  uint64_t equal_slices[2];  // slices whose coded values are all equal
  uint64_t slices;           // slices of units that are not all equal
};

uint64_t estimate_cost(const uint64_t* count, const uint64_t* sum, uint32_t k) {
  uint64_t cost = 0;
  for (uint32_t b = 0; b < BINS; b++) {
    if (count[b] == 0) continue;
    if (b <= k) {
      cost += count[b] * (k + 1);
    } else if ((1u << (b - 1 - k)) >= ESCAPE_QUOTIENT) {
      cost += count[b] * MAX_CODE_BITS;
    } else {
      cost += count[b] * (k + 1) + (sum[b] >> k);
    }
  }
  return cost;
}

/* The best parameter of every index of one mode into rice; @return the estimated total. */
uint64_t choose_parameters(const band_statistics& st, int way, uint8_t* rice) {
  uint64_t total = 0;
  for (uint32_t p = 0; p < PARAMETERS; p++) {
    uint64_t best = UINT64_MAX;
    uint32_t best_k = 0;
    for (uint32_t k = 0; k <= MAX_RICE_PARAMETER; k++) {
      const uint64_t cost = estimate_cost(st.count[way][p], st.sum[way][p], k);
      if (cost < best) {
        best = cost;
        best_k = k;
      }
    }
    rice[p] = static_cast<uint8_t>(best_k);
    total += best;
  }
  return total;
}

/* One slice of a unit's band: w x h shifted samples of band z into u. */
void load_slice(const build_grid& g, uint32_t x0, uint32_t y0, uint32_t z, uint32_t w, uint32_t h, uint16_t* u) {
  for (uint32_t y = 0; y < h; y++) {
    const uint16_t* row = g.samples + (static_cast<size_t>(z) * g.ny + y0 + y) * g.nx + x0;
    for (uint32_t x = 0; x < w; x++) u[y * w + x] = static_cast<uint16_t>(row[x] ^ g.flip);
  }
}

int32_t median_of(std::vector<int32_t>* v) {
  if (v->empty()) return 0;
  std::nth_element(v->begin(), v->begin() + static_cast<std::ptrdiff_t>(v->size() / 2), v->end());
  return (*v)[v->size() / 2];
}

int32_t most_frequent(std::vector<int32_t>* v) {
  if (v->empty()) return 0;
  std::sort(v->begin(), v->end());
  int32_t best = (*v)[0];
  size_t best_run = 0;
  for (size_t i = 0; i < v->size();) {
    size_t j = i;
    while (j < v->size() && (*v)[j] == (*v)[i]) j++;
    if (j - i > best_run) {
      best_run = j - i;
      best = (*v)[i];
    }
    i = j;
  }
  return best;
}

/* The table of band z from the units of its layer that are not all equal. */
void choose_band_table(const build_grid& g, uint32_t z, const uint8_t* unit_equal, band_statistics* st,
                       band_table* table) {
  const uint32_t slice = z % g.uz;
  const uint64_t first_unit = static_cast<uint64_t>(z / g.uz) * g.units_x * g.units_y;
  const int modes = slice == 0 ? 1 : 2;
  uint16_t now[MAX_UNIT_CELLS], before[MAX_UNIT_CELLS];
  int32_t c[MAX_UNIT_CELLS];
  uint32_t zz[MAX_UNIT_CELLS];
  uint8_t where[MAX_UNIT_CELLS];
  // Bases first: the median first value of the slices, in each mode; and the most frequent value
  // of the units that are all equal (zero, in a sparse grid).
  std::vector<int32_t> firsts[2], equal_values;
  for (uint64_t i = 0; i < uint64_t{g.units_x} * g.units_y; i++) {
    if (unit_equal[first_unit + i]) {
      if (slice != 0) continue;
      uint32_t x0, y0, z0;
      shape_of_unit(g, first_unit + i, &x0, &y0, &z0);
      load_slice(g, x0, y0, z, 1, 1, now);
      equal_values.push_back(static_cast<int32_t>(now[0]) - 32768);
      continue;
    }
    uint32_t x0, y0, z0;
    shape_of_unit(g, first_unit + i, &x0, &y0, &z0);
    load_slice(g, x0, y0, z, 1, 1, now);
    firsts[0].push_back(static_cast<int32_t>(now[0]) - 32768);
    if (modes == 2) {
      load_slice(g, x0, y0, z - 1, 1, 1, before);
      firsts[1].push_back(wrap16(static_cast<int32_t>(now[0]) - before[0]));
    }
  }
  const int32_t bases[2] = {median_of(&firsts[0]), median_of(&firsts[1])};
  table->equal_base = static_cast<int16_t>(most_frequent(&equal_values));
  memset(st, 0, sizeof *st);
  for (uint64_t i = 0; i < uint64_t{g.units_x} * g.units_y; i++) {
    if (unit_equal[first_unit + i]) continue;
    uint32_t x0, y0, z0;
    const unit_shape shape = shape_of_unit(g, first_unit + i, &x0, &y0, &z0);
    const uint32_t cells = shape.w * shape.h;
    if (slice >= shape.d) continue;
    load_slice(g, x0, y0, z, shape.w, shape.h, now);
    if (modes == 2) load_slice(g, x0, y0, z - 1, shape.w, shape.h, before);
    st->slices++;
    for (int mode = 0; mode < modes; mode++) {
      for (uint32_t j = 0; j < cells; j++) {
        c[j] = mode == 0 ? static_cast<int32_t>(now[j]) - 32768 : wrap16(static_cast<int32_t>(now[j]) - before[j]);
      }
      bool same = true;
      for (uint32_t j = 1; j < cells && same; j++) same = c[j] == c[0];
      st->equal_slices[mode] += same ? 1 : 0;
      for (int predictor = 0; predictor < PREDICTORS; predictor++) {
        const int way = mode * PREDICTORS + predictor;
        compute_residuals(c, shape.w, shape.h, bases[mode], predictor, zz, where);
        for (uint32_t j = 0; j < cells; j++) {
          const uint32_t b = bit_length(zz[j]);
          st->count[way][where[j]][b]++;
          st->sum[way][where[j]][b] += zz[j];
        }
      }
    }
  }
  uint8_t rice[WAYS][PARAMETERS];
  int best = 0;
  uint64_t best_cost = UINT64_MAX;
  for (int way = 0; way < modes * PREDICTORS; way++) {
    const uint64_t cost = choose_parameters(*st, way, rice[way]);
    if (cost < best_cost) {
      best_cost = cost;
      best = way;
    }
  }
  const int mode = best / PREDICTORS;
  table->mode = static_cast<uint8_t>(mode);
  table->predictor = static_cast<uint8_t>(best % PREDICTORS);
  table->base = static_cast<int16_t>(bases[mode]);
  memcpy(table->rice, rice[best], PARAMETERS);
  widen_rice_table(table);
  // A flag costs a bit in every slice; an equal slice saves about a bit a cell beyond its value.
  const uint64_t saved_per_slice = g.ux * g.uy > 4 ? g.ux * g.uy - 3 : 1;
  table->slice_flags = st->equal_slices[mode] * saved_per_slice > st->slices ? 1 : 0;
}

}  // namespace

void cut_into_units(build_grid* g) {
  g->units_x = (g->nx + g->ux - 1) / g->ux;
  g->units_y = (g->ny + g->uy - 1) / g->uy;
  g->units_z = (g->nz + g->uz - 1) / g->uz;
  g->units = uint64_t{g->units_x} * g->units_y * g->units_z;
}

unit_shape shape_of_unit(const build_grid& g, uint64_t unit, uint32_t* x0, uint32_t* y0, uint32_t* z0) {
  const uint32_t ux = static_cast<uint32_t>(unit % g.units_x);
  const uint32_t uy = static_cast<uint32_t>(unit / g.units_x % g.units_y);
  const uint32_t uz = static_cast<uint32_t>(unit / g.units_x / g.units_y);
  *x0 = ux * g.ux;
  *y0 = uy * g.uy;
  *z0 = uz * g.uz;
  return unit_shape{std::min(g.ux, g.nx - *x0), std::min(g.uy, g.ny - *y0), std::min(g.uz, g.nz - *z0), nullptr};
}

void load_unit(const build_grid& g, uint64_t unit, uint16_t* u) {
  uint32_t x0, y0, z0;
  const unit_shape s = shape_of_unit(g, unit, &x0, &y0, &z0);
  for (uint32_t k = 0; k < s.d; k++) load_slice(g, x0, y0, z0 + k, s.w, s.h, u + static_cast<size_t>(k) * s.w * s.h);
}

void choose_default_units(build_grid* g, uint32_t threads) {
  g->ux = DEFAULT_UNIT_X;
  g->uy = DEFAULT_UNIT_Y;
  g->uz = DEFAULT_UNIT_Z;
  cut_into_units(g);
  std::vector<uint64_t> equal(threads, 0);
  run_parallel(g->units, 4096, threads, [&](uint64_t begin, uint64_t end, uint32_t worker) {
    uint16_t u[MAX_UNIT_CELLS];
    for (uint64_t unit = begin; unit < end; unit++) {
      uint32_t x0, y0, z0;
      const unit_shape s = shape_of_unit(*g, unit, &x0, &y0, &z0);
      load_unit(*g, unit, u);
      bool same = true;
      for (uint32_t i = 1; i < s.w * s.h * s.d && same; i++) same = u[i] == u[0];
      equal[worker] += same ? 1 : 0;
    }
  });
  uint64_t total = 0;
  for (uint64_t e : equal) total += e;
  if (2 * total >= g->units) {
    g->ux = SPARSE_UNIT_X;
    g->uy = SPARSE_UNIT_Y;
    cut_into_units(g);
  }
}

int choose_band_tables(const build_grid& g, uint32_t threads, band_table* tables) {
  uint8_t* unit_equal = static_cast<uint8_t*>(malloc(g.units));
  band_statistics* stats = static_cast<band_statistics*>(malloc(sizeof(band_statistics) * (threads + 1)));
  if (unit_equal == nullptr || stats == nullptr) {
    free(unit_equal);
    free(stats);
    return 1;
  }
  run_parallel(g.units, 256, threads, [&](uint64_t begin, uint64_t end, uint32_t) {
    uint16_t u[MAX_UNIT_CELLS];
    for (uint64_t unit = begin; unit < end; unit++) {
      uint32_t x0, y0, z0;
      const unit_shape s = shape_of_unit(g, unit, &x0, &y0, &z0);
      load_unit(g, unit, u);
      bool equal = true;
      for (uint32_t i = 1; i < s.w * s.h * s.d && equal; i++) equal = u[i] == u[0];
      unit_equal[unit] = equal ? 1 : 0;
    }
  });
  run_parallel(g.nz, 1, threads, [&](uint64_t z, uint64_t, uint32_t worker) {
    choose_band_table(g, static_cast<uint32_t>(z), unit_equal, &stats[worker], &tables[z]);
  });
  free(stats);
  free(unit_equal);
  return 0;
}

}  // namespace compact

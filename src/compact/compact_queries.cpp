/*
 * The queries of compact_reader.h. A query finds each unit it needs with two directory reads,
 * decodes the unit's slices only as far as it needs them (a cell: up to its band, the last band
 * up to its row); a window's units are decoded straight into it, a search's into a unit buffer.
 */
#include <algorithm>

#include "compact/compact_reader.h"

namespace {

using compact::MAX_UNIT_CELLS;
using compact::unit_shape;

/* The unit that holds cell (x, y) of the band layer starting at band zb, its shape and corner. */
struct unit_place {
  uint64_t unit;
  uint32_t x0, y0, z0;
  unit_shape shape;
};

inline unit_place place_of(const compact_file* f, uint32_t ux, uint32_t uy, uint32_t uz) {
  unit_place p;
  p.unit = (uint64_t{uz} * f->units_y + uy) * f->units_x + ux;
  p.x0 = ux * f->ux;
  p.y0 = uy * f->uy;
  p.z0 = uz * f->uz;
  p.shape = unit_shape{std::min(f->ux, f->nx - p.x0), std::min(f->uy, f->ny - p.y0), std::min(f->uz, f->nz - p.z0),
                       f->tables + p.z0};
  return p;
}

inline vexil_value sample_of(const compact_file* f, uint16_t u) {
  return f->is_signed ? static_cast<vexil_value>(u) - 32768 : static_cast<vexil_value>(u);
}

/* Decodes the slices of p from its first band to band `last`, the last of them up to row `last_row`. */
inline void decode_part(const compact_file* f, const unit_place& p, uint32_t last, uint32_t last_row, uint16_t* out) {
  compact::decode_unit(p.shape, f->stream, compact_unit_offset(f, p.unit), last - p.z0 + 1, last_row - p.y0 + 1, out);
}

/*
 * Decodes every unit that meets the window x0 ... x1 - 1, y0 ... y1 - 1 of bands z0 ... z1, as far
 * as the window needs it, and calls visit(place, values, last band, last row) for each, in unit
 * order; visit returns false to stop. Neighbours in a row of units with the same shape are
 * decoded two at a time (decode_unit_pair).
 */
template <typename Visit>
void visit_units(const compact_file* f, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint32_t z0, uint32_t z1,
                 const Visit& visit) {
  uint16_t values_a[MAX_UNIT_CELLS], values_b[MAX_UNIT_CELLS];
  const uint32_t ux_last = (x1 - 1) / f->ux;
  for (uint32_t uz = z0 / f->uz; uz <= z1 / f->uz; uz++) {
    for (uint32_t uy = y0 / f->uy; uy <= (y1 - 1) / f->uy; uy++) {
      for (uint32_t ux = x0 / f->ux; ux <= ux_last;) {
        const unit_place a = place_of(f, ux, uy, uz);
        const uint32_t last = std::min(z1, a.z0 + a.shape.d - 1);
        const uint32_t last_row = std::min(y1, a.y0 + a.shape.h) - 1;
        if (ux < ux_last) {
          const unit_place b = place_of(f, ux + 1, uy, uz);
          if (b.shape.w == a.shape.w) {
            compact::decode_unit_pair(a.shape, f->stream, compact_unit_offset(f, a.unit),
                                      compact_unit_offset(f, b.unit), last - a.z0 + 1, last_row - a.y0 + 1, values_a,
                                      values_b);
            if (!visit(a, values_a, last, last_row) || !visit(b, values_b, last, last_row)) return;
            ux += 2;
            continue;
          }
        }
        decode_part(f, a, last, last_row, values_a);
        if (!visit(a, values_a, last, last_row)) return;
        ux++;
      }
    }
  }
}

/* Positions waiting for the search callback. */
struct position_batch {
  static constexpr size_t CAPACITY = 1024;
  vexil_position cells[CAPACITY];
  size_t used = 0;
  vexil_positions_callback callback;
  void* user;
  /* @return 0, or 1 when the callback asked to stop. */
  int flush() {
    if (used == 0) return 0;
    const size_t n = used;
    used = 0;
    return callback(user, cells, n) != 0 ? 1 : 0;
  }
};

/*
 * Asks for the lines where unit `unit` most likely starts, from its superblock's absolute field and
 * the next one alone: the unit's share of the superblock's bits at its place, and a line on each
 * side for the spread of unit sizes. The absolute fields (4 bytes per 16 units) mostly stay in
 * the near caches, the relative ones (15 fields of W bits per 16 units: several times more) often
 * come from memory: so the unit's line is on its way before its exact offset is known. The field
 * after the last superblock's is the start of the relative fields: a wrong guess, never a fault.
 * (Always inlined: as a function of its own the compiler finds it free of effects, prefetches
 * and all, and drops the call.)
 */
inline __attribute__((always_inline)) void prefetch_unit_guess(const compact_file* f, uint64_t unit) {
  const uint8_t* field = f->absolute + f->absolute_bytes * (unit / compact::SUPERBLOCK);
  const uint64_t begin = compact::load_le64(field) & f->absolute_mask;
  const uint64_t end = compact::load_le64(field + f->absolute_bytes) & f->absolute_mask;
  const uint64_t j = unit % compact::SUPERBLOCK;
  const uint64_t span = end > begin ? end - begin : 0;
  const uint8_t* guess = f->stream + ((begin + span * j / compact::SUPERBLOCK) >> 3);
  __builtin_prefetch(guess - 64);
  __builtin_prefetch(guess);
  __builtin_prefetch(guess + 64);
}

}  // namespace

vexil_value compact_read_cell(const compact_file* f, uint32_t x, uint32_t y, uint32_t z) {
  const unit_place p =
      place_of(f, compact_divide(x, f->inverse_x), compact_divide(y, f->inverse_y), compact_divide(z, f->inverse_z));
  prefetch_unit_guess(f, p.unit);
  const uint64_t at = compact_unit_offset(f, p.unit);
  // The unit's next line is asked for now: decoding would reach it only after the first line has
  // come, a second miss waited for in turn.
  __builtin_prefetch(f->stream + (at >> 3) + 64);
  return sample_of(f, compact::decode_unit_cell(p.shape, f->stream, at, z - p.z0, y - p.y0, x - p.x0));
}

void compact_read_spectrum(const compact_file* f, uint32_t x, uint32_t y, vexil_value* out) {
  uint16_t values[MAX_UNIT_CELLS];
  const uint32_t layers = (f->nz + f->uz - 1) / f->uz;
  for (uint32_t uz = 0; uz < layers; uz++) {
    const unit_place p = place_of(f, compact_divide(x, f->inverse_x), compact_divide(y, f->inverse_y), uz);
    decode_part(f, p, p.z0 + p.shape.d - 1, y, values);
    const uint32_t cells = p.shape.w * p.shape.h;
    const uint32_t at = (y - p.y0) * p.shape.w + (x - p.x0);
    for (uint32_t s = 0; s < p.shape.d; s++) out[p.z0 + s] = sample_of(f, values[s * cells + at]);
  }
}

void compact_read_window(const compact_file* f, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint32_t z0,
                         uint32_t z1, vexil_value* out) {
  const size_t width = x1 - x0, height = y1 - y0;
  const int32_t shift = f->is_signed ? 32768 : 0;
  // Where unit p's part of the window goes, and which of its slices and rows that part takes.
  const auto part_of = [&](const unit_place& p, uint32_t from) {
    compact::unit_window to;
    to.x_begin = std::max(x0, p.x0) - p.x0;
    to.x_end = std::min(x1, p.x0 + p.shape.w) - p.x0;
    to.y_begin = std::max(y0, p.y0) - p.y0;
    to.row_stride = width;
    to.slice_stride = width * height;
    to.out = out + ((p.z0 + from - z0) * height + (p.y0 + to.y_begin - y0)) * width + (p.x0 + to.x_begin - x0);
    return to;
  };
  // Units are decoded straight into the window, two neighbours of one shape in lockstep.
  const uint32_t ux_last = (x1 - 1) / f->ux;
  for (uint32_t uz = z0 / f->uz; uz <= z1 / f->uz; uz++) {
    for (uint32_t uy = y0 / f->uy; uy <= (y1 - 1) / f->uy; uy++) {
      for (uint32_t ux = x0 / f->ux; ux <= ux_last;) {
        const unit_place a = place_of(f, ux, uy, uz);
        const uint32_t from = std::max(z0, a.z0) - a.z0;
        const uint32_t slices = std::min(z1, a.z0 + a.shape.d - 1) - a.z0 + 1;
        const uint32_t last_rows = std::min(y1, a.y0 + a.shape.h) - a.y0;
        if (ux < ux_last) {
          const unit_place b = place_of(f, ux + 1, uy, uz);
          if (b.shape.w == a.shape.w) {
            compact::decode_unit_window_pair(a.shape, f->stream, compact_unit_offset(f, a.unit),
                                             compact_unit_offset(f, b.unit), from, slices, last_rows, shift,
                                             part_of(a, from), part_of(b, from));
            ux += 2;
            continue;
          }
        }
        compact::decode_unit_window(a.shape, f->stream, compact_unit_offset(f, a.unit), from, slices, last_rows, shift,
                                    part_of(a, from));
        ux++;
      }
    }
  }
}

int compact_search_range(const compact_file* f, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint32_t z0,
                         uint32_t z1, vexil_value lo, vexil_value hi, vexil_positions_callback callback, void* user,
                         uint64_t* found) {
  position_batch batch;
  batch.callback = callback;
  batch.user = user;
  uint64_t count = 0;
  int stopped = 0;
  if (lo > hi) {
    *found = 0;
    return 0;
  }
  visit_units(f, x0, y0, x1, y1, z0, z1,
              [&](const unit_place& p, const uint16_t* values, uint32_t last, uint32_t last_row) {
                const uint32_t cx0 = std::max(x0, p.x0), cx1 = std::min(x1, p.x0 + p.shape.w);
                const uint32_t cy0 = std::max(y0, p.y0);
                const uint32_t cells = p.shape.w * p.shape.h;
                for (uint32_t z = std::max(z0, p.z0); z <= last; z++) {
                  for (uint32_t y = cy0; y <= last_row; y++) {
                    const uint16_t* row = values + (z - p.z0) * cells + (y - p.y0) * p.shape.w - p.x0;
                    for (uint32_t x = cx0; x < cx1; x++) {
                      const vexil_value v = sample_of(f, row[x]);
                      if (v < lo || v > hi) continue;
                      count++;
                      if (callback == nullptr) continue;
                      batch.cells[batch.used++] = vexil_position{x, y, z};
                      if (batch.used == position_batch::CAPACITY && batch.flush() != 0) {
                        stopped = 1;
                        return false;
                      }
                    }
                  }
                }
                return true;
              });
  if (!stopped && callback != nullptr) stopped = batch.flush();
  *found = count;
  return stopped;
}

/*
 * A list of cells, each found and decoded as compact_read_cell does, but with the cache misses of
 * later cells started early: a cell's directory fields are prefetched DIRECTORY_AHEAD cells before
 * it is decoded, and its unit's first bytes UNIT_AHEAD cells before (by then its directory fields
 * are in the cache). On a file larger than the caches a lone cell waits on two dependent misses,
 * directory then unit; in a list they overlap with the decoding of the cells before.
 */
void compact_read_cells(const compact_file* f, const vexil_position* cells, size_t count, vexil_value* out) {
  constexpr size_t DIRECTORY_AHEAD = 16, UNIT_AHEAD = 8;
  constexpr size_t RING = 16;  // a power of two above UNIT_AHEAD: the unit offsets waiting to be decoded
  uint64_t offsets[RING];
  auto unit_of = [f](const vexil_position& c) {
    return place_of(f, compact_divide(c.x, f->inverse_x), compact_divide(c.y, f->inverse_y),
                    compact_divide(c.z, f->inverse_z));
  };
  auto prefetch_directory = [f](uint64_t unit) {
    const uint64_t superblock = unit / compact::SUPERBLOCK;
    const uint32_t j = static_cast<uint32_t>(unit % compact::SUPERBLOCK);
    __builtin_prefetch(f->absolute + f->absolute_bytes * superblock);
    if (j != 0) __builtin_prefetch(f->relative + ((superblock * (compact::SUPERBLOCK - 1) + j - 1) * f->width >> 3));
  };
  for (size_t i = 0; i < count + UNIT_AHEAD; i++) {
    if (i + DIRECTORY_AHEAD - UNIT_AHEAD < count)
      prefetch_directory(unit_of(cells[i + DIRECTORY_AHEAD - UNIT_AHEAD]).unit);
    if (i < count) {
      const uint64_t at = compact_unit_offset(f, unit_of(cells[i]).unit);
      offsets[i % RING] = at;
      __builtin_prefetch(f->stream + (at >> 3));
      __builtin_prefetch(f->stream + (at >> 3) + 64);
    }
    if (i >= UNIT_AHEAD) {
      const size_t k = i - UNIT_AHEAD;
      const vexil_position& c = cells[k];
      const unit_place p = unit_of(c);
      out[k] = sample_of(
          f, compact::decode_unit_cell(p.shape, f->stream, offsets[k % RING], c.z - p.z0, c.y - p.y0, c.x - p.x0));
    }
  }
}

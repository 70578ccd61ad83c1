/*
 * The query functions of vexil/query.h: every argument checked and every refusal given a status
 * and a message, then the descents of window_descent.cpp and range_search.cpp, which check
 * nothing. All state of a call lives on its stack. A handle of the compact layout hands each
 * checked query to the compact reader instead, which answers in samples already.
 */
#include <cstdint>

#include "library/library_structure.h"
#include "vexil/query.h"

namespace {

/* Bands from which a spectrum takes the descents of all bands level by level together. */
constexpr uint32_t SPECTRUM_TOGETHER = 16;

/* Positions handed to a search callback at a time. */
constexpr size_t SEARCH_BATCH = 1024;

/* Checks the window and the band range. @return VEXIL_OK or a status after set_error. */
int check_window(const vexil_structure* s, const vexil_window* w, uint32_t z0, uint32_t z1, vexil_error* error) {
  if (w == nullptr) return set_error(error, VEXIL_ERROR_ARGUMENT, "no window given (NULL)");
  if (w->width == 0 || w->height == 0) {
    return set_error(error, VEXIL_ERROR_RANGE, "the window is empty (width %u, height %u)", w->width, w->height);
  }
  if (static_cast<uint64_t>(w->x0) + w->width > s->nx || static_cast<uint64_t>(w->y0) + w->height > s->ny) {
    return set_error(error, VEXIL_ERROR_RANGE,
                     "the window of columns %u ... %llu and rows %u ... %llu reaches outside the raster of %u columns "
                     "and %u rows",
                     w->x0, static_cast<unsigned long long>(w->x0) + w->width - 1, w->y0,
                     static_cast<unsigned long long>(w->y0) + w->height - 1, s->nx, s->ny);
  }
  if (z0 > z1) return set_error(error, VEXIL_ERROR_RANGE, "the first band %u comes after the last band %u", z0, z1);
  if (z1 >= s->nz) {
    return set_error(error, VEXIL_ERROR_RANGE, "band %u lies outside the %u bands of the raster", z1, s->nz);
  }
  return VEXIL_OK;
}

int check_handle(const vexil_structure* s, vexil_error* error) {
  return s == nullptr ? set_error(error, VEXIL_ERROR_ARGUMENT, "no structure given (NULL)") : VEXIL_OK;
}

int positions_into_nothing(void*, const vexil_position*, size_t) { return 0; }

/* A signed raster is stored as the unsigned 16-bit patterns of its samples. A stored value
 * outside 0 ... 65535 (only a damaged list gives one) stays outside -32768 ... 32767 too. */
vexil_value as_sample(const vexil_structure* s, vexil_value stored) {
  if (!s->is_signed || stored > 65535) return stored;
  if (stored < 0) return stored - 65536;
  return static_cast<vexil_value>(static_cast<int16_t>(static_cast<uint16_t>(stored)));
}

void as_samples(const vexil_structure* s, vexil_value* v, size_t count) {
  if (!s->is_signed) return;
  for (size_t i = 0; i < count; i++) v[i] = as_sample(s, v[i]);
}

/* The stored (unsigned) ranges that hold the samples lo ... hi: one for an unsigned raster; for a
 * signed one, the negative part maps to 32768 ... 65535 and the rest to 0 ... 32767, so a range
 * across zero becomes two. @return how many of ranges[2][2] are used. */
int stored_ranges(const vexil_structure* s, vexil_value lo, vexil_value hi, vexil_value ranges[2][2]) {
  if (lo > hi) return 0;
  if (!s->is_signed) {
    ranges[0][0] = lo;
    ranges[0][1] = hi;
    return 1;
  }
  int n = 0;
  if (lo < 0) {
    ranges[n][0] = (lo < -32768 ? -32768 : lo) + 65536;
    ranges[n][1] = (hi < 0 ? hi : -1) + 65536;
    if (ranges[n][0] <= ranges[n][1]) n++;
  }
  if (hi >= 0) {
    ranges[n][0] = lo < 0 ? 0 : lo;
    ranges[n][1] = hi > 32767 ? 32767 : hi;
    if (ranges[n][0] <= ranges[n][1]) n++;
  }
  return n;
}

}  // namespace

int vexil_read_cell(const vexil_structure* s, uint32_t x, uint32_t y, uint32_t z, vexil_value* value,
                    vexil_error* error) {
  if (check_handle(s, error) != VEXIL_OK) return VEXIL_ERROR_ARGUMENT;
  if (value == nullptr) return set_error(error, VEXIL_ERROR_ARGUMENT, "no place for the value (NULL)");
  if (x >= s->nx || y >= s->ny || z >= s->nz) {
    return set_error(error, VEXIL_ERROR_RANGE,
                     "cell x %u, y %u, z %u lies outside the raster of %u columns, %u rows and %u bands", x, y, z,
                     s->nx, s->ny, s->nz);
  }
  *value = s->compact != nullptr ? compact_read_cell(s->compact, x, y, z) : as_sample(s, decode_cell(s, z, x, y));
  return clear_error(error);
}

int vexil_read_cells(const vexil_structure* s, const vexil_position* cells, size_t count, vexil_value* out,
                     vexil_error* error) {
  if (check_handle(s, error) != VEXIL_OK) return VEXIL_ERROR_ARGUMENT;
  if (count == 0) return clear_error(error);
  if (cells == nullptr || out == nullptr) return set_error(error, VEXIL_ERROR_ARGUMENT, "no cells or no buffer (NULL)");
  for (size_t i = 0; i < count; i++) {
    const vexil_position& c = cells[i];
    if (c.x >= s->nx || c.y >= s->ny || c.z >= s->nz) {
      return set_error(error, VEXIL_ERROR_RANGE,
                       "cell %llu (x %u, y %u, z %u) lies outside the raster of %u columns, %u rows and %u bands",
                       static_cast<unsigned long long>(i), c.x, c.y, c.z, s->nx, s->ny, s->nz);
    }
  }
  if (s->compact != nullptr) {
    compact_read_cells(s->compact, cells, count, out);
  } else {
    // One descent after another: the lock step of the timed runs (fast_get_cells) measured
    // slower here, on a cube of 512 x 512 x 224 cells too, as the library's trees have no
    // fixed-level tables.
    for (size_t i = 0; i < count; i++) out[i] = decode_cell(s, cells[i].z, cells[i].x, cells[i].y);
    as_samples(s, out, count);
  }
  return clear_error(error);
}

int vexil_read_window(const vexil_structure* s, const vexil_window* window, uint32_t z0, uint32_t z1, vexil_value* out,
                      size_t capacity, vexil_error* error) {
  if (check_handle(s, error) != VEXIL_OK) return VEXIL_ERROR_ARGUMENT;
  const int status = check_window(s, window, z0, z1, error);
  if (status != VEXIL_OK) return status;
  const uint64_t per_band = static_cast<uint64_t>(window->width) * window->height;
  const uint64_t needed = per_band * (static_cast<uint64_t>(z1) - z0 + 1);
  if (needed > capacity) {
    return set_error(error, VEXIL_ERROR_BUFFER, "the buffer holds %llu values, the window needs %llu",
                     static_cast<unsigned long long>(capacity), static_cast<unsigned long long>(needed));
  }
  if (out == nullptr) return set_error(error, VEXIL_ERROR_ARGUMENT, "no buffer given (NULL)");
  if (s->compact != nullptr) {
    compact_read_window(s->compact, window->x0, window->y0, window->x0 + window->width, window->y0 + window->height, z0,
                        z1, out);
    return clear_error(error);
  }
  for (uint32_t z = z0;; z++) {
    const window_target target{out + per_band * (z - z0), window->x0, window->y0, window->x0 + window->width,
                               window->y0 + window->height};
    decode_window_band(s, z, &target);
    if (z == z1) break;
  }
  as_samples(s, out, needed);
  return clear_error(error);
}

int vexil_read_spectrum(const vexil_structure* s, uint32_t x, uint32_t y, vexil_value* out, size_t capacity,
                        vexil_error* error) {
  if (check_handle(s, error) != VEXIL_OK) return VEXIL_ERROR_ARGUMENT;
  if (x >= s->nx || y >= s->ny) {
    return set_error(error, VEXIL_ERROR_RANGE, "cell x %u, y %u lies outside the raster of %u columns and %u rows", x,
                     y, s->nx, s->ny);
  }
  if (capacity < s->nz) {
    return set_error(error, VEXIL_ERROR_BUFFER, "the buffer holds %llu values, the spectrum needs %u",
                     static_cast<unsigned long long>(capacity), s->nz);
  }
  if (out == nullptr && s->nz != 0) return set_error(error, VEXIL_ERROR_ARGUMENT, "no buffer given (NULL)");
  if (s->compact != nullptr) {
    compact_read_spectrum(s->compact, x, y, out);
    return clear_error(error);
  }
  // Taking the bands' descents together pays off once their structures no longer share the
  // caches; without scratch memory, one descent after the other gives the same answer.
  if (s->nz < SPECTRUM_TOGETHER || decode_spectrum(s, x, y, out) != 0) {
    for (uint32_t z = 0; z < s->nz; z++) out[z] = decode_cell(s, z, x, y);
  }
  as_samples(s, out, s->nz);
  return clear_error(error);
}

int vexil_search_range(const vexil_structure* s, const vexil_window* window, uint32_t z0, uint32_t z1, vexil_value lo,
                       vexil_value hi, vexil_positions_callback callback, void* user, vexil_error* error) {
  if (check_handle(s, error) != VEXIL_OK) return VEXIL_ERROR_ARGUMENT;
  const int status = check_window(s, window, z0, z1, error);
  if (status != VEXIL_OK) return status;
  if (callback == nullptr) return set_error(error, VEXIL_ERROR_ARGUMENT, "no callback given (NULL)");
  if (s->compact != nullptr) {
    uint64_t found = 0;
    if (compact_search_range(s->compact, window->x0, window->y0, window->x0 + window->width,
                             window->y0 + window->height, z0, z1, lo, hi, callback, user, &found) != 0) {
      return set_error(error, VEXIL_ERROR_STOPPED, "the callback stopped the search");
    }
    return clear_error(error);
  }
  vexil_position batch[SEARCH_BATCH];
  range_sink sink{0, batch, 0, SEARCH_BATCH, callback, user, 0};
  vexil_value ranges[2][2];
  const int parts = stored_ranges(s, lo, hi, ranges);
  for (uint32_t z = z0; parts > 0 && !sink.stopped; z++) {
    for (int r = 0; r < parts && !sink.stopped; r++) {
      search_band_range(s, z, window->x0, window->y0, window->x0 + window->width, window->y0 + window->height,
                        ranges[r][0], ranges[r][1], &sink);
    }
    if (z == z1) break;
  }
  if (flush_range_sink(&sink) != 0) return set_error(error, VEXIL_ERROR_STOPPED, "the callback stopped the search");
  return clear_error(error);
}

int vexil_count_range(const vexil_structure* s, const vexil_window* window, uint32_t z0, uint32_t z1, vexil_value lo,
                      vexil_value hi, uint64_t* count, vexil_error* error) {
  if (check_handle(s, error) != VEXIL_OK) return VEXIL_ERROR_ARGUMENT;
  const int status = check_window(s, window, z0, z1, error);
  if (status != VEXIL_OK) return status;
  if (count == nullptr) return set_error(error, VEXIL_ERROR_ARGUMENT, "no place for the count (NULL)");
  if (s->compact != nullptr) {
    compact_search_range(s->compact, window->x0, window->y0, window->x0 + window->width, window->y0 + window->height,
                         z0, z1, lo, hi, nullptr, nullptr, count);
    return clear_error(error);
  }
  range_sink sink{0, nullptr, 0, 0, positions_into_nothing, nullptr, 0};
  vexil_value ranges[2][2];
  const int parts = stored_ranges(s, lo, hi, ranges);
  for (uint32_t z = z0; parts > 0; z++) {
    for (int r = 0; r < parts; r++) {
      search_band_range(s, z, window->x0, window->y0, window->x0 + window->width, window->y0 + window->height,
                        ranges[r][0], ranges[r][1], &sink);
    }
    if (z == z1) break;
  }
  *count = sink.count;
  return clear_error(error);
}

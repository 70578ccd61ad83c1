/*
 * The query functions of vexil/query.h: every argument checked against the handle's geometry and
 * every refusal given a status and a message, then one call through the layout's table
 * (layout.h), whose operations check nothing. All state of a call lives on its stack; no
 * exception leaves (boundary.h).
 */
#include <cstdint>

#include "library/boundary.h"
#include "library/layout.h"
#include "vexil/query.h"

namespace {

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
  return guard_call(error, [&] {
    *value = s->ops->cell(s->record, x, y, z);
    return clear_error(error);
  });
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
  return guard_call(error, [&] {
    s->ops->cells(s->record, cells, count, out);
    return clear_error(error);
  });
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
  return guard_call(error, [&] {
    s->ops->window(s->record, window, z0, z1, out);
    return clear_error(error);
  });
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
  return guard_call(error, [&] {
    s->ops->spectrum(s->record, x, y, out);
    return clear_error(error);
  });
}

int vexil_search_range(const vexil_structure* s, const vexil_window* window, uint32_t z0, uint32_t z1, vexil_value lo,
                       vexil_value hi, vexil_positions_callback callback, void* user, vexil_error* error) {
  if (check_handle(s, error) != VEXIL_OK) return VEXIL_ERROR_ARGUMENT;
  const int status = check_window(s, window, z0, z1, error);
  if (status != VEXIL_OK) return status;
  if (callback == nullptr) return set_error(error, VEXIL_ERROR_ARGUMENT, "no callback given (NULL)");
  return guard_call(error, [&] {
    if (s->ops->search(s->record, window, z0, z1, lo, hi, callback, user) != 0) {
      return set_error(error, VEXIL_ERROR_STOPPED, "the callback stopped the search");
    }
    return clear_error(error);
  });
}

int vexil_count_range(const vexil_structure* s, const vexil_window* window, uint32_t z0, uint32_t z1, vexil_value lo,
                      vexil_value hi, uint64_t* count, vexil_error* error) {
  if (check_handle(s, error) != VEXIL_OK) return VEXIL_ERROR_ARGUMENT;
  const int status = check_window(s, window, z0, z1, error);
  if (status != VEXIL_OK) return status;
  if (count == nullptr) return set_error(error, VEXIL_ERROR_ARGUMENT, "no place for the count (NULL)");
  return guard_call(error, [&] {
    *count = s->ops->count(s->record, window, z0, z1, lo, hi);
    return clear_error(error);
  });
}

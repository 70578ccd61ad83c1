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

/* Band z's nodata value when it lies in lo ... hi (*nd set), else false. */
bool nodata_in_range(const vexil_structure* s, uint32_t z, vexil_value lo, vexil_value hi, vexil_value* nd) {
  if (s->nodata == nullptr || !s->nodata[z].present) return false;
  *nd = s->nodata[z].value;
  return lo <= *nd && *nd <= hi;
}

/*
 * The range lo ... hi over bands z0 ... z1 as the pieces that leave each band's nodata out (all
 * of it in one piece when flags say VEXIL_WITH_NODATA or no band's nodata lies in it), each to
 * piece(a, b, lo, hi); stops once a piece returns false. A tree takes one band at a time, so that
 * bands still come in order; a compact file takes each run of bands that share a nodata value
 * (or have none in the range) together, so that a unit spanning bands is decoded once a piece.
 * @return false when a piece stopped.
 */
template <typename Piece>
bool for_each_piece(const vexil_structure* s, uint32_t z0, uint32_t z1, vexil_value lo, vexil_value hi, uint32_t flags,
                    Piece&& piece) {
  bool split = false;
  vexil_value nd = 0;
  for (uint32_t z = z0; z <= z1 && !split && (flags & VEXIL_WITH_NODATA) == 0; z++)
    split = nodata_in_range(s, z, lo, hi, &nd);
  if (!split) return piece(z0, z1, lo, hi);
  const bool by_band = s->ops->layout == VEXIL_LAYOUT_TREE;
  for (uint32_t a = z0; a <= z1;) {
    const bool has = nodata_in_range(s, a, lo, hi, &nd);
    uint32_t b = a;
    vexil_value next = 0;
    while (!by_band && b < z1 && nodata_in_range(s, b + 1, lo, hi, &next) == has && (!has || next == nd)) b++;
    if (!has) {
      if (!piece(a, b, lo, hi)) return false;
    } else {
      // nd lies in the samples' range, so nd - 1 and nd + 1 do not overflow.
      if (lo < nd && !piece(a, b, lo, nd - 1)) return false;
      if (nd < hi && !piece(a, b, nd + 1, hi)) return false;
    }
    a = b + 1;
  }
  return true;
}

int check_flags(uint32_t flags, vexil_error* error) {
  if ((flags & ~VEXIL_WITH_NODATA) == 0) return VEXIL_OK;
  return set_error(error, VEXIL_ERROR_ARGUMENT, "unknown search flags 0x%x", flags);
}

/* query() (returning a status) with what it reads fetched first and held while it runs, for a
 * handle whose file comes by ranges. @return the fetch's failure or query's status. */
template <typename Query>
int with_extent(const vexil_structure* s, const query_extent& extent, vexil_error* error, Query&& query) {
  void* held = nullptr;
  if (s->ops->fetch != nullptr) {
    const int fetched = s->ops->fetch(s->record, &extent, &held, error);
    if (fetched != VEXIL_OK) return fetched;
  }
  const int status = query();
  if (s->ops->release != nullptr) s->ops->release(s->record, held);
  return status;
}

query_extent cells_extent(const vexil_position* cells, size_t count) {
  return query_extent{cells, count, nullptr, 0, 0};
}

query_extent window_extent(const vexil_window* window, uint32_t z0, uint32_t z1) {
  return query_extent{nullptr, 0, window, z0, z1};
}

int check_handle(const vexil_structure* s, vexil_error* error) {
  return s == nullptr ? set_error(error, VEXIL_ERROR_ARGUMENT, "no structure given (NULL)") : VEXIL_OK;
}

/* check_handle, and that the values fit a vexil_value. */
int check_values(const vexil_structure* s, vexil_error* error) {
  if (check_handle(s, error) != VEXIL_OK) return VEXIL_ERROR_ARGUMENT;
  if (fits_value(s->data_type)) return VEXIL_OK;
  return set_error(error, VEXIL_ERROR_ARGUMENT, "the values are %s, wider than a vexil_value: use the typed calls",
                   vexil_type_name(s->data_type));
}

}  // namespace

int check_window_and_bands(const vexil_structure* s, const vexil_window* w, uint32_t z0, uint32_t z1,
                           vexil_error* error) {
  return check_window(s, w, z0, z1, error);
}

int vexil_read_cell(const vexil_structure* s, uint32_t x, uint32_t y, uint32_t z, vexil_value* value,
                    vexil_error* error) {
  if (check_values(s, error) != VEXIL_OK) return VEXIL_ERROR_ARGUMENT;
  if (value == nullptr) return set_error(error, VEXIL_ERROR_ARGUMENT, "no place for the value (NULL)");
  if (x >= s->nx || y >= s->ny || z >= s->nz) {
    return set_error(error, VEXIL_ERROR_RANGE,
                     "cell x %u, y %u, z %u lies outside the raster of %u columns, %u rows and %u bands", x, y, z,
                     s->nx, s->ny, s->nz);
  }
  const vexil_position cell{x, y, z};
  return guard_call(error, [&] {
    return with_extent(s, cells_extent(&cell, 1), error, [&] {
      *value = s->ops->cell(s->record, x, y, z);
      return clear_error(error);
    });
  });
}

int vexil_read_cells(const vexil_structure* s, const vexil_position* cells, size_t count, vexil_value* out,
                     vexil_error* error) {
  if (check_values(s, error) != VEXIL_OK) return VEXIL_ERROR_ARGUMENT;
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
    return with_extent(s, cells_extent(cells, count), error, [&] {
      s->ops->cells(s->record, cells, count, out);
      return clear_error(error);
    });
  });
}

int vexil_read_window(const vexil_structure* s, const vexil_window* window, uint32_t z0, uint32_t z1, vexil_value* out,
                      size_t capacity, vexil_error* error) {
  if (check_values(s, error) != VEXIL_OK) return VEXIL_ERROR_ARGUMENT;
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
    return with_extent(s, window_extent(window, z0, z1), error, [&] {
      s->ops->window(s->record, window, z0, z1, out);
      return clear_error(error);
    });
  });
}

int vexil_read_spectrum(const vexil_structure* s, uint32_t x, uint32_t y, vexil_value* out, size_t capacity,
                        vexil_error* error) {
  if (check_values(s, error) != VEXIL_OK) return VEXIL_ERROR_ARGUMENT;
  if (x >= s->nx || y >= s->ny) {
    return set_error(error, VEXIL_ERROR_RANGE, "cell x %u, y %u lies outside the raster of %u columns and %u rows", x,
                     y, s->nx, s->ny);
  }
  if (capacity < s->nz) {
    return set_error(error, VEXIL_ERROR_BUFFER, "the buffer holds %llu values, the spectrum needs %u",
                     static_cast<unsigned long long>(capacity), s->nz);
  }
  if (out == nullptr && s->nz != 0) return set_error(error, VEXIL_ERROR_ARGUMENT, "no buffer given (NULL)");
  const vexil_window cell{x, y, 1, 1};
  return guard_call(error, [&] {
    return with_extent(s, window_extent(&cell, 0, s->nz - 1), error, [&] {
      s->ops->spectrum(s->record, x, y, out);
      return clear_error(error);
    });
  });
}

int vexil_search_range_flags(const vexil_structure* s, const vexil_window* window, uint32_t z0, uint32_t z1,
                             vexil_value lo, vexil_value hi, uint32_t flags, vexil_positions_callback callback,
                             void* user, vexil_error* error) {
  if (check_values(s, error) != VEXIL_OK) return VEXIL_ERROR_ARGUMENT;
  const int status = check_window(s, window, z0, z1, error);
  if (status != VEXIL_OK) return status;
  if (check_flags(flags, error) != VEXIL_OK) return VEXIL_ERROR_ARGUMENT;
  if (callback == nullptr) return set_error(error, VEXIL_ERROR_ARGUMENT, "no callback given (NULL)");
  return guard_call(error, [&] {
    return with_extent(s, window_extent(window, z0, z1), error, [&] {
      const bool done =
          for_each_piece(s, z0, z1, lo, hi, flags, [&](uint32_t a, uint32_t b, vexil_value l, vexil_value h) {
            return s->ops->search(s->record, window, a, b, l, h, callback, user) == 0;
          });
      if (!done) return set_error(error, VEXIL_ERROR_STOPPED, "the callback stopped the search");
      return clear_error(error);
    });
  });
}

int vexil_search_range(const vexil_structure* s, const vexil_window* window, uint32_t z0, uint32_t z1, vexil_value lo,
                       vexil_value hi, vexil_positions_callback callback, void* user, vexil_error* error) {
  return vexil_search_range_flags(s, window, z0, z1, lo, hi, 0, callback, user, error);
}

int vexil_count_range_flags(const vexil_structure* s, const vexil_window* window, uint32_t z0, uint32_t z1,
                            vexil_value lo, vexil_value hi, uint32_t flags, uint64_t* count, vexil_error* error) {
  if (check_values(s, error) != VEXIL_OK) return VEXIL_ERROR_ARGUMENT;
  const int status = check_window(s, window, z0, z1, error);
  if (status != VEXIL_OK) return status;
  if (check_flags(flags, error) != VEXIL_OK) return VEXIL_ERROR_ARGUMENT;
  if (count == nullptr) return set_error(error, VEXIL_ERROR_ARGUMENT, "no place for the count (NULL)");
  return guard_call(error, [&] {
    return with_extent(s, window_extent(window, z0, z1), error, [&] {
      uint64_t total = 0;
      for_each_piece(s, z0, z1, lo, hi, flags, [&](uint32_t a, uint32_t b, vexil_value l, vexil_value h) {
        total += s->ops->count(s->record, window, a, b, l, h);
        return true;
      });
      *count = total;
      return clear_error(error);
    });
  });
}

int vexil_count_range(const vexil_structure* s, const vexil_window* window, uint32_t z0, uint32_t z1, vexil_value lo,
                      vexil_value hi, uint64_t* count, vexil_error* error) {
  return vexil_count_range_flags(s, window, z0, z1, lo, hi, 0, count, error);
}

int vexil_band_nodata(const vexil_structure* s, uint32_t z, int* has, vexil_value* value, vexil_error* error) {
  if (check_handle(s, error) != VEXIL_OK) return VEXIL_ERROR_ARGUMENT;
  if (has == nullptr || value == nullptr)
    return set_error(error, VEXIL_ERROR_ARGUMENT, "no place for the answer (NULL)");
  if (z >= s->nz)
    return set_error(error, VEXIL_ERROR_RANGE, "band %u lies outside the %u bands of the raster", z, s->nz);
  const bool present = s->nodata != nullptr && s->nodata[z].present;
  *has = present ? 1 : 0;
  *value = present ? s->nodata[z].value : 0;
  return clear_error(error);
}

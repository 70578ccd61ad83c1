/*
 * The typed calls of vexil/query.h: reads that give values in their own type or as doubles, and
 * searches and counts by a range of doubles. Values of at most 16 bits go through the layouts'
 * vexil_value operations (so a tree answers too, and searches keep their pruning); wider ones,
 * which only the compact layout holds, through its typed window read, band by band.
 */
#include <cmath>
#include <cstdlib>
#include <vector>

#include "compact/value_types.h"
#include "library/boundary.h"
#include "library/layout.h"
#include "vexil/query.h"

namespace {

/* Rows of a band read at once by a scan over wide values: bounds its buffer (about 8 MB). */
constexpr uint64_t SCAN_VALUES = uint64_t{1} << 20;

// Relies on the type codes being contiguous. A code that passes is also used as an index into
// NAMES, so a new type must extend both this range and that table.
bool known_type(int type) { return type >= VEXIL_TYPE_UINT16 && type <= VEXIL_TYPE_FLOAT64; }

// Only the structure's own type or Float64 passes, so read_window never has to narrow or convert
// between integer types. The NULL test comes first because the callers read fields of s as soon as
// this succeeds.
int check_type(const vexil_structure* s, int type, vexil_error* error) {
  if (s == nullptr) return set_error(error, VEXIL_ERROR_ARGUMENT, "no structure given (NULL)");
  if (type == s->data_type || type == VEXIL_TYPE_FLOAT64) return VEXIL_OK;
  return set_error(error, VEXIL_ERROR_ARGUMENT, "values of type %s cannot be read as %s: ask for %s or Float64",
                   vexil_type_name(s->data_type), known_type(type) ? vexil_type_name(type) : "an unknown type",
                   vexil_type_name(s->data_type));
}

/* The window of bands z0 ... z1 into out as values of `type` (checked arguments). */
int read_window(const vexil_structure* s, const vexil_window* w, uint32_t z0, uint32_t z1, int type, void* out) {
  // Widened before multiplying, so the product is not computed in 32 bits.
  const size_t per_band = size_t{w->width} * w->height;
  const uint32_t own = static_cast<uint32_t>(s->data_type);
  // Wide values take the compact layout's typed read. When the wanted type is the stored one,
  // Float64 included, all bands are read in one call, so the loop below only meets types narrower
  // than a double.
  if (!fits_value(s->data_type)) {
    if (type == s->data_type) return compact_layout_window_typed(s->record, w, z0, z1, out);
    // As doubles: a band at a time in the own type, then widened in place from the back.
    for (uint32_t z = z0; z <= z1; z++) {
      // The narrower values are first packed at the front of the space this band's doubles will
      // fill, so no second buffer is needed.
      double* band = static_cast<double*>(out) + (z - z0) * per_band;
      const int status = compact_layout_window_typed(s->record, w, z, z, band);
      if (status != VEXIL_OK) return status;
      // Going from the back keeps unread values intact. With 4-byte values, writing double 3
      // covers bytes 24 to 31 while values 0 to 2 still sit in bytes 0 to 11; going forwards,
      // double 0 would overwrite value 1 before it was read.
      for (size_t i = per_band; i-- > 0;) band[i] = compact::load_value_as_double(own, band, i);
    }
    return VEXIL_OK;
  }
  // Holds one band and is reused for each, so the extra memory does not grow with the number of
  // bands.
  std::vector<vexil_value> values(per_band);
  for (uint32_t z = z0; z <= z1; z++) {
    s->ops->window(s->record, w, z, z, values.data());
    const size_t at = (z - z0) * per_band;
    for (size_t i = 0; i < per_band; i++) {
      if (type == VEXIL_TYPE_FLOAT64) {
        static_cast<double*>(out)[at + i] = values[i];
      } else {
        // Widening through int64_t extends the sign, so the low bits hold the two's complement
        // pattern: -5 becomes 0xFFFFFFFFFFFFFFFB, whose low 16 bits, 0xFFFB, are -5 as an Int16.
        compact::store_value_bits(own, out, at + i, static_cast<uint64_t>(static_cast<int64_t>(values[i])));
      }
    }
  }
  return VEXIL_OK;
}

/* lo ... hi as the whole numbers ceil(lo) ... floor(hi) inside a vexil_value; false when empty. */
bool integer_range(double lo, double hi, vexil_value* a, vexil_value* b) {
  // fmax and fmin return the other operand when one is NaN, so without this test a NaN bound would
  // turn into an open end.
  if (std::isnan(lo) || std::isnan(hi)) return false;
  // Clamped before the casts below, since converting a double outside the target's range is
  // undefined. 2.3 ... 5.9 gives 3 ... 5, and infinite bounds become the ends of the 32-bit range.
  const double l = std::ceil(std::fmax(lo, -2147483648.0)), h = std::floor(std::fmin(hi, 2147483647.0));
  // Catches 2.3 ... 2.9 (3 > 2) and also ranges wholly outside 32 bits: lo = 3e9 stays above the
  // clamped h. On false, a and b keep the caller's values.
  if (l > h) return false;
  *a = static_cast<vexil_value>(l);
  *b = static_cast<vexil_value>(h);
  return true;
}

/*
 * Every cell of wide values in the window and bands with lo <= v <= hi, band after band, row
 * after row, to found(x, y, z), which returns false to stop. @return VEXIL_OK, VEXIL_ERROR_STOPPED
 * or VEXIL_ERROR_MEMORY.
 */
template <typename Found>
int scan(const vexil_structure* s, const vexil_window* w, uint32_t z0, uint32_t z1, double lo, double hi,
         uint32_t flags, Found&& found) {
  // Whole rows per read, at least one: a width of 3000 gives 349 rows, while a width above
  // SCAN_VALUES gives 1 and a buffer of that full width. The width must not be zero.
  const uint32_t rows =
      static_cast<uint32_t>(std::max<uint64_t>(1, std::min<uint64_t>(w->height, SCAN_VALUES / w->width)));
  std::vector<double> values(size_t{rows} * w->width);
  for (uint32_t z = z0; z <= z1; z++) {
    // Nodata is looked up per band, as each band may have its own value or none.
    const bool skip = (flags & VEXIL_WITH_NODATA) == 0 && s->nodata != nullptr && s->nodata[z].present;
    const double nd = skip ? s->nodata[z].real : 0;
    for (uint32_t y = w->y0; y < w->y0 + w->height; y += rows) {
      // The last strip is cut to the rows left: 1000 rows at 349 a strip are read as 349, 349 and
      // 302.
      const vexil_window strip = {w->x0, y, w->width, std::min(rows, w->y0 + w->height - y)};
      const int status = read_window(s, &strip, z, z, VEXIL_TYPE_FLOAT64, values.data());
      if (status != VEXIL_OK) return status;
      for (uint32_t r = 0; r < strip.height; r++) {
        for (uint32_t c = 0; c < w->width; c++) {
          const double v = values[size_t{r} * w->width + c];
          // A NaN cell fails both comparisons, so it is not reported even with VEXIL_WITH_NODATA.
          // found comes last in the chain so that it sees matches only; it gets raster
          // coordinates, not window ones.
          if (lo <= v && v <= hi && !(skip && v == nd) && !found(w->x0 + c, y + r, z)) return VEXIL_ERROR_STOPPED;
        }
      }
    }
  }
  return VEXIL_OK;
}

}  // namespace

int vexil_data_type(const vexil_structure* s) { return s == nullptr ? -1 : s->data_type; }

size_t vexil_type_size(int type) { return known_type(type) ? compact::bytes_of_type(static_cast<uint32_t>(type)) : 0; }

const char* vexil_type_name(int type) {
  static const char* const NAMES[] = {"UInt16", "Int16", "Byte", "Int8", "UInt32", "Int32", "Float32", "Float64"};
  return known_type(type) ? NAMES[type] : "unknown";
}

int vexil_read_cell_typed(const vexil_structure* s, uint32_t x, uint32_t y, uint32_t z, int type, void* value,
                          vexil_error* error) {
  if (check_type(s, type, error) != VEXIL_OK) return VEXIL_ERROR_ARGUMENT;
  const vexil_window cell = {x, y, 1, 1};
  // Has to follow check_type, which rejects a NULL s.
  if (x >= s->nx || y >= s->ny || z >= s->nz) {
    return set_error(error, VEXIL_ERROR_RANGE,
                     "cell x %u, y %u, z %u lies outside the raster of %u columns, %u rows and %u bands", x, y, z,
                     s->nx, s->ny, s->nz);
  }
  if (value == nullptr) return set_error(error, VEXIL_ERROR_ARGUMENT, "no place for the value (NULL)");
  return guard_call(error, [&] {
    const int status = read_window(s, &cell, z, z, type, value);
    return status == VEXIL_OK ? clear_error(error) : set_error(error, status, "out of memory");
  });
}

int vexil_read_window_typed(const vexil_structure* s, const vexil_window* window, uint32_t z0, uint32_t z1, int type,
                            void* out, size_t capacity, vexil_error* error) {
  if (check_type(s, type, error) != VEXIL_OK) return VEXIL_ERROR_ARGUMENT;
  const int checked = check_window_and_bands(s, window, z0, z1, error);
  if (checked != VEXIL_OK) return checked;
  // Computed in 64 bits and counted in values, not bytes: 100 x 50 cells over bands 2 to 4 need
  // 15000.
  const uint64_t needed = uint64_t{window->width} * window->height * (uint64_t{z1} - z0 + 1);
  // Tested before the NULL check on out, so a call with no buffer and capacity 0 gets the needed
  // count in its error message.
  if (needed > capacity) {
    return set_error(error, VEXIL_ERROR_BUFFER, "the buffer holds %llu values, the window needs %llu",
                     static_cast<unsigned long long>(capacity), static_cast<unsigned long long>(needed));
  }
  if (out == nullptr) return set_error(error, VEXIL_ERROR_ARGUMENT, "no buffer given (NULL)");
  return guard_call(error, [&] {
    const int status = read_window(s, window, z0, z1, type, out);
    return status == VEXIL_OK ? clear_error(error) : set_error(error, status, "out of memory");
  });
}

int vexil_search_range_typed(const vexil_structure* s, const vexil_window* window, uint32_t z0, uint32_t z1, double lo,
                             double hi, uint32_t flags, vexil_positions_callback callback, void* user,
                             vexil_error* error) {
  if (s == nullptr) return set_error(error, VEXIL_ERROR_ARGUMENT, "no structure given (NULL)");
  if (fits_value(s->data_type)) {
    vexil_value a = 1, b = 0;  // an empty range unless lo ... hi holds a whole number
    // The result can be ignored because a and b stay at 1 and 0 on failure; the empty range is
    // still passed on rather than answered here.
    integer_range(lo, hi, &a, &b);
    return vexil_search_range_flags(s, window, z0, z1, a, b, flags, callback, user, error);
  }
  const int checked = check_window_and_bands(s, window, z0, z1, error);
  if (checked != VEXIL_OK) return checked;
  if ((flags & ~VEXIL_WITH_NODATA) != 0)
    return set_error(error, VEXIL_ERROR_ARGUMENT, "unknown search flags 0x%x", flags);
  if (callback == nullptr) return set_error(error, VEXIL_ERROR_ARGUMENT, "no callback given (NULL)");
  return guard_call(error, [&] {
    std::vector<vexil_position> batch;
    batch.reserve(1024);
    bool stopped = false;
    // Matches go out in batches of 1024, so 2500 of them arrive as 1024, 1024 and 452. The array
    // is reused after each call, so the callback must not keep the pointer.
    int status = scan(s, window, z0, z1, lo, hi, flags, [&](uint32_t x, uint32_t y, uint32_t z) {
      batch.push_back(vexil_position{x, y, z});
      if (batch.size() < 1024) return true;
      stopped = callback(user, batch.data(), batch.size()) != 0;
      batch.clear();
      return !stopped;
    });
    // Delivers the incomplete last batch. After a stop the status is not VEXIL_OK, so the callback
    // is not called again, and it is never called with zero positions.
    if (status == VEXIL_OK && !batch.empty())
      status = callback(user, batch.data(), batch.size()) != 0 ? VEXIL_ERROR_STOPPED : VEXIL_OK;
    if (status == VEXIL_ERROR_STOPPED) return set_error(error, status, "the callback stopped the search");
    if (status != VEXIL_OK) return set_error(error, status, "out of memory");
    return clear_error(error);
  });
}

int vexil_count_range_typed(const vexil_structure* s, const vexil_window* window, uint32_t z0, uint32_t z1, double lo,
                            double hi, uint32_t flags, uint64_t* count, vexil_error* error) {
  if (s == nullptr) return set_error(error, VEXIL_ERROR_ARGUMENT, "no structure given (NULL)");
  if (fits_value(s->data_type)) {
    // Starts as an empty range, as in the search above.
    vexil_value a = 1, b = 0;
    integer_range(lo, hi, &a, &b);
    return vexil_count_range_flags(s, window, z0, z1, a, b, flags, count, error);
  }
  const int checked = check_window_and_bands(s, window, z0, z1, error);
  if (checked != VEXIL_OK) return checked;
  if ((flags & ~VEXIL_WITH_NODATA) != 0)
    return set_error(error, VEXIL_ERROR_ARGUMENT, "unknown search flags 0x%x", flags);
  if (count == nullptr) return set_error(error, VEXIL_ERROR_ARGUMENT, "no place for the count (NULL)");
  return guard_call(error, [&] {
    uint64_t total = 0;
    // The lambda never asks to stop, so a status other than VEXIL_OK here comes from a failed
    // read.
    const int status = scan(s, window, z0, z1, lo, hi, flags, [&](uint32_t, uint32_t, uint32_t) {
      total++;
      return true;
    });
    // Leaves *count untouched on failure, since the sum is kept in total until the scan has
    // finished.
    if (status != VEXIL_OK) return set_error(error, status, "out of memory");
    *count = total;
    return clear_error(error);
  });
}

/*
 * vx export, cell, window, spectrum, search and count: each opens the structure and asks the
 * query library. Positions the user gives are checked against the raster first, so that a
 * refusal names the option and the raster's extent.
 */
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "vx/band_list.h"
#include "vx/commands.h"
#include "vx/raster_output.h"
#include "vx/structure_handle.h"

namespace {

// Values of types wider than vexil_value are read through the typed calls.
bool wide_values(const structure_handle& s) { return vexil_data_type(s.get()) > VEXIL_TYPE_INT8; }

// A value as text: integers as they are, floats with the digits that give their bits back.
std::string value_text(double v, int type) {
  char text[40];
  std::snprintf(text, sizeof text,
                type == VEXIL_TYPE_FLOAT32   ? "%.9g"
                : type == VEXIL_TYPE_FLOAT64 ? "%.17g"
                                             : "%.0f",
                v);
  return text;
}

// Band `band` (1-based) of the window as doubles. @return true, or false after the message.
bool read_band_doubles(const structure_handle& s, const vexil_window& w, uint32_t band, std::vector<double>* values) {
  values->assign(static_cast<size_t>(w.width) * w.height, 0);
  vexil_error error{};
  if (vexil_read_window_typed(s.get(), &w, band - 1, band - 1, VEXIL_TYPE_FLOAT64, values->data(), values->size(),
                              &error) != VEXIL_OK) {
    report_error(EXIT_FAILURE_RUN, std::string("cannot read band ") + std::to_string(band) + ": " + error.message);
    return false;
  }
  return true;
}

int open_structure(const std::string& path, structure_handle* s) {
  std::string why;
  return s->open(path, &why) ? EXIT_OK : report_error(EXIT_FAILURE_RUN, why);
}

int check_cell(const vexil_info& info, uint32_t x, uint32_t y) {
  if (x >= info.nx || y >= info.ny) {
    return report_error(EXIT_BAD_USAGE, "the cell (" + std::to_string(x) + ", " + std::to_string(y) +
                                            ") lies outside the raster of " + std::to_string(info.nx) +
                                            " columns and " + std::to_string(info.ny) + " rows (X and Y count from 0)");
  }
  return EXIT_OK;
}

int check_band(const vexil_info& info, uint32_t band) {
  if (band < 1 || band > info.nz) {
    return report_error(EXIT_BAD_USAGE, "band " + std::to_string(band) + " does not exist: the raster has " +
                                            std::to_string(info.nz) + " bands (counted from 1)");
  }
  return EXIT_OK;
}

int check_window(const vexil_info& info, const vexil_window& w) {
  if (static_cast<uint64_t>(w.x0) + w.width > info.nx || static_cast<uint64_t>(w.y0) + w.height > info.ny) {
    return report_error(EXIT_BAD_USAGE, "the window of " + std::to_string(w.width) + " x " + std::to_string(w.height) +
                                            " cells at (" + std::to_string(w.x0) + ", " + std::to_string(w.y0) +
                                            ") does not fit the raster of " + std::to_string(info.nx) + " x " +
                                            std::to_string(info.ny) + " cells");
  }
  return EXIT_OK;
}

int parse_bands(const std::string& text, const vexil_info& info, std::vector<uint32_t>* bands) {
  if (text.empty()) {
    *bands = all_bands(info.nz);
    return EXIT_OK;
  }
  std::string why;
  return parse_band_list(text, info.nz, bands, &why) ? EXIT_OK : report_error(EXIT_BAD_USAGE, "--bands: " + why);
}

// The window and the band range of a search or count: one range of bands, as the library takes.
int range_scope(const range_request& r, const vexil_info& info, vexil_window* w, uint32_t* z0, uint32_t* z1) {
  *w = r.window.empty() ? vexil_window{0, 0, info.nx, info.ny}
                        : vexil_window{r.window[0], r.window[1], r.window[2], r.window[3]};
  if (w->width == 0 || w->height == 0) return report_error(EXIT_BAD_USAGE, "--window: the window is empty");
  int status = check_window(info, *w);
  if (status != EXIT_OK) return status;
  std::vector<uint32_t> bands;
  status = parse_bands(r.bands, info, &bands);
  if (status != EXIT_OK) return status;
  for (size_t i = 1; i < bands.size(); i++) {
    if (bands[i] != bands[i - 1] + 1) {
      return report_error(EXIT_BAD_USAGE,
                          "--bands: a search covers one range of bands, e.g. 2-4 (got " + r.bands + ")");
    }
  }
  *z0 = bands.front() - 1;
  *z1 = bands.back() - 1;
  return EXIT_OK;
}

// The cells a search finds, printed band after band and row by row, whatever order the layout
// finds them in: they are marked in a bitmap of the window per band (a bit a cell of each band),
// and a band is printed, with its values read row by row, once no more of its cells can come. A
// tree hands bands over in order, so a band is complete when the next one begins (and a --limit
// can stop the search early); a compact file hands cells over unit by unit, its bands interleaved
// within a layer, so its bands are printed when the search ends.
// Memory stays one bit per cell of the window and band, however many cells are found.
class band_printer {
 public:
  band_printer(const structure_handle& s, const vexil_window& w, uint32_t z0, uint32_t z1, uint64_t limit)
      : s_(s),
        w_(w),
        z0_(z0),
        next_(z0),
        limit_(limit),
        in_order_(s.layout() == VEXIL_LAYOUT_TREE),
        words_((static_cast<size_t>(w.width) * w.height + 63) / 64),
        bits_(words_ * (z1 - z0 + 1), 0) {}

  static int take(void* self, const vexil_position* cells, size_t count) {
    band_printer* p = static_cast<band_printer*>(self);
    for (size_t i = 0; i < count; i++) {
      const vexil_position& c = cells[i];
      // The limit is reached: stop the search.
      if (p->in_order_ && c.z > p->next_ && !p->flush_through(c.z - 1)) return 1;
      const size_t at = static_cast<size_t>(c.y - p->w_.y0) * p->w_.width + (c.x - p->w_.x0);
      p->bits_[(c.z - p->z0_) * p->words_ + at / 64] |= uint64_t{1} << (at % 64);
    }
    return 0;
  }

  /* Prints the marked cells of every band not printed yet up to `last`. @return false once
   * `limit` cells are printed (or a row cannot be read: its message is out). */
  bool flush_through(uint32_t last) {
    for (; next_ <= last; next_++) {
      if (!print_band(next_)) return false;
    }
    return true;
  }

  uint64_t printed() const { return printed_; }
  bool failed() const { return failed_; }

 private:
  bool print_band(uint32_t band) {
    const uint64_t* bits = bits_.data() + (band - z0_) * words_;
    std::vector<double> row(w_.width);
    const int type = vexil_data_type(s_.get());
    for (uint32_t y = 0; y < w_.height; y++) {
      bool read = false;
      for (uint32_t x = 0; x < w_.width; x++) {
        const size_t at = static_cast<size_t>(y) * w_.width + x;
        if ((bits[at / 64] >> (at % 64) & 1) == 0) continue;
        const vexil_window line{w_.x0, w_.y0 + y, w_.width, 1};
        if (!read && vexil_read_window_typed(s_.get(), &line, band, band, VEXIL_TYPE_FLOAT64, row.data(), row.size(),
                                             nullptr) != VEXIL_OK) {
          report_error(EXIT_FAILURE_RUN,
                       "cannot read row " + std::to_string(w_.y0 + y) + " of band " + std::to_string(band + 1));
          failed_ = true;
          return false;
        }
        read = true;
        if (limit_ != 0 && printed_ == limit_) return false;
        std::printf("%u %u %u %s\n", w_.x0 + x, w_.y0 + y, band + 1, value_text(row[x], type).c_str());
        printed_++;
      }
    }
    return limit_ == 0 || printed_ < limit_;
  }

  const structure_handle& s_;
  vexil_window w_;
  uint32_t z0_;
  uint32_t next_;  // the first band not printed yet
  uint64_t limit_;
  bool in_order_;
  size_t words_;  // of one band's bitmap
  std::vector<uint64_t> bits_;
  uint64_t printed_ = 0;
  bool failed_ = false;
};

// Opens the structure of a search or count and takes its window and band range from the request.
int open_range(const range_request& r, structure_handle* s, vexil_window* w, uint32_t* z0, uint32_t* z1) {
  const int status = open_structure(r.structure, s);
  return status == EXIT_OK ? range_scope(r, s->info(), w, z0, z1) : status;
}

}  // namespace

int report_error(int status, const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "vx: error: %s\n", message.c_str());
  return status;
}

int run_export(const export_request& r) {
  structure_handle s;
  int status = open_structure(r.structure, &s);
  std::vector<uint32_t> bands;
  if (status == EXIT_OK) status = parse_bands(r.bands, s.info(), &bands);
  if (status != EXIT_OK) return status;
  output_request output = r.output;
  output.source = r.structure;
  return write_structure_raster(s, output, vexil_window{0, 0, s.info().nx, s.info().ny}, bands);
}

int run_cell(const std::string& path, uint32_t x, uint32_t y, uint32_t band) {
  structure_handle s;
  int status = open_structure(path, &s);
  if (status == EXIT_OK) status = check_cell(s.info(), x, y);
  if (status == EXIT_OK) status = check_band(s.info(), band);
  if (status != EXIT_OK) return status;
  double value = 0;
  vexil_error error{};
  if (vexil_read_cell_typed(s.get(), x, y, band - 1, VEXIL_TYPE_FLOAT64, &value, &error) != VEXIL_OK) {
    return report_error(EXIT_FAILURE_RUN, error.message);
  }
  std::printf("%s\n", value_text(value, vexil_data_type(s.get())).c_str());
  return EXIT_OK;
}

int run_window(const window_request& r) {
  structure_handle s;
  int status = open_structure(r.structure, &s);
  const vexil_window w{r.x, r.y, r.width, r.height};
  if (status == EXIT_OK) status = check_window(s.info(), w);
  std::vector<uint32_t> bands;
  if (status == EXIT_OK) status = parse_bands(r.bands, s.info(), &bands);
  if (status != EXIT_OK) return status;
  if (!r.output.file.empty()) {
    output_request output = r.output;
    output.source = r.structure;
    return write_structure_raster(s, output, w, bands);
  }
  // Text: a line naming each band, then its rows, values separated by a blank.
  if (wide_values(s)) {
    std::vector<double> values;
    for (uint32_t b : bands) {
      if (!read_band_doubles(s, w, b, &values)) return EXIT_FAILURE_RUN;
      std::printf("band %u\n", b);
      for (uint32_t y = 0; y < w.height; y++) {
        for (uint32_t x = 0; x < w.width; x++) {
          std::printf(x == 0 ? "%s" : " %s",
                      value_text(values[static_cast<size_t>(y) * w.width + x], vexil_data_type(s.get())).c_str());
        }
        std::printf("\n");
      }
    }
    return EXIT_OK;
  }
  std::vector<vexil_value> values;
  for (uint32_t b : bands) {
    if (!read_band_window(s, w, b, &values)) return EXIT_FAILURE_RUN;
    std::printf("band %u\n", b);
    for (uint32_t y = 0; y < w.height; y++) {
      for (uint32_t x = 0; x < w.width; x++) {
        std::printf(x == 0 ? "%d" : " %d", values[static_cast<size_t>(y) * w.width + x]);
      }
      std::printf("\n");
    }
  }
  return EXIT_OK;
}

int run_spectrum(const std::string& path, uint32_t x, uint32_t y) {
  structure_handle s;
  int status = open_structure(path, &s);
  if (status == EXIT_OK) status = check_cell(s.info(), x, y);
  if (status != EXIT_OK) return status;
  vexil_error error{};
  if (wide_values(s)) {
    for (uint32_t b = 0; b < s.info().nz; b++) {
      double v = 0;
      if (vexil_read_cell_typed(s.get(), x, y, b, VEXIL_TYPE_FLOAT64, &v, &error) != VEXIL_OK) {
        return report_error(EXIT_FAILURE_RUN, error.message);
      }
      std::printf("%u %s\n", b + 1, value_text(v, vexil_data_type(s.get())).c_str());
    }
    return EXIT_OK;
  }
  std::vector<vexil_value> values(s.info().nz);
  if (vexil_read_spectrum(s.get(), x, y, values.data(), values.size(), &error) != VEXIL_OK) {
    return report_error(EXIT_FAILURE_RUN, error.message);
  }
  for (size_t b = 0; b < values.size(); b++) std::printf("%zu %d\n", b + 1, values[b]);
  return EXIT_OK;
}

int run_search(const range_request& r) {
  structure_handle s;
  vexil_window w{};
  uint32_t z0 = 0, z1 = 0;
  const int status = open_range(r, &s, &w, &z0, &z1);
  if (status != EXIT_OK) return status;
  band_printer printer(s, w, z0, z1, r.limit);
  vexil_error error{};
  const uint32_t flags = r.with_nodata ? VEXIL_WITH_NODATA : 0;
  const int searched =
      vexil_search_range_typed(s.get(), &w, z0, z1, r.lo, r.hi, flags, band_printer::take, &printer, &error);
  if (searched != VEXIL_OK && searched != VEXIL_ERROR_STOPPED) return report_error(EXIT_FAILURE_RUN, error.message);
  if (searched == VEXIL_OK) printer.flush_through(z1);
  if (printer.failed()) return EXIT_FAILURE_RUN;
  if (r.limit != 0 && printer.printed() == r.limit) {
    uint64_t found = 0;
    if (vexil_count_range_typed(s.get(), &w, z0, z1, r.lo, r.hi, flags, &found, &error) != VEXIL_OK) {
      return report_error(EXIT_FAILURE_RUN, error.message);
    }
    if (found > r.limit) {
      std::fprintf(stderr, "vx: %llu of %llu cells printed (--limit)\n", static_cast<unsigned long long>(r.limit),
                   static_cast<unsigned long long>(found));
    }
  }
  return EXIT_OK;
}

int run_count(const range_request& r) {
  structure_handle s;
  vexil_window w{};
  uint32_t z0 = 0, z1 = 0;
  const int status = open_range(r, &s, &w, &z0, &z1);
  if (status != EXIT_OK) return status;
  uint64_t count = 0;
  vexil_error error{};
  const uint32_t flags = r.with_nodata ? VEXIL_WITH_NODATA : 0;
  if (vexil_count_range_typed(s.get(), &w, z0, z1, r.lo, r.hi, flags, &count, &error) != VEXIL_OK) {
    return report_error(EXIT_FAILURE_RUN, error.message);
  }
  std::printf("%llu\n", static_cast<unsigned long long>(count));
  return EXIT_OK;
}

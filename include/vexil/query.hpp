/*
 * C++ wrapper of the vexil query library (vexil/query.h): a move-only owner of a handle whose
 * queries are const, thread-safe and fill standard containers. It throws nothing: each call
 * returns the status of the C function it wraps (VEXIL_OK on success), and a vexil::error, when
 * given, receives the status and the message.
 *
 *   vexil::structure s;
 *   vexil::error err;
 *   if (s.open("run/data5", 2, 349, 352, &err) != VEXIL_OK) { puts(err.message.c_str()); return 1; }
 *   std::vector<vexil_value> values;
 *   s.read_window({0, 0, 64, 64}, 0, 5, &values);
 */
#ifndef VEXIL_QUERY_HPP
#define VEXIL_QUERY_HPP

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vexil/query.h"

namespace vexil {

/* A failure: the status of vexil/query.h and its message. */
struct error {
  int status = VEXIL_OK;
  std::string message;
};

class structure {
 public:
  structure() = default;
  ~structure() { vexil_close(handle_); }
  structure(structure&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  structure& operator=(structure&& other) noexcept {
    if (this != &other) {
      vexil_close(handle_);
      handle_ = other.handle_;
      other.handle_ = nullptr;
    }
    return *this;
  }
  structure(const structure&) = delete;
  structure& operator=(const structure&) = delete;

  /* Opens the structure in `dir` built with arity k_val from an nx x ny raster (see vexil_open),
   * closing whatever this object held. */
  int open(const std::string& dir, uint32_t k_val, uint32_t nx, uint32_t ny, error* err = nullptr, uint32_t flags = 0) {
    vexil_open_options options;
    vexil_open_options_init(&options);
    options.k_val = k_val;
    options.nx = nx;
    options.ny = ny;
    options.flags = flags;
    return open(dir, options, err);
  }
  int open(const std::string& dir, const vexil_open_options& options, error* err = nullptr) {
    vexil_close(handle_);
    handle_ = nullptr;
    vexil_error e;
    e.status = VEXIL_OK;
    e.message[0] = '\0';
    return report(vexil_open(dir.c_str(), &options, &handle_, &e), e, err);
  }

  bool is_open() const { return handle_ != nullptr; }
  /* The C handle, for the functions of vexil/query.h (NULL when nothing is open). */
  const vexil_structure* handle() const { return handle_; }

  /* What the structure holds (all zero when nothing is open). */
  vexil_info info() const {
    vexil_info i{};
    if (handle_ != nullptr) vexil_describe(handle_, &i);
    return i;
  }

  int read_cell(uint32_t x, uint32_t y, uint32_t z, vexil_value* value, error* err = nullptr) const {
    vexil_error e;
    e.status = VEXIL_OK;
    e.message[0] = '\0';
    return report(vexil_read_cell(handle_, x, y, z, value, &e), e, err);
  }

  /* The window of bands z0 ... z1 into *out, resized to fit (layout of vexil_read_window). */
  int read_window(const vexil_window& window, uint32_t z0, uint32_t z1, std::vector<vexil_value>* out,
                  error* err = nullptr) const {
    const size_t bands = z1 >= z0 ? static_cast<size_t>(z1) - z0 + 1 : 0;
    out->resize(static_cast<size_t>(window.width) * window.height * bands);
    vexil_error e;
    e.status = VEXIL_OK;
    e.message[0] = '\0';
    return report(vexil_read_window(handle_, &window, z0, z1, out->data(), out->size(), &e), e, err);
  }

  /* The values of the cells into *out, resized to match: out[i] is the value of cells[i]. */
  int read_cells(const std::vector<vexil_position>& cells, std::vector<vexil_value>* out, error* err = nullptr) const {
    out->resize(cells.size());
    vexil_error e;
    e.status = VEXIL_OK;
    e.message[0] = '\0';
    return report(vexil_read_cells(handle_, cells.data(), cells.size(), out->data(), &e), e, err);
  }

  /* The nz values of cell (x, y) into *out, resized to nz. */
  int read_spectrum(uint32_t x, uint32_t y, std::vector<vexil_value>* out, error* err = nullptr) const {
    out->resize(info().nz);
    vexil_error e;
    e.status = VEXIL_OK;
    e.message[0] = '\0';
    return report(vexil_read_spectrum(handle_, x, y, out->data(), out->size(), &e), e, err);
  }

  /* Appends to *out every cell of the window in bands z0 ... z1 with lo <= value <= hi. */
  int search_range(const vexil_window& window, uint32_t z0, uint32_t z1, vexil_value lo, vexil_value hi,
                   std::vector<vexil_position>* out, error* err = nullptr) const {
    vexil_error e;
    e.status = VEXIL_OK;
    e.message[0] = '\0';
    return report(vexil_search_range(handle_, &window, z0, z1, lo, hi, append_positions, out, &e), e, err);
  }

  /* The number of cells search_range would find. */
  int count_range(const vexil_window& window, uint32_t z0, uint32_t z1, vexil_value lo, vexil_value hi, uint64_t* count,
                  error* err = nullptr) const {
    vexil_error e;
    e.status = VEXIL_OK;
    e.message[0] = '\0';
    return report(vexil_count_range(handle_, &window, z0, z1, lo, hi, count, &e), e, err);
  }

  /* search_range with flags: VEXIL_WITH_NODATA keeps each band's nodata cells in the answer. */
  int search_range(const vexil_window& window, uint32_t z0, uint32_t z1, vexil_value lo, vexil_value hi, uint32_t flags,
                   std::vector<vexil_position>* out, error* err = nullptr) const {
    vexil_error e;
    e.status = VEXIL_OK;
    e.message[0] = '\0';
    return report(vexil_search_range_flags(handle_, &window, z0, z1, lo, hi, flags, append_positions, out, &e), e, err);
  }

  /* count_range with flags, as search_range's. */
  int count_range(const vexil_window& window, uint32_t z0, uint32_t z1, vexil_value lo, vexil_value hi, uint32_t flags,
                  uint64_t* count, error* err = nullptr) const {
    vexil_error e;
    e.status = VEXIL_OK;
    e.message[0] = '\0';
    return report(vexil_count_range_flags(handle_, &window, z0, z1, lo, hi, flags, count, &e), e, err);
  }

  /* The number of stored overview levels (vexil_overview_count). */
  uint32_t overview_count() const { return vexil_overview_count(handle_); }

  /* Opens overview level `level` (1 ... overview_count()) into *out, closing what it held
   * (vexil_open_overview): a structure of its own, which outlives this one. */
  int open_overview(uint32_t level, structure* out, error* err = nullptr) const {
    vexil_error e;
    e.status = VEXIL_OK;
    e.message[0] = '\0';
    vexil_structure* opened = nullptr;
    const int status = vexil_open_overview(handle_, level, &opened, &e);
    if (status == VEXIL_OK) {
      vexil_close(out->handle_);
      out->handle_ = opened;
    }
    return report(status, e, err);
  }

 private:
  static int append_positions(void* user, const vexil_position* cells, size_t count) {
    std::vector<vexil_position>* out = static_cast<std::vector<vexil_position>*>(user);
    out->insert(out->end(), cells, cells + count);
    return 0;
  }
  static int report(int status, const vexil_error& e, error* err) {
    if (err != nullptr) {
      err->status = status;
      err->message = status == VEXIL_OK ? std::string() : std::string(e.message);
    }
    return status;
  }

  vexil_structure* handle_ = nullptr;
};

/* Checks the structure at path whole (vexil_verify). */
inline int verify(const std::string& path, error* err = nullptr) {
  vexil_error e;
  e.status = VEXIL_OK;
  e.message[0] = '\0';
  const int status = vexil_verify(path.c_str(), &e);
  if (err != nullptr) {
    err->status = status;
    err->message = status == VEXIL_OK ? std::string() : std::string(e.message);
  }
  return status;
}

}  // namespace vexil

#endif

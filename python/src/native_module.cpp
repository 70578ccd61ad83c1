// vexil._native: the thin layer between Python and the query library (vexil/query.h). It owns one
// handle per Handle object, turns statuses into Python exceptions and answers into numpy arrays,
// and releases the GIL around every call into the library, so that threads query one handle in
// parallel. Everything shaped for users (numpy indexing, xarray, dask) lives in the Python package.
//
// A handle may be closed from one thread while others query it: a shared mutex lets any number
// of queries run at once and makes close() wait until they are done; a query after close() raises
// ValueError, like a closed Python file.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <memory>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "found_cells.h"
#include "georeferencing/georef_record.h"
#include "vexil/build.h"
#include "vexil/query.h"
#include "vexil/remote.h"

namespace py = pybind11;

namespace {

// The exception a status becomes: a bad range is an IndexError, as numpy's; a file that cannot be
// read or written an OSError; a failed allocation a MemoryError that keeps the library's message.
[[noreturn]] void raise_status(int status, const char* message) {
  const std::string text = message != nullptr && message[0] != '\0' ? message : vexil_status_string(status);
  switch (status) {
    case VEXIL_ERROR_ARGUMENT:
      throw py::value_error(text);
    case VEXIL_ERROR_RANGE:
      throw py::index_error(text);
    case VEXIL_ERROR_MEMORY:
      PyErr_SetString(PyExc_MemoryError, text.c_str());
      throw py::error_already_set();
    case VEXIL_ERROR_LOAD:
    case VEXIL_ERROR_LIST:
    case VEXIL_ERROR_WRITE:
      PyErr_SetString(PyExc_OSError, text.c_str());
      throw py::error_already_set();
    default:
      throw std::runtime_error(text);
  }
}

// The status of a query on a handle already closed (not one of the library's).
constexpr int STATUS_CLOSED = -100;

void check(int status, const vexil_error& error) {
  if (status == STATUS_CLOSED) throw py::value_error("the structure is closed");
  if (status != VEXIL_OK) raise_status(status, error.message);
}

vexil_error fresh_error() {
  vexil_error e;
  e.status = VEXIL_OK;
  e.message[0] = '\0';
  return e;
}

/*
 * A Python file object (an fsspec file, io.BufferedReader, ...) behind vexil/reader.h's callbacks.
 * The library calls them from the thread of a query, which runs without the GIL: each callback
 * takes the GIL for its calls into Python and turns any Python error into a failed read.
 */
struct python_file {
  py::object file;
  uint64_t size = 0;
};

int python_file_read(void* user, uint64_t offset, size_t length, void* buffer, char* message) {
  py::gil_scoped_acquire locked;
  try {
    python_file* f = static_cast<python_file*>(user);
    f->file.attr("seek")(offset);
    const py::bytes data = f->file.attr("read")(length);
    char* bytes = nullptr;
    Py_ssize_t got = 0;
    if (PyBytes_AsStringAndSize(data.ptr(), &bytes, &got) != 0) throw py::error_already_set();
    if (static_cast<size_t>(got) != length) {
      snprintf(message, VEXIL_READER_MESSAGE_SIZE, "the file gave %zd of %zu bytes", got, length);
      return 1;
    }
    std::memcpy(buffer, bytes, length);
    return 0;
  } catch (py::error_already_set& e) {
    snprintf(message, VEXIL_READER_MESSAGE_SIZE, "%s", e.what());
    return 1;
  }
}

int python_file_size(void* user, uint64_t* bytes) {
  *bytes = static_cast<python_file*>(user)->size;
  return 0;
}

void python_file_close(void* user) {
  py::gil_scoped_acquire locked;
  delete static_cast<python_file*>(user);
}

class Handle {
 public:
  // A compact structure read through file's seek and read (vexil_open_reader), its size from
  // file.size (fsspec) or a seek to its end.
  Handle(py::object file, uint32_t flags, uint32_t read_threads) : path_(py::str(py::repr(file))) {
    const uint32_t cores = std::max(1u, std::thread::hardware_concurrency());
    read_threads_ = read_threads != 0 ? read_threads : std::min(cores, MAX_READ_THREADS);
    python_file* f = new python_file{file};
    py::object size = py::getattr(file, "size", py::none());
    if (size.is_none() || PyCallable_Check(size.ptr())) {
      file.attr("seek")(0, 2);
      size = file.attr("tell")();
    }
    f->size = size.cast<uint64_t>();
    vexil_reader reader;
    std::memset(&reader, 0, sizeof reader);
    reader.size = sizeof reader;
    reader.user = f;
    reader.read = python_file_read;
    reader.file_size = python_file_size;
    reader.close = python_file_close;
    vexil_open_options options;
    vexil_open_options_init(&options);
    options.flags = flags;
    vexil_error e = fresh_error();
    int status;
    {
      py::gil_scoped_release unlocked;
      status = vexil_open_reader(&reader, &options, &handle_, &e);  // owns f from here on
    }
    check(status, e);
    vexil_describe(handle_, &info_);
  }

  // read_threads: threads a window of several bands is read with (one band each at a time), 0 for
  // one per core up to MAX_READ_THREADS; 1 where the caller runs many reads at once (dask).
  Handle(const std::string& path, uint32_t k_val, uint32_t flags, uint32_t read_threads) : path_(path) {
    const uint32_t cores = std::max(1u, std::thread::hardware_concurrency());
    read_threads_ = read_threads != 0 ? read_threads : std::min(cores, MAX_READ_THREADS);
    vexil_open_options options;
    vexil_open_options_init(&options);
    options.k_val = k_val;
    options.flags = flags;
    vexil_error e = fresh_error();
    int status;
    {
      py::gil_scoped_release unlocked;
      status = vexil_open(path.c_str(), &options, &handle_, &e);
    }
    check(status, e);
    vexil_describe(handle_, &info_);
    data_type_ = vexil_data_type(handle_);
  }
  // A handle of overview level `level` of `parent` (vexil_open_overview): it holds its own
  // handle, so it outlives the parent.
  Handle(const Handle& parent, uint32_t level) : path_(parent.path_), read_threads_(parent.read_threads_) {
    vexil_error e = fresh_error();
    int status;
    {
      py::gil_scoped_release unlocked;
      std::shared_lock<std::shared_mutex> shared(parent.lock_);
      status = parent.handle_ == nullptr ? STATUS_CLOSED : vexil_open_overview(parent.handle_, level, &handle_, &e);
    }
    check(status, e);
    vexil_describe(handle_, &info_);
  }
  ~Handle() { vexil_close(handle_); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  void close() {
    py::gil_scoped_release unlocked;
    std::unique_lock<std::shared_mutex> exclusive(lock_);
    vexil_close(handle_);
    handle_ = nullptr;
  }
  bool closed() const { return handle_ == nullptr; }

  py::dict info() const {
    py::dict d;
    d["nx"] = info_.nx;
    d["ny"] = info_.ny;
    d["nz"] = info_.nz;
    d["k_val"] = info_.k_val;
    d["padded_side"] = info_.padded_side;
    d["levels"] = info_.levels;
    d["snapshots"] = info_.snapshots;
    d["irregular"] = info_.irregular != 0;
    d["has_minima"] = info_.has_minima != 0;
    d["is_signed"] = info_.is_signed != 0;
    d["data_type"] = data_type_;
    d["dtype"] = numpy_name(data_type_);
    d["layout"] = info_.layout;
    d["stored_bytes"] = info_.stored_bytes;
    // The layout's own parameters; the other layout's record is all zeros and left out.
    if (info_.layout == VEXIL_LAYOUT_TREE) {
      const vexil_tree_info& t = info_.tree;
      py::dict tree;
      tree["k_val"] = t.k_val;
      tree["padded_side"] = t.padded_side;
      tree["levels"] = t.levels;
      tree["snapshots"] = t.snapshots;
      tree["delta"] = t.delta;
      tree["files"] = t.files;
      tree["irregular"] = t.irregular != 0;
      tree["has_minima"] = t.has_minima != 0;
      d["tree"] = tree;
    } else {
      const vexil_compact_info& c = info_.compact;
      py::dict compact;
      compact["unit_x"] = c.unit_x;
      compact["unit_y"] = c.unit_y;
      compact["unit_z"] = c.unit_z;
      compact["format_version"] = c.format_version;
      compact["units"] = c.units;
      d["compact"] = compact;
    }
    return d;
  }

  // (nx, ny) of every overview level, largest first.
  std::vector<std::pair<uint32_t, uint32_t>> overview_sizes() const {
    std::shared_lock<std::shared_mutex> shared(lock_);
    const vexil_structure* s = open_handle();
    std::vector<std::pair<uint32_t, uint32_t>> sizes;
    for (uint32_t level = 1; level <= vexil_overview_count(s); level++) {
      uint32_t nx = 0, ny = 0;
      vexil_overview_size(s, level, &nx, &ny, nullptr);
      sizes.emplace_back(nx, ny);
    }
    return sizes;
  }

  py::bytes metadata() const {
    std::shared_lock<std::shared_mutex> shared(lock_);
    const vexil_structure* s = open_handle();
    const char* text = nullptr;
    size_t length = 0;
    vexil_read_metadata(s, &text, &length);
    return py::bytes(text, length);
  }

  py::object cell(uint32_t x, uint32_t y, uint32_t z) const {
    if (wide()) {
      double v = 0;
      vexil_error e = fresh_error();
      int status;
      {
        py::gil_scoped_release unlocked;
        std::shared_lock<std::shared_mutex> shared(lock_);
        status =
            handle_ == nullptr ? STATUS_CLOSED : vexil_read_cell_typed(handle_, x, y, z, VEXIL_TYPE_FLOAT64, &v, &e);
      }
      check(status, e);
      if (data_type_ == VEXIL_TYPE_FLOAT32 || data_type_ == VEXIL_TYPE_FLOAT64) return py::float_(v);
      return py::int_(static_cast<int64_t>(v));
    }
    vexil_value value = 0;
    vexil_error e = fresh_error();
    int status;
    {
      py::gil_scoped_release unlocked;
      std::shared_lock<std::shared_mutex> shared(lock_);
      status = handle_ == nullptr ? STATUS_CLOSED : vexil_read_cell(handle_, x, y, z, &value, &e);
    }
    check(status, e);
    return py::int_(value);
  }

  // The values of cells (x[i], y[i], z[i]) as one array of the raster's dtype, read in one call
  // (which overlaps the cells' memory reads) without the GIL. The arrays have one length.
  py::array cells(const py::array_t<uint32_t, py::array::c_style | py::array::forcecast>& x,
                  const py::array_t<uint32_t, py::array::c_style | py::array::forcecast>& y,
                  const py::array_t<uint32_t, py::array::c_style | py::array::forcecast>& z) const {
    const auto n = static_cast<size_t>(x.size());
    if (static_cast<size_t>(y.size()) != n || static_cast<size_t>(z.size()) != n) {
      throw py::value_error("x, y and z must have one length");
    }
    std::vector<vexil_position> positions(n);
    for (size_t i = 0; i < n; i++) positions[i] = vexil_position{x.data()[i], y.data()[i], z.data()[i]};
    if (wide()) return typed_cells(positions);
    std::vector<vexil_value> values(n);
    vexil_error e = fresh_error();
    int status;
    {
      py::gil_scoped_release unlocked;
      std::shared_lock<std::shared_mutex> shared(lock_);
      status = handle_ == nullptr ? STATUS_CLOSED : vexil_read_cells(handle_, positions.data(), n, values.data(), &e);
    }
    check(status, e);
    if (info_.is_signed) return narrowed<int16_t>(values);
    return narrowed<uint16_t>(values);
  }

  // Bands z0 ... z1 (inclusive) of the window as a (bands, height, width) array of the raster's
  // dtype. The library answers 32-bit values, which go through a bounded scratch buffer.
  py::array window(uint32_t x0, uint32_t y0, uint32_t width, uint32_t height, uint32_t z0, uint32_t z1) const {
    if (z1 < z0) throw py::index_error("band range z0 ... z1 is empty");
    if (wide()) return typed_window(x0, y0, width, height, z0, z1);
    if (info_.is_signed) return window_as<int16_t>(x0, y0, width, height, z0, z1);
    return window_as<uint16_t>(x0, y0, width, height, z0, z1);
  }

  py::array spectrum(uint32_t x, uint32_t y) const {
    if (wide()) {
      std::vector<vexil_position> positions(info_.nz);
      for (uint32_t z = 0; z < info_.nz; z++) positions[z] = vexil_position{x, y, z};
      return typed_cells(positions);
    }
    std::vector<vexil_value> values(info_.nz);
    vexil_error e = fresh_error();
    int status;
    {
      py::gil_scoped_release unlocked;
      std::shared_lock<std::shared_mutex> shared(lock_);
      status =
          handle_ == nullptr ? STATUS_CLOSED : vexil_read_spectrum(handle_, x, y, values.data(), values.size(), &e);
    }
    check(status, e);
    if (info_.is_signed) return narrowed<int16_t>(values);
    return narrowed<uint16_t>(values);
  }

  // Every cell with lo <= value <= hi in the window and bands z0 ... z1, as three int64 arrays
  // (z, y, x), band after band. Sorted in raster order (band, row, column), as numpy.nonzero
  // gives them, unless `sorted` is false: then each band's cells come in the order found.
  // Cells equal to their band's nodata value are left out unless with_nodata.
  py::tuple search(uint32_t x0, uint32_t y0, uint32_t width, uint32_t height, uint32_t z0, uint32_t z1, double lo,
                   double hi, bool sorted, bool with_nodata) const {
    if (z1 < z0) throw py::index_error("band range z0 ... z1 is empty");
    found_cells found;
    start_found_cells(&found, x0, y0, width, z0, z1);
    vexil_error e = fresh_error();
    int status;
    const vexil_window w{x0, y0, width, height};
    {
      py::gil_scoped_release unlocked;
      std::shared_lock<std::shared_mutex> shared(lock_);
      status = handle_ == nullptr
                   ? STATUS_CLOSED
                   : vexil_search_range_typed(handle_, &w, z0, z1, lo, hi, with_nodata ? VEXIL_WITH_NODATA : 0,
                                              collect_found_cells, &found, &e);
      if (status == VEXIL_OK && sorted) sort_found_cells(&found);
    }
    check(status, e);
    const auto n = static_cast<py::ssize_t>(count_found_cells(found));
    py::array_t<int64_t> zs(n), ys(n), xs(n);
    int64_t* pz = zs.mutable_data();
    int64_t* py_ = ys.mutable_data();
    int64_t* px = xs.mutable_data();
    {
      py::gil_scoped_release unlocked;
      unpack_found_cells(found, pz, py_, px);
    }
    return py::make_tuple(zs, ys, xs);
  }

  uint64_t count(uint32_t x0, uint32_t y0, uint32_t width, uint32_t height, uint32_t z0, uint32_t z1, double lo,
                 double hi, bool with_nodata) const {
    uint64_t n = 0;
    vexil_error e = fresh_error();
    int status;
    const vexil_window w{x0, y0, width, height};
    {
      py::gil_scoped_release unlocked;
      std::shared_lock<std::shared_mutex> shared(lock_);
      status = handle_ == nullptr
                   ? STATUS_CLOSED
                   : vexil_count_range_typed(handle_, &w, z0, z1, lo, hi, with_nodata ? VEXIL_WITH_NODATA : 0, &n, &e);
    }
    check(status, e);
    return n;
  }

  // Band z's nodata value as the searches use it (a whole number of the samples' range), or None.
  py::object band_nodata(uint32_t z) const {
    int has = 0;
    vexil_value value = 0;
    vexil_error e = fresh_error();
    int status;
    {
      std::shared_lock<std::shared_mutex> shared(lock_);
      status = handle_ == nullptr ? STATUS_CLOSED : vexil_band_nodata(handle_, z, &has, &value, &e);
    }
    check(status, e);
    return has != 0 ? py::object(py::int_(value)) : py::object(py::none());
  }

  const std::string& path() const { return path_; }

 private:
  // Values wider than a vexil_value: read through the typed calls, into arrays of their own dtype.
  bool wide() const { return data_type_ > VEXIL_TYPE_INT8; }

  static const char* numpy_name(int type) {
    static const char* const NAMES[] = {"uint16", "int16", "uint8", "int8", "uint32", "int32", "float32", "float64"};
    return type >= 0 && type < 8 ? NAMES[type] : "uint16";
  }

  // The cells' values (positions checked by the library) as a 1-D array of the values' dtype.
  py::array typed_cells(const std::vector<vexil_position>& positions) const {
    py::array out(py::dtype(numpy_name(data_type_)),
                  std::vector<py::ssize_t>{static_cast<py::ssize_t>(positions.size())});
    auto* bytes = static_cast<uint8_t*>(out.mutable_data());
    const size_t size = vexil_type_size(data_type_);
    vexil_error e = fresh_error();
    int status = VEXIL_OK;
    {
      py::gil_scoped_release unlocked;
      std::shared_lock<std::shared_mutex> shared(lock_);
      for (size_t i = 0; i < positions.size() && status == VEXIL_OK; i++) {
        const vexil_position& c = positions[i];
        status = handle_ == nullptr ? STATUS_CLOSED
                                    : vexil_read_cell_typed(handle_, c.x, c.y, c.z, data_type_, bytes + i * size, &e);
      }
    }
    check(status, e);
    return out;
  }

  // Bands z0 ... z1 of the window as a (bands, height, width) array of the values' dtype.
  py::array typed_window(uint32_t x0, uint32_t y0, uint32_t width, uint32_t height, uint32_t z0, uint32_t z1) const {
    const uint32_t bands = z1 - z0 + 1;
    py::array out(py::dtype(numpy_name(data_type_)),
                  std::vector<py::ssize_t>{static_cast<py::ssize_t>(bands), static_cast<py::ssize_t>(height),
                                           static_cast<py::ssize_t>(width)});
    void* into = out.mutable_data();
    const vexil_window w{x0, y0, width, height};
    vexil_error e = fresh_error();
    int status;
    {
      py::gil_scoped_release unlocked;
      std::shared_lock<std::shared_mutex> shared(lock_);
      status = handle_ == nullptr ? STATUS_CLOSED
                                  : vexil_read_window_typed(handle_, &w, z0, z1, data_type_, into,
                                                            static_cast<size_t>(out.size()), &e);
    }
    check(status, e);
    return out;
  }

  const vexil_structure* open_handle() const {
    if (handle_ == nullptr) throw py::value_error("the structure is closed");
    return handle_;
  }

  template <typename T>
  static py::array narrowed(const std::vector<vexil_value>& values) {
    py::array_t<T> out(static_cast<py::ssize_t>(values.size()));
    T* p = out.mutable_data();
    for (size_t i = 0; i < values.size(); i++) p[i] = static_cast<T>(values[i]);
    return out;
  }

  template <typename T>
  py::array window_as(uint32_t x0, uint32_t y0, uint32_t width, uint32_t height, uint32_t z0, uint32_t z1) const {
    const size_t band_cells = static_cast<size_t>(width) * height;
    const uint32_t bands = z1 - z0 + 1;
    py::array_t<T> out(
        {static_cast<py::ssize_t>(bands), static_cast<py::ssize_t>(height), static_cast<py::ssize_t>(width)});
    T* p = out.mutable_data();
    vexil_error e = fresh_error();
    int status = VEXIL_OK;
    {
      py::gil_scoped_release unlocked;
      std::shared_lock<std::shared_mutex> shared(lock_);
      if (handle_ == nullptr) {
        status = STATUS_CLOSED;
      } else {
        const vexil_window w{x0, y0, width, height};
        // Bands in parallel when there are several and enough cells to pay for the threads.
        const uint32_t workers = band_cells * bands >= PARALLEL_MIN_CELLS ? std::min(bands, read_threads_) : 1;
        std::vector<int> statuses(workers, VEXIL_OK);
        std::vector<vexil_error> errors(workers, fresh_error());
        auto read_share = [&](uint32_t first) {
          for (uint32_t z = z0 + first; z <= z1 && statuses[first] == VEXIL_OK; z += workers) {
            statuses[first] = read_band(w, z, p + static_cast<size_t>(z - z0) * band_cells, &errors[first]);
          }
        };
        std::vector<std::thread> pool;
        std::vector<uint32_t> shares_here{0};
        for (uint32_t t = 1; t < workers; t++) {
          try {
            pool.emplace_back(read_share, t);
          } catch (const std::system_error&) {  // no thread to be had: this one reads that share
            shares_here.push_back(t);
          }
        }
        for (const uint32_t t : shares_here) read_share(t);
        for (std::thread& t : pool) t.join();
        for (uint32_t t = 0; t < workers && status == VEXIL_OK; t++) {
          status = statuses[t];
          e = errors[t];
        }
      }
    }
    check(status, e);
    return out;
  }

  // One band of the window into `into`, in strips of whole rows of at most STRIP_CELLS cells,
  // through a scratch buffer the thread keeps: a buffer allocated per call would be mapped and
  // unmapped each time, and the unmapping stops every thread of the process a moment, which
  // serialises parallel reads.
  template <typename T>
  int read_band(const vexil_window& w, uint32_t z, T* into, vexil_error* e) const {
    const uint32_t strip_rows = static_cast<uint32_t>(std::clamp<size_t>(STRIP_CELLS / w.width, 1, w.height));
    thread_local std::vector<vexil_value> scratch;
    scratch.resize(std::max(scratch.size(), static_cast<size_t>(strip_rows) * w.width));
    for (uint32_t row = 0; row < w.height; row += strip_rows) {
      const uint32_t rows = std::min(strip_rows, w.height - row);
      const vexil_window strip{w.x0, w.y0 + row, w.width, rows};
      const int status = vexil_read_window(handle_, &strip, z, z, scratch.data(), scratch.size(), e);
      if (status != VEXIL_OK) return status;
      T* to = into + static_cast<size_t>(row) * w.width;
      const size_t cells = static_cast<size_t>(rows) * w.width;
      for (size_t i = 0; i < cells; i++) to[i] = static_cast<T>(scratch[i]);
    }
    return VEXIL_OK;
  }

  // Threads of one window read at most, and the cells (all bands) from which it uses several.
  static constexpr uint32_t MAX_READ_THREADS = 8;
  static constexpr size_t PARALLEL_MIN_CELLS = size_t{1} << 16;

  // Cells of a window strip read at once: 4 MB of 32-bit values in a thread's scratch buffer.
  static constexpr size_t STRIP_CELLS = size_t{1} << 20;

  std::string path_;
  vexil_structure* handle_ = nullptr;
  vexil_info info_{};
  int data_type_ = VEXIL_TYPE_UINT16;
  uint32_t read_threads_ = 1;
  mutable std::shared_mutex lock_;
};

// The build's progress callback: between bands, lets Python handle a signal (Ctrl-C), and stops
// the build when its handler raised.
int stop_on_signal(void*, uint64_t, uint64_t) {
  py::gil_scoped_acquire locked;
  return PyErr_CheckSignals() != 0 ? 1 : 0;
}

// Writes a structure from a C-contiguous (nz, ny, nx) array of uint16 or int16, GIL released,
// staged beside out and swapped into place (vexil_build_replace).
void build(py::array samples, const std::string& out, int layout, uint32_t k_val, int grouping, uint32_t delta,
           uint32_t unit_x, uint32_t unit_y, uint32_t unit_z, uint32_t threads, py::object metadata, bool overwrite,
           py::object source, std::vector<uint32_t> overview_factors, int resampling,
           std::vector<py::array> overview_levels) {
  const bool is_signed = samples.dtype().is(py::dtype::of<int16_t>());
  // 32- and 64-bit values go to the build as they are (the compact layout keeps them).
  int type = is_signed ? VEXIL_TYPE_INT16 : VEXIL_TYPE_UINT16;
  if (samples.dtype().is(py::dtype::of<uint32_t>())) type = VEXIL_TYPE_UINT32;
  if (samples.dtype().is(py::dtype::of<int32_t>())) type = VEXIL_TYPE_INT32;
  if (samples.dtype().is(py::dtype::of<float>())) type = VEXIL_TYPE_FLOAT32;
  if (samples.dtype().is(py::dtype::of<double>())) type = VEXIL_TYPE_FLOAT64;
  if (!is_signed && type == VEXIL_TYPE_UINT16 && !samples.dtype().is(py::dtype::of<uint16_t>()))
    throw py::value_error("samples must be uint16, int16, uint32, int32, float32 or float64");
  if (samples.ndim() != 3 || (samples.flags() & py::array::c_style) == 0) {
    throw py::value_error("samples must be a C-contiguous (nz, ny, nx) array");
  }
  vexil_typed_raster_view raster;
  raster.nz = static_cast<uint32_t>(samples.shape(0));
  raster.ny = static_cast<uint32_t>(samples.shape(1));
  raster.nx = static_cast<uint32_t>(samples.shape(2));
  raster.type = type;
  raster.values = samples.data();
  vexil_build_options options;
  vexil_build_options_init(&options);
  options.layout = layout;
  options.k_val = k_val;
  options.grouping = grouping;
  options.delta = delta;
  options.unit_x = unit_x;
  options.unit_y = unit_y;
  options.unit_z = unit_z;
  options.threads = threads;
  options.progress = stop_on_signal;
  std::string text;
  if (!metadata.is_none()) {
    text = metadata.cast<std::string>();
    options.metadata = text.c_str();
    options.metadata_length = text.size();  // whole, NUL bytes included
  }
  // Levels given whole (a source file's own): each a C-contiguous (nz, ny, nx) array of the raster's
  // 16-bit type, held by overview_levels while the build reads it.
  std::vector<vexil_raster_view> levels;
  for (const py::array& level : overview_levels) {
    if (level.ndim() != 3 || (level.flags() & py::array::c_style) == 0 || !level.dtype().is(samples.dtype()) ||
        static_cast<uint32_t>(level.shape(0)) != raster.nz || (type != VEXIL_TYPE_INT16 && type != VEXIL_TYPE_UINT16)) {
      throw py::value_error("overview levels must be C-contiguous (nz, ny, nx) arrays of the samples' 16-bit type");
    }
    levels.push_back({static_cast<uint32_t>(level.shape(2)), static_cast<uint32_t>(level.shape(1)), raster.nz,
                      is_signed ? 1 : 0, static_cast<const uint16_t*>(level.data())});
  }
  options.overview_levels = levels.empty() ? nullptr : levels.data();
  options.overview_level_count = static_cast<uint32_t>(levels.size());
  options.overview_factors = overview_factors.empty() ? nullptr : overview_factors.data();
  options.overview_factor_count = static_cast<uint32_t>(overview_factors.size());
  options.overview_resampling = resampling;
  const std::string source_path = source.is_none() ? std::string() : source.cast<std::string>();
  vexil_error e = fresh_error();
  int status;
  {
    py::gil_scoped_release unlocked;
    status =
        vexil_build_typed_replace(&raster, out.c_str(), &options, source_path.empty() ? nullptr : source_path.c_str(),
                                  overwrite ? VEXIL_REPLACE_EXISTING : 0, &e);
  }
  if (status == VEXIL_ERROR_STOPPED && PyErr_Occurred() != nullptr) throw py::error_already_set();
  check(status, e);
}

// What vexil_find_layout finds at path: (layout, k_val, manifests, message), message "" when it
// found a structure; Python turns a failure into the exception its callers expect.
py::tuple find_layout(const std::string& path) {
  int layout = VEXIL_LAYOUT_TREE;
  uint32_t k_val = 0, manifests = 0;
  vexil_error e = fresh_error();
  {
    py::gil_scoped_release unlocked;
    vexil_find_layout(path.c_str(), &layout, &k_val, &manifests, &e);
  }
  return py::make_tuple(layout, k_val, manifests, std::string(e.message));
}

// vexil_verify: None when the structure is whole, else the exception of its status.
void verify(const std::string& path) {
  vexil_error e = fresh_error();
  int status;
  {
    py::gil_scoped_release unlocked;
    status = vexil_verify(path.c_str(), &e);
  }
  check(status, e);
}

}  // namespace

PYBIND11_MODULE(_native, m) {
  m.doc() = "vexil's query library, one handle per Handle; see the vexil package for the user interface.";
  m.attr("OPEN_WITHOUT_MINIMA") = VEXIL_OPEN_WITHOUT_MINIMA;
  m.attr("LAYOUT_TREE") = static_cast<int>(VEXIL_LAYOUT_TREE);
  m.attr("LAYOUT_COMPACT") = static_cast<int>(VEXIL_LAYOUT_COMPACT);
  m.attr("__version__") = vexil_version();
  m.def("find_layout", &find_layout, py::arg("path"));
  m.def("verify", &verify, py::arg("path"));
  m.def("build", &build, py::arg("samples"), py::arg("out"), py::arg("layout"), py::arg("k_val"), py::arg("grouping"),
        py::arg("delta"), py::arg("unit_x"), py::arg("unit_y"), py::arg("unit_z"), py::arg("threads"),
        py::arg("metadata"), py::arg("overwrite") = false, py::arg("source") = py::none(),
        py::arg("overview_factors") = std::vector<uint32_t>(), py::arg("resampling") = 0,
        py::arg("overview_levels") = std::vector<py::array>());
  m.attr("RESAMPLE_AUTO") = static_cast<int>(VEXIL_RESAMPLE_AUTO);
  m.attr("RESAMPLE_AVERAGE") = static_cast<int>(VEXIL_RESAMPLE_AVERAGE);
  m.attr("RESAMPLE_NEAREST") = static_cast<int>(VEXIL_RESAMPLE_NEAREST);
  m.def("remove_stale_staging", &vexil_remove_stale_staging, py::arg("out"),
        "Removes what builds into out that were killed left beside it (vexil_remove_stale_staging).");
  // The georeferencing record of a metadata text (today's or an older one) as today's JSON text,
  // "" when the text holds none: the Python package reads records through the same code as vx.
  m.def("normalize_georeferencing", &georef_normalize, py::arg("text"));

  py::class_<Handle>(m, "Handle")
      .def(py::init<const std::string&, uint32_t, uint32_t, uint32_t>(), py::arg("path"), py::arg("k_val") = 0,
           py::arg("flags") = 0, py::arg("read_threads") = 0)
      .def(py::init<py::object, uint32_t, uint32_t>(), py::arg("file"), py::arg("flags") = 0,
           py::arg("read_threads") = 0)
      .def("close", &Handle::close)
      .def_property_readonly("closed", &Handle::closed)
      .def_property_readonly("path", &Handle::path)
      .def("info", &Handle::info)
      .def("metadata", &Handle::metadata)
      .def("cell", &Handle::cell, py::arg("x"), py::arg("y"), py::arg("z"))
      .def("window", &Handle::window, py::arg("x0"), py::arg("y0"), py::arg("width"), py::arg("height"), py::arg("z0"),
           py::arg("z1"))
      .def("spectrum", &Handle::spectrum, py::arg("x"), py::arg("y"))
      .def("cells", &Handle::cells, py::arg("x"), py::arg("y"), py::arg("z"))
      .def("search", &Handle::search, py::arg("x0"), py::arg("y0"), py::arg("width"), py::arg("height"), py::arg("z0"),
           py::arg("z1"), py::arg("lo"), py::arg("hi"), py::arg("sorted") = true, py::arg("with_nodata") = false)
      .def("count", &Handle::count, py::arg("x0"), py::arg("y0"), py::arg("width"), py::arg("height"), py::arg("z0"),
           py::arg("z1"), py::arg("lo"), py::arg("hi"), py::arg("with_nodata") = false)
      .def("band_nodata", &Handle::band_nodata, py::arg("z"))
      .def("overview_sizes", &Handle::overview_sizes)
      .def(
          "overview", [](const Handle& h, uint32_t level) { return std::make_unique<Handle>(h, level); },
          py::arg("level"));
}

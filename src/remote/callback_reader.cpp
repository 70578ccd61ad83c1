/*
 * The range reader over the caller's callbacks (vexil/remote.h). Calls are serialised by a
 * mutex, so a callback written for one thread (an fsspec file, a Python object under its GIL)
 * serves a handle queried from many.
 */
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "remote/range_reader.h"
#include "status/error_status.h"

namespace {

class callback_reader : public range_reader {
 public:
  explicit callback_reader(const vexil_reader& callbacks) : callbacks_(callbacks) {}
  ~callback_reader() override {
    if (callbacks_.close != nullptr) callbacks_.close(callbacks_.user);
  }

  /* Asks the callbacks for the size. @return VEXIL_OK or VEXIL_ERROR_LOAD after set_error. */
  int find_size(vexil_error* error) {
    uint64_t bytes = 0;
    if (callbacks_.file_size(callbacks_.user, &bytes) != 0) {
      return set_error(error, VEXIL_ERROR_LOAD, "the reader does not know the size of its file");
    }
    size_ = bytes;
    return VEXIL_OK;
  }

  int read(const byte_range* ranges, size_t count, vexil_error* error) override {
    const std::lock_guard<std::mutex> hold(lock_);
    for (size_t i = 0; i < count; i++) {
      char message[VEXIL_READER_MESSAGE_SIZE] = "";
      if (callbacks_.read(callbacks_.user, ranges[i].offset, ranges[i].length, ranges[i].out, message) != 0) {
        message[sizeof message - 1] = '\0';
        return set_error(error, VEXIL_ERROR_LOAD, "the reader failed to read %zu bytes at %llu%s%s", ranges[i].length,
                         static_cast<unsigned long long>(ranges[i].offset), message[0] != '\0' ? ": " : "", message);
      }
      requests_++;
      bytes_ += ranges[i].length;
    }
    return VEXIL_OK;
  }
  const char* name() const override { return "the reader's file"; }
  reader_counts counts() const override { return reader_counts{requests_.load(), bytes_.load()}; }

 private:
  vexil_reader callbacks_;
  std::mutex lock_;
  std::atomic<uint64_t> requests_{0}, bytes_{0};
};

}  // namespace

int open_callback_reader(const vexil_reader* callbacks, range_reader** out, vexil_error* error) {
  *out = nullptr;
  callback_reader* r = new (std::nothrow) callback_reader(*callbacks);
  if (r == nullptr) {
    if (callbacks->close != nullptr) callbacks->close(callbacks->user);
    return set_error(error, VEXIL_ERROR_MEMORY, "out of memory");
  }
  const int status = r->find_size(error);
  if (status != VEXIL_OK) {
    delete r;
    return status;
  }
  *out = r;
  return VEXIL_OK;
}

/*
 * The local file's range reader: pread of an open descriptor, safe in any number of threads. A
 * file that shrinks under the reader gives a refusal, never bytes that are not there.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "remote/range_reader.h"
#include "status/error_status.h"

namespace {

// Owns fd_ from construction to destruction. pread takes its own offset and leaves the
// descriptor's shared position alone, so reads need no lock; only the counters are shared, and
// they are atomic.
class file_reader : public range_reader {
 public:
  file_reader(int fd, uint64_t size, const char* path) : fd_(fd), path_(path) { size_ = size; }
  ~file_reader() override { close(fd_); }

  int read(const byte_range* ranges, size_t count, vexil_error* error) override {
    for (size_t i = 0; i < count; i++) {
      size_t done = 0;
      // pread may return less than asked: if 100 bytes at offset 40 yield 60, the next call asks
      // for 40 at offset 100.
      while (done < ranges[i].length) {
        const ssize_t got =
            pread(fd_, ranges[i].out + done, ranges[i].length - done, static_cast<off_t>(ranges[i].offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
          return set_error(error, VEXIL_ERROR_LOAD, "cannot read %s: %s", path_.c_str(),
                           got == 0 ? "it ended early (it changed while open)" : strerror(errno));
        }
        done += static_cast<size_t>(got);
      }
      // Reached only when the range is whole; a failed one adds nothing, though earlier ranges
      // stay counted.
      requests_++;
      bytes_ += ranges[i].length;
    }
    return VEXIL_OK;
  }
  const char* name() const override { return path_.c_str(); }
  reader_counts counts() const override { return reader_counts{requests_.load(), bytes_.load()}; }

 private:
  int fd_;
  std::string path_;
  std::atomic<uint64_t> requests_{0}, bytes_{0};
};

}  // namespace

int open_file_reader(const char* path, range_reader** out, vexil_error* error) {
  *out = nullptr;
  // O_NONBLOCK keeps open from waiting on a FIFO without a writer, which S_ISREG then refuses.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) close(fd);
    return set_error(error, VEXIL_ERROR_LOAD, "cannot read the file %s", path);
  }
  *out = new (std::nothrow) file_reader(fd, static_cast<uint64_t>(st.st_size), path);
  // Without an object no destructor will close fd, so it is closed here.
  if (*out == nullptr) {
    close(fd);
    return set_error(error, VEXIL_ERROR_MEMORY, "out of memory");
  }
  return VEXIL_OK;
}

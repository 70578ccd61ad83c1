// Helpers shared by the fuzz targets: a check that ends the run with a message (so that the fuzzer
// records the input), a scratch directory fixed per process, file writing, and a reader of the
// little-endian fields that split an input into its parts.
//
// Everything is header-only: the same target sources are linked with libFuzzer (fuzz/) and with
// the replay driver of the normal test suite (tests/fuzz/).
#ifndef VEXIL_FUZZ_FUZZ_SUPPORT_H
#define VEXIL_FUZZ_FUZZ_SUPPORT_H

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

// A property of the reader that the input broke: report it and abort, which the fuzzer and the
// replay driver both treat as a crash.
#define FUZZ_CHECK(cond)                                                                  \
  do {                                                                                    \
    if (!(cond)) {                                                                        \
      std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
      std::abort();                                                                       \
    }                                                                                     \
  } while (0)

namespace vexil_fuzz {

// A fresh directory /tmp/vexil_fuzz_<tag>_<pid> (with a data5/ folder when asked), made the working
// directory; it is removed when the process exits normally. @return its path.
inline const std::string& enter_scratch_directory(const char* tag, bool with_data5) {
  static std::string dir;
  dir = (std::filesystem::temp_directory_path() / ("vexil_fuzz_" + std::string(tag) + "_" + std::to_string(getpid())))
            .string();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  std::filesystem::create_directories(with_data5 ? dir + "/data5" : dir);
  std::filesystem::current_path(dir);
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  });
  return dir;
}

// Replaces the content of path by bytes[0 .. size-1]; aborts when the file cannot be written,
// which is a fault of the machine, not of the reader.
inline void write_file(const char* path, const uint8_t* bytes, size_t size) {
  FILE* f = std::fopen(path, "wb");
  FUZZ_CHECK(f != nullptr);
  FUZZ_CHECK(size == 0 || std::fwrite(bytes, 1, size, f) == size);
  FUZZ_CHECK(std::fclose(f) == 0);
}

// Takes little-endian fields off the front of an input; a field past the end reads as 0.
class InputSplitter {
 public:
  InputSplitter(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  uint8_t take_u8() { return size_ - pos_ >= 1 ? data_[pos_++] : 0; }
  uint16_t take_u16() {
    const uint16_t lo = take_u8();
    return static_cast<uint16_t>(lo | (take_u8() << 8));
  }
  // The next `count` bytes (fewer when the input ends first); *taken gets their number.
  const uint8_t* take_bytes(size_t count, size_t* taken) {
    *taken = count < size_ - pos_ ? count : size_ - pos_;
    const uint8_t* p = data_ + pos_;
    pos_ += *taken;
    return p;
  }
  const uint8_t* rest() const { return data_ + pos_; }
  size_t rest_size() const { return size_ - pos_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace vexil_fuzz

#endif

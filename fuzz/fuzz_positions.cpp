// Fuzz target: the query positions file as read_random_locations reads it, NUM_OF_ITERATIONS
// records of three uint32. Input: one mode byte, then the payload. An even mode writes the payload
// as the file. An odd mode tiles the payload (zeros when it is empty) up to the complete size when
// bit 1 is clear, and up to 1 + mode / 4 bytes (1 ... 64) less when it is set: half of the runs
// write files of the exact size or just short of it. The read must succeed exactly for a complete
// file, and then hold the file's words.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "programs/vexil_program/program.h"
#include "tree/tree.h"

namespace {

constexpr size_t RECORD_BYTES = 12;
constexpr size_t COMPLETE_BYTES = size_t{NUM_OF_ITERATIONS} * RECORD_BYTES;
constexpr const char* PROGRAM_FILE = "fuzz.raster";  // read as "random_fuzz.raster.dat"
constexpr const char* POSITIONS_FILE = "random_fuzz.raster.dat";

std::vector<uint32_t> nx_random, ny_random, nz_random;
std::vector<uint8_t> file;

uint32_t word_at(const std::vector<uint8_t>& bytes, size_t offset) {
  uint32_t w = 0;
  std::memcpy(&w, bytes.data() + offset, sizeof w);
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  vexil_fuzz::enter_scratch_directory("positions", false);
  nx_random.resize(NUM_OF_ITERATIONS);
  ny_random.resize(NUM_OF_ITERATIONS);
  nz_random.resize(NUM_OF_ITERATIONS);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const uint8_t* payload = data + 1;
  const size_t payload_size = size - 1;
  if (mode & 1) {
    const size_t missing = (mode & 2) ? 1 + (mode >> 2) : 0;
    file.assign(COMPLETE_BYTES - missing, 0);
    for (size_t i = 0; payload_size > 0 && i < file.size(); i += payload_size) {
      std::memcpy(file.data() + i, payload, payload_size < file.size() - i ? payload_size : file.size() - i);
    }
  } else {
    file.assign(payload, payload + payload_size);
  }
  vexil_fuzz::write_file(POSITIONS_FILE, file.data(), file.size());
  const int status = read_random_locations(PROGRAM_FILE, nx_random.data(), ny_random.data(), nz_random.data());
  FUZZ_CHECK(status == 0 || status == 1);
  FUZZ_CHECK((status == 0) == (file.size() >= COMPLETE_BYTES));
  if (status == 0) {
    for (size_t i : {size_t{0}, size_t{1}, size_t{NUM_OF_ITERATIONS} / 2, size_t{NUM_OF_ITERATIONS} - 1}) {
      FUZZ_CHECK(nx_random[i] == word_at(file, i * RECORD_BYTES));
      FUZZ_CHECK(ny_random[i] == word_at(file, i * RECORD_BYTES + 4));
      FUZZ_CHECK(nz_random[i] == word_at(file, i * RECORD_BYTES + 8));
    }
  }
  return 0;
}

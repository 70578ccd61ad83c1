// Fuzz target: the PForDelta decoders on arbitrary words. Input: one byte (bits 0-4: the block size,
// a multiple of 32 up to 992; bit 5: how the unchecked decoder's input is extended), a uint16 count
// (below 4096) and the words.
//
// decompress_pfordelta gets the words extended to the worst case of its blocks (header, width-32
// slots, 32-bit exceptions) with zeros or with copies of the last word; whatever they hold, it must
// write no more than UncompressedInBufferUpperbound values, read nothing past that worst case, and
// return. decompress_pfordelta_checked gets the words alone: it must refuse exactly the inputs on
// which the unchecked decoder reads past them, and agree with it on every other one. The values
// decoded must encode and decode back to themselves.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "pford/coding_policy.h"
#include "pford/coding_policy_helper.h"
#include "pford/pfordelta.h"

namespace {

constexpr int MAX_COUNT = 4096;
constexpr int BLOCK_SIZES = PFOR_MAX_BLOCK_SIZE / 32;  // 32, 64, ... 992
constexpr uint8_t BLOCK_SIZE_BITS = 0x1F;
constexpr uint8_t REPEAT_LAST_WORD = 0x20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vexil_fuzz::InputSplitter in(data, size);
  const uint8_t mode = in.take_u8();
  const int block_size = 32 * (1 + (mode & BLOCK_SIZE_BITS) % BLOCK_SIZES);
  const int count = in.take_u16() % MAX_COUNT;
  const int blocks = (count + block_size - 1) / block_size;
  const size_t worst_case = static_cast<size_t>(blocks) * (1 + 2 * static_cast<size_t>(block_size));
  std::vector<unsigned int> words((in.rest_size() + 3) / 4, 0);
  if (in.rest_size() > 0) std::memcpy(words.data(), in.rest(), in.rest_size());

  std::vector<unsigned int> extended(words);
  const unsigned int filler = (mode & REPEAT_LAST_WORD) && !words.empty() ? words.back() : 0;
  if (extended.size() < worst_case) extended.resize(worst_case, filler);
  const size_t out_size = UncompressedInBufferUpperbound(static_cast<size_t>(count), static_cast<size_t>(block_size));
  std::vector<unsigned int> output(out_size);
  const int read = decompress_pfordelta(extended.data(), output.data(), count, block_size, 0);
  FUZZ_CHECK(read >= 0 && static_cast<size_t>(read) <= worst_case);

  std::vector<unsigned int> checked_output(out_size);
  const int checked = decompress_pfordelta_checked(words.data(), static_cast<int>(words.size()), checked_output.data(),
                                                   count, block_size);
  if (static_cast<size_t>(read) > words.size()) {
    FUZZ_CHECK(checked == -1);
    return 0;
  }
  FUZZ_CHECK(checked == read);
  FUZZ_CHECK(checked_output == output);

  // Whatever was decoded is a list the encoder can write; it must come back unchanged.
  std::vector<unsigned int> values(output);
  std::vector<unsigned int> codes(CompressedOutBufferUpperbound(out_size));
  const int written = compress_pfordelta(values.data(), codes.data(), count, block_size);
  std::vector<unsigned int> again(out_size);
  FUZZ_CHECK(decompress_pfordelta_checked(codes.data(), written, again.data(), count, block_size) == written);
  for (int i = 0; i < count; i++) FUZZ_CHECK(again[static_cast<size_t>(i)] == output[static_cast<size_t>(i)]);
  return 0;
}

// Fuzz target: the Simple-16 decoders on arbitrary words. Input: a uint16 count (below 4096) and the
// words. s16_decompress, given the words extended with zero words, must stay inside the output
// bound of its header and read no more words than values; s16_decompress_checked, given the words
// alone, must refuse exactly when they run out and agree otherwise. The values decoded must encode
// and decode back to themselves.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "simple16/simple16.h"

namespace {

constexpr int MAX_COUNT = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vexil_fuzz::InputSplitter in(data, size);
  const int count = in.take_u16() % MAX_COUNT;
  std::vector<unsigned int> words((in.rest_size() + 3) / 4, 0);
  if (in.rest_size() > 0) std::memcpy(words.data(), in.rest(), in.rest_size());
  // Every word yields at least one value, so count words are the most the decoder can read; the
  // zero words added for a short input each hold 28 zeros.
  std::vector<unsigned int> input(words);
  if (input.size() < static_cast<size_t>(count)) input.resize(static_cast<size_t>(count), 0);
  std::vector<unsigned int> output(static_cast<size_t>(s16_decompressed_bound(count)));
  const int read = s16_decompress(input.data(), output.data(), count);
  FUZZ_CHECK(read >= 0 && read <= count);
  // The checked decoder on the words alone refuses exactly when they run out first.
  std::vector<unsigned int> checked_output(output.size());
  const int checked =
      s16_decompress_checked(words.data(), static_cast<int>(words.size()), checked_output.data(), count);
  if (static_cast<size_t>(read) > words.size()) {
    FUZZ_CHECK(checked == -1);
    return 0;
  }
  FUZZ_CHECK(checked == read);
  FUZZ_CHECK(checked_output == output);

  // The values decoded, re-encoded, decode to themselves.
  std::vector<unsigned int> codes(static_cast<size_t>(s16_compressed_bound(count)) + 1);
  const int written = s16_compress(output.data(), codes.data(), count);
  FUZZ_CHECK(written >= 0 && written <= s16_compressed_bound(count));
  std::vector<unsigned int> again(static_cast<size_t>(s16_decompressed_bound(count)));
  FUZZ_CHECK(s16_decompress(codes.data(), again.data(), count) == written);
  for (int i = 0; i < count; i++) FUZZ_CHECK(again[static_cast<size_t>(i)] == output[static_cast<size_t>(i)]);
  return 0;
}

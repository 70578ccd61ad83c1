/*
 * The Simple-16 and PForDelta forms of a band list file: the list length as one word, then the
 * codec's words. Only written when a build asks for these encoders; no reader reads them.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pford/coding_policy.h"
#include "pford/coding_policy_helper.h"
#include "simple16/simple16.h"
#include "tree/codec_list_files.h"
#include "tree/word_io.h"

namespace {

constexpr int PFD_BLOCK = 128;

// Writes the length word and the code words. @return the bytes written, or -1 when not all of
// them went through.
int64_t write_code_file(const char* fname, uint32_t len, const uint32_t* words, size_t count) {
  FILE* f = fopen(fname, "wb");
  if (f == nullptr) return -1;
  const bool written = write_word(f, len) && write_words(f, words, count);
  if (fclose(f) != 0 || !written) return -1;
  return 4 * (static_cast<int64_t>(count) + 1);
}

}  // namespace

int64_t write_simple16_list_file(const char* fname, const int32_t* list, uint32_t len) {
  // One code word holds at least one value, so len words always suffice.
  std::vector<uint32_t> codes(static_cast<size_t>(s16_compressed_bound(static_cast<int>(len))) + 1, 0);
  const int m = s16_compress(reinterpret_cast<const unsigned int*>(list), codes.data(), static_cast<int>(len));
  if (m < 0) return -1;
  return write_code_file(fname, len, codes.data(), static_cast<size_t>(m));
}

int64_t write_pfd128_list_file(const char* fname, const int32_t* list, uint32_t len) {
  // The list is extended with zeros to whole blocks, one block more when it fills its last one.
  const size_t padded = (static_cast<size_t>(len) + PFD_BLOCK) / PFD_BLOCK * PFD_BLOCK;
  std::vector<uint32_t> extended(padded, 0);
  memcpy(extended.data(), list, static_cast<size_t>(len) * sizeof(uint32_t));
  std::vector<uint32_t> codes(CompressedOutBufferUpperbound(padded), 0);
  const int m = compress_pfordelta(extended.data(), codes.data(), static_cast<int>(padded), PFD_BLOCK);
  if (m < 0) return -1;
  return write_code_file(fname, len, codes.data(), static_cast<size_t>(m));
}

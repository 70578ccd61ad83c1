// The decoder faults the fuzzers found, pinned down: a width-32 PForDelta block whose exception
// chain stands still, and the checked decoders that refuse a stream running past its words while
// decoding every complete stream exactly as the unchecked ones do.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pford/coding_policy.h"
#include "pford/coding_policy_helper.h"
#include "pford/pfordelta.h"
#include "simple16/simple16.h"

namespace {

using Words = std::vector<unsigned int>;

// Lists the encoders see: zeros, small values with wide exceptions, values that need all 32 bits.
std::vector<std::pair<std::string, Words>> sample_lists() {
  Words exceptions(300), wide(70);
  for (unsigned int i = 0; i < exceptions.size(); i++) exceptions[i] = i % 13 == 5 ? 70000 + i : i % 7;
  for (unsigned int i = 0; i < wide.size(); i++) wide[i] = 0xF0000000u + i * 0x01010101u;
  return {{"zeros", Words(40, 0)}, {"exceptions", exceptions}, {"wide", wide}};
}

// A raw-width block header (index 15) with 32-bit exceptions (t 2) whose chain starts at `start`:
// the encoder never writes one, since a raw block has no exceptions.
unsigned int width32_header(unsigned int start) { return 15u << 12 | 2u << 10 | start; }

// Before the fix the chain step wrapped around: a slot of 2^32 - 1 sent the walk back to the same
// position, so every further 32-bit exception word of all ones kept it there and the decoder read
// on past its block for as long as the memory held such words.
TEST(PforWidth32Chain, AStandingStepEndsTheBlock) {
  constexpr int BLOCK = 32;
  // Header, 32 slots and 32 exception words, all ones after the header: the worst case of a block.
  Words block(1 + 2 * BLOCK, ~0u);
  block[0] = width32_header(5);
  Words out(BLOCK, 0);
  // One exception at 5, and its link of 2^32 - 1 leads past the end of the block.
  EXPECT_EQ(pfor_decompress(block.data(), out.data(), BLOCK, 0), 1 + BLOCK + 1);
  EXPECT_EQ(out, Words(BLOCK, ~0u));
  EXPECT_EQ(pfor_decompress_checked(block.data(), static_cast<int>(block.size()), out.data(), BLOCK), 1 + BLOCK + 1);
  // Without its exception word the block is refused.
  EXPECT_EQ(pfor_decompress_checked(block.data(), 1 + BLOCK, out.data(), BLOCK), -1);
}

TEST(PforChecked, DecodesCompleteStreamsAsTheUncheckedDecoderAndRefusesEveryTruncation) {
  for (int block_size : {32, 128, 992}) {
    for (auto [name, list] : sample_lists()) {
      const int n = static_cast<int>(list.size());
      const size_t padded = UncompressedInBufferUpperbound(list.size(), static_cast<size_t>(block_size));
      list.resize(padded, 0);
      Words codes(CompressedOutBufferUpperbound(padded));
      const int words = compress_pfordelta(list.data(), codes.data(), n, block_size);
      Words expected(padded), out(padded);
      ASSERT_EQ(decompress_pfordelta(codes.data(), expected.data(), n, block_size, 0), words) << name;
      EXPECT_EQ(decompress_pfordelta_checked(codes.data(), words, out.data(), n, block_size), words) << name;
      EXPECT_EQ(out, expected) << name;
      for (int cut = 0; cut < words; cut++) {
        // The words past the cut live in a separate buffer: ASan sees any read past it.
        Words truncated(codes.begin(), codes.begin() + cut);
        EXPECT_EQ(decompress_pfordelta_checked(truncated.data(), cut, out.data(), n, block_size), -1)
            << name << ", block size " << block_size << ", " << cut << " of " << words << " words";
      }
    }
  }
}

TEST(PforChecked, RefusesBlockSizesTheLayoutCannotHold) {
  const Words block(64, 0);
  Words out(1024);
  for (int block_size : {0, 16, 48, 1024}) {
    EXPECT_EQ(decompress_pfordelta_checked(block.data(), 64, out.data(), 32, block_size), -1) << block_size;
  }
}

TEST(Simple16Checked, DecodesCompleteStreamsAsTheUncheckedDecoderAndRefusesEveryTruncation) {
  for (const auto& [name, list] : sample_lists()) {
    Words values(list);
    for (unsigned int& v : values) v &= S16_MAX_VALUE;
    const int n = static_cast<int>(values.size());
    Words codes(static_cast<size_t>(s16_compressed_bound(n)));
    const int words = s16_compress(values.data(), codes.data(), n);
    Words expected(static_cast<size_t>(s16_decompressed_bound(n))), out(expected.size());
    ASSERT_EQ(s16_decompress(codes.data(), expected.data(), n), words) << name;
    EXPECT_EQ(s16_decompress_checked(codes.data(), words, out.data(), n), words) << name;
    EXPECT_EQ(out, expected) << name;
    for (int cut = 0; cut < words; cut++) {
      Words truncated(codes.begin(), codes.begin() + cut);
      EXPECT_EQ(s16_decompress_checked(truncated.data(), cut, out.data(), n), -1) << name << ", " << cut << " words";
    }
  }
}

}  // namespace

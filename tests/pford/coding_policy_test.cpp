/*
 * Checks that compress_pfordelta and decompress_pfordelta undo each other and stay inside buffers
 * sized by the helper macros. Each list is copied into a padded input, coded, and decoded again,
 * and garbage words behind every buffer reveal a stray write. The last test walks a two-block
 * stream with pfor_decompress, using each block's returned length to find the next block.
 */
#include "pford/coding_policy.h"

#include <gtest/gtest.h>

#include "support/list_shapes.h"

#include <random>
#include <string>
#include <vector>

#include "pford/coding_policy_helper.h"
#include "pford/pfordelta.h"

namespace {

constexpr unsigned int GARBAGE = 0xDEADBEEFu;
constexpr int GUARD = 64;

using namespace codec_test;  // the shape names

// Lists of every shape, over the block sizes of the encoder types and lengths around the block
// boundaries. Every buffer is sized by the helper macros, with a garbage-filled guard behind it.
class PforRoundTrip : public testing::TestWithParam<std::tuple<Shape, int, int>> {};

TEST_P(PforRoundTrip, DecodesWhatWasEncodedWithinTheBufferBounds) {
  const auto [shape, bs, n] = GetParam();
  const std::vector<unsigned int> list = make_list(shape, n, unsigned(n * 7 + bs + int(shape)), 0xFFFFFFFFu);
  const int padded = UncompressedInBufferUpperbound(n, bs);

  // The input needs room for whole blocks, not just n values, because the encoder writes zeros
  // after the list to complete the last block.
  std::vector<unsigned int> input(size_t(padded) + GUARD, GARBAGE);
  std::copy(list.begin(), list.end(), input.begin());
  std::vector<unsigned int> coded(size_t(CompressedOutBufferUpperbound(padded)) + GUARD, GARBAGE);
  const int m = compress_pfordelta(input.data(), coded.data(), n, bs);
  ASSERT_LE(m, CompressedOutBufferUpperbound(padded));
  // Checking from word m, not from the upper bound, also proves that the returned length covers
  // everything written.
  for (size_t i = size_t(m); i < coded.size(); ++i) ASSERT_EQ(coded[i], GARBAGE) << "written past word " << m;
  for (size_t i = size_t(n); i < input.size(); ++i)
    ASSERT_EQ(input[i], i < size_t(padded) ? 0u : GARBAGE) << "input entry " << i;

  std::vector<unsigned int> out(size_t(padded) + GUARD, GARBAGE);
  EXPECT_EQ(decompress_pfordelta(coded.data(), out.data(), n, bs, 0), m);
  EXPECT_EQ(std::vector<unsigned int>(out.begin(), out.begin() + n), list);
  // The decoder writes whole blocks too: zeros from n to the padded length, then nothing.
  for (size_t i = size_t(n); i < out.size(); ++i) ASSERT_EQ(out[i], i < size_t(padded) ? 0u : GARBAGE) << i;
}

INSTANTIATE_TEST_SUITE_P(
    ShapesBlocksLengths, PforRoundTrip,
    testing::Combine(testing::Values(ZEROS, ONES, SMALL, BAND_LIKE, OUTLIERS, NEAR_LIMIT, MIXED_WIDTHS),
                     testing::Values(32, 64, 128, 256), testing::Values(0, 1, 31, 33, 127, 128, 129, 256, 1000, 5000)),
    [](const testing::TestParamInfo<std::tuple<Shape, int, int>>& p) {
      return std::string(shape_name(std::get<0>(p.param))) + "_Block" + std::to_string(std::get<1>(p.param)) + "_N" +
             std::to_string(std::get<2>(p.param));
    });

TEST(CompressPfordelta, PadsAPartialLastBlockInTheCallersArray) {
  // 130 values in blocks of 128: input[130 .. 255] become 0, and the stream is two blocks.
  std::vector<unsigned int> input(256, GARBAGE);
  for (int i = 0; i < 130; ++i) input[size_t(i)] = unsigned(i % 2);
  std::vector<unsigned int> coded(size_t(CompressedOutBufferUpperbound(256)), GARBAGE);
  const int m = compress_pfordelta(input.data(), coded.data(), 130, 128);
  for (int i = 130; i < 256; ++i) ASSERT_EQ(input[size_t(i)], 0u) << i;

  std::vector<unsigned int> out(256, GARBAGE);
  const int first = pfor_decompress(coded.data(), out.data(), 128, 0);
  const int second = pfor_decompress(coded.data() + first, out.data() + 128, 128, 0);
  EXPECT_EQ(first + second, m);
  // The header has 0 exception words, 4 slot words (128 one-bit slots / 32) and start 128, which
  // equals the block size and so means no exceptions.
  EXPECT_EQ(coded[size_t(first)], (0u << 24) + (4u << 16) + 128u) << "second block: 0, 1, then zeros at width 1";
  EXPECT_EQ(out, std::vector<unsigned int>(input.begin(), input.end()));
}

}  // namespace

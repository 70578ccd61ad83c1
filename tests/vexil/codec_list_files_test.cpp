// Band list files in the Simple-16 and PForDelta forms: the list length, then the code words.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pford/coding_policy.h"
#include "pford/coding_policy_helper.h"
#include "support/tree_support.h"
#include "tree/codec_list_files.h"
#include "tree/snapshot_build.h"
#include "tree/tree.h"
#include "tree/working_state.h"

namespace {

std::vector<uint32_t> file_words(const std::string& path) {
  const std::vector<unsigned char> bytes = vexil_test::read_file(path);
  std::vector<uint32_t> words(bytes.size() / 4);
  std::memcpy(words.data(), bytes.data(), words.size() * 4);
  return words;
}

// A 9 x 9 band of 0s and 1s cut with k 3: two of the nine 3 x 3 blocks are mixed, the others
// all 1, so Lmax holds 1 + 9 + 18 = 28 entries of 0 or 1 and Lmin only zeros.
std::vector<int32_t> mixed_band() {
  return vexil_test::make_square(9, 9, 9,
                                 [](uint32_t r, uint32_t c) { return (r < 3 && c < 6) ? ((r * 9 + c) % 2) : 1; });
}

// Builds the band as a snapshot with the given encoder in a scratch directory.
class CodecListFile : public ::testing::Test {
 protected:
  void build(int32_t encoder, const std::vector<int32_t>& band) {
    ASSERT_TRUE(wd_.ok());
    testing::internal::CaptureStdout();
    ASSERT_EQ(vexil_test::setup_kdata(&kd_, 9, 9, 1, 3, 1), 0);
    kd_.encoder_type = encoder;
    build_snapshot_raster(&kd_, band.data(), 0, 0);
    testing::internal::GetCapturedStdout();
  }
  void TearDown() override { free_memory(&kd_); }

  vexil_test::ScopedWorkDir wd_;
  kdata kd_{};
};

TEST_F(CodecListFile, Simple16FileOfTwentyEightBitsIsOneCodeWord) {
  build(SIMPLE16, mixed_band());
  ASSERT_EQ(kd_.lmax_len[0], 28u);
  const std::vector<uint32_t> words = file_words(vexil_test::max_file(3, 0));
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[0], 28u);
  EXPECT_EQ(words[1] >> 28, 0u) << "the selector of 28 one-bit values";
  for (uint32_t i = 0; i < 28; i++) EXPECT_EQ((words[1] >> i) & 1, static_cast<uint32_t>(kd_.lmax[0][i])) << i;
  EXPECT_EQ(kd_.sB_test[9].lmax_byte_size, 8u);
  EXPECT_EQ(vexil_test::file_size(vexil_test::min_file(3, 0)), 0u) << "an all-zero Lmin list";
  EXPECT_EQ(kd_.sB_test[9].lmin_byte_size, 0u);
}

TEST_F(CodecListFile, Pfd128FileHoldsTheListPaddedToWholeBlocks) {
  build(PFD128, mixed_band());
  const std::vector<uint32_t> words = file_words(vexil_test::max_file(3, 0));
  ASSERT_GE(words.size(), 2u);
  EXPECT_EQ(words[0], 28u);
  std::vector<uint32_t> decoded(UncompressedInBufferUpperbound(128, 128), 7);
  EXPECT_EQ(decompress_pfordelta(words.data() + 1, decoded.data(), 128, 128, 0), static_cast<int>(words.size() - 1));
  for (uint32_t i = 0; i < 128; i++) EXPECT_EQ(decoded[i], i < 28 ? static_cast<uint32_t>(kd_.lmax[0][i]) : 0u) << i;
  EXPECT_EQ(kd_.sB_test[9].lmax_byte_size, 4 * words.size());
}

TEST_F(CodecListFile, Pfd128AddsAWholeZeroBlockToAFullLastBlock) {
  ASSERT_TRUE(wd_.ok());
  for (uint32_t len : {100u, 128u}) {
    std::vector<int32_t> list(len);
    for (uint32_t i = 0; i < len; i++) list[i] = static_cast<int32_t>((i * 37) % 300);
    const int64_t size = write_pfd128_list_file("list.dat", list.data(), len);
    const std::vector<uint32_t> words = file_words("list.dat");
    ASSERT_EQ(size, static_cast<int64_t>(4 * words.size()));
    ASSERT_EQ(words[0], len);
    const int blocks = len == 100 ? 1 : 2;
    std::vector<uint32_t> decoded(UncompressedInBufferUpperbound(256, 128), 7);
    EXPECT_EQ(decompress_pfordelta(words.data() + 1, decoded.data(), 128 * blocks, 128, 0),
              static_cast<int>(words.size() - 1))
        << len << " entries make " << blocks << " blocks";
    for (uint32_t i = 0; i < 128u * blocks; i++) {
      EXPECT_EQ(decoded[i], i < len ? static_cast<uint32_t>(list[i]) : 0u) << i;
    }
  }
}

// The size a writer reports is counted, not measured: it must be the size on disk, for empty
// lists, lists that end inside a code word or block and lists of many words; a list the codec
// cannot hold gives -1.
TEST_F(CodecListFile, WritersReturnTheBytesOnDisk) {
  ASSERT_TRUE(wd_.ok());
  const struct {
    const char* name;
    int64_t (*write)(const char*, const int32_t*, uint32_t);
  } writers[] = {{"Simple-16", write_simple16_list_file}, {"PForDelta", write_pfd128_list_file}};
  for (const auto& w : writers) {
    for (uint32_t len : {0u, 1u, 28u, 29u, 127u, 128u, 1000u}) {
      std::vector<int32_t> list(len + 1);
      for (uint32_t i = 0; i < len; i++) list[i] = static_cast<int32_t>((i * 7919) % (i % 3 == 0 ? 70000 : 5));
      const int64_t size = w.write("list.dat", list.data(), len);
      EXPECT_EQ(size, static_cast<int64_t>(vexil_test::file_size("list.dat"))) << w.name << ", " << len << " entries";
    }
  }
  const int32_t too_large[2] = {1, 1 << 28};
  EXPECT_EQ(write_simple16_list_file("list.dat", too_large, 2), -1);
}

TEST_F(CodecListFile, AllZeroListsGiveEmptyFilesWithEveryEncoder) {
  for (int32_t encoder : {SIMPLE16, PFD128}) {
    build(encoder, std::vector<int32_t>(81, 0));
    EXPECT_EQ(vexil_test::file_size(vexil_test::max_file(3, 0)), 0u);
    EXPECT_EQ(vexil_test::file_size(vexil_test::min_file(3, 0)), 0u);
    EXPECT_EQ(kd_.sB_test[9].total_byte_size, 8u);
    free_memory(&kd_);
    kd_ = kdata{};
  }
}

}  // namespace

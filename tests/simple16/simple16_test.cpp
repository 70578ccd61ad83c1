/*
 * Tests the Simple16 codec from single words up to whole lists. The pattern strings are expanded
 * into slot widths, from which a test builds the word it expects and compares it with s16_encode
 * and s16_decode in both directions. Fixed inputs then pin the exact output of s16_compress, and
 * round trips check its size bounds together with s16_decompress. Buffers are prefilled with
 * garbage so that a write past the promised end shows.
 */
#include "simple16/simple16.h"

#include <gtest/gtest.h>

#include "support/list_shapes.h"

#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr unsigned int GARBAGE = 0xDEADBEEFu;
constexpr int GUARD = 64;

// The slot patterns, transcribed independently of the codec's tables: "a x w" runs in slot order.
const char* const PATTERNS[16] = {"28x1",        "7x2 14x1", "7x1 7x2 7x1", "14x1 7x2", "14x2",    "1x4 8x3",
                                  "1x3 4x4 3x3", "7x4",      "4x5 2x4",     "2x4 4x5",  "3x6 2x5", "2x5 3x6",
                                  "4x7",         "1x10 2x9", "2x14",        "1x28"};

// Expands a pattern to one width per slot: "7x2 14x1" gives seven 2s and then fourteen 1s, 21
// slots in 28 bits.
std::vector<int> slot_widths(const char* pattern) {
  std::vector<int> widths;
  std::istringstream in(pattern);
  for (std::string run; in >> run;) {
    const size_t x = run.find('x');
    widths.insert(widths.end(), size_t(std::stoi(run.substr(0, x))), std::stoi(run.substr(x + 1)));
  }
  return widths;
}

// Each selector, fed values that fill its slots (alternately the slot maximum and one less), must be
// chosen by the encoder and give back exactly those values: this pins the slot table, the offsets
// and the greedy order together.
class Simple16Selector : public testing::TestWithParam<int> {};

TEST_P(Simple16Selector, EncodesItsOwnPatternAndDecodesIt) {
  const unsigned int k = unsigned(GetParam());
  const std::vector<int> widths = slot_widths(PATTERNS[k]);
  std::vector<unsigned int> values;
  // The selector sits in the top 4 bits, and the values fill the lower 28 from bit 0 upwards.
  unsigned int expected = k << 28;
  int offset = 0;
  for (size_t j = 0; j < widths.size(); ++j) {
    // One less than the maximum still needs the full width: 2 in a 2-bit slot, 6 in a 3-bit slot.
    // A 1-bit slot keeps its 1. Selector 1 therefore gets 3, 2, 3, 2, 3, 2, 3 and then fourteen
    // 1s.
    values.push_back(((1u << widths[j]) - 1) - unsigned(j % 2 == 1 && widths[j] > 1));
    expected |= values.back() << offset;
    offset += widths[j];
  }
  // Guards the transcribed pattern itself: its slots must use all 28 data bits, and their number
  // must match the codec's own table.
  ASSERT_EQ(offset, 28);
  ASSERT_EQ(int(values.size()), s16_cnum[k]);

  unsigned int word = GARBAGE;
  EXPECT_EQ(s16_encode(&word, values.data(), unsigned(values.size())), int(values.size()));
  EXPECT_EQ(word, expected);

  std::vector<unsigned int> decoded(28 + GUARD, GARBAGE);
  EXPECT_EQ(s16_decode(expected, decoded.data()), int(values.size()));
  EXPECT_EQ(std::vector<unsigned int>(decoded.begin(), decoded.begin() + long(values.size())), values);
  // The decoder writes one entry per slot of the selector, so the entry after the last slot stays
  // untouched.
  EXPECT_EQ(decoded[values.size()], GARBAGE);
}

INSTANTIATE_TEST_SUITE_P(AllSelectors, Simple16Selector, testing::Range(0, 16));

struct WordCase {
  const char* name;
  std::vector<unsigned int> input;
  std::vector<unsigned int> words;
};

std::vector<unsigned int> repeat(size_t count, unsigned int value) { return std::vector<unsigned int>(count, value); }

std::vector<unsigned int> concat(std::vector<unsigned int> a, const std::vector<unsigned int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<unsigned int> alternating01(size_t count) {
  std::vector<unsigned int> v(count);
  for (size_t i = 0; i < count; ++i) v[i] = unsigned(i % 2);
  return v;
}

void PrintTo(const WordCase& c, std::ostream* os) { *os << c.name; }

class Simple16Words : public testing::TestWithParam<WordCase> {};

TEST_P(Simple16Words, CompressWritesExactlyTheseWords) {
  const WordCase& c = GetParam();
  // Each word takes at least one value, so the input length is enough room for the output. For the
  // empty input this leaves just the guard, and out[0] must survive.
  std::vector<unsigned int> out(c.input.size() + GUARD, GARBAGE);
  ASSERT_EQ(s16_compress(c.input.data(), out.data(), int(c.input.size())), int(c.words.size()));
  EXPECT_EQ(std::vector<unsigned int>(out.begin(), out.begin() + long(c.words.size())), c.words);
  EXPECT_EQ(out[c.words.size()], GARBAGE);
}

// Alternating 0 and 1 sets the odd bits, giving 0x0AAAAAAA, because the first value is in bit 0.
// 2^27 needs selector 15: 0xF0000000 + 0x08000000. In the last case 28 ones fill a word and 5 is
// left over. It needs 3 bits, the first slots of selectors 0 to 4 have at most 2, so selector 5
// takes it in its 4-bit slot and the remaining slots stay zero.
INSTANTIATE_TEST_SUITE_P(
    DocumentedPatterns, Simple16Words,
    testing::Values(WordCase{"Empty", {}, {}}, WordCase{"TwentyEightZeros", repeat(28, 0), {0x00000000u}},
                    WordCase{"TwentyEightZerosAndOnes", alternating01(28), {0x0AAAAAAAu}},
                    WordCase{"ThreeOnesLeaveUpperSlotsZero", repeat(3, 1), {0x00000007u}},
                    WordCase{"TwoToThe27Alone", {1u << 27}, {0xF8000000u}},
                    WordCase{"LargestValue", {S16_MAX_VALUE}, {0xFFFFFFFFu}},
                    WordCase{"SevenThreesThenFourteenOnes", concat(repeat(7, 3), repeat(14, 1)), {0x1FFFFFFFu}},
                    WordCase{"FourteenOnesThenSevenThrees", concat(repeat(14, 1), repeat(7, 3)), {0x3FFFFFFFu}},
                    WordCase{"FiveLeftAtTheEnd", concat(repeat(28, 1), {5}), {0x0FFFFFFFu, 0x50000005u}}),
    [](const testing::TestParamInfo<WordCase>& p) { return std::string(p.param.name); });

TEST(Simple16Decompress, ExpandsTheLastWordWholeButNoFurther) {
  const unsigned int word = 0x00000007u;  // selector 0: three 1s, then 25 empty slots
  // The output must have room for a whole word's slots, even when only three values are wanted.
  std::vector<unsigned int> out(s16_decompressed_bound(3) + GUARD, GARBAGE);
  EXPECT_EQ(s16_decompress(&word, out.data(), 3), 1);
  for (int i = 0; i < 28; ++i) EXPECT_EQ(out[size_t(i)], i < 3 ? 1u : 0u) << i;
  EXPECT_EQ(out[28], GARBAGE);
  // A count of 0 consumes no word.
  EXPECT_EQ(s16_decompress(&word, out.data(), 0), 0);
}

TEST(Simple16Encode, RefusesValuesAbove28Bits) {
  // The oversized value follows two valid ones, so the whole call must fail even after a good
  // start.
  const unsigned int too_large[] = {1, 2, 1u << 28, 3};
  std::vector<unsigned int> out(8, GARBAGE);
  testing::internal::CaptureStderr();
  EXPECT_EQ(s16_compress(too_large, out.data(), 4), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("2^28"), std::string::npos);

  const unsigned int largest[] = {0xFFFFFFFFu};
  testing::internal::CaptureStderr();
  EXPECT_EQ(s16_encode(out.data(), largest, 1), -1);
  EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());
}

// Round trips over list shapes and lengths around the 28-value word.
using namespace codec_test;  // the shape names

class Simple16RoundTrip : public testing::TestWithParam<std::tuple<Shape, int>> {};

TEST_P(Simple16RoundTrip, DecodesWhatWasEncoded) {
  const auto [shape, n] = GetParam();
  const std::vector<unsigned int> list = make_list(shape, n, unsigned(n) * 31 + unsigned(shape), S16_MAX_VALUE);

  std::vector<unsigned int> words(size_t(s16_compressed_bound(n)) + GUARD, GARBAGE);
  const int m = s16_compress(list.data(), words.data(), n);
  // This must come before the casts below: a result of -1 turned into size_t would be huge, and
  // the guard loop would then check nothing.
  ASSERT_GE(m, 0);
  ASSERT_LE(m, s16_compressed_bound(n));
  for (size_t i = size_t(m); i < words.size(); ++i) ASSERT_EQ(words[i], GARBAGE) << "written past word " << m;

  std::vector<unsigned int> out(size_t(s16_decompressed_bound(n)) + GUARD, GARBAGE);
  EXPECT_EQ(s16_decompress(words.data(), out.data(), n), m);
  EXPECT_EQ(std::vector<unsigned int>(out.begin(), out.begin() + n), list);
  // Entries from n up to the bound may hold empty slots of the last word, so they are left
  // unchecked.
  for (size_t i = size_t(s16_decompressed_bound(n)); i < out.size(); ++i) ASSERT_EQ(out[i], GARBAGE);
}

// With 1-bit values, 27, 28 and 29 lie around one full word, and 56 and 57 around two.
INSTANTIATE_TEST_SUITE_P(ShapesAndLengths, Simple16RoundTrip,
                         testing::Combine(testing::Values(ZEROS, ONES, SMALL, NEAR_LIMIT, OUTLIERS, MIXED_WIDTHS),
                                          testing::Values(1, 2, 27, 28, 29, 56, 57, 1000, 4099)),
                         [](const testing::TestParamInfo<std::tuple<Shape, int>>& p) {
                           return std::string(shape_name(std::get<0>(p.param))) + "_" +
                                  std::to_string(std::get<1>(p.param));
                         });

}  // namespace

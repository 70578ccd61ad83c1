/*
 * Tests the Simple9 codec, which reads and writes FILE streams, against temporary files held in
 * byte vectors. A stream is a variable-length count followed by 32-bit words, least significant
 * byte first, with the selector in the low 4 bits of each word. The tests pin the exact bytes of
 * the count and the words, then run both decoders and the single-cell reader over round trips,
 * checking where each one stops. The last group damages a good stream and expects every reader to
 * report failure.
 */
#include "simple9/simple9.h"

#include <gtest/gtest.h>

#include "support/list_shapes.h"

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using File = std::unique_ptr<FILE, int (*)(FILE*)>;

// Writes the bytes and rewinds, so the caller starts reading at the first one. The returned
// pointer closes the file, and a tmpfile disappears when closed.
File stream_with(const Bytes& bytes) {
  File f(std::tmpfile(), &std::fclose);
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f.get());
  std::rewind(f.get());
  return f;
}

Bytes contents(FILE* fp) {
  // C requires a repositioning call between writing and reading the same stream, and the rewind
  // does that too. Afterwards the position is at the end of the file.
  std::rewind(fp);
  Bytes bytes;
  // c is an int so that a 0xFF byte stays distinct from EOF.
  for (int c; (c = std::getc(fp)) != EOF;) bytes.push_back(uint8_t(c));
  return bytes;
}

Bytes little_endian(const std::vector<uint32_t>& words) {
  Bytes bytes;
  for (uint32_t w : words)
    for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(w >> (8 * i)));
  return bytes;
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes encoded(const std::vector<uint32_t>& list) {
  File f = stream_with({});
  EXPECT_GT(simple9_encode(list.data(), uint32_t(list.size()), f.get()), 0);
  return contents(f.get());
}

struct VbyteCase {
  uint32_t value;
  Bytes bytes;
};

void PrintTo(const VbyteCase& c, std::ostream* os) { *os << c.value; }

class Vbyte : public testing::TestWithParam<VbyteCase> {};

TEST_P(Vbyte, WritesAndReadsTheseBytes) {
  const VbyteCase& c = GetParam();
  File out = stream_with({});
  EXPECT_EQ(vbyte_encode(c.value, out.get()), int(c.bytes.size()));
  EXPECT_EQ(contents(out.get()), c.bytes);

  // The marker byte behind the number must still be unread after decoding, which catches a decoder
  // that fetches one byte too many.
  File in = stream_with(concat(c.bytes, {0x5A}));
  uint32_t value = 0xDEADBEEFu;
  EXPECT_EQ(vbyte_decode(&value, in.get()), int(c.bytes.size()));
  EXPECT_EQ(value, c.value);
  EXPECT_EQ(std::getc(in.get()), 0x5A) << "read past the number";
}

// Each byte carries 7 bits, lowest group first, and its top bit says that another follows. 128
// becomes 0x80, 0x01. The largest 32-bit value fills four bytes with 28 bits and leaves 4 for the
// fifth, 0x0F.
INSTANTIATE_TEST_SUITE_P(Boundaries, Vbyte,
                         testing::Values(VbyteCase{0, {0x00}}, VbyteCase{127, {0x7F}}, VbyteCase{128, {0x80, 0x01}},
                                         VbyteCase{16383, {0xFF, 0x7F}}, VbyteCase{16384, {0x80, 0x80, 0x01}},
                                         VbyteCase{0xFFFFFFFFu, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}}));

TEST(VbyteDecode, StopsOnAnEndedOrOversizedNumber) {
  // In turn: no byte at all, an end where another byte was announced, a fifth byte whose 0x10
  // would be bit 32, and a fifth byte that announces a sixth.
  const Bytes damaged[] = {{}, {0x80}, {0xFF, 0xFF, 0xFF, 0xFF, 0x10}, {0xFF, 0xFF, 0xFF, 0xFF, 0x8F, 0x01}};
  for (const Bytes& bytes : damaged) {
    File in = stream_with(bytes);
    uint32_t value = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(vbyte_decode(&value, in.get()), -1) << bytes.size() << " bytes";
    EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());
  }
}

struct WordCase {
  const char* name;
  std::vector<uint32_t> input;
  Bytes stream;
};

std::vector<uint32_t> alternating01(size_t n) {
  std::vector<uint32_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint32_t(i % 2);
  return v;
}

void PrintTo(const WordCase& c, std::ostream* os) { *os << c.name; }

class Simple9Words : public testing::TestWithParam<WordCase> {};

TEST_P(Simple9Words, EncodeWritesExactlyThisStream) {
  const WordCase& c = GetParam();
  File f = stream_with({});
  // The returned length counts the bytes of the count as well as the words.
  EXPECT_EQ(simple9_encode(c.input.data(), uint32_t(c.input.size()), f.get()), long(c.stream.size()));
  EXPECT_EQ(contents(f.get()), c.stream);
}

// Value i of the alternating list lands in bit 4 + i, so the odd bits from 5 up are set:
// 0xAAAAAAA0. The 5 needs 3 bits, which gives selector 2 with 5 at bit 4 and 1 at bit 7, and seven
// slots left at zero. Of 29 ones, 28 fill the first word and the last goes alone into bit 4 of the
// second.
INSTANTIATE_TEST_SUITE_P(
    DocumentedPatterns, Simple9Words,
    testing::Values(WordCase{"TwentyEightZerosAndOnes", alternating01(28), concat({28}, little_endian({0xAAAAAAA0u}))},
                    WordCase{
                        "FiveOneTakesTwoOfNineSlots", {5, 1}, concat({2}, little_endian({2u | 5u << 4 | 1u << 7}))},
                    WordCase{"TwoToThe20TakesSelector8", {1u << 20}, concat({1}, little_endian({8u | 1u << 24}))},
                    WordCase{"LargestValue", {MAX_VALUE}, concat({1}, little_endian({0xFFFFFFF8u}))},
                    WordCase{"LastWordPartlyFilled", std::vector<uint32_t>(29, 1),
                             concat({29}, little_endian({0xFFFFFFF0u, 0x00000010u}))}),
    [](const testing::TestParamInfo<WordCase>& p) { return std::string(p.param.name); });

TEST(Simple9Encode, RefusesValuesAbove28BitsAndWritesNothing) {
  // The bad value comes last, yet the stream must stay empty, so not even the count may be written
  // before the whole list has been checked.
  const uint32_t list[] = {1, 2, 1u << 28};
  File f = stream_with({});
  testing::internal::CaptureStderr();
  EXPECT_EQ(simple9_encode(list, 3, f.get()), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("2^28"), std::string::npos);
  EXPECT_TRUE(contents(f.get()).empty());
}

TEST(Simple9Preconditions, StopTheProgramNamingTheCondition) {
  const uint32_t list[] = {1};
  uint32_t* array = nullptr;
  uint32_t n = 0;
  File f = stream_with({});
  // Each death statement runs in a child process, so this test survives it. The pattern is
  // searched for in the child's error output.
  EXPECT_DEATH(simple9_encode(list, 0, f.get()), "n > 0");
  EXPECT_DEATH(simple9_encode(nullptr, 1, f.get()), "array");
  EXPECT_DEATH(simple9_decode(&array, &n, nullptr), "fp");
}

using namespace codec_test;  // the shape names

// Each list is followed in its stream by a second list and a marker byte, so a reader that
// fetches a word too many is caught.
class Simple9RoundTrip : public testing::TestWithParam<std::tuple<Shape, uint32_t>> {
 protected:
  void SetUp() override {
    const auto [shape, n] = GetParam();
    list = make_list(shape, n, n * 13 + unsigned(shape), MAX_VALUE);
    first = encoded(list);
    stream = stream_with(concat(concat(first, encoded(next)), {0x5A}));
  }
  const std::vector<uint32_t> next = {7, 8, 9};
  std::vector<uint32_t> list;
  Bytes first;
  // Starts out null but with its deleter set, because the function pointer type has no usable
  // default. SetUp then moves the real file in.
  File stream{nullptr, &std::fclose};
};

TEST_P(Simple9RoundTrip, BothDecodersReadExactlyTheList) {
  for (auto decode : {simple9_decode, simple9_decode_unrolled}) {
    std::rewind(stream.get());
    uint32_t* array = nullptr;
    uint32_t n = 0;
    // A decoder returns the number of bytes it consumed and hands over an array that the caller
    // must free. The second call starts where the first stopped, so an extra word fetched for the
    // first list would spoil the second.
    ASSERT_EQ(decode(&array, &n, stream.get()), long(first.size()));
    ASSERT_EQ(std::vector<uint32_t>(array, array + n), list);
    std::free(array);
    ASSERT_EQ(decode(&array, &n, stream.get()), long(encoded(next).size()));
    EXPECT_EQ(std::vector<uint32_t>(array, array + n), next);
    std::free(array);
    EXPECT_EQ(std::getc(stream.get()), 0x5A);
  }
}

TEST_P(Simple9RoundTrip, GetCellReadsOnlyUpToItsWord) {
  const uint32_t n = uint32_t(list.size());
  long count_bytes = 1;  // 7 bits per byte
  // Counts the 7-bit groups of n: 127 takes 1 byte, 128 takes 2, and 2200000 takes 4 (2200000,
  // 17187, 134, 1).
  for (uint32_t rest = n; rest >= 128; rest >>= 7) ++count_bytes;
  std::mt19937 rng(n);
  for (uint32_t pos : {0u, n / 2, n - 1, uint32_t(rng() % n), uint32_t(rng() % n)}) {
    std::rewind(stream.get());
    uint32_t* array = nullptr;
    uint32_t count = 0;
    EXPECT_EQ(simple9_get_cell(&array, &count, stream.get(), pos), list[pos]) << pos;
    EXPECT_EQ(count, n);
    if (pos == 0) {
      // Position 0 lies in the first word, so just the count and 4 bytes may be consumed. The last
      // position needs the whole first list but nothing of the second.
      EXPECT_EQ(std::ftell(stream.get()), count_bytes + 4);
    } else if (pos == n - 1) {
      EXPECT_EQ(std::ftell(stream.get()), long(first.size()));
    }
    std::free(array);
  }
}

INSTANTIATE_TEST_SUITE_P(ShapesAndLengths, Simple9RoundTrip,
                         testing::Combine(testing::Values(ZEROS, ONES, SMALL, NEAR_LIMIT, OUTLIERS, MIXED_WIDTHS),
                                          testing::Values(1u, 2u, 27u, 28u, 29u, 127u, 128u, 1000u, 150001u, 2200000u)),
                         [](const testing::TestParamInfo<std::tuple<Shape, uint32_t>>& p) {
                           return std::string(shape_name(std::get<0>(p.param))) + "_" +
                                  std::to_string(std::get<1>(p.param));
                         });

TEST(Simple9GetCell, PositionAtOrPastTheEndIsOutOfRange) {
  const std::vector<uint32_t> list = {4, 5, 6};
  for (uint32_t pos : {3u, 100u}) {
    File f = stream_with(encoded(list));
    uint32_t* array = nullptr;
    uint32_t n = 0;
    testing::internal::CaptureStdout();
    // The error result 1 could also be a cell's value, so the list leaves out 1 and the printed
    // message is checked as well. The count is still delivered.
    EXPECT_EQ(simple9_get_cell(&array, &n, f.get(), pos), 1u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error: the query position is out of range.");
    EXPECT_EQ(n, 3u);
    std::free(array);
  }
}

// Damaged copies of the stream of 100 values below 16: 1 count byte, then the words.
struct Damage {
  const char* name;
  Bytes (*apply)(Bytes);
};

const Damage DAMAGES[] = {
    {"Empty", [](Bytes) { return Bytes{}; }},
    {"CountOnly", [](Bytes b) { return Bytes(b.begin(), b.begin() + 1); }},
    {"LastWordMissing", [](Bytes b) { return Bytes(b.begin(), b.end() - 4); }},
    {"LastWordCut", [](Bytes b) { return Bytes(b.begin(), b.end() - 2); }},
    {"Selector9InFirstWord",
     [](Bytes b) {
       // Byte 0 is the count, so byte 1 is the low byte of the first word and holds its selector.
       // Valid selectors run from 0 to 8.
       b[1] = uint8_t((b[1] & 0xF0) | 9);
       return b;
     }},
    {"Selector15InLastWord",
     [](Bytes b) {
       // The low byte of the last word is four from the end, and setting its low 4 bits makes the
       // selector 15.
       b[b.size() - 4] |= 0x0F;
       return b;
     }},
    {"CountTooLarge",
     [](Bytes b) {
       // Replaces the count 100 by 8 + 39 * 128 = 5000, so the words run out long before the count
       // is reached.
       return concat({0x88, 0x27}, Bytes(b.begin() + 1, b.end()));
     }},
};

void PrintTo(const Damage& c, std::ostream* os) { *os << c.name; }

class Simple9Damaged : public testing::TestWithParam<Damage> {
 protected:
  const std::vector<uint32_t> list = make_list(SMALL, 100, 1, MAX_VALUE);
};

TEST_P(Simple9Damaged, EveryReaderFailsCleanly) {
  const Bytes bytes = GetParam().apply(encoded(list));
  for (auto decode : {simple9_decode, simple9_decode_unrolled}) {
    File f = stream_with(bytes);
    static uint32_t stale;
    // Both outputs start with stale but valid contents, so the checks below show that a failing
    // decoder resets them to null and 0.
    uint32_t* array = &stale;
    uint32_t n = 12345;
    testing::internal::CaptureStderr();
    EXPECT_EQ(decode(&array, &n, f.get()), -1);
    EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());
    EXPECT_EQ(array, nullptr);
    EXPECT_EQ(n, 0u);
  }
  File f = stream_with(bytes);
  uint32_t* array = nullptr;
  uint32_t n = 0;
  testing::internal::CaptureStderr();
  // Position 99 is the last value, so the reader has to pass through every word and meets damage
  // at either end of the stream.
  EXPECT_EQ(simple9_get_cell(&array, &n, f.get(), 99), 1u);
  EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());
  std::free(array);
}

INSTANTIATE_TEST_SUITE_P(Streams, Simple9Damaged, testing::ValuesIn(DAMAGES),
                         [](const testing::TestParamInfo<Damage>& p) { return std::string(p.param.name); });

}  // namespace

// Tests of the bit utilities against bit-by-bit models.
#include "dacs/basics.h"

// Included after basics.h on purpose: its max/min and bitget/bitset must not break these headers.
#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <limits>
#include <random>
#include <vector>

namespace {

// A word array seen as a sequence of bits, the model every bit operation is checked against.
std::vector<bool> to_bits(const std::vector<uint>& words) {
  // The lowest bit of a word comes first: bit i of word w is element 32 * w + i, so bit 31 of word
  // 0 stands next to bit 0 of word 1.
  std::vector<bool> b;
  for (uint w : words)
    for (uint i = 0; i < 32; ++i) b.push_back((w >> i) & 1u);
  return b;
}

// Adds up the lowest bit until nothing is left; x is unsigned, so the shift brings in zeros and
// the loop ends.
uint naive_popcount(uint x) {
  uint c = 0;
  for (; x; x >>= 1) c += x & 1u;
  return c;
}

// The same seed gives the same words, so a failure can be repeated.
std::vector<uint> garbage_words(size_t n, uint seed) {
  std::mt19937 gen(seed);
  std::vector<uint> w(n);
  for (uint& x : w) x = gen();
  return w;
}

// Shifting a 32-bit value by 32 is undefined, so the full width is a case of its own; len 5 gives
// 31.
uint low_mask(uint len) { return len == 32 ? ~0u : (1u << len) - 1u; }

// bitwrite must change exactly the field's bits and bitread must give them back, for every
// width and offset, on garbage surroundings; the macro forms must do the same.
TEST(BitFields, WriteThenReadEveryWidthAndOffset) {
  std::mt19937 gen(7);
  for (uint len = 1; len <= 32; ++len) {
    for (uint offset = 0; offset < 32; ++offset) {
      const uint p = 32 + offset;  // start in word 1, so that crossing fields touch word 2
      // Cut to the field's width, so that the value read back can equal the one written.
      const uint value = gen() & low_mask(len);
      std::vector<uint> words = garbage_words(4, len * 100 + offset);
      std::vector<bool> expected = to_bits(words);
      for (uint i = 0; i < len; ++i) expected[p + i] = (value >> i) & 1u;

      std::vector<uint> viaFunction = words;
      bitwrite(viaFunction.data(), p, len, value);
      ASSERT_EQ(to_bits(viaFunction), expected) << "len " << len << " offset " << offset;
      ASSERT_EQ(bitread(viaFunction.data(), p, len), value) << "len " << len << " offset " << offset;
      // GetVarField and SetVarField take the last bit of the field, not its length: p 62 and len 5
      // mean bits 62 ... 66.
      ASSERT_EQ(GetVarField(viaFunction.data(), p, p + len - 1), value);

      std::vector<uint> viaMacro = words;
      // The macro changes the position and length it is given, so it gets copies and the loop's
      // own values stay intact.
      uint mp = p, mlen = len;
      mybitwrite(viaMacro.data(), mp, mlen, value);
      ASSERT_EQ(to_bits(viaMacro), expected) << "len " << len << " offset " << offset;
      // The position is left as the offset within its word, and the length becomes the part that
      // spilled over if the field crossed: p 62 and len 5 end as 30 and 3. A field ending exactly
      // at the word's end keeps its length.
      EXPECT_EQ(mp, offset);
      EXPECT_EQ(mlen, offset + len > 32 ? offset + len - 32 : len);
      uint answ = 0;
      // Set again because the write above reduced it to the offset.
      mp = p;
      mybitread(answ, viaMacro.data(), mp, len);
      ASSERT_EQ(answ, value);
      EXPECT_EQ(mp, offset);

      std::vector<uint> viaSetVar = words;
      SetVarField(viaSetVar.data(), p, p + len - 1, value);
      ASSERT_EQ(to_bits(viaSetVar), expected);
    }
  }
}

// A field that ends at or before the end of its word must not read the next word: the array
// here has exactly one word, so a stray read is caught by the sanitizer build.
TEST(BitFields, ReadStaysInTheWordOfAFieldThatDoesNotCross) {
  uint* one = static_cast<uint*>(Malloc(sizeof(uint)));
  one[0] = 0xDEADBEEFu;
  for (uint offset = 0; offset < 32; ++offset) {
    // The longest field that still fits: it ends at bit 31 for every offset.
    const uint len = 32 - offset;
    EXPECT_EQ(bitread(one, offset, len), (0xDEADBEEFu >> offset) & low_mask(len)) << offset;
  }
  Free(one);
}

TEST(BitFields, FixedWidthFieldsMatchTheBitOrder) {
  const std::vector<uint> words = garbage_words(6, 11);
  const std::vector<bool> b = to_bits(words);
  // The model: collects the field bit by bit, the first bit being the lowest of the value.
  auto field = [&](uint start, uint len) {
    uint v = 0;
    for (uint i = 0; i < len; ++i) v |= static_cast<uint>(b[start + i]) << i;
    return v;
  };
  // Widths 3, 7 and 31 do not divide 32, so some of their fields cross words: width 7, index 9
  // covers bits 63 ... 69. The fields stay within the first five of the six words.
  for (uint len : {1u, 3u, 7u, 16u, 31u, 32u})
    for (uint index = 0; (index + 1) * len <= 5 * 32; ++index)
      ASSERT_EQ(GetField(words.data(), len, index), field(index * len, len)) << len << " " << index;
  // Six words hold 12 fields of 16 bits and 48 of 4 bits, so these loops cover the whole array.
  for (uint index = 0; index < 12; ++index) EXPECT_EQ(GetFieldW16(words.data(), index), field(16 * index, 16));
  for (uint index = 0; index < 48; ++index) EXPECT_EQ(GetFieldW4(words.data(), index), field(4 * index, 4));
  for (uint index = 0; index < 6; ++index) EXPECT_EQ(GetFieldW32(words.data(), index), words[index]);

  std::vector<uint> target = words;
  SetField(target.data(), 7, 9, 0x55u);  // bits 63 ... 69, across words 1 and 2
  std::vector<bool> expected = b;
  for (uint i = 0; i < 7; ++i) expected[63 + i] = (0x55u >> i) & 1u;
  EXPECT_EQ(to_bits(target), expected);
  SetField32(target.data(), 4, 0x12345678u);
  EXPECT_EQ(target[4], 0x12345678u);
}

TEST(BitFields, ZeroClearsExactlyTheRange) {
  struct Range {
    uint p, len;
  };
  // Chosen around word ends: nothing at all, up to bit 31 exactly (5, 27), one bit further (5,
  // 28), whole words, and 1 ... 126, which must spare bits 0 and 127.
  const Range ranges[] = {{0, 0},  {0, 1},  {5, 27},  {5, 28},  {30, 3},  {31, 1},
                          {0, 32}, {0, 64}, {3, 100}, {32, 32}, {17, 47}, {1, 126}};
  for (const Range& r : ranges) {
    // Five words are 160 bits and no range goes past bit 126, so clearing too much shows up in the
    // words behind it.
    std::vector<uint> words = garbage_words(5, r.p * 1000 + r.len);
    std::vector<bool> expected = to_bits(words);
    for (uint i = 0; i < r.len; ++i) expected[r.p + i] = false;
    bitzero(words.data(), r.p, r.len);
    EXPECT_EQ(to_bits(words), expected) << "p " << r.p << " len " << r.len;
  }
}

TEST(BitFields, SingleBitsFollowTheBitOrder) {
  std::vector<uint> words(3, 0);
  bitset(words.data(), 0);
  bitset(words.data(), 31);
  bitset(words.data(), 32);
  bitset(words.data(), 95);
  // Bits 0 and 31 share word 0, bit 32 is the lowest of word 1, and 95 = 2 * 32 + 31 is the
  // highest of word 2.
  EXPECT_EQ(words, (std::vector<uint>{0x80000001u, 0x1u, 0x80000000u}));
  EXPECT_EQ(bitget(words.data(), 31), 1u);
  EXPECT_EQ(bitget(words.data(), 30), 0u);
  bitclean(words.data(), 31);
  EXPECT_EQ(words[0], 0x1u);
}

TEST(PopulationCounts, AgreeWithANaiveCount) {
  // 0x18001 has bits 0, 15 and 16 set, so the three widths must give 3, 2 and 1; 0x1FF gives 9, 9
  // and 8. This shows that the narrow forms ignore the bits above them.
  std::vector<uint> values = {0u, 1u, 0xFFFFFFFFu, 0x80000000u, 0x18001u, 0x1FFu, 0x7FFFFFFFu};
  std::mt19937 gen(3);
  for (int i = 0; i < 2000; ++i) values.push_back(gen());
  for (uint v : values) {
    const int x = static_cast<int>(v);
    ASSERT_EQ(popcount(x), static_cast<int>(naive_popcount(v))) << v;
    ASSERT_EQ(popcount16(x), static_cast<int>(naive_popcount(v & 0xFFFFu))) << v;
    ASSERT_EQ(popcount8(x), static_cast<int>(naive_popcount(v & 0xFFu))) << v;
  }
  EXPECT_EQ(popcount(-1), 32);
}

TEST(LookupTables, MatchTheirDefinitions) {
  for (uint i = 0; i < 256; ++i) {
    // Positions count from 1, and 0 means no bit is set. The first loop goes down and the second
    // up, so the last assignment wins in each: 0x14 gives lowest 3 and highest 5.
    uint lowest = 0, highest = 0;
    for (uint bit = 8; bit-- > 0;)
      if ((i >> bit) & 1u) lowest = bit + 1;
    for (uint bit = 0; bit < 8; ++bit)
      if ((i >> bit) & 1u) highest = bit + 1;
    EXPECT_EQ(__popcount_tab[i], naive_popcount(i)) << i;
    EXPECT_EQ(select_tab[i], lowest) << i;
    EXPECT_EQ(prev_tab[i], highest) << i;
    EXPECT_EQ(prev_tab[i], bits(i)) << i;
  }
}

TEST(Bits, CountsBase2Digits) {
  // Zero has no digits, and the count goes up at each power of two: 255 needs 8, 256 needs 9.
  const std::pair<uint, uint> cases[] = {{0, 0},   {1, 1},   {2, 2},           {3, 2},
                                         {255, 8}, {256, 9}, {0x7FFFFFFF, 31}, {0xFFFFFFFF, 32}};
  for (const auto& c : cases) EXPECT_EQ(bits(c.first), c.second) << c.first;
}

TEST(Macros, ByteOrderAndAlignment) {
  EXPECT_EQ(LE_LONG32(0x11223344u), 0x44332211u);
  // The second argument is the number of leading bytes kept, moved down to the low end.
  EXPECT_EQ(LINE_UP(0xAABBCCDDu, 1), 0xAAu);
  EXPECT_EQ(LINE_UP(0xAABBCCDDu, 3), 0xAABBCCu);
  EXPECT_EQ(MAX(3, 9), 9);
  EXPECT_EQ(MIN(3u, 9u), 3u);
  static_assert(max(2u, 7) == 7u && min(-2, 5) == -2, "templates");
  // This line and the next would not compile if max were a macro with two arguments.
  EXPECT_EQ(std::numeric_limits<uint>::max(), 0xFFFFFFFFu);
  EXPECT_EQ(std::max(1, 2), 2);
}

TEST(Allocation, ZeroBytesGiveNullAndPrintNothing) {
  // Capturing has to start before the first call, since the test also checks that nothing is
  // printed.
  testing::internal::CaptureStderr();
  EXPECT_EQ(Malloc(0), nullptr);
  EXPECT_EQ(Realloc(nullptr, 0), nullptr);
  void* p = Realloc(nullptr, 16);  // behaves as Malloc
  ASSERT_NE(p, nullptr);
  p = Realloc(p, 64);
  ASSERT_NE(p, nullptr);
  // The block is gone after this call, so p must not be used or freed again.
  EXPECT_EQ(Realloc(p, 0), nullptr);  // released
  Free(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(AllocationDeathTest, AFailedAllocationEndsTheProgram) {
  // In this style the child process runs the test again from its start instead of going on from a
  // fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A negative count is what an overflowed size computation passes; it can never be satisfied.
  EXPECT_EXIT(Malloc(-8), testing::ExitedWithCode(1), "^Could not allocate -8 bytes\n$");
  void* p = Malloc(8);
  EXPECT_EXIT(Realloc(p, -16), testing::ExitedWithCode(1), "^Could not allocate -16 bytes\n$");
  // The failing Realloc ran in the child process only, so the block is still held here.
  Free(p);
}

}  // namespace

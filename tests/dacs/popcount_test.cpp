// The two bit counts of popcount.h against a bit-by-bit count: edge words, every single bit and
// random words; the instruction's instance only where the processor has it.
#include "dacs/popcount.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// Shifts one bit at a time and stops once x is zero, so 0 gives 0 and the count shares no bit
// trick with the code under test.
uint32_t naive(uint64_t x) {
  uint32_t c = 0;
  for (; x != 0; x >>= 1) c += static_cast<uint32_t>(x & 1u);
  return c;
}

// The test bodies do not carry DACS_POPCOUNT_TARGET, so they reach the true instances through
// these two wrappers, and only after cpuHasPopcount() has said yes.
DACS_POPCOUNT_TARGET uint32_t with_instruction32(uint32_t x) { return popcount32<true>(x); }
DACS_POPCOUNT_TARGET uint32_t with_instruction64(uint64_t x) { return popcount64<true>(x); }

std::vector<uint64_t> words() {
  std::vector<uint64_t> w = {0,
                             ~0ull,
                             1,
                             1ull << 63,
                             0x5555555555555555ull,
                             0xAAAAAAAAAAAAAAAAull,
                             0x00000000FFFFFFFFull,
                             0xFFFFFFFF00000000ull,
                             0x8000000000000001ull,
                             0x0101010101010101ull,
                             0x7FFFFFFFFFFFFFFFull};
  // Each b gives one lone bit, its complement and a run of b low ones: b = 3 gives 8, ~8 and 7,
  // whose counts are 1, 63 and 3.
  for (uint32_t b = 0; b < 64; ++b) {
    w.push_back(1ull << b);
    w.push_back(~(1ull << b));
    w.push_back((1ull << b) - 1);
  }
  // The fixed seed gives both tests the same words. ANDing two draws leaves a bit set about one
  // time in four, some 16 of 64.
  std::mt19937_64 gen(2024);
  for (int i = 0; i < 4000; ++i) w.push_back(gen() & gen());  // sparse as well as dense words
  for (int i = 0; i < 4000; ++i) w.push_back(gen());
  return w;
}

TEST(Popcount, PortableCountsEveryWord) {
  for (uint64_t x : words()) {
    ASSERT_EQ(popcount64<false>(x), naive(x)) << std::hex << x;
    // The 32-bit count sees each half separately: 0xFFFFFFFF00000000 must give 0 here and 32 for
    // the upper half.
    ASSERT_EQ(popcount32<false>(static_cast<uint32_t>(x)), naive(static_cast<uint32_t>(x))) << std::hex << x;
    ASSERT_EQ(popcount32<false>(static_cast<uint32_t>(x >> 32)), naive(x >> 32)) << std::hex << x;
  }
}

TEST(Popcount, InstructionCountsTheSame) {
  // GTEST_SKIP returns from the test, so the wrappers below are never entered without the
  // instruction.
  if (!cpuHasPopcount()) GTEST_SKIP() << "no popcount instruction (or VEXIL_PORTABLE_POPCOUNT set)";
  for (uint64_t x : words()) {
    ASSERT_EQ(with_instruction64(x), naive(x)) << std::hex << x;
    ASSERT_EQ(with_instruction32(static_cast<uint32_t>(x)), naive(static_cast<uint32_t>(x))) << std::hex << x;
  }
}

}  // namespace

// popcount: the number of 1 bits of a word, with the processor's instruction where it has one.
//
// The default build targets the baseline instruction set, in which x86-64 has no popcount
// instruction: __builtin_popcount then becomes a library call. Hot loops are therefore written
// once as templates over a HW flag and instantiated twice: HW true inside a function carrying
// DACS_POPCOUNT_TARGET (the instruction enabled for that function alone), HW false as the
// portable parallel bit sum. Callers pick the instance once with cpuHasPopcount(). Helpers are
// DACS_ALWAYS_INLINE so that they are expanded inside the target function, where the builtin
// turns into the instruction.
#ifndef DACS_POPCOUNT_H
#define DACS_POPCOUNT_H

#include <stdint.h>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
// The instruction must be enabled per function, and exists only on processors that report it.
#define DACS_POPCOUNT_TARGET __attribute__((target("popcnt")))
#define DACS_POPCOUNT_NEEDS_CHECK 1
#else
// Elsewhere the builtin uses the base instruction set's own count (or its best sequence).
#define DACS_POPCOUNT_TARGET
#define DACS_POPCOUNT_NEEDS_CHECK 0
#endif

#if defined(__GNUC__)
#define DACS_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define DACS_ALWAYS_INLINE inline
#endif

// True when DACS_POPCOUNT_TARGET code may run on this processor (always on other targets), unless
// the environment variable VEXIL_PORTABLE_POPCOUNT is set to anything but "0", which selects the
// portable instances everywhere (the tests run once that way). The check runs once; later calls
// read the stored answer.
bool cpuHasPopcount();

// 1 bits of x: the instruction when HW (only inside DACS_POPCOUNT_TARGET functions), else
// parallel bit sums. Both give the same count for every word.
template <bool HW>
DACS_ALWAYS_INLINE uint32_t popcount32(uint32_t x) {
  if constexpr (HW) {
    return static_cast<uint32_t>(__builtin_popcount(x));
  }
  x = x - ((x >> 1) & 0x55555555u);
  x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
  x = (x + (x >> 4)) & 0x0F0F0F0Fu;
  return (x * 0x01010101u) >> 24;
}

template <bool HW>
DACS_ALWAYS_INLINE uint32_t popcount64(uint64_t x) {
  if constexpr (HW) {
    return static_cast<uint32_t>(__builtin_popcountll(x));
  }
  x = x - ((x >> 1) & 0x5555555555555555ull);
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<uint32_t>((x * 0x0101010101010101ull) >> 56);
}

#endif  // DACS_POPCOUNT_H

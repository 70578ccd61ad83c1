// basics: the bit-level toolkit under the directly addressable codes.
//
// Bit arrays are arrays of 32-bit words. Bit p of an array is bit (p mod 32) of word p / 32,
// counted from the least significant bit: bit 0 is the lowest bit of word 0, bit 31 its highest,
// bit 32 the lowest bit of word 1. A field that crosses a word boundary keeps its low-order bits
// in the top of the first word and its high-order bits in the bottom of the next one. Every
// bitmap and packed field of the dacs modules uses this order.
//
// The module keeps no state. The bit operations check nothing: the caller guarantees that the
// array holds every word a field touches (including the next word when the field crosses a
// boundary), that len is 1 ... 32 and that written values fit their width.
#ifndef DACS_BASICS_H
#define DACS_BASICS_H

#include <assert.h>
#include <stddef.h>
#include <sys/types.h>

#include <type_traits>

// Word types. glibc already declares uint, ushort and ulong identically; repeating a typedef
// with the same type is allowed.
typedef unsigned int uint;      // 32 bits
typedef unsigned short ushort;  // 16 bits
typedef unsigned long ulong;    // 64 bits on the LP64 targets we build for
typedef unsigned char byte;     // 8 bits

static_assert(sizeof(uint) == 4 && sizeof(ushort) == 2 && sizeof(byte) == 1, "word types");
static_assert(sizeof(ulong) == 8, "ulong must be 64 bits");

// Widths.
constexpr uint W = 32;          // bits per word
constexpr uint Wminusone = 31;  // W - 1
constexpr uint WW = 64;         // bits per double word
constexpr uint bitsM = 8;       // bits per byte
constexpr uint BW = 4;          // bytes per word
constexpr uint mask31 = 0x1Fu;  // p & mask31 == p mod W

// The larger and the smaller argument. Upper-case macros for C-style callers; the lower-case
// names are function templates, because function-like macros named max/min break
// std::numeric_limits<T>::max() and <algorithm>.
#define MAX(a, b) (((a) > (b)) ? (a) : (b))
#define MIN(a, b) (((a) < (b)) ? (a) : (b))
// Both arguments are converted to their common type first, as the macros' operators do.
template <typename A, typename B>
constexpr typename std::common_type<A, B>::type max(A x, B y) {
  typedef typename std::common_type<A, B>::type T;
  return static_cast<T>(x) > static_cast<T>(y) ? static_cast<T>(x) : static_cast<T>(y);
}
template <typename A, typename B>
constexpr typename std::common_type<A, B>::type min(A x, B y) {
  typedef typename std::common_type<A, B>::type T;
  return static_cast<T>(x) < static_cast<T>(y) ? static_cast<T>(x) : static_cast<T>(y);
}

// Single bits of a word array. These are functions, not macros: a function-like macro named
// bitset would break the standard header <bitset>.
// bitget: bit p of e as 0 or 1.
static inline uint bitget(const uint* e, uint p) { return (e[p / W] >> (p % W)) & 1u; }
// bitset: sets bit p of e to 1.
static inline void bitset(uint* e, uint p) { e[p / W] |= 1u << (p % W); }
// bitclean: sets bit p of e to 0.
static inline void bitclean(uint* e, uint p) { e[p / W] &= ~(1u << (p % W)); }

// x shifted right by (4 - numBytes) * 8 bits: the top numBytes bytes of a word, right-aligned.
#define LINE_UP(x, numBytes) ((x) >> ((4 - (numBytes)) * 8))
// x with its four bytes in reverse order.
#define LE_LONG32(x) ((((x)&0xFFu) << 24) | (((x)&0xFF00u) << 8) | (((x) >> 8) & 0xFF00u) | (((x) >> 24) & 0xFFu))

// Statement form of bitread: stores bits p ... p + len - 1 of v into answ. As a side effect p
// becomes p mod 32 (p, answ must be lvalues of an unsigned 32-bit type).
#define mybitread(answ, v, p, len)                           \
  do {                                                       \
    const uint* mbr_e_ = (v) + ((p) / W);                    \
    (p) &= mask31;                                           \
    (answ) = mbr_e_[0] >> (p);                               \
    if ((len) == W) {                                        \
      if (p) (answ) |= mbr_e_[1] << (W - (p));               \
    } else {                                                 \
      if ((p) + (len) > W) (answ) |= mbr_e_[1] << (W - (p)); \
      (answ) &= (1u << (len)) - 1u;                          \
    }                                                        \
  } while (0)

// Statement form of bitwrite: stores the low len bits of s at bits p ... p + len - 1 of v. As
// side effects p becomes p mod 32 and, for a field that crosses a word boundary, len becomes
// the number of its bits that lie in the next word (p, len must be unsigned 32-bit lvalues).
#define mybitwrite(v, p, len, s)                                            \
  do {                                                                      \
    uint* mbw_e_ = (v) + ((p) / W);                                         \
    (p) &= mask31;                                                          \
    if ((p) + (len) <= W) {                                                 \
      const uint mbw_m_ = ((len) == W ? ~0u : ((1u << (len)) - 1u)) << (p); \
      mbw_e_[0] = (mbw_e_[0] & ~mbw_m_) | ((s) << (p));                     \
    } else {                                                                \
      mbw_e_[0] = (mbw_e_[0] & ((1u << (p)) - 1u)) | ((s) << (p));          \
      (len) -= W - (p);                                                     \
      mbw_e_[1] = (mbw_e_[1] & ~((1u << (len)) - 1u)) | ((s) >> (W - (p))); \
    }                                                                       \
  } while (0)

// Lookup tables indexed by a byte value i (256 entries each).
// __popcount_tab[i]: number of 1 bits of i.
extern const byte __popcount_tab[256];
// select_tab[i]: position, counted from 1, of the lowest 1 bit of i; 0 for i = 0.
extern const byte select_tab[256];
// prev_tab[i]: position, counted from 1, of the highest 1 bit of i (= bits(i)); 0 for i = 0.
extern const byte prev_tab[256];

// How a program ends on a failure of this module: prints message on its standard error and ends
// with status. A program installs it before main (src/dacs/program_failures.cpp, linked into every
// executable); in the query library it stays NULL and the failing function returns its failure
// value instead (NULL from the allocators), so that nothing here ends the host.
typedef void (*dacs_failure_fn)(const char* message, int status);
inline dacs_failure_fn dacs_failure_hook = nullptr;
// Formats the message and hands it with status to dacs_failure_hook when one is installed.
void dacs_fail(int status, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Allocates n bytes. @return null for n = 0. On failure "Could not allocate %i bytes\n" goes to
// dacs_fail with status 1 (a program ends there) and the result is null.
void* Malloc(int n);
// Releases p unless it is null.
void Free(void* p);
// Resizes p to n bytes: as Malloc(n) for a null p; releases p and returns null for n = 0.
// Failures are reported as in Malloc; p is then left as it was and the result is null.
void* Realloc(void* p, int n);

// Number of base-2 digits of n: bits(0) = 0, bits(1) = 1, bits(255) = 8, bits(2^32 - 1) = 32.
uint bits(uint n);

// Bits p ... p + len - 1 of e (len 1 ... 32; len 0 gives 0). Reads e[p / 32], and the next word
// only when the field crosses into it.
static inline uint bitread(const uint* e, uint p, uint len) {
  assert(len <= W);
  const uint* w = e + p / W;
  const uint o = p % W;
  uint answ = w[0] >> o;
  if (len == W) {
    if (o) answ |= w[1] << (W - o);
    return answ;
  }
  if (o + len > W) answ |= w[1] << (W - o);
  return answ & ((1u << len) - 1u);
}

// Stores the low len bits of s at bits p ... p + len - 1 of e and leaves every other bit as it
// was. s must be below 2^len (for len < 32): excess bits are not masked off.
static inline void bitwrite(uint* e, uint p, uint len, uint s) {
  assert(len >= 1 && len <= W && (len == W || s >> len == 0));
  uint* w = e + p / W;
  const uint o = p % W;
  if (o + len <= W) {
    const uint m = (len == W ? ~0u : ((1u << len) - 1u)) << o;
    w[0] = (w[0] & ~m) | (s << o);
    return;
  }
  // The field crosses: the low W - o bits of s fill the top of w[0], the rest the bottom of w[1].
  w[0] = (w[0] & ((1u << o) - 1u)) | (s << o);
  const uint rest = len - (W - o);
  w[1] = (w[1] & ~((1u << rest) - 1u)) | (s >> (W - o));
}

// Sets bits p ... p + len - 1 of e to 0, leaving every other bit as it was.
void bitzero(uint* e, uint p, uint len);

// Field number index of width len (1 ... 32), i.e. bits index*len ... index*len + len - 1.
uint GetField(const uint* A, uint len, uint index);
// Replaces field number index of width len by x (x must fit in len bits).
void SetField(uint* A, uint len, uint index, uint x);
// Bits ini ... fin of A, inclusive (fin - ini + 1 between 1 and 32).
uint GetVarField(const uint* A, uint ini, uint fin);
// Replaces bits ini ... fin of A by x (x must fit in fin - ini + 1 bits).
void SetVarField(uint* A, uint ini, uint fin, uint x);
// Word index of A.
uint GetFieldW32(const uint* A, uint index);
// Sets word index of A to x.
void SetField32(uint* A, uint index, uint x);
// 16-bit field index: the low half of word index / 2 for an even index, the high half for odd.
uint GetFieldW16(const uint* A, uint index);
// 4-bit field index: bits 4 * (index mod 8) ... + 3 of word index / 8.
uint GetFieldW4(const uint* A, uint index);

// Number of 1 bits of the 32-bit pattern of x (negative values count their two's-complement
// bits), by four lookups in __popcount_tab.
static inline int popcount(int x) {
  const uint u = static_cast<uint>(x);
  return __popcount_tab[u & 0xFFu] + __popcount_tab[(u >> 8) & 0xFFu] + __popcount_tab[(u >> 16) & 0xFFu] +
         __popcount_tab[u >> 24];
}
// Number of 1 bits of the low 16 bits of x.
static inline int popcount16(int x) {
  const uint u = static_cast<uint>(x);
  return __popcount_tab[u & 0xFFu] + __popcount_tab[(u >> 8) & 0xFFu];
}
// Number of 1 bits of the low 8 bits of x.
static inline int popcount8(int x) { return __popcount_tab[static_cast<uint>(x) & 0xFFu]; }

#endif  // DACS_BASICS_H

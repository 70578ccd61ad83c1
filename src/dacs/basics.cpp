// basics: lookup tables, allocation wrappers and the bit-field operations that are not hot
// enough to live in the header.
#include "dacs/basics.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

// Number of 1 bits of the index.
const byte __popcount_tab[256] = {
    0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 1, 2, 2, 3, 2, 3, 3, 4, 2, 3, 3, 4, 3, 4, 4, 5, 1, 2, 2, 3, 2,
    3, 3, 4, 2, 3, 3, 4, 3, 4, 4, 5, 2, 3, 3, 4, 3, 4, 4, 5, 3, 4, 4, 5, 4, 5, 5, 6, 1, 2, 2, 3, 2, 3, 3, 4, 2, 3,
    3, 4, 3, 4, 4, 5, 2, 3, 3, 4, 3, 4, 4, 5, 3, 4, 4, 5, 4, 5, 5, 6, 2, 3, 3, 4, 3, 4, 4, 5, 3, 4, 4, 5, 4, 5, 5,
    6, 3, 4, 4, 5, 4, 5, 5, 6, 4, 5, 5, 6, 5, 6, 6, 7, 1, 2, 2, 3, 2, 3, 3, 4, 2, 3, 3, 4, 3, 4, 4, 5, 2, 3, 3, 4,
    3, 4, 4, 5, 3, 4, 4, 5, 4, 5, 5, 6, 2, 3, 3, 4, 3, 4, 4, 5, 3, 4, 4, 5, 4, 5, 5, 6, 3, 4, 4, 5, 4, 5, 5, 6, 4,
    5, 5, 6, 5, 6, 6, 7, 2, 3, 3, 4, 3, 4, 4, 5, 3, 4, 4, 5, 4, 5, 5, 6, 3, 4, 4, 5, 4, 5, 5, 6, 4, 5, 5, 6, 5, 6,
    6, 7, 3, 4, 4, 5, 4, 5, 5, 6, 4, 5, 5, 6, 5, 6, 6, 7, 4, 5, 5, 6, 5, 6, 6, 7, 5, 6, 6, 7, 6, 7, 7, 8,
};

// Position, from 1, of the lowest 1 bit of the index; 0 for 0.
const byte select_tab[256] = {
    0, 1, 2, 1, 3, 1, 2, 1, 4, 1, 2, 1, 3, 1, 2, 1, 5, 1, 2, 1, 3, 1, 2, 1, 4, 1, 2, 1, 3, 1, 2, 1, 6, 1, 2, 1, 3,
    1, 2, 1, 4, 1, 2, 1, 3, 1, 2, 1, 5, 1, 2, 1, 3, 1, 2, 1, 4, 1, 2, 1, 3, 1, 2, 1, 7, 1, 2, 1, 3, 1, 2, 1, 4, 1,
    2, 1, 3, 1, 2, 1, 5, 1, 2, 1, 3, 1, 2, 1, 4, 1, 2, 1, 3, 1, 2, 1, 6, 1, 2, 1, 3, 1, 2, 1, 4, 1, 2, 1, 3, 1, 2,
    1, 5, 1, 2, 1, 3, 1, 2, 1, 4, 1, 2, 1, 3, 1, 2, 1, 8, 1, 2, 1, 3, 1, 2, 1, 4, 1, 2, 1, 3, 1, 2, 1, 5, 1, 2, 1,
    3, 1, 2, 1, 4, 1, 2, 1, 3, 1, 2, 1, 6, 1, 2, 1, 3, 1, 2, 1, 4, 1, 2, 1, 3, 1, 2, 1, 5, 1, 2, 1, 3, 1, 2, 1, 4,
    1, 2, 1, 3, 1, 2, 1, 7, 1, 2, 1, 3, 1, 2, 1, 4, 1, 2, 1, 3, 1, 2, 1, 5, 1, 2, 1, 3, 1, 2, 1, 4, 1, 2, 1, 3, 1,
    2, 1, 6, 1, 2, 1, 3, 1, 2, 1, 4, 1, 2, 1, 3, 1, 2, 1, 5, 1, 2, 1, 3, 1, 2, 1, 4, 1, 2, 1, 3, 1, 2, 1,
};

// Position, from 1, of the highest 1 bit of the index; 0 for 0.
const byte prev_tab[256] = {
    0, 1, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 6, 6, 6, 6, 6,
    6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
    8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
    8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
    8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
};

namespace {

// The one failure report of the allocation wrappers. @return null, for the caller to pass on.
void* fail_allocation(int n) {
  dacs_fail(1, "Could not allocate %i bytes\n", n);
  return nullptr;
}

}  // namespace

void dacs_fail(int status, const char* format, ...) {
  // With no hook installed the message is dropped and control returns, so callers must still
  // handle their own failure value.
  if (dacs_failure_hook == nullptr) return;
  // vsnprintf cuts a longer message to 511 characters and its terminating zero.
  char message[512];
  va_list args;
  va_start(args, format);
  vsnprintf(message, sizeof message, format, args);
  va_end(args);
  // The text lives in this stack frame, so a hook that keeps it must copy it. The argument list is
  // closed first because the hook may never return.
  dacs_failure_hook(message, status);
}

void* Malloc(int n) {
  // Null here is not a failure and nothing is reported, so a caller must look at n before treating
  // null as an error.
  if (n == 0) return nullptr;
  // A negative count comes from an overflowed size computation; it cannot be satisfied.
  if (n < 0) return fail_allocation(n);
  void* p = malloc(static_cast<size_t>(n));
  if (p == nullptr) return fail_allocation(n);
  return p;
}

void Free(void* p) {
  if (p != nullptr) free(p);
}

void* Realloc(void* p, int n) {
  if (p == nullptr) return Malloc(n);
  // Handled here because what realloc does with a size of zero depends on the C library.
  if (n == 0) {
    free(p);
    return nullptr;
  }
  if (n < 0) return fail_allocation(n);
  // The result goes into q because a failed realloc leaves the old block allocated, and the caller
  // still owns p.
  void* q = realloc(p, static_cast<size_t>(n));
  if (q == nullptr) return fail_allocation(n);
  return q;
}

// Zero is split off because __builtin_clz(0) is undefined. For 255 there are 24 leading zeros,
// giving 32 - 24 = 8.
uint bits(uint n) { return n == 0 ? 0u : W - static_cast<uint>(__builtin_clz(n)); }

void bitzero(uint* e, uint p, uint len) {
  // Returns before any word is touched, so p may then lie just past the end of the array.
  if (len == 0) return;
  uint* w = e + p / W;
  const uint o = p % W;
  if (o + len <= W) {
    // A full word needs its own mask, as shifting a 32-bit value by 32 is undefined; it gets here
    // only with o = 0. For p = 4 and len = 3 the mask is 7 << 4 = 0x70.
    const uint m = (len == W ? ~0u : ((1u << len) - 1u)) << o;
    *w &= ~m;
    return;
  }
  // The range crosses: its part in the first word, whole words, then the rest.
  *w++ &= (1u << o) - 1u;
  // From here len counts the bits still to clear, starting at bit 0 of w. With p = 28 and len =
  // 40, 4 bits go in the first word, leaving 36: one whole word and 4 bits of the next.
  len -= W - o;
  for (; len >= W; len -= W) *w++ = 0;
  // The test keeps a range that ends on a word boundary from touching the word after it.
  if (len) *w &= ~((1u << len) - 1u);
}

// The product is taken in 32 bits, so index * len must stay below 2^32. Field 7 of width 5 starts
// at bit 35, which is bit 3 of word 1.
uint GetField(const uint* A, uint len, uint index) { return bitread(A, index * len, len); }

void SetField(uint* A, uint len, uint index, uint x) { bitwrite(A, index * len, len, x); }

uint GetVarField(const uint* A, uint ini, uint fin) { return bitread(A, ini, fin - ini + 1); }

// An empty range, fin = ini - 1, reads as 0 in GetVarField but breaks the length precondition of
// bitwrite here.
void SetVarField(uint* A, uint ini, uint fin, uint x) { bitwrite(A, ini, fin - ini + 1, x); }

uint GetFieldW32(const uint* A, uint index) { return A[index]; }

void SetField32(uint* A, uint index, uint x) { A[index] = x; }

// Index 5 reads word 2 shifted right by 16, its high half.
uint GetFieldW16(const uint* A, uint index) { return (A[index / 2] >> (16 * (index % 2))) & 0xFFFFu; }

// Index 11 reads word 1 shifted right by 12, its bits 12 to 15.
uint GetFieldW4(const uint* A, uint index) { return (A[index / 8] >> (4 * (index % 8))) & 0xFu; }

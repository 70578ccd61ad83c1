// bitrankw32int: a bitmap of n bits in 32-bit words with a one-level directory of sampled
// 1-bit counts, answering rank by one directory read plus a short scan of words, and offering
// select of the x-th 1 or 0 bit, a backward search for the previous 1 bit, and a stream form.
//
// Invariants of a record:
//   - data holds n / 32 + 1 words, so the word after the last bit can always be read, and the
//     bits at positions n and above in the last word are 0 (whoever fills the array zeroes it);
//   - the directory Rs has n / s + 1 entries, Rs[j] = number of 1 bits at positions 0 ... j*s - 1,
//     so Rs[0] = 0 and Rs is non-decreasing.
// Space: one 32-bit entry per s = 32 * factor bits. With the factor of the list module (20) a
// block is 640 bits and the directory adds 32 / 640 = 5% to the bitmap.
//
// Queries check nothing: positions must be below n, and the preconditions of each query below
// hold. A record is read-only once built, so concurrent queries are safe.
#ifndef DACS_BITRANKW32INT_H
#define DACS_BITRANKW32INT_H

#include <assert.h>
#include <stdio.h>

#include "dacs/basics.h"

// The sampling factor that rank divides by as a compile-time constant (the list module's).
constexpr uint RANK_FAST_FACTOR = 20;

// Status values of the stream operations save and load.
constexpr int BITRANK_OK = 0;            // every field written or read
constexpr int BITRANK_NO_MEMORY = 1;     // load: data or Rs could not be allocated
constexpr int BITRANK_NO_OUTPUT = 20;    // save: no output stream
constexpr int BITRANK_SHORT_WRITE = 21;  // save: a write came up short; writing stopped there
constexpr int BITRANK_NO_INPUT = 23;     // load: no input stream
constexpr int BITRANK_SHORT_READ = 25;   // load: a field cannot be read in full (also when the
                                         // stream is seekable and too short for the arrays)
constexpr int BITRANK_BAD_HEADER = 26;   // load: factor 0, or 32 * factor does not fit in 32 bits

typedef struct sbitRankW32Int {
  uint* data;     // the bits, n / 32 + 1 words; freed with the record when owner is set
  byte owner;     // nonzero: the record owns data
  uint integers;  // n / 32, index of the last word of data
  uint factor;    // words per sample block, >= 1
  uint b;         // word size in bits, always 32
  uint s;         // bits per sample block, b * factor
  uint* Rs;       // directory, n / s + 1 entries, always owned
  uint n;         // length of the bitmap in bits
} bitRankW32Int;

// Builds a record over bitarray (at least n / 32 + 1 words, bits at n and above zero) and its
// directory. factor 0 asks for the default bits(n - 1), and a default of 0 (n = 1) becomes 1.
// owner nonzero hands bitarray to the record; with owner 0 the caller keeps and frees it.
// @return NULL when memory runs out (bitarray then stays the caller's, whatever owner says).
bitRankW32Int* createBitRankW32Int(uint* bitarray, uint n, byte owner, uint factor);
// Frees the directory, data when owned, and the record. Accepts NULL.
void destroyBitRankW32Int(bitRankW32Int* br);

// (Re)builds the directory Rs from data, n, factor and s; Rs is NULL when memory runs out.
void buildRank(bitRankW32Int* br);
// Number of 1 bits in words ini ... ini + bloques - 1 of data, ignoring words past integers.
uint buildRankSub(const bitRankW32Int* br, uint ini, uint bloques);

// Number of 1 bits of a word by parallel bit sums. It gives the same count as popcount (tested
// over random and edge words), but in about a dozen register operations instead of four table
// loads, which is what keeps rank's scan of up to factor - 1 words cheap.
static inline uint popcountWord(uint x) {
  x = x - ((x >> 1) & 0x55555555u);
  x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
  x = (x + (x >> 4)) & 0x0F0F0F0Fu;
  return (x * 0x01010101u) >> 24;
}

// Number of 1 bits at positions 0 ... i, inclusive of i. rank(br, (uint)-1) = 0, the count
// before position 0. Requires i < n or i = (uint)-1.
static inline uint rank(const bitRankW32Int* br, uint i) {
  if (i == ~0u) return 0;
  assert(i < br->n);
  const uint m = i + 1;  // number of positions counted
  const uint* data = br->data;
  // A division by a run-time divisor costs more than the rest of the query, so the factor of
  // the list module takes a branch with a constant divisor (always taken the same way).
  const uint block = br->factor == RANK_FAST_FACTOR ? m / (RANK_FAST_FACTOR * W) : m / br->s;
  uint r = br->Rs[block];
  const uint last = m / W;
  for (uint w = block * br->factor; w < last; ++w) r += popcountWord(data[w]);
  // Word m / 32 is read even when nothing of it counts (m mod 32 = 0): data has that word.
  r += popcountWord(data[last] & ((1u << (m % W)) - 1u));
  return r;
}

// rank for a record built with the compile-time factor FACTOR (br->factor == FACTOR): the scan
// of at most FACTOR - 1 whole words unrolls and the block needs no division. Same result as rank.
template <uint FACTOR>
static inline uint rankWithFactor(const bitRankW32Int* br, uint i) {
  if (i == ~0u) return 0;
  assert(br->factor == FACTOR && i < br->n);
  const uint m = i + 1;
  const uint block = m / (FACTOR * W);
  const uint last = m / W;
  uint r = br->Rs[block];
  for (uint k = 0; k + 1 < FACTOR; ++k) {
    const uint w = block * FACTOR + k;
    if (w < last) r += popcountWord(br->data[w]);
  }
  return r + popcountWord(br->data[last] & ((1u << (m % W)) - 1u));
}

// Nonzero exactly when bit i is 1; the value is the bit's weight in its word, 2^(i mod 32).
static inline uint isBitSet(const bitRankW32Int* br, uint i) { return br->data[i / W] & (1u << (i % W)); }

// Position of the x-th 1 bit, x counted from 1. x = 0 gives 0; more than the bitmap holds gives n.
uint bselect(const bitRankW32Int* br, uint x);
// Same as bselect.
uint select1(const bitRankW32Int* br, uint x);
// Position of the x-th 0 bit below n, x >= 1; when the 0 bits below n run out, n.
uint select0(const bitRankW32Int* br, uint x);
// Position of the last 1 bit at or before start. Requires such a bit to exist.
uint prev(const bitRankW32Int* br, uint start);

// Writes n, factor, the data words and the directory, little-endian, back to back.
// @return BITRANK_OK, BITRANK_NO_OUTPUT or BITRANK_SHORT_WRITE.
int save(const bitRankW32Int* br, FILE* f);
// Fills the caller's record from a stream written by save; the record then owns its arrays.
// On a seekable stream the array lengths are checked against the bytes left before anything
// is allocated. @return BITRANK_OK, BITRANK_NO_INPUT, BITRANK_SHORT_READ, BITRANK_BAD_HEADER
// or BITRANK_NO_MEMORY; after a failure data and Rs are NULL and the record must not be queried.
int load(bitRankW32Int* br, FILE* f);
// Allocates a record and loads it from f; the status of load goes to *error.
// @return the record, or NULL when the status is not BITRANK_OK.
bitRankW32Int* createBitRankW32IntFile(FILE* f, int* error);

// Checks what a loaded record cannot guarantee: the directory agrees with the bits, and the bits
// at n and above in the last word are 0. @return 0 when consistent, 1 otherwise.
int validateBitRankW32Int(const bitRankW32Int* br);

// Size estimate in bits: n when owner is set, plus 32 per directory block, plus the record.
ulong spaceRequirementInBits(const bitRankW32Int* br);
// n, the length of the bitmap in bits.
uint lenght_in_bits(const bitRankW32Int* br);

#endif  // DACS_BITRANKW32INT_H

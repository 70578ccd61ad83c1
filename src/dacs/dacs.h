// dacs: a list of unsigned 32-bit integers stored with directly addressable codes, so that any
// single value can be read without decoding the others.
//
// Each value is cut into chunks; chunk t of every value that has one goes to level t. Level j
// has width k_j, chosen by optimizationk to minimise the total size. A value v whose top level is
// j (the largest j < nLevels with v >= tablebase[j]) stores the mixed-radix digits of
// v - tablebase[j], lowest digit in level 0. That offset makes every chunk sequence stand for one
// value only: values with exactly j + 1 chunks are tablebase[j] ... tablebase[j + 1] - 1.
//
// Chunk numbering: chunks are numbered globally level after level, level j holding chunks
// levelsIndex[j] ... levelsIndex[j + 1] - 1 in list order. The end-marker bitmap bS has one bit
// per chunk of levels 0 ... nLevels - 2 (1: the value ends here, 0: it continues) and a closing 1
// bit at position levelsIndex[nLevels - 1]. The chunks of the last level have no bits. A value
// continuing from chunk g of level j has its next chunk at index (number of 0 bits of bS in
// levelsIndex[j] ... g - 1) within level j + 1.
//
// A record owns every array and the bitmap (which owns its words). It is read-only once built,
// so queries may run concurrently.
#ifndef DACS_DACS_H
#define DACS_DACS_H

#include <assert.h>
#include <stdint.h>
#include <string.h>

#include "dacs/basics.h"
#include "dacs/bitrankw32int.h"
#include "dacs/popcount.h"

// Sampling factor of the end-marker bitmap: one directory entry per 20 words (640 bits).
constexpr uint FACT_RANK = 20;
static_assert(FACT_RANK == RANK_FAST_FACTOR, "rank keeps a constant-divisor path for FACT_RANK");

typedef struct sFTRep {
  uint listLength;    // number of values
  byte nLevels;       // levels holding at least one chunk, 1 ... 32
  uint tamCode;       // total chunk bits in levels
  uint* levels;       // tamCode / 32 + 1 words: every level's chunks, level after level (in memory
                      // LEVELS_SPARE_WORDS more, 0)
  uint* levelsIndex;  // nLevels + 1 entries: global number of the first chunk of level j;
                      // the last entry is the total number of chunks
  uint* iniLevel;     // nLevels entries: bit of levels where level j starts
  uint* rankLevels;   // nLevels entries: 1 bits of bS before position levelsIndex[j]
  bitRankW32Int* bS;  // end-marker bitmap, levelsIndex[nLevels - 1] + 1 bits, factor FACT_RANK
  uint* base;         // nLevels entries: 2^k_j (0 for a width of 32)
  ushort* base_bits;  // nLevels entries: k_j, 1 ... 32, adding up to at most 32
  uint* tablebase;    // tamtablebase entries: 0, 2^W_0, 2^W_0 + 2^W_1, ... with W_j = k_0 + ... + k_j;
                      // tablebase[j] is the smallest value with more than j chunks
  uint tamtablebase;  // entries of tablebase: 1 + the first j with W_j >= 32 (at most 32)
  uint64_t* bSpairs;  // in memory only, never saved: bS->n / 32 + 1 entries, entry w holding in its
                      // low half word w of bS and in its high half the 1 bits of bS before that
                      // word. The end bit of a chunk and the rank that leads to its next chunk then
                      // come from one 8-byte read instead of a scan of up to FACT_RANK - 1 words.
                      // Made by createFT and loadFT (twice the size of bS); accessFT needs it, so a
                      // record filled by hand must build it too.
} FTRep;

// Builds the list of list[0 ... listLength - 1]; the caller's array is only read. An empty list
// or one of zeros only becomes one level of width 1 whose values all read back as 0. Values
// must be below 2^31 for the width choice to stay within its cost model; larger ones are stored
// correctly too. Allocation failures end the program (status 1).
FTRep* createFT(uint* list, uint listLength);

// The rest of accessFT for a value that continues past level 0: p is its index in level 0 and
// c its level-0 chunk. Kept out of line so that the common case inlines into a short path.
// It only reads memory (pure), which lets a loop of accessFT calls keep the record's fields in
// registers across the rare calls.
#if defined(__GNUC__)
__attribute__((pure))
#endif
uint accessFTContinued(const FTRep* listRep, uint p, uint c);
// The rest of accessFT for a value that continues past level 1: p1 is its index in level 1, c1
// its level-1 chunk, partial its level-0 chunk and mult level 0's width. Pure, as above.
#if defined(__GNUC__)
__attribute__((pure))
#endif
uint accessFTBeyondLevel1(const FTRep* listRep, uint p1, uint c1, uint partial, uint mult);

// Reads the value at index param, which must be below listLength (not checked). Costs one chunk
// read and one bit test for a value that ends at level 0, and one chunk read and one read of
// bSpairs (end bit and rank together) more per level passed; level 1 is read inline, deeper
// levels by a call (counting with the processor's popcount instruction where it has one).
// Spare words after `levels` in memory (never saved), so that a chunk can be read with one
// unaligned 8-byte load.
constexpr uint LEVELS_SPARE_WORDS = 2;

// Bits p ... p + len - 1 (len 1 ... 32) of a list's `levels`, which has LEVELS_SPARE_WORDS
// spare words: the same as bitread, with one load and no test of a word boundary.
static inline uint readChunk(const uint* levels, uint p, uint len) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // Bit p of the word array is bit p mod 8 of its byte p / 8 in a little-endian memory.
  uint64_t w;
  memcpy(&w, reinterpret_cast<const unsigned char*>(levels) + p / 8, sizeof w);
  return static_cast<uint>((w >> (p % 8)) & ((1ull << len) - 1ull));
#else
  return bitread(levels, p, len);
#endif
}

inline uint accessFT(FTRep* listRep, uint param) {
  assert(param < listRep->listLength);
  // Level 0 starts at bit 0 (createFT packs it first and loadFT checks iniLevel[0]).
  assert(listRep->iniLevel[0] == 0);
  const uint width = listRep->base_bits[0];
  const uint c = readChunk(listRep->levels, param * width, width);
  if (listRep->nLevels == 1) return c;
  // Level 0 starts at chunk 0 and tablebase[0] is 0, so chunk number param decides on its own.
  // The bitmap word is the low half of its pair so that the end bit is one 32-bit bit test.
  const uint64_t* const pairs = listRep->bSpairs;
  assert(pairs != nullptr);
  const uint64_t e = pairs[param / W];
  const uint word = static_cast<uint>(e);
  if (((word >> (param % W)) & 1u) != 0) return c;
  // Level 1 inline (most values that continue end there): the value's index in it is the number
  // of values before it that continue, its 0 end bits; levelsIndex[0] and rankLevels[0] are 0.
  const uint ones = static_cast<uint>(e >> W) + popcount32<false>(word & ((1u << (param % W)) - 1u));
  const uint p1 = param - ones;
  const uint width1 = listRep->base_bits[1];
  const uint c1 = readChunk(listRep->levels, listRep->iniLevel[1] + p1 * width1, width1);
  const uint h = listRep->levelsIndex[1] + p1;
  if (listRep->nLevels == 2 || ((static_cast<uint>(pairs[h / W]) >> (h % W)) & 1u) != 0) {
    return c + (c1 << width) + listRep->tablebase[1];
  }
  return accessFTBeyondLevel1(listRep, p1, c1, c, width);
}

// A denser rank directory over a list's end-marker bitmap, for callers that read many values
// of a list they keep for long (the timed cell queries): one count per DENSE_RANK_FACTOR words
// instead of FACT_RANK, so a rank scans at most one word besides the masked one. It is built in
// memory only (the file keeps factor FACT_RANK) over the list's own bitmap words, which it does
// not own; it costs 32 bits per 64 bits of bitmap. Free it with destroyBitRankW32Int before the list.
constexpr uint DENSE_RANK_FACTOR = 2;
bitRankW32Int* createDenseRankFT(const FTRep* listRep);

// The value at index param (below listLength) read through the dense directory `dense` of the
// same list: the same result as accessFT.
uint accessFTDenseContinued(const FTRep* listRep, const bitRankW32Int* dense, uint p, uint c);
inline uint accessFTDense(const FTRep* listRep, const bitRankW32Int* dense, uint param) {
  assert(param < listRep->listLength);
  const uint width = listRep->base_bits[0];
  const uint c = bitread(listRep->levels, listRep->iniLevel[0] + param * width, width);
  if (listRep->nLevels == 1) return c;
  if (bitget(listRep->bS->data, param)) return c;
  return accessFTDenseContinued(listRep, dense, param, c);
}

// Decodes the first n values (n <= listLength) in one sequential pass.
// @return a new array of n values (NULL for n = 0) that the caller frees.
uint* decompressFT(FTRep* listRep, uint n);
// Where a sequential decoding of a list stands: the next value's first bit of chunks and chunk
// number in every level. A reader that needs the list a piece at a time (and more than once)
// decodes it this way without holding the whole list decoded.
typedef struct sFTCursor {
  const FTRep* rep;
  uint bitCursor[32];
  uint chunkCursor[32];
} FTCursor;
// Places the cursor on the first value of listRep, which must outlive it.
void startFTCursor(FTCursor* cursor, const FTRep* listRep);
// Decodes the next n values into out[0 ... n - 1]; together with the values decoded before they
// must not pass listLength (not checked).
void readFTCursor(FTCursor* cursor, uint* out, uint n);

// Frees every array, the bitmap and the record. Accepts NULL and partly built records.
void destroyFT(FTRep* rep);

// Writes the list to filename, replacing its content (layout below, little-endian, no padding).
// A file that cannot be created or written completely ends the program with status 1 after
// "Could not write file %s\n" on stderr.
//   listLength u32 | nLevels u8 | tamCode u32 | tamtablebase u32 | tablebase u32 x tamtablebase
//   | base_bits u16 x nLevels | base u32 x nLevels | levelsIndex u32 x (nLevels + 1)
//   | iniLevel u32 x nLevels | rankLevels u32 x nLevels | levels u32 x (tamCode / 32 + 1)
//   | bitmap: n u32 | factor u32 | words u32 x (n / 32 + 1) | directory u32 x (n / 640 + 1)
// Size: 13 + 4 tamtablebase + 18 nLevels + 4 + 4 (tamCode / 32 + 1) + 8 + 4 (n / 32 + 1)
//   + 4 (n / 640 + 1) bytes.
void saveFT(FTRep* rep, const char* filename);
// The same save without ending the program: @return 0, or 1 (nothing printed, writing stopped at
// the first short write, the file left as far as it got) when filename cannot be written completely.
int trySaveFT(FTRep* rep, const char* filename);
// The same fields written to the open stream f, for a caller that manages the file itself.
// @return 0, or 1 at the first short write (closing f, where a full disk shows, is the caller's).
int writeFT(FTRep* rep, FILE* f);

// Reads a list written by saveFT. A file that is short, or whose counts or tables are not those
// of a list that saveFT can write, ends the program with status 3 after one of these messages on
// stderr (no line end):
//   "Reading error1"  listLength (also: the file cannot be opened, is empty, or is not a regular
//                     file: a FIFO or a device is refused without blocking)
//   "Reading error2"  nLevels          "Reading error7"  base
//   "Reading error3"  tamCode          "Reading error8"  levelsIndex
//   "Reading error4"  tamtablebase     "Reading error9"  iniLevel
//   "Reading error5"  tablebase        "Reading error10" rankLevels
//   "Reading error6"  base_bits        "Reading error11" levels
//   "Reading error12" the bitmap part: short, n not levelsIndex[nLevels - 1] + 1, factor 0 or
//                     too large, directory not matching the bits, or bits set past n
//   "Reading error13" nLevels not within 1 ... 32
//   "Reading error14" tamtablebase not within nLevels ... 32
//   "Reading error15" the level tables disagree: levelsIndex[0] != 0, tablebase[0] != 0,
//                     levelsIndex[1] != listLength, levelsIndex decreasing, a width outside 1 ... 32 or widths
//                     adding up to more than 32, iniLevel or tamCode not the running sum of
//                     chunk count times width
//   "Reading error16" the bitmap disagrees with the levels: closing bit not set, 0 bits of a
//                     level not equal to the chunk count of the next one, rankLevels wrong
//   "Reading error17" not enough memory for the list
// Every array length is bounded by the bytes left in the file before it is allocated. A record
// that loads is one on which accessFT and decompressFT stay within their arrays.
// A program ends there through dacs_failure_hook (dacs/basics.h); without one (the query library)
// @return NULL after a failure. @return a new record owned by the caller.
FTRep* loadFT(const char* filename);
// The same load without ending the program: @return the record, or NULL with the number of the
// message above in *error (0 after a load that succeeds); nothing is printed.
FTRep* tryLoadFT(const char* filename, int* error);
// The *error of tryLoadFT ("Reading error17") when memory runs out, not the file.
#define DACS_LIST_NO_MEMORY 17

// Size of the list in memory in bytes (record, levels, tables and bitmap).
uint memoryUsage(FTRep* rep);

// Chooses the level widths of list[0 ... listLength - 1]: widths k_0 ... k_{L-1}, each >= 1,
// adding up to bits(largest value) (at least 1), that minimise the estimated size. Stores L in
// *nkvalues. @return a new array of L widths that the caller frees.
ushort* optimizationk(uint* list, int listLength, uint* nkvalues);

#endif  // DACS_DACS_H

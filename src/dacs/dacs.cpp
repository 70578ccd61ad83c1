// dacs: width choice, building, sequential decoding, size, and the file form of a list.
#include "dacs/dacs.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dacs/popcount.h"
#include "dacs/status.h"

namespace {

// Upper bounds of a list that saveFT can write. Every width is at least 1 and the widths of the
// levels in use add up to at most 32, so at most 32 levels; tablebase stops at the first level
// whose cumulative width reaches 32, which is level 31 at the latest.
constexpr uint MAX_LEVELS = 32;
constexpr uint MAX_TABLEBASE = 32;
constexpr uint MAX_WIDTH = 32;

// Allocates count elements of size bytes through Malloc, which takes an int byte count.
void* allocate_array(size_t count, size_t size) {
  const size_t bytes = count * size;
  if (count != 0 && (bytes / count != size || bytes > static_cast<size_t>(INT_MAX))) {
    dacs_fail(1, "Could not allocate %zu bytes\n", bytes);
    return nullptr;
  }
  return Malloc(static_cast<int>(bytes));
}

// Same, zero-filled.
void* allocate_zeroed(size_t count, size_t size) {
  void* p = allocate_array(count, size);
  if (p != nullptr) memset(p, 0, count * size);
  return p;
}

// The low width bits of v (width 1 ... 32).
uint low_bits(uint v, uint width) { return width >= W ? v : v & ((1u << width) - 1u); }

// v divided by 2^width (width 1 ... 32).
uint drop_bits(uint v, uint width) { return width >= W ? 0u : v >> width; }

// 2^width modulo 2^32.
uint power_of_two(uint width) { return width >= W ? 0u : 1u << width; }

// Writes fields one after another from a given bit of a zero-filled word array, ORing whole words
// in as they fill (bits below the start are left as they are).
struct bit_appender {
  uint* words = nullptr;
  uint word = 0;     // next word to write
  uint fill = 0;     // pending bits in acc, below 32
  uint64_t acc = 0;  // pending bits, lowest first
  void start(uint* w, uint bit) {
    words = w;
    word = bit / W;
    fill = bit % W;  // acc's low bits stand for the bits before the start: 0, ORed in harmlessly
    acc = 0;
  }
  // Appends the low `width` bits of value (value below 2^width; width 1 ... 32).
  void put(uint value, uint width) {
    acc |= static_cast<uint64_t>(value) << fill;
    fill += width;
    if (fill >= W) {
      words[word++] |= static_cast<uint>(acc);
      acc >>= W;
      fill -= W;
    }
  }
  void finish() {
    if (fill > 0) words[word] |= static_cast<uint>(acc);
  }
};

// Number of words of a packed array of nbits bits, with the spare word that lets a field read
// the word after its last bit.
size_t words_for(uint nbits) { return static_cast<size_t>(nbits / W) + 1u; }

// The in-memory pairs of bS: entry w holds word w of bS in its low half and the 1 bits of bS
// before that word in its high half.
uint64_t* build_pairs(const bitRankW32Int* bS) {
  const uint words = bS->integers + 1;
  uint64_t* pairs = static_cast<uint64_t*>(allocate_array(words, sizeof(uint64_t)));
  if (pairs == nullptr) return nullptr;
  uint ones = 0;
  for (uint w = 0; w < words; ++w) {
    pairs[w] = bS->data[w] | (static_cast<uint64_t>(ones) << W);
    ones += static_cast<uint>(popcount(static_cast<int>(bS->data[w])));
  }
  return pairs;
}

}  // namespace

ushort* optimizationk(uint* list, int listLength, uint* nkvalues) {
  const uint length = listLength > 0 ? static_cast<uint>(listLength) : 0u;
  // Counting values by their number of bits gives the same cumulative counts as counting each
  // value, without a table of (largest value + 1) counters.
  // Four histograms filled in turn: consecutive values of one width would otherwise wait on each
  // other's increment of the same counter.
  uint byBits[W + 1] = {0};
  uint partial[4][W + 1] = {{0}};
  uint maxInt = 0;
  for (uint i = 0; i < length; ++i) {
    const uint v = list[i];
    ++partial[i % 4][v == 0 ? 0u : W - static_cast<uint>(__builtin_clz(v))];  // bits(v), inline
    maxInt = MAX(maxInt, v);
  }
  for (uint b = 0; b <= W; ++b) byBits[b] = partial[0][b] + partial[1][b] + partial[2][b] + partial[3][b];
  // A list of zeros (or no values) is treated as if its largest value were 1: one level of 1 bit.
  const uint m = MAX(bits(maxInt), 1u) - 1u;  // highest bit position in use

  // fc[c] = number of values below 2^c for c = 1 ... m, fc[0] = 0 and fc[m + 1] = length, so
  // that R(t) = length - fc[t] counts the values with bits at position t or above.
  uint fc[W + 2] = {0};
  uint below = byBits[0];
  for (uint c = 1; c <= m; ++c) {
    below += byBits[c];
    fc[c] = below;
  }
  fc[m + 1] = length;

  // s[t]: least cost of bits t ... m of the values reaching bit t; l[t]: levels it uses; b[t]:
  // width of its first level. A non-last level of width w costs w bits plus one bitmap bit per
  // value and one directory unit per FACT_RANK values. Products and the quotient are taken in
  // 32-bit arithmetic and the sums in 64-bit, so that the same list always gets the same widths,
  // and so the same file, whatever the build.
  ulong s[W] = {0};
  uint l[W] = {0}, b[W] = {0};
  for (uint t = m + 1; t-- > 0;) {
    const uint reach = length - fc[t];
    const ulong lastCost = static_cast<uint>(reach * (m - t + 1));
    ulong minSize = ~0ul;
    uint minPos = m;
    // From the widest candidate down: a later one wins only when strictly cheaper.
    for (uint i = m; i > t; --i) {
      const ulong cost = s[i] + static_cast<uint>(reach * (i - t + 1)) + reach / FACT_RANK;
      if (cost < minSize) {
        minSize = cost;
        minPos = i;
      }
    }
    if (minSize < lastCost) {
      s[t] = minSize;
      l[t] = l[minPos] + 1;
      b[t] = minPos - t;
    } else {
      s[t] = lastCost;
      l[t] = 1;
      b[t] = m - t + 1;
    }
  }

  const uint levels = l[0];
  ushort* widths = static_cast<ushort*>(allocate_array(levels, sizeof(ushort)));
  if (widths == nullptr) return nullptr;
  for (uint j = 0, t = 0; j < levels; ++j) {
    widths[j] = static_cast<ushort>(b[t]);
    t += b[t];
  }
  *nkvalues = levels;
  return widths;
}

FTRep* createFT(uint* list, uint listLength) {
  // Every allocation is checked: inside the query library a failure returns NULL (destroyFT takes
  // the record half-built), in a program dacs_fail has ended it already.
  FTRep* rep = static_cast<FTRep*>(allocate_zeroed(1, sizeof(FTRep)));
  if (rep == nullptr) return nullptr;
  rep->listLength = listLength;
  uint nk = 0;
  ushort* const k = optimizationk(list, static_cast<int>(MIN(listLength, static_cast<uint>(INT_MAX))), &nk);
  if (k == nullptr) {
    destroyFT(rep);
    return nullptr;
  }
  // Width of level j; levels past the chosen ones only appear in tablebase.
  auto width = [&](uint j) -> uint { return k[MIN(j, nk - 1)]; };

  // tablebase: running sums of 2^W_j until 2^W_j passes 2^32 (wraps to 0 in 32 bits).
  uint tablebase[MAX_TABLEBASE];
  uint tam = 0;
  for (uint cumulative = 0, sum = 0;;) {
    cumulative += width(tam);
    const uint product = power_of_two(cumulative);
    tablebase[tam++] = sum;
    if (sum + product <= sum) break;
    sum += product;
  }
  rep->tamtablebase = tam;
  rep->tablebase = static_cast<uint*>(allocate_array(tam, sizeof(uint)));
  if (rep->tablebase == nullptr) {
    Free(k);
    destroyFT(rep);
    return nullptr;
  }
  memcpy(rep->tablebase, tablebase, tam * sizeof(uint));

  // Chunks per level: the values at or above each tablebase entry (the entries increase, and
  // tablebase[0] = 0 holds every value). One counting pass per level, which the compiler turns
  // into vector compares, rather than a counter incremented per value and level.
  uint levelSize[MAX_TABLEBASE] = {0};
  levelSize[0] = listLength;
  for (uint j = 1; j < tam && levelSize[j - 1] != 0; ++j) {
    const uint threshold = tablebase[j];
    uint count = 0;
    for (uint i = 0; i < listLength; ++i) count += list[i] >= threshold ? 1u : 0u;
    levelSize[j] = count;
  }
  uint nLevels = 0;
  while (nLevels < tam && levelSize[nLevels] != 0) ++nLevels;
  nLevels = MAX(nLevels, 1u);  // an empty list still has its one (empty) level
  rep->nLevels = static_cast<byte>(nLevels);

  rep->base_bits = static_cast<ushort*>(allocate_array(nLevels, sizeof(ushort)));
  rep->base = static_cast<uint*>(allocate_array(nLevels, sizeof(uint)));
  rep->levelsIndex = static_cast<uint*>(allocate_array(nLevels + 1, sizeof(uint)));
  rep->iniLevel = static_cast<uint*>(allocate_array(nLevels, sizeof(uint)));
  rep->rankLevels = static_cast<uint*>(allocate_array(nLevels, sizeof(uint)));
  if (rep->base_bits == nullptr || rep->base == nullptr || rep->levelsIndex == nullptr || rep->iniLevel == nullptr ||
      rep->rankLevels == nullptr) {
    Free(k);
    destroyFT(rep);
    return nullptr;
  }
  uint cont[MAX_LEVELS], contB[MAX_LEVELS];  // per level: first bit of levels, first chunk number
  rep->levelsIndex[0] = 0;
  rep->tamCode = 0;
  for (uint j = 0; j < nLevels; ++j) {
    rep->base_bits[j] = static_cast<ushort>(width(j));
    rep->base[j] = power_of_two(width(j));
    rep->iniLevel[j] = rep->tamCode;
    rep->tamCode += levelSize[j] * width(j);
    rep->levelsIndex[j + 1] = rep->levelsIndex[j] + levelSize[j];
    cont[j] = rep->iniLevel[j];
    contB[j] = rep->levelsIndex[j];
  }
  Free(k);

  rep->levels = static_cast<uint*>(allocate_zeroed(words_for(rep->tamCode) + LEVELS_SPARE_WORDS, sizeof(uint)));
  const uint bsLength = rep->levelsIndex[nLevels - 1] + 1;
  uint* const marks = static_cast<uint*>(allocate_zeroed(words_for(bsLength), sizeof(uint)));
  if (rep->levels == nullptr || marks == nullptr) {
    Free(marks);
    destroyFT(rep);
    return nullptr;
  }

  // Every level's chunks, and every level's end bits, are written in order: one appender per
  // level and array keeps the pending bits in a register instead of rewriting the same word for
  // each chunk (where each write would wait on the previous one).
  bit_appender chunk_out[MAX_LEVELS], mark_out[MAX_LEVELS];
  for (uint j = 0; j < nLevels; ++j) {
    chunk_out[j].start(rep->levels, cont[j]);
    mark_out[j].start(marks, contB[j]);
  }
  // Level 0, which every value passes and most end in, works on local copies (kept in registers).
  bit_appender chunk0 = chunk_out[0], mark0 = mark_out[0];
  const uint width0 = rep->base_bits[0];
  const uint above0 = nLevels > 1 ? rep->tablebase[1] : 0;  // smallest value with a second chunk
  for (uint i = 0; i < listLength; ++i) {
    const uint v = list[i];
    if (nLevels == 1 || v < above0) {
      chunk0.put(v, width0);
      if (nLevels > 1) mark0.put(1, 1);  // the value ends here; the last level has no bits
      continue;
    }
    // The top level of v: the last tablebase entry at or below it (they increase), searched up.
    uint top = 1;
    while (top + 1 < nLevels && v >= rep->tablebase[top + 1]) ++top;
    uint rest = v - rep->tablebase[top];
    chunk0.put(low_bits(rest, width0), width0);
    mark0.put(0, 1);  // the value continues
    rest = drop_bits(rest, width0);
    for (uint t = 1; t < top; ++t) {
      chunk_out[t].put(low_bits(rest, rep->base_bits[t]), rep->base_bits[t]);
      mark_out[t].put(0, 1);
      rest = drop_bits(rest, rep->base_bits[t]);
    }
    chunk_out[top].put(low_bits(rest, rep->base_bits[top]), rep->base_bits[top]);
    if (top < nLevels - 1) mark_out[top].put(1, 1);
  }
  chunk_out[0] = chunk0;
  mark_out[0] = mark0;
  for (uint j = 0; j < nLevels; ++j) {
    chunk_out[j].finish();
    if (j + 1 < nLevels) mark_out[j].finish();
  }
  bitset(marks, bsLength - 1);  // closing bit

  rep->bS = createBitRankW32Int(marks, bsLength, 1, FACT_RANK);
  if (rep->bS == nullptr) {
    Free(marks);
    destroyFT(rep);
    return nullptr;
  }
  for (uint j = 0; j < nLevels; ++j) rep->rankLevels[j] = rank(rep->bS, rep->levelsIndex[j] - 1);
  rep->bSpairs = build_pairs(rep->bS);
  if (rep->bSpairs == nullptr) {
    destroyFT(rep);
    return nullptr;
  }
  return rep;
}

namespace {

// The levels after level 0 of one value: p is its index in level 0, c its level-0 chunk, and
// rank_before(i) the number of 1 bits of bS at positions 0 ... i.
template <typename RankBefore>
DACS_ALWAYS_INLINE uint continue_access(const FTRep* listRep, uint p, uint c, RankBefore rank_before) {
  const ushort* const width = listRep->base_bits;
  const uint last = listRep->nLevels - 1u;
  const uint* const marks = listRep->bS->data;
  uint j = 0, partialSum = 0, mult = 0;
  // Invariant at the top: the value's chunk at level j is c, its index there is p, and its bit
  // (chunk levelsIndex[j] + p) is 0.
  for (;;) {
    const uint g = listRep->levelsIndex[j] + p;
    // Index in level j + 1: the values before this one in level j that continue.
    p -= rank_before(g - 1) - listRep->rankLevels[j];
    partialSum += c << mult;
    mult += width[j];
    ++j;
    c = bitread(listRep->levels, listRep->iniLevel[j] + p * width[j], width[j]);
    if (j == last) break;  // every value reaching the last level ends there
    if (bitget(marks, listRep->levelsIndex[j] + p)) break;
  }
  return partialSum + (c << mult) + listRep->tablebase[j];
}

// The levels after level 0 through bSpairs: at each level one 8-byte read gives the end bit and
// the rank that leads to the next level's chunk (the 1 bits before chunk g: the entry's count
// plus those of its word below g).
template <bool HW>
DACS_ALWAYS_INLINE uint continue_pairs(const FTRep* listRep, uint p, uint c, uint j = 0, uint partialSum = 0,
                                       uint mult = 0) {
  const ushort* const width = listRep->base_bits;
  const uint last = listRep->nLevels - 1u;
  const uint64_t* const pairs = listRep->bSpairs;
  for (;;) {
    const uint g = listRep->levelsIndex[j] + p;
    const uint64_t e = pairs[g / W];
    const uint before = static_cast<uint>(e >> W) + popcount32<HW>(static_cast<uint>(e) & ((1u << (g % W)) - 1u));
    p -= before - listRep->rankLevels[j];
    partialSum += c << mult;
    mult += width[j];
    ++j;
    c = readChunk(listRep->levels, listRep->iniLevel[j] + p * width[j], width[j]);
    if (j == last) break;  // every value reaching the last level ends there
    const uint h = listRep->levelsIndex[j] + p;
    if (((static_cast<uint>(pairs[h / W]) >> (h % W)) & 1u) != 0) break;
  }
  return partialSum + (c << mult) + listRep->tablebase[j];
}

DACS_POPCOUNT_TARGET uint continue_pairs_hw(const FTRep* listRep, uint p, uint c) {
  return continue_pairs<true>(listRep, p, c);
}

DACS_POPCOUNT_TARGET uint beyond_level1_hw(const FTRep* listRep, uint p1, uint c1, uint partial, uint mult) {
  return continue_pairs<true>(listRep, p1, c1, 1, partial, mult);
}

// Chosen once for the process: the popcount instruction when the processor has it.
const bool HW_POPCOUNT = cpuHasPopcount();

}  // namespace

uint accessFTContinued(const FTRep* listRep, uint p, uint c) {
  if (HW_POPCOUNT) return continue_pairs_hw(listRep, p, c);
  return continue_pairs<false>(listRep, p, c);
}

uint accessFTBeyondLevel1(const FTRep* listRep, uint p1, uint c1, uint partial, uint mult) {
  if (HW_POPCOUNT) return beyond_level1_hw(listRep, p1, c1, partial, mult);
  return continue_pairs<false>(listRep, p1, c1, 1, partial, mult);
}

bitRankW32Int* createDenseRankFT(const FTRep* listRep) {
  return createBitRankW32Int(listRep->bS->data, listRep->bS->n, 0, DENSE_RANK_FACTOR);
}

uint accessFTDenseContinued(const FTRep* listRep, const bitRankW32Int* dense, uint p, uint c) {
  return continue_access(listRep, p, c, [dense](uint i) { return rankWithFactor<DENSE_RANK_FACTOR>(dense, i); });
}

uint* decompressFT(FTRep* listRep, uint n) {
  uint* const out = static_cast<uint*>(allocate_array(n, sizeof(uint)));
  if (out == nullptr) return nullptr;
  FTCursor cursor;
  startFTCursor(&cursor, listRep);
  readFTCursor(&cursor, out, n);
  return out;
}

void startFTCursor(FTCursor* cursor, const FTRep* listRep) {
  static_assert(sizeof cursor->bitCursor / sizeof cursor->bitCursor[0] == MAX_LEVELS, "one cursor per level");
  cursor->rep = listRep;
  for (uint j = 0; j < listRep->nLevels; ++j) {
    cursor->bitCursor[j] = listRep->iniLevel[j];
    cursor->chunkCursor[j] = listRep->levelsIndex[j];
  }
}

void readFTCursor(FTCursor* cursor, uint* out, uint n) {
  const FTRep* const listRep = cursor->rep;
  const uint nLevels = listRep->nLevels;
  const ushort* const width = listRep->base_bits;
  // Local copies keep the cursors in registers and on the stack, as a one-pass decoding has them.
  uint bitCursor[MAX_LEVELS], chunkCursor[MAX_LEVELS];
  for (uint j = 0; j < nLevels; ++j) {
    bitCursor[j] = cursor->bitCursor[j];
    chunkCursor[j] = cursor->chunkCursor[j];
  }
  const uint* const marks = listRep->bS->data;
  for (uint i = 0; i < n; ++i) {
    uint c = bitread(listRep->levels, bitCursor[0], width[0]);
    bitCursor[0] += width[0];
    uint j = 0, partialSum = 0, mult = 0;
    // With one level the chunk cursor rests on the closing 1 bit, so every value ends at once.
    for (;;) {
      if (bitget(marks, chunkCursor[j])) {
        if (j < nLevels - 1) ++chunkCursor[j];
        break;
      }
      ++chunkCursor[j];
      partialSum += c << mult;
      mult += width[j];
      ++j;
      c = bitread(listRep->levels, bitCursor[j], width[j]);
      bitCursor[j] += width[j];
      if (j == nLevels - 1) break;
    }
    out[i] = partialSum + (c << mult) + listRep->tablebase[j];
  }
  for (uint j = 0; j < nLevels; ++j) {
    cursor->bitCursor[j] = bitCursor[j];
    cursor->chunkCursor[j] = chunkCursor[j];
  }
}

void destroyFT(FTRep* rep) {
  if (rep == nullptr) return;
  Free(rep->levelsIndex);
  Free(rep->iniLevel);
  Free(rep->rankLevels);
  Free(rep->tablebase);
  Free(rep->levels);
  destroyBitRankW32Int(rep->bS);
  Free(rep->bSpairs);
  Free(rep->base);
  Free(rep->base_bits);
  Free(rep);
}

uint memoryUsage(FTRep* rep) {
  return static_cast<uint>(sizeof(FTRep) + 4 * words_for(rep->tamCode) + 4 * rep->tamtablebase + 16u * rep->nLevels +
                           4 + spaceRequirementInBits(rep->bS) / 8);
}

// ---- File form ----------------------------------------------------------------------------

namespace {

// saveFT could not create or completely write filename: a program ends here (dacs_fail).
void fail_write(const char* filename) { dacs_fail(1, "Could not write file %s\n", filename); }

// Writes count elements of size bytes. @return 0, or 1 when the write comes up short.
int write_field(FILE* f, const void* data, size_t size, size_t count) {
  return fwrite(data, size, count, f) == count ? 0 : 1;
}

// Numbers of the "Reading error" messages of loadFT; the table is in dacs.h.
enum LoadError {
  ERR_LIST_LENGTH = 1,
  ERR_N_LEVELS = 2,
  ERR_TAM_CODE = 3,
  ERR_TAM_TABLEBASE = 4,
  ERR_TABLEBASE = 5,
  ERR_BASE_BITS = 6,
  ERR_BASE = 7,
  ERR_LEVELS_INDEX = 8,
  ERR_INI_LEVEL = 9,
  ERR_RANK_LEVELS = 10,
  ERR_LEVELS = 11,
  ERR_BITMAP = 12,
  ERR_LEVEL_COUNT = 13,
  ERR_TABLEBASE_COUNT = 14,
  ERR_LEVEL_TABLES = 15,
  ERR_BITMAP_LEVELS = 16,
  ERR_LIST_MEMORY = 17,
};

// The state of one load: the stream, the bytes it still holds, and the record being filled.
// Every step below returns 0 or the number of the message of its failure; whoever opened the
// stream closes it and releases the record after a failure.
struct Loader {
  FILE* f;
  ulong left;
  FTRep* rep;
};

// Reads count elements of size bytes into dst. @return 0, or code when the file cannot hold them.
int read_field(Loader* ld, void* dst, size_t size, size_t count, int code) {
  const ulong bytes = static_cast<ulong>(size) * count;
  if (bytes > ld->left || fread(dst, size, count, ld->f) != count) return code;
  ld->left -= bytes;
  return 0;
}

// Allocates and reads an array of count elements into *out, bounded by the bytes left before
// allocating. @return 0, or code (*out left untouched) when the file cannot hold them.
template <typename T>
int read_array(Loader* ld, T** out, size_t count, int code, size_t spare = 0) {
  if (static_cast<ulong>(count) * sizeof(T) > ld->left) return code;
  T* a = static_cast<T*>(allocate_array(count + spare, sizeof(T)));
  if (a == nullptr && count + spare != 0) return ERR_LIST_MEMORY;
  if (spare != 0) memset(a + count, 0, spare * sizeof(T));
  if (count != 0 && fread(a, sizeof(T), count, ld->f) != count) {
    Free(a);
    return code;
  }
  ld->left -= static_cast<ulong>(count) * sizeof(T);
  *out = a;
  return 0;
}

// The level tables agree with each other: level 0 starts at chunk 0 and value 0 and holds one
// chunk per value, chunk counts
// never go negative, widths are 1 ... 32 and add up to at most 32 (so no shift of a decoded
// chunk reaches 32), and the levels are packed back to back up to exactly tamCode bits, so that
// every chunk of level j lies inside levels.
bool level_tables_agree(const FTRep* rep) {
  const uint nLevels = rep->nLevels;
  if (rep->levelsIndex[0] != 0 || rep->levelsIndex[1] != rep->listLength || rep->tablebase[0] != 0) return false;
  ulong widthSum = 0, bitsSoFar = 0;
  for (uint j = 0; j < nLevels; ++j) {
    const uint w = rep->base_bits[j];
    if (w == 0 || w > MAX_WIDTH) return false;
    widthSum += w;
    if (rep->levelsIndex[j + 1] < rep->levelsIndex[j]) return false;
    if (rep->iniLevel[j] != bitsSoFar) return false;
    bitsSoFar += static_cast<ulong>(rep->levelsIndex[j + 1] - rep->levelsIndex[j]) * w;
  }
  return widthSum <= MAX_WIDTH && bitsSoFar == rep->tamCode;
}

// The bitmap agrees with the levels: its closing bit is set, the values of level j that continue
// (its 0 bits) are exactly the chunks of level j + 1, and rankLevels holds the counts of 1 bits
// before each level. Together with level_tables_agree this keeps accessFT and decompressFT inside
// the arrays for every index below listLength.
bool bitmap_agrees(const FTRep* rep) {
  const uint nLevels = rep->nLevels;
  const uint* const index = rep->levelsIndex;
  if (!isBitSet(rep->bS, index[nLevels - 1])) return false;
  for (uint j = 0; j < nLevels; ++j) {
    const uint before = rank(rep->bS, index[j] - 1);
    if (rep->rankLevels[j] != before) return false;
    if (j + 1 < nLevels) {
      const uint ones = rank(rep->bS, index[j + 1] - 1) - before;
      const uint zeros = index[j + 1] - index[j] - ones;
      if (zeros != index[j + 2] - index[j + 1]) return false;
    }
  }
  return true;
}

// The fields of the list in file order, stopping at the first write that comes up short.
int write_fields(const FTRep* rep, FILE* f) {
  const size_t nLevels = rep->nLevels;
  RETURN_IF_ERROR(write_field(f, &rep->listLength, sizeof(uint), 1));
  RETURN_IF_ERROR(write_field(f, &rep->nLevels, sizeof(byte), 1));
  RETURN_IF_ERROR(write_field(f, &rep->tamCode, sizeof(uint), 1));
  RETURN_IF_ERROR(write_field(f, &rep->tamtablebase, sizeof(uint), 1));
  RETURN_IF_ERROR(write_field(f, rep->tablebase, sizeof(uint), rep->tamtablebase));
  RETURN_IF_ERROR(write_field(f, rep->base_bits, sizeof(ushort), nLevels));
  RETURN_IF_ERROR(write_field(f, rep->base, sizeof(uint), nLevels));
  RETURN_IF_ERROR(write_field(f, rep->levelsIndex, sizeof(uint), nLevels + 1));
  RETURN_IF_ERROR(write_field(f, rep->iniLevel, sizeof(uint), nLevels));
  RETURN_IF_ERROR(write_field(f, rep->rankLevels, sizeof(uint), nLevels));
  RETURN_IF_ERROR(write_field(f, rep->levels, sizeof(uint), words_for(rep->tamCode)));
  RETURN_ERROR_IF(save(rep->bS, f) != BITRANK_OK, 1);
  return 0;
}

}  // namespace

int writeFT(FTRep* rep, FILE* f) { return write_fields(rep, f) != 0 ? 1 : 0; }

int trySaveFT(FTRep* rep, const char* filename) {
  FILE* f = fopen(filename, "wb");
  if (f == nullptr) return 1;
  const int status = write_fields(rep, f);
  // Buffered data reaches the file only here; a full disk shows up as a failed close.
  const bool closed = fclose(f) == 0;
  return status != 0 || !closed ? 1 : 0;
}

void saveFT(FTRep* rep, const char* filename) {
  if (trySaveFT(rep, filename) != 0) fail_write(filename);
}

namespace {

// Fills ld->rep (allocated here) from the open stream ld->f, checking each count and table
// before the next one is read. @return 0, or the number of the message of the first failure.
int load_list(Loader* ld) {
  // The file size bounds every count before anything is allocated.
  RETURN_ERROR_IF(fseek(ld->f, 0, SEEK_END) != 0, ERR_LIST_LENGTH);
  const long size = ftell(ld->f);
  RETURN_ERROR_IF(size < 0 || fseek(ld->f, 0, SEEK_SET) != 0, ERR_LIST_LENGTH);
  ld->left = static_cast<ulong>(size);

  ld->rep = static_cast<FTRep*>(allocate_zeroed(1, sizeof(FTRep)));
  RETURN_ERROR_IF(ld->rep == nullptr, ERR_LIST_MEMORY);
  FTRep* const rep = ld->rep;
  RETURN_IF_ERROR(read_field(ld, &rep->listLength, sizeof(uint), 1, ERR_LIST_LENGTH));
  RETURN_IF_ERROR(read_field(ld, &rep->nLevels, sizeof(byte), 1, ERR_N_LEVELS));
  RETURN_ERROR_IF(rep->nLevels == 0 || rep->nLevels > MAX_LEVELS, ERR_LEVEL_COUNT);
  RETURN_IF_ERROR(read_field(ld, &rep->tamCode, sizeof(uint), 1, ERR_TAM_CODE));
  RETURN_IF_ERROR(read_field(ld, &rep->tamtablebase, sizeof(uint), 1, ERR_TAM_TABLEBASE));
  RETURN_ERROR_IF(rep->tamtablebase < rep->nLevels || rep->tamtablebase > MAX_TABLEBASE, ERR_TABLEBASE_COUNT);
  const size_t nLevels = rep->nLevels;
  RETURN_IF_ERROR(read_array(ld, &rep->tablebase, rep->tamtablebase, ERR_TABLEBASE));
  RETURN_IF_ERROR(read_array(ld, &rep->base_bits, nLevels, ERR_BASE_BITS));
  RETURN_IF_ERROR(read_array(ld, &rep->base, nLevels, ERR_BASE));
  RETURN_IF_ERROR(read_array(ld, &rep->levelsIndex, nLevels + 1, ERR_LEVELS_INDEX));
  RETURN_IF_ERROR(read_array(ld, &rep->iniLevel, nLevels, ERR_INI_LEVEL));
  RETURN_IF_ERROR(read_array(ld, &rep->rankLevels, nLevels, ERR_RANK_LEVELS));
  RETURN_ERROR_IF(!level_tables_agree(rep), ERR_LEVEL_TABLES);
  RETURN_IF_ERROR(read_array(ld, &rep->levels, words_for(rep->tamCode), ERR_LEVELS, LEVELS_SPARE_WORDS));

  // The bitmap bounds its own arrays by the bytes left in the stream before allocating them.
  rep->bS = static_cast<bitRankW32Int*>(allocate_zeroed(1, sizeof(bitRankW32Int)));
  RETURN_ERROR_IF(rep->bS == nullptr, ERR_LIST_MEMORY);
  const int bitmap = load(rep->bS, ld->f);
  RETURN_ERROR_IF(bitmap == BITRANK_NO_MEMORY, ERR_LIST_MEMORY);
  RETURN_ERROR_IF(bitmap != BITRANK_OK, ERR_BITMAP);
  const ulong expectedBits = static_cast<ulong>(rep->levelsIndex[nLevels - 1]) + 1;
  RETURN_ERROR_IF(rep->bS->n != expectedBits || validateBitRankW32Int(rep->bS) != 0, ERR_BITMAP);
  RETURN_ERROR_IF(!bitmap_agrees(rep), ERR_BITMAP_LEVELS);
  rep->bSpairs = build_pairs(rep->bS);
  RETURN_ERROR_IF(rep->bSpairs == nullptr, ERR_LIST_MEMORY);
  return 0;
}

}  // namespace

namespace {

// Opens filename for reading without blocking, and only when it is a regular file: a FIFO or a
// device in place of a list would otherwise hang the load or read without end.
FILE* open_list_file(const char* filename) {
  const int fd = open(filename, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  FILE* f = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? fdopen(fd, "rb") : nullptr;
  if (f == nullptr) close(fd);
  return f;
}

}  // namespace

FTRep* tryLoadFT(const char* filename, int* error) {
  Loader ld = {open_list_file(filename), 0, nullptr};
  const int code = ld.f == nullptr ? static_cast<int>(ERR_LIST_LENGTH) : load_list(&ld);
  if (ld.f != nullptr) fclose(ld.f);
  if (code != 0) {
    // Everything read so far goes with the failed load.
    destroyFT(ld.rep);
    ld.rep = nullptr;
  }
  if (error != nullptr) *error = code;
  return ld.rep;
}

FTRep* loadFT(const char* filename) {
  int error = 0;
  FTRep* rep = tryLoadFT(filename, &error);
  if (rep == nullptr) {
    dacs_fail(3, "Reading error%d", error);
  }
  return rep;
}

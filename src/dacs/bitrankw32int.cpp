// bitrankw32int: creation, directory, select and prev, and the stream form of the bitmap.
#include "dacs/bitrankw32int.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Largest factor whose block size 32 * factor still fits in 32 bits.
constexpr uint MAX_FACTOR = 0xFFFFFFFFu / W;

// Number of directory entries of an n-bit bitmap with blocks of s bits.
uint directory_length(uint n, uint s) { return n / s + 1; }

// Bytes left in a seekable stream after the current position, or -1 when it cannot be told.
long bytes_left(FILE* f) {
  const long cur = ftell(f);
  if (cur < 0 || fseek(f, 0, SEEK_END) != 0) return -1;
  const long end = ftell(f);
  if (fseek(f, cur, SEEK_SET) != 0 || end < cur) return -1;
  return end - cur;
}

}  // namespace

bitRankW32Int* createBitRankW32Int(uint* bitarray, uint n, byte owner, uint factor) {
  bitRankW32Int* br = static_cast<bitRankW32Int*>(Malloc(sizeof(bitRankW32Int)));
  if (br == nullptr) return nullptr;
  br->data = bitarray;
  br->owner = owner;
  br->n = n;
  // The default samples every bits(n - 1) words; for n = 1 that is 0, and an empty block would
  // divide by zero, so it becomes 1.
  br->factor = factor != 0 ? factor : bits(n - 1);
  if (br->factor == 0) br->factor = 1;
  br->b = W;
  br->s = W * br->factor;
  br->integers = n / W;
  br->Rs = nullptr;
  buildRank(br);
  if (br->Rs == nullptr) {
    // The caller keeps the bits it passed; only the record goes.
    Free(br);
    return nullptr;
  }
  return br;
}

void destroyBitRankW32Int(bitRankW32Int* br) {
  if (br == nullptr) return;
  Free(br->Rs);
  if (br->owner) Free(br->data);
  Free(br);
}

void buildRank(bitRankW32Int* br) {
  const uint entries = directory_length(br->n, br->s);
  Free(br->Rs);
  br->Rs = static_cast<uint*>(Malloc(static_cast<int>(entries * sizeof(uint))));
  if (br->Rs == nullptr) return;
  br->Rs[0] = 0;
  for (uint j = 1; j < entries; ++j) br->Rs[j] = br->Rs[j - 1] + buildRankSub(br, (j - 1) * br->factor, br->factor);
}

uint buildRankSub(const bitRankW32Int* br, uint ini, uint bloques) {
  uint r = 0;
  for (uint w = ini; w < ini + bloques && w <= br->integers; ++w)
    r += static_cast<uint>(popcount(static_cast<int>(br->data[w])));
  return r;
}

uint bselect(const bitRankW32Int* br, uint x) {
  if (x == 0) return 0;
  // Bisection for the last block with fewer than x 1 bits before it. Rs[0] = 0 < x, so r never
  // drops below 0 (it is unsigned: mid = 0 always takes the l branch).
  uint l = 0, r = br->n / br->s;
  uint mid = (l + r) / 2;
  while (l <= r) {
    if (br->Rs[mid] < x)
      l = mid + 1;
    else
      r = mid - 1;
    mid = (l + r) / 2;
  }
  x -= br->Rs[mid];
  uint w = mid * br->factor;
  // Whole words, then bytes, then bits.
  for (uint c; (c = static_cast<uint>(popcount(static_cast<int>(br->data[w])))) < x;) {
    x -= c;
    if (++w > br->integers) return br->n;
  }
  uint word = br->data[w];
  uint pos = w * W;
  for (int k = 0; k < 3; ++k) {
    const uint c = static_cast<uint>(popcount8(static_cast<int>(word)));
    if (c >= x) break;
    x -= c;
    word >>= 8;
    pos += 8;
  }
  for (;; word >>= 1, ++pos) {
    if (word & 1u) --x;
    if (x == 0) break;
  }
  return pos;
}

uint select1(const bitRankW32Int* br, uint x) { return bselect(br, x); }

uint select0(const bitRankW32Int* br, uint x) {
  // The same three stages as bselect, on 0 bits: block j has j * s - Rs[j] zeros before it.
  uint l = 0, r = br->n / br->s;
  uint mid = (l + r) / 2;
  while (l <= r) {
    if (mid * br->s - br->Rs[mid] < x)
      l = mid + 1;
    else
      r = mid - 1;
    mid = (l + r) / 2;
  }
  x -= mid * br->s - br->Rs[mid];
  uint w = mid * br->factor;
  for (uint c; (c = W - static_cast<uint>(popcount(static_cast<int>(br->data[w])))) < x;) {
    x -= c;
    if (++w > br->integers) return br->n;
  }
  uint word = br->data[w];
  uint pos = w * W;
  for (int k = 0; k < 3; ++k) {
    const uint c = bitsM - static_cast<uint>(popcount8(static_cast<int>(word)));
    if (c >= x) break;
    x -= c;
    word >>= 8;
    pos += 8;
  }
  for (;; word >>= 1, ++pos) {
    if (!(word & 1u)) --x;
    if (x == 0) break;
  }
  // The zeros above n in the last word are reachable; they all stand for "not found".
  return pos < br->n ? pos : br->n;
}

uint prev(const bitRankW32Int* br, uint start) {
  uint w = start / W;
  // Bit start becomes the top bit of word; the bits above it are shifted out.
  uint word = br->data[w] << (Wminusone - start % W);
  uint pos = start;
  if (word == 0) {
    pos = start - start % W - 1;  // the last bit of the previous word
    --w;
    while (br->data[w] == 0) {
      --w;
      pos -= W;
    }
    word = br->data[w];
  }
  // Highest 1 bit of word, halving the search: 16 bits, 8 bits, then single bits.
  if (!(word & 0xFFFF0000u)) {
    word <<= 16;
    pos -= 16;
  }
  if (!(word & 0xFF000000u)) {
    word <<= 8;
    pos -= 8;
  }
  while (!(word & 0x80000000u)) {
    word <<= 1;
    --pos;
  }
  return pos;
}

int save(const bitRankW32Int* br, FILE* f) {
  if (f == nullptr) return BITRANK_NO_OUTPUT;
  const size_t words = br->integers + 1u;
  const size_t entries = directory_length(br->n, br->s);
  if (fwrite(&br->n, sizeof(uint), 1, f) != 1) return BITRANK_SHORT_WRITE;
  if (fwrite(&br->factor, sizeof(uint), 1, f) != 1) return BITRANK_SHORT_WRITE;
  if (fwrite(br->data, sizeof(uint), words, f) != words) return BITRANK_SHORT_WRITE;
  if (fwrite(br->Rs, sizeof(uint), entries, f) != entries) return BITRANK_SHORT_WRITE;
  return BITRANK_OK;
}

int load(bitRankW32Int* br, FILE* f) {
  br->data = nullptr;
  br->Rs = nullptr;
  if (f == nullptr) return BITRANK_NO_INPUT;
  if (fread(&br->n, sizeof(uint), 1, f) != 1) return BITRANK_SHORT_READ;
  if (fread(&br->factor, sizeof(uint), 1, f) != 1) return BITRANK_SHORT_READ;
  if (br->factor == 0 || br->factor > MAX_FACTOR) return BITRANK_BAD_HEADER;
  br->b = W;
  br->s = W * br->factor;
  br->integers = br->n / W;
  br->owner = 1;
  const size_t words = br->integers + 1u;
  const size_t entries = directory_length(br->n, br->s);
  // Bound the arrays by what the stream still holds before allocating them.
  const long left = bytes_left(f);
  if (left >= 0 && static_cast<unsigned long>(left) < (words + entries) * sizeof(uint)) return BITRANK_SHORT_READ;
  // Plain malloc, not Malloc: a failed allocation is a status here, not the end of the program.
  br->data = static_cast<uint*>(malloc(words * sizeof(uint)));
  br->Rs = static_cast<uint*>(malloc(entries * sizeof(uint)));
  int status = BITRANK_OK;
  if (br->data == nullptr || br->Rs == nullptr)
    status = BITRANK_NO_MEMORY;
  else if (fread(br->data, sizeof(uint), words, f) != words || fread(br->Rs, sizeof(uint), entries, f) != entries)
    status = BITRANK_SHORT_READ;
  if (status != BITRANK_OK) {
    free(br->data);
    free(br->Rs);
    br->data = nullptr;
    br->Rs = nullptr;
  }
  return status;
}

bitRankW32Int* createBitRankW32IntFile(FILE* f, int* error) {
  bitRankW32Int* br = static_cast<bitRankW32Int*>(Malloc(sizeof(bitRankW32Int)));
  if (br == nullptr) {
    *error = BITRANK_NO_MEMORY;
    return nullptr;
  }
  memset(br, 0, sizeof(*br));
  *error = load(br, f);
  if (*error != BITRANK_OK) {
    Free(br);
    return nullptr;
  }
  return br;
}

int validateBitRankW32Int(const bitRankW32Int* br) {
  if (br->factor == 0 || br->s != W * br->factor || br->integers != br->n / W) return 1;
  // Bits n ... of the last word (all of it when n is a multiple of 32) must be 0.
  if ((br->data[br->integers] >> (br->n % W)) != 0) return 1;
  const uint entries = directory_length(br->n, br->s);
  uint count = 0;
  if (br->Rs[0] != 0) return 1;
  for (uint j = 1; j < entries; ++j) {
    count += buildRankSub(br, (j - 1) * br->factor, br->factor);
    if (br->Rs[j] != count) return 1;
  }
  return 0;
}

ulong spaceRequirementInBits(const bitRankW32Int* br) {
  return (br->owner ? static_cast<ulong>(br->n) : 0ul) + static_cast<ulong>(br->n / br->s) * W +
         sizeof(bitRankW32Int) * bitsM;
}

uint lenght_in_bits(const bitRankW32Int* br) { return br->n; }

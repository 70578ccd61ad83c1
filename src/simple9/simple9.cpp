// Simple-9 encoder, the two full decoders and the single-position reader.
//
// The readers fetch words in chunks, but never more than ceil(values left / 28) at a time: no word
// holds more than 28 values, so every word fetched still belongs to the list and the stream is
// left just after the list's last word, as if it had been read word by word.
#include "simple9/simple9.h"

#include <cstdlib>

#include <sys/mman.h>
#include "status/console.h"

constexpr s9_selector selectors[NSELECTORS] = {
    {28, 1, 0}, {14, 2, 0}, {9, 3, 1}, {7, 4, 0}, {5, 5, 3}, {4, 7, 0}, {3, 9, 1}, {2, 14, 0}, {1, 28, 0},
};

// A broken precondition ends a program (console_end, status 134 as an abort's); where nothing
// ends the host (the query library) the function returns `failure` instead.
#define S9_REQUIRE(cond, op, failure)                                                      \
  do {                                                                                     \
    if (!(cond)) {                                                                         \
      console_err("%s: precondition failed: %s (%s:%d)\n", op, #cond, __FILE__, __LINE__); \
      console_end(134);                                                                    \
      return failure;                                                                      \
    }                                                                                      \
  } while (0)

namespace {

constexpr uint32_t MAX_ITEMS = 28;      // selectors[0].nitems, the most values a word holds
constexpr uint32_t CHUNK_WORDS = 4096;  // words fetched per read at most

constexpr uint32_t value_mask(uint32_t nbits) { return (1u << nbits) - 1u; }  // nbits <= 28

// Bytes left in a seekable stream from its current position, or -1 when it cannot tell.
long remaining_bytes(FILE* fp) {
  const long here = std::ftell(fp);
  if (here < 0 || std::fseek(fp, 0, SEEK_END) != 0) return -1;
  const long end = std::ftell(fp);
  if (std::fseek(fp, here, SEEK_SET) != 0) return -1;
  return end < here ? -1 : end - here;
}

// Reads the count and checks that the stream can still hold that many values (28 per word).
int read_count(uint32_t* n, FILE* fp, const char* op) {
  const int head = vbyte_decode(n, fp);
  if (head < 0) return -1;
  const long left = remaining_bytes(fp);
  if (left >= 0 && uint64_t(*n) > uint64_t(left) / 4 * MAX_ITEMS) {
    console_err("%s: the stream is too short for its count of %u values\n", op, *n);
    return -1;
  }
  return head;
}

// Fetches the next words of a list that still has `wanted` values to give. @return the number of
// words read (>= 1), or -1 when the stream ends first.
long read_words(uint32_t* words, uint64_t wanted, FILE* fp, const char* op) {
  uint64_t count = (wanted + MAX_ITEMS - 1) / MAX_ITEMS;
  count = count < CHUNK_WORDS ? count : CHUNK_WORDS;
  if (std::fread(words, sizeof(uint32_t), count, fp) != count) {
    console_err("%s: the stream ends before the last value of the list\n", op);
    return -1;
  }
  return long(count);
}

// Room for count values (at least one), released with free. A fresh output of millions of values
// costs one page fault per 4 KiB page, about as long as decoding into it; large buffers are
// therefore aligned to 2 MiB and marked for transparent huge pages, which removes most of those
// faults where the kernel grants them. The mark is only a hint: when it is refused nothing changes.
uint32_t* allocate_values(uint64_t count) {
  constexpr size_t HUGE_PAGE = size_t(1) << 21;
  const size_t bytes = sizeof(uint32_t) * size_t(count > 0 ? count : 1);
  if (bytes < 4 * HUGE_PAGE) return static_cast<uint32_t*>(std::malloc(bytes));
  void* p = nullptr;
  if (posix_memalign(&p, HUGE_PAGE, bytes) != 0) return nullptr;
#ifdef MADV_HUGEPAGE
  madvise(p, bytes & ~(HUGE_PAGE - 1), MADV_HUGEPAGE);
#endif
  return static_cast<uint32_t*>(p);
}

int check_selector(uint32_t selector, const char* op) {
  if (selector < NSELECTORS) return 0;
  console_err("%s: invalid selector %u in the stream (above %u)\n", op, selector, NSELECTORS - 1);
  return 1;
}

// Shift and mask of every slot of every selector; slots past nitems have mask 0, so a word can
// be expanded over a fixed number of slots without looking at its count.
struct Slots {
  unsigned char shift[NSELECTORS][MAX_ITEMS];
  uint32_t mask[NSELECTORS][MAX_ITEMS];
};

constexpr Slots make_slots() {
  Slots t{};
  for (uint32_t s = 0; s < NSELECTORS; ++s)
    for (uint32_t j = 0; j < selectors[s].nitems; ++j) {
      t.shift[s][j] = static_cast<unsigned char>(SELECTOR_BITS + j * selectors[s].nbits);
      t.mask[s][j] = value_mask(selectors[s].nbits);
    }
  return t;
}

constexpr Slots SLOTS = make_slots();
constexpr uint32_t FIRST_SPARSE = 2;  // selectors 2-8 hold at most 9 values, 0 and 1 hold 28 and 14
constexpr uint32_t SPARSE_SLOTS = 9;

// Expands a word with a valid selector over 28 slots (dense selectors) or 9 (sparse ones): two
// fixed-length loops instead of a jump per selector, which neighbouring words of a band list
// defeat by changing selector too often. Writes at most MAX_ITEMS entries. @return nitems.
inline uint32_t expand_word(uint32_t w, uint32_t* p) {
  const uint32_t s = w & SELECTOR_MASK;
  if (s < FIRST_SPARSE) {
    for (uint32_t j = 0; j < MAX_ITEMS; ++j) p[j] = (w >> SLOTS.shift[s][j]) & SLOTS.mask[s][j];
  } else {
    for (uint32_t j = 0; j < SPARSE_SLOTS; ++j) p[j] = (w >> SLOTS.shift[s][j]) & SLOTS.mask[s][j];
  }
  return selectors[s].nitems;
}

// The two full decoders differ only at the end of the list: Unrolled expands every word whole
// (hence the 27 spare entries), the plain one takes the last values one by one up to the count.
template <bool Unrolled>
long decode_list(uint32_t** array, uint32_t* n, FILE* fp, const char* op) {
  S9_REQUIRE(array, op, -1);
  S9_REQUIRE(n, op, -1);
  S9_REQUIRE(fp, op, -1);
  *array = nullptr;
  uint32_t count = 0;
  const int head = read_count(&count, fp, op);
  if (head < 0) {
    *n = 0;
    return -1;
  }
  const uint64_t room = uint64_t(count) + (Unrolled ? MAX_ITEMS - 1 : 0);
  *array = allocate_values(room);
  S9_REQUIRE(*array, op, -1);

  uint32_t words[CHUNK_WORDS];
  uint32_t* out = *array;
  uint64_t done = 0;
  long bytes = head;
  while (done < count) {
    const long fetched = read_words(words, count - done, fp, op);
    if (fetched < 0) goto fail;
    bytes += 4 * fetched;
    for (long i = 0; i < fetched; ++i) {
      uint32_t w = words[i];
      const uint32_t s = w & SELECTOR_MASK;
      if (check_selector(s, op)) goto fail;
      if (Unrolled || count - done >= MAX_ITEMS) {
        done += expand_word(w, out + done);
      } else {
        const uint32_t nbits = selectors[s].nbits, mask = value_mask(nbits);
        w >>= SELECTOR_BITS;
        for (uint32_t j = 0; j < selectors[s].nitems && done < count; ++j, w >>= nbits) out[done++] = w & mask;
      }
    }
  }
  *n = count;
  return bytes;

fail:
  std::free(*array);
  *array = nullptr;
  *n = 0;
  return -1;
}

}  // namespace

int vbyte_encode(uint32_t value, FILE* fp) {
  int bytes = 0;
  for (; value >= 128; value >>= 7, ++bytes)
    if (std::putc(int((value & 0x7F) | 0x80), fp) == EOF) return -1;
  return std::putc(int(value), fp) == EOF ? -1 : bytes + 1;
}

int vbyte_decode(uint32_t* value, FILE* fp) {
  uint32_t v = 0;
  for (int i = 0; i < 5; ++i) {
    const int c = std::getc(fp);
    if (c == EOF) {
      console_err("vbyte_decode: the stream ends inside a number\n");
      return -1;
    }
    // The fifth byte carries bits 28-34 of the number: only 4 of them fit in 32 bits.
    if (i == 4 && c > 0x0F) break;
    v |= uint32_t(c & 0x7F) << (7 * i);
    if ((c & 0x80) == 0) {
      *value = v;
      return i + 1;
    }
  }
  console_err("vbyte_decode: the number does not fit in 32 bits\n");
  return -1;
}

long simple9_encode(const uint32_t* array, uint32_t n, FILE* fp) {
  S9_REQUIRE(array, "simple9_encode", -1);
  S9_REQUIRE(n > 0, "simple9_encode", -1);
  S9_REQUIRE(fp, "simple9_encode", -1);
  // Check everything first, so that a refused list leaves the stream untouched.
  for (uint32_t i = 0; i < n; ++i) {
    if (array[i] > MAX_VALUE) {
      console_err("simple9_encode: value %u at position %u is above 2^28 - 1; nothing written\n", array[i], i);
      return -1;
    }
  }
  long bytes = vbyte_encode(n, fp);
  if (bytes < 0) goto write_error;
  for (uint32_t index = 0; index < n; bytes += 4) {
    // Densest first. Selector 8 holds any single value up to MAX_VALUE, so one always fits.
    uint32_t word = 0, placed = 0;
    for (uint32_t s = 0; s < NSELECTORS; ++s) {
      const s9_selector sel = selectors[s];
      word = s;
      placed = 0;
      for (; placed < sel.nitems && index + placed < n && array[index + placed] <= value_mask(sel.nbits); ++placed)
        word |= array[index + placed] << (SELECTOR_BITS + placed * sel.nbits);
      if (placed == sel.nitems || index + placed == n) break;
    }
    if (std::fwrite(&word, sizeof word, 1, fp) != 1) goto write_error;
    index += placed;
  }
  return bytes;

write_error:
  console_err("simple9_encode: write error\n");
  return -1;
}

long simple9_decode(uint32_t** array, uint32_t* n, FILE* fp) {
  return decode_list<false>(array, n, fp, "simple9_decode");
}

long simple9_decode_unrolled(uint32_t** array, uint32_t* n, FILE* fp) {
  return decode_list<true>(array, n, fp, "simple9_decode_unrolled");
}

uint32_t simple9_get_cell(uint32_t** array, uint32_t* n, FILE* fp, uint32_t pos) {
  const char* const op = "simple9_get_cell";
  S9_REQUIRE(array, op, 1u);
  S9_REQUIRE(n, op, 1u);
  S9_REQUIRE(fp, op, 1u);
  *array = nullptr;
  if (read_count(n, fp, op) < 0) return 1;
  *array = allocate_values(*n);
  S9_REQUIRE(*array, op, 1u);
  if (pos >= *n) {
    console_out("Error: the query position is out of range.");
    return 1;
  }
  // Count whole words until the one holding pos; only that one is taken apart.
  uint32_t words[CHUNK_WORDS];
  for (uint64_t total = 0;;) {
    const long fetched = read_words(words, uint64_t(pos) + 1 - total, fp, op);
    if (fetched < 0) return 1;
    for (long i = 0; i < fetched; ++i) {
      const uint32_t s = words[i] & SELECTOR_MASK;
      if (check_selector(s, op)) return 1;
      if (total + selectors[s].nitems > pos) {
        const uint32_t skip = uint32_t(pos - total);
        return (words[i] >> (SELECTOR_BITS + skip * selectors[s].nbits)) & value_mask(selectors[s].nbits);
      }
      total += selectors[s].nitems;
    }
  }
}

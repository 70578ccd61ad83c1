// One-block PForDelta coder and the codec's tables.
#include "pford/pfordelta.h"

#include <cstdint>
#include <cstring>

#include "pford/pack.h"

const int pfor_cnum[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16, 20, 32};

const float FRAC = 0.1f;

const unsigned int ones[32] = {0x0u,       0x1u,        0x3u,        0x7u,       0xFu,       0x1Fu,      0x3Fu,
                               0x7Fu,      0xFFu,       0x1FFu,      0x3FFu,     0x7FFu,     0xFFFu,     0x1FFFu,
                               0x3FFFu,    0x7FFFu,     0xFFFFu,     0x1FFFFu,   0x3FFFFu,   0x7FFFFu,   0xFFFFFu,
                               0x1FFFFFu,  0x3FFFFFu,   0x7FFFFFu,   0xFFFFFFu,  0x1FFFFFFu, 0x3FFFFFFu, 0x7FFFFFFu,
                               0xFFFFFFFu, 0x1FFFFFFFu, 0x3FFFFFFFu, 0x7FFFFFFFu};

const pfor_unpacker unpack[17] = {unpack0, unpack1,  unpack2,  unpack3,  unpack4,  unpack5,  unpack6,  unpack7, unpack8,
                                  unpack9, unpack10, unpack11, unpack12, unpack13, unpack16, unpack20, unpack32};

const pfor_extractor unpack_pos[17] = {unpack_pos0,  unpack_pos1,  unpack_pos2,  unpack_pos3,  unpack_pos4,
                                       unpack_pos5,  unpack_pos6,  unpack_pos7,  unpack_pos8,  unpack_pos9,
                                       unpack_pos10, unpack_pos11, unpack_pos12, unpack_pos13, unpack_pos16,
                                       unpack_pos20, unpack_pos32};

namespace {

constexpr int START_MASK = 0x3FF;
constexpr int T_SHIFT = 10, INDEX_SHIFT = 12, SLOT_WORDS_SHIFT = 16, EXCEPTION_WORDS_SHIFT = 24;

constexpr int exception_bits(int t) { return 8 << t; }
// Words holding count exceptions of code t (8, 16 or 32 bits each).
constexpr int exception_words(int t, int count) { return (count * exception_bits(t) + 31) / 32; }

}  // namespace

int pfor_encode(unsigned int** w, const unsigned int* p, int num, int block_size) {
  const int b = pfor_cnum[num];
  if (b == 32) {
    std::memcpy(*w, p, sizeof(unsigned int) * unsigned(block_size));
    *w += block_size;
    return (num << INDEX_SHIFT) + (2 << T_SHIFT) + block_size;
  }

  unsigned int largest = 0;
  for (int i = 0; i < block_size; ++i) largest = p[i] > largest ? p[i] : largest;
  const int t = largest < 256u ? 0 : largest < 65536u ? 1 : 2;

  // A slot holds distances up to 2^b - 1, so an exception chain forces an exception whenever
  // the next one would be 2^b positions away, whatever the value found there.
  const double limit = double(FRAC) * block_size;
  unsigned int slots[PFOR_MAX_BLOCK_SIZE + 1];
  unsigned int exceptions[PFOR_MAX_BLOCK_SIZE + 1];
  int count = 0, start = block_size, last = -1;
  for (int i = 0; i < block_size; ++i) {
    if ((p[i] >> b) == 0 && (last < 0 || i - last != (1 << b))) {
      slots[i] = p[i];
      continue;
    }
    if (double(count + 1) > limit) return -1;
    if (last < 0) {
      start = i;
    } else {
      slots[last] = unsigned(i - last - 1);
    }
    exceptions[count++] = p[i];
    last = i;
  }
  if (last >= 0) slots[last] = ones[b];

  const int slot_words = (b * block_size) / 32;
  std::memset(*w, 0, sizeof(unsigned int) * unsigned(slot_words));
  pack(slots, unsigned(b), unsigned(block_size), *w);
  *w += slot_words;
  const int words = exception_words(t, count);
  std::memset(*w, 0, sizeof(unsigned int) * unsigned(words));
  pack(exceptions, unsigned(exception_bits(t)), unsigned(count), *w);
  *w += words;
  return (words << EXCEPTION_WORDS_SHIFT) + (slot_words << SLOT_WORDS_SHIFT) + (num << INDEX_SHIFT) + (t << T_SHIFT) +
         start;
}

int pfor_compress(const unsigned int* input, unsigned int* output, int size) {
  // Widths are tried from the narrowest, so the first admissible one is the smallest; width 32
  // (the last) always succeeds.
  for (int num = 0;; ++num) {
    unsigned int* w = output + 1;
    const int header = pfor_encode(&w, input, num, size);
    if (header >= 0) {
      output[0] = unsigned(header);
      return int(w - output);
    }
  }
}

namespace {

// Patches the exceptions of a block whose bsize slots are unpacked at p, from the exception words
// at w. The chain is walked with 64-bit positions: a 32-bit slot can hold 2^32 - 1, and a step
// that wrapped around would stand still or walk back for ever; this way every step moves forward,
// so a block has at most bsize exceptions. Valid blocks never come near the wrap (their links are
// below 2^20, and a raw block has no exceptions), so they decode as before. Checked stops at word
// `available` of w. @return the exception words read, or -1 when the chain runs past `available`.
template <bool Checked>
int patch_exceptions(unsigned int* p, const unsigned int* w, const pfor_state* state, int bsize, int available) {
  // Exception i sits in word i / per_word, the first of a word in its most significant bits.
  const int bits = exception_bits(state->t);
  const unsigned int mask = bits == 32 ? ~0u : (1u << bits) - 1u;
  const int per_word_log = 2 - state->t, per_word = 1 << per_word_log;
  int count = 0;
  for (uint64_t s = unsigned(state->start); s < uint64_t(unsigned(bsize)); ++count) {
    const uint64_t next = s + p[s] + 1;
    const int word = count >> per_word_log;
    if (Checked && word >= available) return -1;
    const int shift = 32 - bits * ((count & (per_word - 1)) + 1);
    p[s] = (w[word] >> shift) & mask;
    s = next;
  }
  return exception_words(state->t, count);
}

pfor_state read_header(unsigned int header) {
  const int index = int(header >> INDEX_SHIFT) & 0xF;
  pfor_state state;
  state.b = pfor_cnum[index];
  state.unpack_count = index + 1;
  state.t = int(header >> T_SHIFT) & 0x3;
  state.start = int(header) & START_MASK;
  return state;
}

}  // namespace

const unsigned int* pfor_decode(unsigned int* _p, const unsigned int* _w, const pfor_state* state, int bsize) {
  unpack[state->unpack_count](_p, _w, bsize);
  _w += (state->b * bsize) / 32;
  if (state->t == 3) return _w;
  return _w + patch_exceptions<false>(_p, _w, state, bsize, 0);
}

int pfor_decompress(const unsigned int* input, unsigned int* output, int bsize, int /*pos*/) {
  const pfor_state state = read_header(input[0]);
  return int(pfor_decode(output, input + 1, &state, bsize) - input);
}

int pfor_decompress_checked(const unsigned int* input, int input_words, unsigned int* output, int bsize) {
  if (bsize <= 0 || bsize % 32 != 0 || bsize > PFOR_MAX_BLOCK_SIZE || input_words < 1) return -1;
  const pfor_state state = read_header(input[0]);
  const int slot_words = (state.b * bsize) / 32;
  if (slot_words > input_words - 1) return -1;
  unpack[state.unpack_count](output, input + 1, bsize);
  if (state.t == 3) return 1 + slot_words;
  const int exceptions =
      patch_exceptions<true>(output, input + 1 + slot_words, &state, bsize, input_words - 1 - slot_words);
  return exceptions < 0 ? -1 : 1 + slot_words + exceptions;
}

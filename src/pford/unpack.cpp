// One width-generic unpacker; the compiler expands each group of 32 slots into constant shifts.
#include "pford/unpack.h"

#include <utility>

namespace {

template <unsigned N>
constexpr unsigned int width_mask() {
  // Width 32 is a separate case because shifting a 32-bit value by 32 is undefined.
  return N >= 32 ? ~0u : (1u << N) - 1u;
}

// Slot J of a group of 32 slots of N bits starting at w (0 < N <= 32).
template <unsigned N, unsigned J>
inline unsigned int read_slot(const unsigned int* w) {
  // For N = 13, J = 2 the slot starts at bit 26 of word 0 and runs 7 bits into word 1, so spill is
  // 7.
  constexpr unsigned bit = J * N, word = bit / 32, offset = bit % 32;
  if constexpr (offset + N <= 32) {
    return (w[word] >> (32 - offset - N)) & width_mask<N>();
  } else {
    constexpr unsigned spill = offset + N - 32;  // low bits of the slot, in the next word's top
    // Masking comes last because the left shift can leave bits of earlier slots above the value.
    return ((w[word] << spill) | (w[word + 1] >> (32 - spill))) & width_mask<N>();
  }
}

template <unsigned N, unsigned... J>
inline void unpack_group(unsigned int* p, const unsigned int* w, std::integer_sequence<unsigned, J...>) {
  ((p[J] = read_slot<N, J>(w)), ...);
}

template <unsigned N>
void unpack_width(unsigned int* p, const unsigned int* w, int BS) {
  // A BS of 40 runs two groups, writing 64 values and reading 2 * N words.
  for (int done = 0; done < BS; done += 32, p += 32, w += N) {
    if constexpr (N == 0) {
      for (int j = 0; j < 32; ++j) p[j] = 0;
    } else {
      unpack_group<N>(p, w, std::make_integer_sequence<unsigned, 32>{});
    }
  }
}

template <unsigned N>
void unpack_pos_width(unsigned int* ret, const unsigned int* w, int pos, int block_size) {
  if constexpr (N == 0) {
    (void)w, (void)pos, (void)block_size;
    *ret = 0;
  } else {
    // The AND equals pos mod block_size only for a power of two. With block_size 256, N = 13 and
    // pos 300, slot 44 starts at bit 572: word 17, offset 28, with 9 bits spilling into word 18.
    const unsigned bit = (unsigned(pos) & unsigned(block_size - 1)) * N;
    const unsigned word = bit / 32, offset = bit % 32;
    if (offset + N <= 32) {
      *ret = (w[word] >> (32 - offset - N)) & width_mask<N>();
    } else {
      // Here spill is at least 1, which keeps the right shift below 32; width 32 always has offset
      // 0 and never gets here.
      const unsigned spill = offset + N - 32;
      *ret = ((w[word] << spill) & width_mask<N>()) | (w[word + 1] >> (32 - spill));
    }
  }
}

}  // namespace

#define VEXIL_DEFINE_UNPACKERS(N)                                                               \
  void unpack##N(unsigned int* p, const unsigned int* w, int BS) { unpack_width<N>(p, w, BS); } \
  void unpack_pos##N(unsigned int* ret, const unsigned int* w, int pos, int block_size) {       \
    unpack_pos_width<N>(ret, w, pos, block_size);                                               \
  }

VEXIL_DEFINE_UNPACKERS(0)
VEXIL_DEFINE_UNPACKERS(1)
VEXIL_DEFINE_UNPACKERS(2)
VEXIL_DEFINE_UNPACKERS(3)
VEXIL_DEFINE_UNPACKERS(4)
VEXIL_DEFINE_UNPACKERS(5)
VEXIL_DEFINE_UNPACKERS(6)
VEXIL_DEFINE_UNPACKERS(7)
VEXIL_DEFINE_UNPACKERS(8)
VEXIL_DEFINE_UNPACKERS(9)
VEXIL_DEFINE_UNPACKERS(10)
VEXIL_DEFINE_UNPACKERS(11)
VEXIL_DEFINE_UNPACKERS(12)
VEXIL_DEFINE_UNPACKERS(13)
VEXIL_DEFINE_UNPACKERS(16)
VEXIL_DEFINE_UNPACKERS(20)
VEXIL_DEFINE_UNPACKERS(32)

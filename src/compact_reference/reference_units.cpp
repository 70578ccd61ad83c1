/*
 * One unit of a compact file as doc/compact-format.md describes it ("A unit" to "From coded
 * values to samples"): its bits read one at a time through a reader that refuses to pass the
 * units section, its slices decoded cell by cell into coded values and then into samples.
 * Everything is computed the slow, obvious way; only the results must match the fast decoders.
 */
#include <vector>

#include "compact_reference/reference_layout.h"
#include "vexil/query.h"

namespace reference {

namespace {

/* Bits of a byte array, least significant bit of each byte first. */
struct bit_reader {
  const uint8_t* bytes;
  uint64_t length_bits; /* bits that may be read */
  uint64_t position;    /* the next bit */
  bool overrun;         /* a read went past length_bits (it gave zeros) */

  uint32_t bit() {
    if (position >= length_bits) {
      overrun = true;
      return 0;
    }
    const uint32_t b = (bytes[position / 8] >> (position % 8)) & 1u;
    position++;
    return b;
  }
  /* A field of n (at most 32) bits, its first bit the lowest. */
  uint32_t field(uint32_t n) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < n; i++) v |= bit() << i;
    return v;
  }
};

/* x modulo 2^16 in -32768 ... 32767. */
int32_t wrap16(int64_t x) {
  const int64_t low = ((x % 65536) + 65536) % 65536;
  return static_cast<int32_t>(low >= 32768 ? low - 65536 : low);
}

/* The inverse of zigzag on a residual of any size: 0, 1, 2, 3 ... to 0, -1, 1, -2 ... */
int64_t unzigzag(uint64_t z) { return z % 2 == 0 ? static_cast<int64_t>(z / 2) : -static_cast<int64_t>((z + 1) / 2); }

/* floor(log2(v)), 0 for 0 and 1, capped at 16: a context. */
uint32_t context_of(uint64_t v) {
  uint32_t log = 0;
  while (v >= 2) {
    v /= 2;
    log++;
  }
  return log < 16 ? log : 16;
}

/* A gamma code: the decoded number n - 1, modulo 2^16. */
uint32_t read_gamma(bit_reader* in) {
  uint32_t zeros = 0;
  while (zeros < 16 && in->bit() == 0 && !in->overrun) zeros++;
  if (zeros == 16) in->bit();  // where the closing one would be, whatever it holds
  const uint64_t n = (uint64_t{1} << zeros) + in->field(zeros);
  return static_cast<uint32_t>((n - 1) % 65536);
}

/* A Rice code with parameter k: the residual, below 2^21. */
uint64_t read_rice(bit_reader* in, uint32_t k) {
  uint32_t ones = 0;
  while (ones < 20 && in->bit() == 1) ones++;
  if (ones == 20) return in->field(16);  // escaped: the raw residual follows at once
  return (uint64_t{ones} << k) + in->field(k);
}

int32_t median_edge(int32_t left, int32_t up, int32_t corner) {
  const int32_t low = left < up ? left : up;
  const int32_t high = left < up ? up : left;
  if (corner >= high) return low;
  if (corner <= low) return high;
  return left + up - corner;
}

/* The coded values of one slice that is not constant: w x h Rice codes. */
void read_slice(bit_reader* in, const band_record& b, uint32_t w, uint32_t h, int32_t* c) {
  std::vector<uint64_t> r(static_cast<size_t>(w) * h);
  for (uint32_t y = 0; y < h; y++) {
    for (uint32_t x = 0; x < w; x++) {
      const size_t i = static_cast<size_t>(y) * w + x;
      uint32_t cls, context;
      int64_t prediction;
      if (x == 0 && y == 0) {
        cls = 0;
        context = 0;
        prediction = b.base;
      } else if (y == 0) {
        cls = 1;
        context = context_of(2 * r[i - 1]);
        prediction = c[i - 1];
      } else if (x == 0) {
        cls = 2;
        context = context_of(2 * r[i - w]);
        prediction = c[i - w];
      } else {
        cls = 3;
        context = context_of(r[i - 1] + r[i - w]);
        const int32_t left = c[i - 1], up = c[i - w], corner = c[i - w - 1];
        if (b.predictor == 0) {
          prediction = median_edge(left, up, corner);
        } else {
          const int32_t sum = left + up;  // floor of half, also for a negative sum
          prediction = sum >= 0 ? sum / 2 : -((-sum + 1) / 2);
        }
      }
      r[i] = read_rice(in, b.rice[cls * RICE_CONTEXTS + context]);
      c[i] = wrap16(prediction + unzigzag(r[i]));
    }
  }
}

}  // namespace

int decode_unit(const layout& l, uint64_t unit, uint64_t first_bit, uint16_t* samples, std::string* why) {
  const uint64_t ux = unit % l.units_x, uy = unit / l.units_x % l.units_y, uz = unit / l.units_x / l.units_y;
  const uint64_t x0 = ux * l.ux, y0 = uy * l.uy, z0 = uz * l.uz;
  const uint32_t w = static_cast<uint32_t>(l.nx - x0 < l.ux ? l.nx - x0 : l.ux);
  const uint32_t h = static_cast<uint32_t>(l.ny - y0 < l.uy ? l.ny - y0 : l.uy);
  const uint32_t d = static_cast<uint32_t>(l.nz - z0 < l.uz ? l.nz - z0 : l.uz);
  const size_t cells = static_cast<size_t>(w) * h;
  bit_reader in{l.stream, l.stream_length * 8, first_bit, false};
  if (in.bit() == 1) {
    const uint32_t g = read_gamma(&in);
    const int32_t value = wrap16(int64_t{l.bands[z0].equal_base} + unzigzag(g));
    for (size_t i = 0; i < cells * d; i++) samples[i] = static_cast<uint16_t>(value + 32768);
  } else {
    std::vector<int32_t> c(cells);
    for (uint32_t s = 0; s < d && !in.overrun; s++) {
      const band_record& b = l.bands[z0 + s];
      if (b.slice_flags == 1 && in.bit() == 1) {
        const uint32_t g = read_gamma(&in);
        for (size_t i = 0; i < cells; i++) c[i] = wrap16(int64_t{b.base} + unzigzag(g));
      } else {
        read_slice(&in, b, w, h, c.data());
      }
      uint16_t* now = samples + s * cells;
      for (size_t i = 0; i < cells; i++) {
        const int32_t before = s == 0 || b.mode == 0 ? 32768 : samples[(s - 1) * cells + i];
        now[i] = static_cast<uint16_t>((before + c[i]) & 0xFFFF);
      }
    }
  }
  if (in.overrun) return refuse(VEXIL_ERROR_LOAD, "unit " + std::to_string(unit) + " runs past the units section", why);
  return VEXIL_OK;
}

}  // namespace reference

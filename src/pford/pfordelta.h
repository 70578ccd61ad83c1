// PForDelta, one block at a time: every value of a block gets a slot of one width b, chosen as the
// smallest width in pfor_cnum that leaves at most FRAC of the block as exceptions. Exceptions are
// stored apart and patched back in on decoding; their slots chain them (each holds the distance to
// the next exception minus 1, the last holds 2^b - 1).
//
// Encoded block, 32-bit words in native byte order:
//   header   bits 0-9 start (first exception, or the block size when there is none),
//            bits 10-11 t (exception width: 0 = 8, 1 = 16, 2 = 32 bits, from the block's largest
//            value), bits 12-15 width index into pfor_cnum, bits 16-23 slot words, bits 24-31
//            exception words. The two counts are informative: the decoder derives both sizes from
//            the width, the block size and the exception chain. The slot-word count exceeds 8 bits
//            (and spills into the next field) only for width 20 in blocks above 384 values.
//   slots    (b * block size) / 32 words, packed as in pack.h
//   excepts  the exception values in position order, ceil(width * count / 32) words, packed as in
//            pack.h, so an 8-bit exception list starts in the most significant byte of its word.
// A block that needs width 32 (index 15) is stored raw: header (15 << 12) + (2 << 10) + block
// size, then the values verbatim.
//
// Largest value: 2^32 - 1 (any unsigned 32-bit value). The count of values is not stored: a block
// always holds block-size values and the caller keeps the list length.
// Block size: a multiple of 32 (slots are unpacked by groups of 32), at most 1023 (the start
// field); the single-value extractors also need a power of two.
// The decoder's per-block state is a local record passed down explicitly, so decoding is reentrant.
#ifndef VEXIL_PFORD_PFORDELTA_H
#define VEXIL_PFORD_PFORDELTA_H

#include "pford/unpack.h"

#define PFOR_MAX_BLOCK_SIZE 1023  // the 10-bit start field must hold the block size
#define PFOR_RAW_INDEX 15         // width index of a raw block (width 32)

// Slot widths tried, in order: 1 .. 13, 16, 20, 32. A block records the index of its width.
extern const int pfor_cnum[16];
// Largest share of exceptions admitted in a block (0.1; compared in double after widening).
extern const float FRAC;
// ones[i] = 2^i - 1.
extern const unsigned int ones[32];
// Block unpackers and single-value extractors by width index + 1; entry 0 is width 0.
extern const pfor_unpacker unpack[17];
extern const pfor_extractor unpack_pos[17];

// Per-block decoder state, read from a block header.
typedef struct _pfor_state {
  int b;             // slot width in bits, pfor_cnum[index]
  int unpack_count;  // width index + 1: the entry of unpack[] to use
  int t;             // exception width code: 0 = 8, 1 = 16, 2 = 32 bits; 3 = no patching
  int start;         // position of the first exception; >= block size when there is none
} pfor_state;

// Encodes one block input[0 .. size-1] at output, header first, trying the widths in order.
// output must hold 1 + size words. @return the number of words written.
int pfor_compress(const unsigned int* input, unsigned int* output, int size);

// Tries width pfor_cnum[num] on the block p[0 .. block_size-1]. On success writes the slots and
// exceptions at *w, advances *w past them and @return the header word; @return -1 when the block
// has more than FRAC * block_size exceptions at that width (nothing written then).
int pfor_encode(unsigned int** w, const unsigned int* p, int num, int block_size);

// Decodes the block at input into output[0 .. bsize-1] (bsize rounded up to a multiple of 32).
// pos is ignored. @return the number of words consumed, header included. Trusts its input: the
// words it reads must be there (at most 1 + 2 * bsize); whatever they hold, it writes nothing past
// the output and returns.
int pfor_decompress(const unsigned int* input, unsigned int* output, int bsize, int pos);

// pfor_decompress for a block that must lie within input[0 .. input_words-1]: nothing past it is
// read. bsize: a multiple of 32, at most PFOR_MAX_BLOCK_SIZE. @return the words consumed (the same
// as pfor_decompress, with the same output), or -1 when the block runs past the input or bsize is
// not a block size; the output is then partly written.
int pfor_decompress_checked(const unsigned int* input, int input_words, unsigned int* output, int bsize);

// Unpacks the slots at _w into _p with the width of *state and patches the exceptions.
// @return the position just after the block.
const unsigned int* pfor_decode(unsigned int* _p, const unsigned int* _w, const pfor_state* state, int bsize);

#endif

// Simple-16: a list of small unsigned integers packed into 32-bit words.
//
// Every word holds a 4-bit selector k in bits 28-31 and, in bits 0-27, s16_cnum[k] values laid
// out in the fixed slot pattern cbits[k] (first value in the lowest bits, each slot cbits[k][j]
// bits wide). The encoder picks, word by word, the lowest-numbered selector whose slots hold the
// next values, so the stream is fully determined by the list.
//
// Largest value: 2^28 - 1 (S16_MAX_VALUE); the encoder refuses anything larger.
// The count is NOT stored in the stream: the caller keeps it (the list files put it in front).
// Whole words are decoded, so the decoder may write up to S16_DECODE_SLACK values past the count.
// The module keeps no state and allocates nothing.
#ifndef VEXIL_SIMPLE16_SIMPLE16_H
#define VEXIL_SIMPLE16_SIMPLE16_H

#define S16_MAX_VALUE 0x0FFFFFFFu  // 2^28 - 1, the largest value any pattern holds (selector 15)
#define S16_DECODE_SLACK 27        // a word holds at most 28 values, so at most 27 beyond the count

// Values per word for each selector: 28, 21, 21, 21, 14, 9, 8, 7, 6, 6, 5, 5, 4, 3, 2, 1.
extern const int s16_cnum[16];
// Slot widths in bits per selector, in slot order; entries past the last slot are 0.
extern const int cbits[16][28];

// Encodes input[0 .. size-1] into output, one word after another.
// output must hold s16_compressed_bound(size) words. @return the number of words written, 0 when
// size <= 0, or -1 (message on standard error) when a value exceeds S16_MAX_VALUE; the words
// already written are then meaningless.
int s16_compress(const unsigned int* input, unsigned int* output, int size);

// Fills the word *w with the lowest selector that holds the next min(s16_cnum[k], size) values of p.
// @return the number of values consumed (>= 1 when size >= 1), or -1 (message on standard error)
// when p[0] exceeds S16_MAX_VALUE; *w is then unspecified.
int s16_encode(unsigned int* w, const unsigned int* p, unsigned int size);

// Writes all s16_cnum[k] values of word w (selector k) to p[0 .. s16_cnum[k]-1].
// @return that count. Trusts its input: every selector 0..15 is valid.
int s16_decode(unsigned int w, unsigned int* p);

// Decodes words of input until at least size values have been produced.
// The output must have room for s16_decompressed_bound(size) = size + S16_DECODE_SLACK values:
// the last word is expanded completely. @return the number of input words read (0 when size <= 0).
int s16_decompress(const unsigned int* input, unsigned int* output, int size);

// s16_decompress on input[0 .. input_words-1], for words that come from outside: nothing past them
// is read. Every word is valid, so the one fault is a stream that ends too soon. @return the words
// read (the same as s16_decompress, with the same output), or -1 when the input_words words hold
// fewer than size values; the output is then written up to the values they hold.
int s16_decompress_checked(const unsigned int* input, int input_words, unsigned int* output, int size);

// Worst case of s16_compress: one word per value.
static inline int s16_compressed_bound(int size) { return size > 0 ? size : 0; }
// Room that s16_decompress needs for size values.
static inline int s16_decompressed_bound(int size) { return (size > 0 ? size : 0) + S16_DECODE_SLACK; }

#endif

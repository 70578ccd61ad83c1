// Simple-9 stream codec: a list of unsigned integers written to, and read back from, an open stream
// at its current position.
//
// Stream layout: the count n as a variable-byte number (7 bits per byte, least significant group
// first, bit 7 set on every byte but the last), then 32-bit words in native byte order. Bits 0-3 of
// a word hold the selector s (0 .. 8); value j of the word takes selectors[s].nbits bits from bit
// 4 + j * nbits. Only the last word may hold fewer than nitems values; its spare slots are 0.
//
// Largest value: MAX_VALUE = 2^28 - 1; the encoder refuses anything larger and writes nothing.
// The count IS stored in the stream (the variable-byte prefix).
// Results: byte counts, or -1 on failure with a message on standard error. The readers stop on a
// stream that ends early or holds a selector above 8, and never read past the list's last word.
// Preconditions (a present array, n and fp; n > 0 for the encoder) are programming errors: they
// stop the program (abort) with a diagnostic naming the condition, the operation and the source
// location. A decoded array that cannot be allocated stops the program the same way, naming
// `*array`, as the allocation wrappers of the list module do: these are the codec's only exits.
#ifndef VEXIL_SIMPLE9_SIMPLE9_H
#define VEXIL_SIMPLE9_SIMPLE9_H

#include <cstdint>
#include <cstdio>

constexpr uint32_t UINT32_BITS = 32;
constexpr uint32_t SELECTOR_BITS = 4;
constexpr uint32_t SELECTOR_MASK = 15;  // the low SELECTOR_BITS bits of a word
constexpr uint32_t CODE_BITS = UINT32_BITS - SELECTOR_BITS;
constexpr uint32_t MAX_VALUE = (1u << CODE_BITS) - 1;
constexpr uint32_t NSELECTORS = 9;

// One word layout: nitems values of nbits bits each, nwaste of the CODE_BITS bits unused.
typedef struct _s9_selector {
  uint32_t nitems;  // values per word, 1 .. 28
  uint32_t nbits;   // bits per value, 1 .. 28
  uint32_t nwaste;  // CODE_BITS - nitems * nbits
} s9_selector;

// Densest first: 28 x 1, 14 x 2, 9 x 3, 7 x 4, 5 x 5, 4 x 7, 3 x 9, 2 x 14, 1 x 28 bits.
extern const s9_selector selectors[NSELECTORS];

// Writes value in variable-byte form. @return the bytes written (1 .. 5), or -1 on a write error.
int vbyte_encode(uint32_t value, FILE* fp);

// Reads one variable-byte number into *value. @return the bytes read (1 .. 5), or -1 when the
// stream ends inside the number or the number does not fit in 32 bits.
int vbyte_decode(uint32_t* value, FILE* fp);

// Writes the count n (> 0) and the n values of array, each word with the densest selector whose
// next nitems values fit. @return the bytes written (count bytes + 4 per word), or -1 when a value
// exceeds MAX_VALUE (nothing written) or on a write error.
long simple9_encode(const uint32_t* array, uint32_t n, FILE* fp);

// Reads one list: stores its count in *n and a new array of *n values in *array (caller frees).
// @return the bytes read, or -1 on failure, with *array = NULL and *n = 0.
long simple9_decode(uint32_t** array, uint32_t* n, FILE* fp);

// As simple9_decode, but every word, the last one too, is expanded whole without stopping at the
// count: *array has room for *n + 27 values, and the entries past *n are unspecified.
long simple9_decode_unrolled(uint32_t** array, uint32_t* n, FILE* fp);

// Reads the count into *n and returns the value at position pos, reading only the words up to the
// one that holds it. *array receives an unfilled buffer of *n values (or NULL); the caller frees it.
// @return the value; 1 when pos >= *n (message on standard output, indistinguishable from a stored
// 1) and 1 when the stream is damaged (message on standard error).
uint32_t simple9_get_cell(uint32_t** array, uint32_t* n, FILE* fp, uint32_t pos);

#endif

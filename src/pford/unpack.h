// Unpackers of the PForDelta slot words: the inverse of pack() for each slot width the codec
// uses (0 .. 13, 16, 20 and 32 bits). Values are read from the most significant bit of each
// word down; a value that runs past a word ends in the top bits of the next word.
//
// Block unpackers expand whole groups of 32 values: each group reads N words (N = the width), and
// BS is rounded up to a multiple of 32, so p must have room for that many values.
// Single-value extractors read one slot at position (pos mod block_size) of a block of slots;
// block_size must be a power of two. unpack_pos0 yields 0 and unpack_pos32 the word itself.
// Every member is one instance of a single routine specialised on the width at compile time, so
// each group of 32 values is straight-line code with constant shifts and masks.
#ifndef VEXIL_PFORD_UNPACK_H
#define VEXIL_PFORD_UNPACK_H

// Writes BS values (rounded up to a multiple of 32) of one width from the words w to p.
typedef void (*pfor_unpacker)(unsigned int* p, const unsigned int* w, int BS);
// Writes to *ret the slot at position (pos mod block_size) of the block of slots w.
typedef void (*pfor_extractor)(unsigned int* ret, const unsigned int* w, int pos, int block_size);

void unpack0(unsigned int* p, const unsigned int* w, int BS);  // writes BS zeros, reads nothing
void unpack1(unsigned int* p, const unsigned int* w, int BS);
void unpack2(unsigned int* p, const unsigned int* w, int BS);
void unpack3(unsigned int* p, const unsigned int* w, int BS);
void unpack4(unsigned int* p, const unsigned int* w, int BS);
void unpack5(unsigned int* p, const unsigned int* w, int BS);
void unpack6(unsigned int* p, const unsigned int* w, int BS);
void unpack7(unsigned int* p, const unsigned int* w, int BS);
void unpack8(unsigned int* p, const unsigned int* w, int BS);
void unpack9(unsigned int* p, const unsigned int* w, int BS);
void unpack10(unsigned int* p, const unsigned int* w, int BS);
void unpack11(unsigned int* p, const unsigned int* w, int BS);
void unpack12(unsigned int* p, const unsigned int* w, int BS);
void unpack13(unsigned int* p, const unsigned int* w, int BS);
void unpack16(unsigned int* p, const unsigned int* w, int BS);  // upper half of each word first
void unpack20(unsigned int* p, const unsigned int* w, int BS);
void unpack32(unsigned int* p, const unsigned int* w, int BS);  // copies the words

void unpack_pos0(unsigned int* ret, const unsigned int* w, int pos, int block_size);
void unpack_pos1(unsigned int* ret, const unsigned int* w, int pos, int block_size);
void unpack_pos2(unsigned int* ret, const unsigned int* w, int pos, int block_size);
void unpack_pos3(unsigned int* ret, const unsigned int* w, int pos, int block_size);
void unpack_pos4(unsigned int* ret, const unsigned int* w, int pos, int block_size);
void unpack_pos5(unsigned int* ret, const unsigned int* w, int pos, int block_size);
void unpack_pos6(unsigned int* ret, const unsigned int* w, int pos, int block_size);
void unpack_pos7(unsigned int* ret, const unsigned int* w, int pos, int block_size);
void unpack_pos8(unsigned int* ret, const unsigned int* w, int pos, int block_size);
void unpack_pos9(unsigned int* ret, const unsigned int* w, int pos, int block_size);
void unpack_pos10(unsigned int* ret, const unsigned int* w, int pos, int block_size);
void unpack_pos11(unsigned int* ret, const unsigned int* w, int pos, int block_size);
void unpack_pos12(unsigned int* ret, const unsigned int* w, int pos, int block_size);
void unpack_pos13(unsigned int* ret, const unsigned int* w, int pos, int block_size);
void unpack_pos16(unsigned int* ret, const unsigned int* w, int pos, int block_size);
void unpack_pos20(unsigned int* ret, const unsigned int* w, int pos, int block_size);
void unpack_pos32(unsigned int* ret, const unsigned int* w, int pos, int block_size);

#endif

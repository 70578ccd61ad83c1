// Bit packer of the PForDelta blocks: fixed-width values laid out from the most significant bit
// of each 32-bit word down; a value that does not fit in the rest of a word continues in the top
// bits of the next word. unpack.h reads this layout back.
#ifndef VEXIL_PFORD_PACK_H
#define VEXIL_PFORD_PACK_H

// ORs the n values v[0 .. n-1], each below 2^b (1 <= b <= 32), into w, value 0 in the top b bits
// of w[0]. w must hold ceil(b * n / 32) words, all zero beforehand.
void pack(const unsigned int* v, unsigned int b, unsigned int n, unsigned int* w);

#endif

// PForDelta list drivers: a list of n unsigned 32-bit values is cut into ceil(n / block size)
// blocks, each coded by pfor_compress (pfordelta.h); the last block is padded with zeros.
//
// Largest value: 2^32 - 1. The count is not stored in the stream; the caller keeps it and passes
// it back to the decoder. Buffer sizes: coding_policy_helper.h. Neither driver keeps state.
#ifndef VEXIL_PFORD_CODING_POLICY_H
#define VEXIL_PFORD_CODING_POLICY_H

// Encodes input[0 .. num_input_elements-1] in blocks of block_size values (a multiple of 32, at
// most PFOR_MAX_BLOCK_SIZE) into output. When the count is not a multiple of the block size it
// first sets input[num_input_elements .. next multiple - 1] to 0: input must have
// UncompressedInBufferUpperbound(num_input_elements, block_size) writable entries. output must hold
// CompressedOutBufferUpperbound(that padded length) words. @return the number of words written.
int compress_pfordelta(unsigned int* input, unsigned int* output, int num_input_elements, int block_size);

// Decodes the blocks holding num_input_elements values, written with the same block_size. Whole
// blocks are decoded: output must hold UncompressedInBufferUpperbound(num_input_elements,
// block_size) values. pos is ignored. @return the number of input words consumed.
int decompress_pfordelta(const unsigned int* input, unsigned int* output, int num_input_elements, int block_size,
                         int pos);

// decompress_pfordelta on a stream of input_words words, for words that come from outside: nothing
// past them is read. @return the input words consumed (the same as decompress_pfordelta, with the
// same output), or -1 when a block runs past the stream or block_size is not a block size.
int decompress_pfordelta_checked(const unsigned int* input, int input_words, unsigned int* output,
                                 int num_input_elements, int block_size);

#endif

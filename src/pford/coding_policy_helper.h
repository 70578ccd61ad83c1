// Buffer sizes for the PForDelta list drivers (coding_policy.h), in 32-bit entries.
//
// The encoder works on whole blocks: a list of n values is padded with zeros up to a multiple of
// the block size in the caller's own array, so that array must be over-allocated. The decoder
// also writes whole blocks, so its output is that padded length as well.
#ifndef VEXIL_PFORD_CODING_POLICY_HELPER_H
#define VEXIL_PFORD_CODING_POLICY_HELPER_H

// buffer_size rounded up to a multiple of block_size (unchanged when block_size is 0 or it already
// is one). Writable entries the encoder's input needs, and exactly the number of values that
// decompress_pfordelta writes; size the decoder's output with this.
#define UncompressedInBufferUpperbound(buffer_size, block_size)           \
  ((block_size) == 0 || (buffer_size) % (block_size) == 0 ? (buffer_size) \
                                                          : ((buffer_size) / (block_size) + 1) * (block_size))

// ((buffer_size / 32) + 2) * 32. Room for the decoder's output only when block_size <= 64 or
// buffer_size is a multiple of block_size: the decoder writes up to the next block boundary,
// which for blocks of 128 can lie 64 entries beyond this bound (buffer_size = 129 writes 256).
#define UncompressedOutBufferUpperbound(buffer_size) ((((buffer_size) / 32) + 2) * 32)

// 2 * buffer_size: room for the encoder's output, where buffer_size is the padded length
// (UncompressedInBufferUpperbound). A block costs at most 1 + block_size words (header + raw).
#define CompressedOutBufferUpperbound(buffer_size) (2 * (buffer_size))

#endif

/*
 * Cuts a list into fixed-size blocks and runs the one-block coder over them in order. Compressed
 * blocks vary in length, so the running sum of words locates the next one, and decoding has to
 * start from the first.
 */
#include "pford/coding_policy.h"

#include <cassert>

#include "pford/pfordelta.h"

int compress_pfordelta(unsigned int* input, unsigned int* output, int num_input_elements, int block_size) {
  assert(block_size >= 32 && block_size % 32 == 0 && block_size <= PFOR_MAX_BLOCK_SIZE);
  int words = 0, done = 0;
  for (; done + block_size <= num_input_elements; done += block_size)
    words += pfor_compress(input + done, output + words, block_size);
  if (done < num_input_elements) {
    // With 130 values and blocks of 128, done is 128 here and entries 130 to 255 are zeroed.
    for (int i = num_input_elements; i < done + block_size; ++i) input[i] = 0;
    words += pfor_compress(input + done, output + words, block_size);
  }
  return words;
}

int decompress_pfordelta(const unsigned int* input, unsigned int* output, int num_input_elements, int block_size,
                         int pos) {
  assert(block_size >= 32 && block_size % 32 == 0 && block_size <= PFOR_MAX_BLOCK_SIZE);
  int words = 0;
  for (int done = 0; done < num_input_elements; done += block_size)
    words += pfor_decompress(input + words, output + done, block_size, pos);
  return words;
}

int decompress_pfordelta_checked(const unsigned int* input, int input_words, unsigned int* output,
                                 int num_input_elements, int block_size) {
  if (block_size < 32 || block_size % 32 != 0 || block_size > PFOR_MAX_BLOCK_SIZE) return -1;
  int words = 0;
  for (int done = 0; done < num_input_elements; done += block_size) {
    // Each block may read only what earlier ones left; at 0 words left the call returns -1, with
    // the earlier blocks already in output.
    const int used = pfor_decompress_checked(input + words, input_words - words, output + done, block_size);
    if (used < 0) return -1;
    words += used;
  }
  return words;
}

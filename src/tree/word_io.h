/*
 * Reading and writing 32-bit words of the structure files. Every word is stored in the
 * machine's byte order, which is little-endian on the platforms the program supports.
 * Each call reports whether all the words went through.
 */
#ifndef VEXIL_WORD_IO_H
#define VEXIL_WORD_IO_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

inline bool write_words(FILE* f, const uint32_t* words, size_t count) {
  return count == 0 || fwrite(words, sizeof(uint32_t), count, f) == count;
}

inline bool write_word(FILE* f, uint32_t word) { return write_words(f, &word, 1); }

inline bool read_words(FILE* f, uint32_t* words, size_t count) {
  return count == 0 || fread(words, sizeof(uint32_t), count, f) == count;
}

inline bool read_word(FILE* f, uint32_t* word) { return read_words(f, word, 1); }

/* Whether `count` words can still be read from f, a file of file_size bytes: counts read from a
 * file are checked with this before anything is allocated for them. */
inline bool words_remain(FILE* f, int64_t file_size, uint64_t count) {
  const long position = ftell(f);
  return position >= 0 && count * 4 <= static_cast<uint64_t>(file_size - position);
}

/* Words that hold a bitmap of `bits` bits. */
inline uint32_t words_for_bits(uint32_t bits) { return static_cast<uint32_t>((static_cast<uint64_t>(bits) + 31) / 32); }

#endif

/*
 * List files in the forms of the other codecs (Simple-16 and PForDelta with blocks of 128),
 * written for size comparisons only; no reader loads them.
 */
#ifndef VEXIL_CODEC_LIST_FILES_H
#define VEXIL_CODEC_LIST_FILES_H

#include <cstdint>

/* The list length, then the Simple-16 words of the list. @return the bytes written (the file's
 * size), or -1 when a value does not fit the codec (2^28 or more) or the file cannot be written. */
int64_t write_simple16_list_file(const char* fname, const int32_t* list, uint32_t len);
/* The list length, then the PForDelta blocks of 128 of the list extended with zeros to
 * (len + 128) / 128 * 128 entries. @return the bytes written (the file's size), or -1 when it
 * cannot be written. */
int64_t write_pfd128_list_file(const char* fname, const int32_t* list, uint32_t len);

#endif

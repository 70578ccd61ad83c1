/*
 * Structure files: the names of the files under ./data5/, the all-zero test that replaces a
 * list file by an empty one, file sizes, and the writers of one band list.
 */
#ifndef VEXIL_STRUCTURE_FILES_H
#define VEXIL_STRUCTURE_FILES_H

#include <cstdint>
#include <cstdio>

#include "tree/safe_files.h"
#include "tree/tree.h"

/* 1 when v_len is 0 or not positive as a signed number, or every entry is 0; else 0. */
int32_t all_zeros(const int32_t* v, uint32_t v_len);
/* Size of a regular file in bytes; -1 when it does not exist or is not a regular file. */
int64_t get_file_size(const char* fname);
/* Writes one band list into `fname` in the form `encoder_type` asks for (an empty file for an
 * all-zero list is the caller's business) and stores the file's size in bytes in *size; other
 * encoder types write nothing and store -1. @return 0, or 1 when the file cannot be created or
 * written, after "Error: Cannot write file <fname>\n" on stderr ("Could not write file
 * <fname>\n" when the DACs list itself cannot be written, as saveFT reports it). */
int write_list_file(int32_t encoder_type, const char* fname, const int32_t* list, uint32_t len, int64_t* size);
/* Creates `fname` empty. @return 0, or 1 after "Error: Cannot write file <fname>\n". */
int write_empty_file(const char* fname);
/* Writes one band list as its Max or Min file: for an all-zero list prints zeros_message (a
 * format taking the band number) and writes an empty file, size 0; otherwise the form of
 * `encoder_type`. Stores the file's size in *size, which an encoder that writes nothing leaves
 * as it was. A NULL zeros_message prints nothing. @return 0, or 1 as write_list_file. */
int write_band_list(int32_t encoder_type, const char* fname, const int32_t* list, uint32_t len,
                    const char* zeros_message, uint32_t band, uint64_t* size);
/* The directory, relative to the working directory, where vexil writes its structure. */
constexpr const char* STRUCTURE_DIR = "./data5";
/* The directory a build writes its structure into: pkdata->structure_dir, or STRUCTURE_DIR. */
const char* structure_dir_of(const kdata* pkdata);
/* Formats "<dir>/k%d_Max_%04d.dat" (or _Min_, _data, _order) into buf (PATH_BUFFER_SIZE chars). */
void format_max_file_name_in(char* buf, const char* dir, uint32_t k_val, uint32_t band);
void format_min_file_name_in(char* buf, const char* dir, uint32_t k_val, uint32_t band);
void format_data_file_name_in(char* buf, const char* dir, uint32_t k_val);
void format_order_file_name_in(char* buf, const char* dir, uint32_t k_val);
/* The same in STRUCTURE_DIR: "./data5/k%d_Max_%04d.dat" and so on. */
void format_max_file_name(char* buf, uint32_t k_val, uint32_t band);
void format_min_file_name(char* buf, uint32_t k_val, uint32_t band);
void format_data_file_name(char* buf, uint32_t k_val);
/* Opens the data file `fname` for writing, under a temporary name that atomic_commit renames
 * into place (safe_files.h). @return 0, or 1 after "Error: Cannot open file.\n" on stderr. */
int open_data_output(atomic_file* out, const char* fname);
void format_order_file_name(char* buf, uint32_t k_val);

#endif

/*
 * The vexil program around the build stages (tree/build_stages.h): the command line and
 * start-up, the query positions and the timed query runs. The entry point (main.cpp) only calls
 * vexil_main; every phase is a function here so that tests and benchmarks can drive it.
 *
 * Phases return an int status that the entry point turns into the exit status: 0 success,
 * 1 most failures, 254 and 255 early failures of allocation and of the input file. A phase that
 * fails has printed its message and stops at once, so that nothing of what would have followed
 * is printed or written; its callers only release what they hold and pass the status on. A DACs
 * list file that cannot be read gives status 3 after loadFT's "Reading error%d".
 */
#ifndef VEXIL_PROGRAM_H
#define VEXIL_PROGRAM_H

#include <cstdint>
#include <vector>

#include "tree/tree.h"

/* ---- command_line.cpp ------------------------------------------------------------------------- */

/* 0 when the file exists, -1 otherwise. */
int file_exists(const char* fname);
/* Copies the final path component of input_path_name into output_base_name (PATH_BUFFER_SIZE
 * chars) and prints it. @return 0, or -1 when there is none. */
int get_base_name(const char* input_path_name, char* output_base_name);
/* Copies the directory of the running executable into dir (PATH_BUFFER_SIZE chars); prints
 * the executable's path and the directory. @return 0 (an empty directory when unknown). */
int get_dir(char* dir);
/* Writes the usage text to standard error. @return 1. */
int print_help_message();
/* An argument converted as a base-10 integer: leading blanks and a sign allowed, conversion
 * stops at the first other character, no digits gives 0; the caller narrows it. */
int32_t convert_argument(const char* text);
/* Reads the whole argument `text` as a base-10 number for a field of `bits` bits (8, 16 or 32):
 * leading blanks and a sign allowed, nothing after the digits, a value from -2^(bits - 1) to
 * 2^bits - 1; a negative value is stored as its bit pattern in the field's width (-1 as
 * 2^bits - 1), as narrowing it does. @return 0 with the field's value in *value, or 1 after
 * "Error: <name> must be a whole decimal number that fits in <bits> bits (got \"<text>\").\n". */
int parse_argument(const char* text, const char* name, int bits, uint32_t* value);
/* What a program does last: flushes standard output and checks that all of it was written.
 * @return status, or after "Error: cannot write the standard output.\n" on standard error 1 when
 * status was 0 (a failure keeps its own status). */
int finish_standard_output(int status);

/* ---- program.cpp ------------------------------------------------------------------------------ */

/* The whole program: arguments, start-up, build, positions, query run. @return exit status. */
int vexil_main(int argc, char** argv);

/* ---- positions.cpp ---------------------------------------------------------------------------- */

/* Draws NUM_OF_ITERATIONS positions (column, row, band) below the given sizes with rand
 * seeded by the current time, fills the arrays and writes "random_<name>.dat" under a temporary
 * name renamed into place (a link of that name is replaced, not followed). @return 0, or 1 when
 * it cannot be created or written (the name left as it was) or is a FIFO or device. */
int create_random_locations(uint32_t* nx_random, uint32_t* ny_random, uint32_t* nz_random, uint32_t nx_old,
                            uint32_t ny_old, uint32_t nz_old, const char* data_file_without_path);
/* The same with a given seed. */
int create_random_locations_seeded(uint32_t* nx_random, uint32_t* ny_random, uint32_t* nz_random, uint32_t nx_old,
                                   uint32_t ny_old, uint32_t nz_old, const char* data_file_without_path, unsigned seed);
/* Reads NUM_OF_ITERATIONS records of "random_<name>.dat" into the arrays. @return 0, or 1
 * after writing "Reading error" when the file is missing, short or not a regular file (a FIFO is
 * refused, never waited on). */
int read_random_locations(const char* prog_file_name, uint32_t* nx_random, uint32_t* ny_random, uint32_t* nz_random);
/* What the program checks before a build: that "random_<name>.dat" is a regular file of at least
 * NUM_OF_ITERATIONS records, without blocking on a FIFO. @return 0, or 1 after "Reading error",
 * the message of the read that follows the build. */
int check_random_locations(const char* prog_file_name);

/* ---- query_runs.cpp --------------------------------------------------------------------------- */

/* Times NUM_OF_ITERATIONS cell queries on the saved structure of a delta-1 regular build and
 * prints both elapsed times. @return 0; 1 when the data file cannot be read or a position lies
 * outside the structure; 3 after "Reading error%d" when a Max list cannot be read. */
int test_get_cell(int32_t encoder_type, kdata* pkdata, const char* command_line_file_name, const char* prog_dir,
                  const char* file_name, uint32_t k_val, uint8_t data_type, uint32_t nx_old, uint32_t ny_old,
                  uint32_t nx, const uint32_t* nx_random, const uint32_t* ny_random, const uint32_t* nz_random);
/* The same for an irregular structure whose records follow reordered_vector (the same statuses). */
int test_get_cell_v2(int32_t encoder_type, kdata* pkdata, const std::vector<uint16_t>& reordered_vector,
                     const char* command_line_file_name, const char* prog_dir, const char* file_name, uint32_t k_val,
                     uint8_t data_type, uint32_t nx_old, uint32_t ny_old, uint32_t nx, const uint32_t* nx_random,
                     const uint32_t* ny_random, const uint32_t* nz_random);

#endif

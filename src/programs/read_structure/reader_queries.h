/*
 * The reader program's commands that go through the query library (include/vexil/query.h):
 * query (cells "x y z" from standard input), window, spectrum, search and count. read_program
 * dispatches to them; their output and messages are described in the program's usage text.
 */
#ifndef VEXIL_READER_QUERIES_H
#define VEXIL_READER_QUERIES_H

#include <cstdint>

/* Returned by run_reader_query when the arguments do not fit the command: print the usage. */
constexpr int READER_QUERY_USAGE = -1;

/* Whether `command` is one of window, spectrum, search and count. */
bool is_reader_query(const char* command);

/* Runs such a command on the structure of k_val in ./data5/ (nx and ny 0 when not given: the
 * manifest has them); argv[0] is the command, argv[1 ... argc - 1] its arguments.
 * @return the exit status: 0; 1 for bad arguments, a structure that cannot be read, a query or
 * output that fails; 3 for a list file that cannot be read; or READER_QUERY_USAGE. */
int run_reader_query(uint32_t k_val, uint32_t nx, uint32_t ny, int argc, char** argv);

/* The same command on the compact structure in file `path` (read_structure --file <path> ...).
 * @return as run_reader_query; 1 also when path names no regular file. */
int run_file_query(const char* path, int argc, char** argv);

#endif

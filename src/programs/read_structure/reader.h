/*
 * The reader of saved structures: the program `read_structure` loads what "./data5/" holds
 * for one k_val (load_saved_structure in structure_reader.h) and writes the raster back, answers cell
 * queries or prints a summary of the structure's parts. Every phase is a function here so
 * that tests can drive it; read_structure_main only parses the command line.
 */
#ifndef VEXIL_READER_H
#define VEXIL_READER_H

#include <cstdint>
#include <cstdio>

#include "tree/geometry.h"
#include "tree/structure_reader.h"

/* Writes every cell of the nx x ny raster of sr, band after band, row-major, as big-endian
 * 16-bit samples into out_name: the form of the build's input. @return 0, or 1 after a message
 * when the file cannot be written or a cell decodes outside 0 ... 65535 (a damaged list). */
int export_raster(const structure_reader* sr, uint32_t nx, uint32_t ny, const char* out_name);

/* Reads lines "x y z" (column, row, band) from in and writes each cell's value on its own
 * line to out; blank lines are skipped. @return 0 at the end of in, or 1 after a message naming
 * the line that is malformed or outside the raster (the answers before it are written). */
int answer_cell_queries(const structure_reader* sr, uint32_t nx, uint32_t ny, bool is_signed, FILE* in, FILE* out);

/* Prints the grouping, the geometry, the snapshot count, the size of every part on disk
 * against the raw raster, and one line per band. */
void print_structure_summary(const structure_reader* sr, uint32_t nx, uint32_t ny, FILE* out);

/* The program: read_structure <k_val> <nx> <ny> export <file> | query | summary.
 * @return exit status: 0; 1 bad arguments, a structure that cannot be read back, a failed
 * export or query; 3 a Max list file that cannot be read. */
int read_structure_main(int argc, char** argv);

#endif

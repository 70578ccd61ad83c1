/*
 * A saved structure loaded for queries, and its loaders: the data file, the band order and
 * every band's Max list read from ./data5/, each tree checked against the geometry before
 * anything can query it.
 */
#ifndef VEXIL_STRUCTURE_READER_H
#define VEXIL_STRUCTURE_READER_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dacs/dacs.h"
#include "tree/data_file.h"
#include "tree_engine/fast_query.h"

/*
 * A saved structure loaded for queries: every band's T (with its rank directory), eqB and Max
 * list, its snapshot flag and its reference snapshot. Owns everything it points to. A band
 * whose Max file is empty has no list and reads as zeros.
 */
typedef struct _structure_reader {
  uint32_t nz;         /* bands */
  uint32_t tau;        /* group length stored in the file (ignored) */
  uint32_t k_val;      /* arity */
  uint32_t nx_new;     /* side of the padded square */
  uint8_t irregular;   /* 1 when the data file is one of the irregular grouping */
  uint8_t* snapshot;   /* [band] 1 for a snapshot band */
  uint32_t* reference; /* [band] reference snapshot (the band itself for a snapshot) */
  uint32_t** T;        /* [band] T words (t_size / 32 + 1, zero-padded) */
  uint32_t* t_size;    /* [band] bits of T */
  uint32_t** eqB;      /* [band] eqB words, or NULL */
  uint32_t* eqB_words; /* [band] eqB words stored */
  uint16_t* order;     /* [position] band of the position-th record (processing order) */
  FTRep** lmax;        /* [band] Max list, or NULL for an empty Max file; without its bSpairs,
                          so read through accessFTDense (band_tree's lmax_rank), never accessFT */
  band_tree* trees;    /* [band] fast-query view of the above */
} structure_reader;

/* Every loader checks each band's T against the tree of side nx_new and k_val and its eqB
 * against the leaves of T, so that no query on a loaded structure reads outside it.
 *
 * Loads the regular structure of a build with delta 1 (every band a snapshot record).
 * @return 0; 1 after "Error: Cannot open file.\n", or "Reading error" for a data file that is
 * short or does not hold trees of this geometry; 3 after the "Reading error%d" of a Max list
 * file that cannot be read (the messages of loadFT). */
int load_regular_structure(structure_reader* sr, uint32_t k_val, uint32_t nx_new);
/* Loads an irregular structure whose records follow `order`. @return 0, 1 or 3 as above. */
int load_irregular_structure(structure_reader* sr, uint32_t k_val, uint32_t nx_new, const std::vector<uint16_t>& order);
/* What both do once the data file is read: parses its `size` bytes in `layout` (the regular
 * layout traces its header and records on stdout), with record p for band order[p] (order
 * NULL: band p) and the Max lists from directory dir (NULL: none, every band reads as zeros).
 * Bytes after the last record are ignored. @return 0, 1 or 3 with the messages above. */
int load_structure_from_data(structure_reader* sr, const uint8_t* bytes, size_t size, data_layout layout,
                             const std::vector<uint16_t>* order, uint32_t k_val, uint32_t nx_new, const char* dir);
/* Loads whatever structure "./data5/" holds for k_val, for a raster of nx x ny, telling the
 * grouping from the data file: a regular build with delta 1, or an irregular build whose band
 * order comes from the order file (natural order when that file is absent). Prints nothing on
 * standard output; every refusal is one line on standard error that says what is wrong.
 * @return 0; 1 for a missing, short or malformed data or order file, a regular build with delta
 * above 1 (its other bands are not stored) or a geometry that does not match; 3 for a Max list
 * file that cannot be read. */
int load_saved_structure(structure_reader* sr, uint32_t k_val, uint32_t nx, uint32_t ny);
/* The same for the structure that directory `dir` holds (load_saved_structure reads
 * STRUCTURE_DIR, "./data5"); every message names the files under dir. */
int load_saved_structure_at(structure_reader* sr, const char* dir, uint32_t k_val, uint32_t nx, uint32_t ny);
/* How load_saved_structure_as learns the grouping: from the data file's own layout (which cannot
 * always tell an irregular file from a regular one of delta 6), or from the manifest. */
constexpr int GROUPING_FROM_DATA_FILE = -1;
constexpr int GROUPING_REGULAR = 0;
constexpr int GROUPING_IRREGULAR = 1;
/* load_saved_structure_at with the grouping given (one of the three above). */
int load_saved_structure_as(structure_reader* sr, const char* dir, uint32_t k_val, uint32_t nx, uint32_t ny,
                            int grouping);
/* Tree levels of a padded side nx_new = k_val^(levels - 1), or 0 when it is no power of k_val. */
uint32_t tree_levels_of_side(uint32_t k_val, uint32_t nx_new);
/* Value of cell (row r, column c) of band z through the fast descent. */
int32_t structure_get_cell(const structure_reader* sr, uint32_t z, uint32_t r, uint32_t c);
/* Releases everything; accepts a zeroed record. */
void free_structure(structure_reader* sr);

#endif

/*
 * The data file of a structure (data5/k<k>_data.dat): the only place that knows its layout.
 * All integers are little-endian uint32 (the machine's order), with no gaps:
 *
 *   regular layout    nz, tau, then for each snapshot band (bands 0, tau, 2 tau, ...):
 *                     its T bit count and the T words
 *   irregular layout  nz, 6, ceil(nz / 32) words of snapshot flags (bit b for band b), then for
 *                     every band in processing order: its T bit count, the T words, its eqB
 *                     word count and the eqB words
 *
 * T of b bits takes ceil(b / 32) words. The writers stream to an open file, because the regular
 * build writes each snapshot's record as soon as it is built; the parser reads a byte buffer
 * that the caller filled from the file, and bounds every count by the bytes left before it
 * allocates anything.
 */
#ifndef VEXIL_DATA_FILE_H
#define VEXIL_DATA_FILE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "tree/tree.h"

/* The two layouts of a data file. */
enum data_layout {
  DATA_LAYOUT_REGULAR,   /* regular grouping: records of the snapshot bands only */
  DATA_LAYOUT_IRREGULAR, /* irregular grouping: snapshot flags and a record per band */
};

/* The group length the irregular layout stores in place of tau. */
constexpr uint32_t IRREGULAR_TAU = 6;

/* One band record as stored. */
typedef struct _band_record {
  uint32_t t_bits;           /* bits of T */
  std::vector<uint32_t> T;   /* ceil(t_bits / 32) words */
  std::vector<uint32_t> eqB; /* irregular layout only: the eqB words */
} band_record;

/* A data file as parsed, as far as it could be read. */
typedef struct _data_file {
  uint32_t nz;                      /* bands announced by the header */
  uint32_t tau;                     /* group length of the header (6 for the irregular layout) */
  std::vector<uint32_t> flag_words; /* irregular layout: ceil(nz / 32) snapshot flag words */
  std::vector<band_record> records; /* the complete records, in file order */
} data_file;

/* Where a parse stopped. Everything before that point is in the data_file record. */
enum data_file_stop {
  DATA_FILE_COMPLETE,       /* every record read, nothing after the last one */
  DATA_FILE_SHORT_HEADER,   /* fewer than two words */
  DATA_FILE_BAD_TAU,        /* regular layout with a group length of 0 */
  DATA_FILE_TOO_MANY_BANDS, /* the records announced cannot fit in the bytes left */
  DATA_FILE_SHORT_FLAGS,    /* the snapshot flags run past the end */
  DATA_FILE_SHORT_RECORD,   /* a record runs past the end (records.size() is its index) */
  DATA_FILE_TRAILING,       /* bytes after the last record */
};

/* Records a data file of this layout holds for its header: ceil(nz / tau) for the regular
 * layout (tau >= 1), nz for the irregular one. */
uint64_t data_file_record_count(data_layout layout, uint32_t nz, uint32_t tau);

/* Parses size bytes as a data file of `layout` into *out (emptied first).
 * @return where it stopped: DATA_FILE_COMPLETE for a whole and exact file. */
data_file_stop parse_data_file(const uint8_t* bytes, size_t size, data_layout layout, data_file* out);

/* Snapshot flag of band b (irregular layout; b < nz and the flags parsed). */
bool data_file_snapshot(const data_file& df, uint32_t b);

/* Writers. Each @return false when a write fails (a full disk may only show at fclose, which
 * is the caller's). */
/* The header of a regular data file: nz and tau. */
bool write_regular_data_header(FILE* f, uint32_t nz, uint32_t tau);
/* A record of the regular layout: T's bit count and words. */
bool write_regular_band_record(FILE* f, uint32_t t_bits, const uint32_t* T);
/* The header of an irregular data file: nz, tau (IRREGULAR_TAU in a build) and the snapshot
 * flags of sB[0 ... nz - 1]. */
bool write_irregular_data_header(FILE* f, uint32_t nz, uint32_t tau, const sB_data* sB);
/* A record of the irregular layout: T's bit count and words, eqB's word count and words. */
bool write_irregular_band_record(FILE* f, uint32_t t_bits, const uint32_t* T, uint32_t eqB_words, const uint32_t* eqB);

#endif

/*
 * Reading a structure of the compact layout: a file opened once (read whole into memory of the
 * handle's own, or bytes the caller keeps) into an immutable compact_file, then queries that each decode only the units
 * they need.
 *
 * compact_open checks everything before any query runs: magic, version, the header's checksum,
 * the geometry, every section (extra ones included) against the file's size and its checksum,
 * that no extra section it must understand is of a kind it does not know, every table entry, and
 * every unit's offset against the unit stream, whose padding must be present. So the queries
 * check nothing at run time; a file that passes decodes inside its bytes whatever its bits.
 *
 * Values come back as the samples: 0 ... 65535, or -32768 ... 32767 for a signed raster; for a
 * raster of wider values these reads give its 16-bit planes (compact_typed.h reads the values).
 * Queries keep their state on the caller's stack (at most about 100 KB, for units of 4096 cells), so any number of
 * threads may query one compact_file at once.
 */
#ifndef VEXIL_COMPACT_COMPACT_READER_H
#define VEXIL_COMPACT_COMPACT_READER_H

#include <cstddef>
#include <cstdint>

#include "compact/compact_format.h"
#include "compact/unit_coder.h"
#include "vexil/query.h"

struct compact_remote; /* compact_remote.h */

/* An extra section of a version 2 file: its kind, flags and bytes (inside the file's bytes). */
typedef struct compact_extra_section {
  uint32_t kind;
  uint32_t flags;
  const uint8_t* bytes;
  uint64_t length;
} compact_extra_section;

typedef struct compact_file {
  uint32_t nx, ny, nz;           /* columns, rows, bands */
  int is_signed;                 /* 1: signed 16-bit samples */
  uint32_t ux, uy, uz;           /* unit shape */
  uint64_t inverse_x;            /* ceil(2^32 / ux): v / ux = (v * inverse_x) >> 32 for v < 2^16 */
  uint64_t inverse_y;            /* the same for uy */
  uint64_t inverse_z;            /* the same for uz */
  uint32_t units_x, units_y;     /* units per row of units, rows of units */
  uint64_t units;                /* all units */
  uint64_t file_bytes;           /* size of the file */
  uint32_t version;              /* the file's format version: VERSION or VERSION_EXTENDED */
  uint32_t extra_count;          /* extra sections (0 for version 1) */
  compact_extra_section* extras; /* [extra_count] in the header's order (owned), or NULL */
  /* The values (compact_typed.h). nz above counts the coded bands, the planes: `planes` of them
   * make one band of values, so the raster has bands = nz / planes bands. */
  uint32_t sample_type;        /* compact::SAMPLE_*, the values' type */
  uint32_t stored_type;        /* the planes' type: sample_type, or an affine map's integers */
  uint32_t planes;             /* 1, 2 or 4 */
  uint32_t bands;              /* bands of values */
  uint32_t rounding;           /* an affine map's rounding (affine_values.h) */
  double* affine_scale;        /* [band] an affine map's scale (owned), or NULL without one */
  double* affine_offset;       /* [band] and its offset (owned) */
  compact::band_table* tables; /* [band] (owned) */
  const char* metadata;        /* the metadata text, NUL-terminated (owned copy) */
  size_t metadata_length;      /* its bytes */
  const uint8_t* absolute;     /* [superblock] bit offset of its first unit, absolute_bytes each */
  uint32_t absolute_bytes;     /* 4 or 8 */
  uint64_t absolute_mask;      /* the low absolute_bytes * 8 bits */
  const uint8_t* relative;     /* 15 fields of `width` bits per superblock */
  uint32_t width;              /* bits of a relative offset */
  const uint8_t* stream;       /* the unit stream and its padding */
  uint8_t* owned_bytes;        /* the file's bytes read at open (owned), or NULL for the caller's */
  compact_remote* remote;      /* source and cache of a file read by ranges (owned), or NULL */
} compact_file;

/* Opens the file at path, read whole into the handle with pread, so that nothing done to the file
 * while the handle is open (truncated, rewritten) reaches its queries. @return VEXIL_OK with *out
 * set, or VEXIL_ERROR_LOAD (missing, not a regular file, short, damaged, not this layout) or
 * VEXIL_ERROR_MEMORY with *out NULL. */
int compact_open(const char* path, compact_file** out, vexil_error* error);

/* As compact_open over size bytes that the caller keeps unchanged until compact_close. */
int compact_open_bytes(const uint8_t* bytes, size_t size, compact_file** out, vexil_error* error);

/* As compact_open_bytes over the size bytes of a file at `file` (the caller keeps them) that hold
 * every section but the unit stream: that one is checked against the size only (its checksum
 * needs all of it), and f->stream is left NULL for the caller to point at the stream's bytes
 * (compact_remote.h). */
int compact_open_front(const uint8_t* file, size_t size, compact_file** out, vexil_error* error);

/* The bytes of f's extra section of `kind` into *bytes and *length, known kind or not.
 * @return 1 when the file has one (kinds are unique in a file), else 0 with *bytes NULL and *length 0. */
int compact_section(const compact_file* f, uint32_t kind, const uint8_t** bytes, uint64_t* length);

/* Releases everything of f. Accepts NULL. */
void compact_close(compact_file* f);

/* Value of cell (x, y) of band z. Preconditions: x < nx, y < ny, z < nz. */
vexil_value compact_read_cell(const compact_file* f, uint32_t x, uint32_t y, uint32_t z);

/* The values of count cells into out[0 ... count - 1], as compact_read_cell gives them, faster
 * than one call a cell on a file larger than the caches. Preconditions: every cell inside. */
void compact_read_cells(const compact_file* f, const vexil_position* cells, size_t count, vexil_value* out);

/* The window x0 ... x1 - 1 by y0 ... y1 - 1 of bands z0 ... z1 (inclusive), band after band, row
 * after row, into out; every unit it meets is decoded once. Preconditions: a non-empty window
 * inside the raster, z0 <= z1 < nz. */
void compact_read_window(const compact_file* f, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint32_t z0,
                         uint32_t z1, vexil_value* out);

/* The nz values of cell (x, y) into out. Preconditions: x < nx, y < ny. */
void compact_read_spectrum(const compact_file* f, uint32_t x, uint32_t y, vexil_value* out);

/*
 * Every cell of that window and bands with lo <= value <= hi: handed to callback in batches when
 * it is not NULL, and counted into *found. Cells come unit by unit (units in their numbering:
 * layers of bands in order, row after row of units), within a unit band after band, row after row.
 * @return 0, or 1 when the callback asked to stop (the cells handed over until then are right).
 */
int compact_search_range(const compact_file* f, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint32_t z0,
                         uint32_t z1, vexil_value lo, vexil_value hi, vexil_positions_callback callback, void* user,
                         uint64_t* found);

/* v / divisor for v < 2^16 and a divisor of at most 64, by a multiplication: with
 * inverse = ceil(2^32 / divisor) the error of v * inverse / 2^32 stays below v / 2^32 < 1 / divisor,
 * too little to reach the next whole number (checked for every such v and divisor). Saves a
 * division's latency before the first read. */
static inline uint32_t compact_divide(uint32_t v, uint64_t inverse) {
  return static_cast<uint32_t>((v * inverse) >> 32);
}

/* First bit of unit `unit` in f->stream: an absolute field and, but for a superblock's first
 * unit, a relative one. */
static inline uint64_t compact_unit_offset(const compact_file* f, uint64_t unit) {
  const uint64_t superblock = unit / compact::SUPERBLOCK;
  const uint32_t j = static_cast<uint32_t>(unit % compact::SUPERBLOCK);
  // An 8-byte load of a 4-byte field stays inside the directory: the relative fields follow.
  uint64_t at = compact::load_le64(f->absolute + f->absolute_bytes * superblock) & f->absolute_mask;
  if (j != 0) {
    const uint64_t bit = (superblock * (compact::SUPERBLOCK - 1) + j - 1) * f->width;
    at += compact::peek_bits(f->relative, bit) & ((uint64_t{1} << f->width) - 1);
  }
  return at;
}

#endif

/*
 * The compact layout's file, as the writer lays it out and the reader checks it. Every number is
 * little-endian.
 *
 *   header (HEADER_BYTES)
 *     0  magic "VXCOMPCT"            8  version (u32)            12  header bytes (u32)
 *    16  nx, ny, nz (u32 each)       28  sample type (u32: 0 unsigned, 1 signed 16-bit)
 *    32  unit_x, unit_y, unit_z      44  relative offset width W in bits (u32, 1 ... 56)
 *    48  bits of the unit stream before its padding (u64)
 *    56  bytes of an absolute offset A (u32: 4 when the stream has fewer than 2^32 bits, else 8)
 *    60  version 1: zero (u32); version 2: the number N of extra sections (u32, 0 ... MAX_EXTRA_SECTIONS)
 *    64  four sections, each offset, length and xxh64 of its bytes (u64 each): tables,
 *        metadata, directory, units
 *   160  version 2 only: N extra sections of EXTRA_ENTRY_BYTES, each kind (u32), flags (u32), offset,
 *        length and xxh64 of its bytes (u64 each)
 *   160 + 32 N  xxh64 of every header byte before it; the header is 168 + 32 N bytes
 *   tables     nz records of TABLE_RECORD_BYTES: mode (u8), slice flags (u8), predictor (u8), a zero
 *              byte, base (i16), equal base (i16), Rice parameters (u8, CLASSES x CONTEXTS)
 *   metadata   the text given at build, as it is
 *   directory  one absolute bit offset (A bytes) per superblock of SUPERBLOCK units, then for each
 *              superblock 15 offsets of W bits relative to its first unit, packed LSB first, then
 *              8 bytes of zeros so that a field is read with one unaligned 64-bit load
 *   units      the units' bit stream (LSB first), then stream_padding_bytes() zero bytes: a unit
 *              that starts inside the stream, even a damaged one, decodes inside the section
 *
 * Units are numbered with x fastest, then y, then the band layer: unit (ux, uy, uz) is number
 * (uz * units_y + uy) * units_x + ux. A unit covers unit_x x unit_y cells of unit_z bands, clipped
 * at the raster's edges.
 */
#ifndef VEXIL_COMPACT_COMPACT_FORMAT_H
#define VEXIL_COMPACT_COMPACT_FORMAT_H

#include <cstddef>
#include <cstdint>

namespace compact {

constexpr char MAGIC[8] = {'V', 'X', 'C', 'O', 'M', 'P', 'C', 'T'};
constexpr uint32_t VERSION = 1;
/* The version whose header lists extra sections after the four base ones. A writer uses it only
 * when it writes something version 1 cannot hold, so files without such things stay version 1. */
constexpr uint32_t VERSION_EXTENDED = 2;
constexpr size_t HEADER_BYTES = 168;
constexpr size_t HEADER_CHECKED_BYTES = 160;
constexpr size_t SECTION_TABLE_AT = 64;
enum { SECTION_TABLES = 0, SECTION_METADATA = 1, SECTION_DIRECTORY = 2, SECTION_UNITS = 3, SECTIONS = 4 };

/* Extra sections (version 2): their count at EXTRA_COUNT_AT, their entries from EXTRA_TABLE_AT. */
constexpr size_t EXTRA_COUNT_AT = 60;
constexpr size_t EXTRA_TABLE_AT = 160;
constexpr size_t EXTRA_ENTRY_BYTES = 32;
/* Bounds the header at 2216 bytes; a larger count is damage. */
constexpr uint32_t MAX_EXTRA_SECTIONS = 64;
/* Flag of an extra section: a reader that does not know its kind must refuse the file, because
 * the other sections cannot be read right without it. Without the flag such a reader skips it. */
constexpr uint32_t SECTION_REQUIRED = 1;

/* Bytes of a header that lists `extras` extra sections, its checksum included. */
constexpr size_t header_bytes_for(uint32_t extras) { return HEADER_BYTES + EXTRA_ENTRY_BYTES * size_t{extras}; }

/* A section kind: four ASCII characters, the first at the lowest byte, so that kinds chosen apart
 * do not collide and a dump shows their names. */
constexpr uint32_t section_kind(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) | static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

/* Sample types, the values a file holds: version 1 knows the first two; version 2 all. The
 * numbers are those of VEXIL_TYPE_* (vexil/query.h). */
enum {
  SAMPLE_UNSIGNED = 0, /* uint16 */
  SAMPLE_SIGNED = 1,   /* int16 */
  SAMPLE_UINT8 = 2,
  SAMPLE_INT8 = 3,
  SAMPLE_UINT32 = 4,
  SAMPLE_INT32 = 5,
  SAMPLE_FLOAT32 = 6,
  SAMPLE_FLOAT64 = 7,
  SAMPLE_TYPES = 8
};

/* The extra section of float values stored as integers: value = integer x scale + offset
 * (affine_values.h). Required: without it the integers read as wrong floats. */
constexpr uint32_t SECTION_AFFINE = section_kind('A', 'F', 'F', 'N');

/* The overviews section (optional: a reader that skips it still reads the raster): count (u32,
 * 1 ... MAX_OVERVIEW_LEVELS), zero (u32), then per level its offset in the section and its length
 * (u64 each), largest level first; each level is a whole compact file of version 1. */
constexpr uint32_t SECTION_OVERVIEWS = section_kind('O', 'V', 'R', 'V');
constexpr size_t OVERVIEWS_HEAD_BYTES = 8;
constexpr size_t OVERVIEW_ENTRY_BYTES = 16;
constexpr uint32_t MAX_OVERVIEW_LEVELS = 16;

/* Whether this reader knows (and reads) extra sections of `kind`: a kind it does not know is
 * refused when the section is required and skipped otherwise. */
inline bool known_section_kind(uint32_t kind) {
  switch (kind) {
    case SECTION_AFFINE:
    case SECTION_OVERVIEWS:
      return true;
    default:
      return false;
  }
}

/* Unit shape: each side 1 ... MAX_UNIT_SIDE, at most MAX_UNIT_CELLS cells. */
constexpr uint32_t DEFAULT_UNIT_X = 4;
constexpr uint32_t DEFAULT_UNIT_Y = 4;
constexpr uint32_t DEFAULT_UNIT_Z = 3;
/* The default for a raster whose units are mostly all equal (see choose_default_units). */
constexpr uint32_t SPARSE_UNIT_X = 8;
constexpr uint32_t SPARSE_UNIT_Y = 8;
/* The default unit of a raster of wide values: this side, one band's planes deep. */
constexpr uint32_t WIDE_UNIT_SIDE = 8;
constexpr uint32_t MAX_UNIT_SIDE = 64;
constexpr uint32_t MAX_UNIT_CELLS = 4096;

/* Units per superblock of the directory: one absolute offset and SUPERBLOCK - 1 relative ones. */
constexpr uint32_t SUPERBLOCK = 16;
constexpr uint32_t MAX_RELATIVE_WIDTH = 56;

/* How a band's slices are coded: as themselves, or as their difference from the slice before. */
enum { MODE_ITSELF = 0, MODE_DIFFERENCE = 1 };

/* How a band predicts a cell that has a left, an upper and an upper-left neighbour: the median
 * edge detector (edges and smooth slopes), or the mean of left and up (noise: half its variance). */
enum { PREDICT_MEDIAN = 0, PREDICT_MEAN = 1, PREDICTORS = 2 };

/* Position classes of a cell in its slice, and contexts: floor(log2) of the sum of the
 * neighbours' zigzag residuals (0 for 0 and 1; at most 2 x 65535, so 0 ... 16). */
enum { CLASS_FIRST = 0, CLASS_FIRST_ROW = 1, CLASS_FIRST_COLUMN = 2, CLASS_INSIDE = 3, CLASSES = 4 };
constexpr uint32_t CONTEXTS = 17;
constexpr uint32_t PARAMETERS = CLASSES * CONTEXTS;
constexpr uint32_t MAX_RICE_PARAMETER = 16;
constexpr size_t TABLE_RECORD_BYTES = 8 + PARAMETERS;

/* A Rice code whose quotient reaches ESCAPE_QUOTIENT is ESCAPE_QUOTIENT ones and the 16 raw bits
 * of the residual instead; so no code is longer than ESCAPE_QUOTIENT + 16 bits. */
constexpr uint32_t ESCAPE_QUOTIENT = 20;
constexpr uint32_t MAX_CODE_BITS = ESCAPE_QUOTIENT + 16;
/* A value code (constant slices and units) is an Elias gamma code of 1 ... 65536 (at most 16 zeros,
 * a one and 16 bits); the reader never takes more than MAX_GAMMA_ZEROS zeros, even from damage. */
constexpr uint32_t MAX_GAMMA_ZEROS = 16;
constexpr uint32_t MAX_GAMMA_BITS = 2 * MAX_GAMMA_ZEROS + 1;

/* Contexts a class in band_table.wide_rice: more than floor(log2) of any sum of two residuals
 * that the decoder can read, valid or not (each below 2^21). */
constexpr uint32_t WIDE_CONTEXTS = 32;

/* One band's coding: its record in the tables section. */
struct band_table {
  uint8_t mode;             /* MODE_ITSELF or MODE_DIFFERENCE (never for a unit's first band) */
  uint8_t slice_flags;      /* 1: every slice of the band starts with a "constant" flag */
  uint8_t predictor;        /* PREDICT_MEDIAN or PREDICT_MEAN */
  int16_t base;             /* prediction of a slice's first value, in the coded domain */
  int16_t equal_base;       /* prediction of the value of a unit whose cells are all equal (its
                               first band's record only), in the coded domain */
  uint8_t rice[PARAMETERS]; /* Rice parameter by class * CONTEXTS + context, 0 ... 16 */
  /* The same for the decoder, not stored: WIDE_CONTEXTS contexts a class, those past the last
   * repeating it, so that a residual read from damaged bits (up to 21 bits) needs no masking to
   * index it; within a class, context x at WIDE_CONTEXTS - 1 - x, the leading zeros of a 32-bit
   * sum whose floor(log2) is x (filled by widen_rice_table). */
  uint8_t wide_rice[CLASSES * WIDE_CONTEXTS];
};

/* Fills t->wide_rice from t->rice. */
inline void widen_rice_table(band_table* t) {
  for (uint32_t c = 0; c < CLASSES; c++) {
    for (uint32_t x = 0; x < WIDE_CONTEXTS; x++) {
      t->wide_rice[c * WIDE_CONTEXTS + WIDE_CONTEXTS - 1 - x] =
          t->rice[c * CONTEXTS + (x < CONTEXTS ? x : CONTEXTS - 1)];
    }
  }
}

/* Bytes of an absolute offset in the directory of a stream of `unit_bits` bits. */
inline uint32_t absolute_bytes_for(uint64_t unit_bits) { return unit_bits < (uint64_t{1} << 32) ? 4 : 8; }

/* The most bits one unit of this shape can take: flag, value or flags, values and codes. Also
 * bounds what a reader consumes from any bits, since every code it reads is bounded. */
inline uint64_t max_unit_bits(uint32_t ux, uint32_t uy, uint32_t uz) {
  return 1 + MAX_GAMMA_BITS + static_cast<uint64_t>(uz) * (1 + MAX_GAMMA_BITS + uint64_t{ux} * uy * MAX_CODE_BITS);
}

/* Zero bytes after the unit stream: a unit's worst case and the 8 bytes of a last 64-bit load. */
inline uint64_t stream_padding_bytes(uint32_t ux, uint32_t uy, uint32_t uz) {
  return max_unit_bits(ux, uy, uz) / 8 + 16;
}

}  // namespace compact

#endif

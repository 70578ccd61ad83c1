/*
 * The reference decoder's reading of a compact file's container: the header's fields, the four
 * sections (checked against the file and their checksums), the band records and the directory.
 * The layout points into the caller's bytes and owns only its band records.
 */
#ifndef VEXIL_COMPACT_REFERENCE_REFERENCE_LAYOUT_H
#define VEXIL_COMPACT_REFERENCE_REFERENCE_LAYOUT_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace reference {

/* Parameters of one band record: 4 classes of 17 contexts. */
constexpr uint32_t RICE_CLASSES = 4;
constexpr uint32_t RICE_CONTEXTS = 17;

/* One band's record of the tables section. */
struct band_record {
  uint32_t mode;        /* 0: slices coded as themselves, 1: as differences from the band before */
  uint32_t slice_flags; /* 1: each slice starts with a "constant slice" bit */
  uint32_t predictor;   /* 0: median edge detector, 1: mean of left and up */
  int32_t base;         /* prediction of a slice's first cell, -32768 ... 32767 */
  int32_t equal_base;   /* prediction of an all-equal unit's value, -32768 ... 32767 */
  uint8_t rice[RICE_CLASSES * RICE_CONTEXTS]; /* parameter by class * 17 + context, 0 ... 16 */
};

/* An extra section of a version 2 file, in the caller's bytes. */
struct extra_section {
  uint32_t kind;
  uint32_t flags; /* bit 0: a reader that does not know the kind must refuse the file */
  const uint8_t* bytes;
  uint64_t length;
};

/* Extra sections a version 2 header may list. */
constexpr uint32_t MOST_EXTRA_SECTIONS = 64;

/* A file's container, checked. */
struct layout {
  uint32_t version;          /* 1, or 2: a header with extra sections */
  uint32_t nx, ny, nz;       /* columns, rows, bands: 1 ... 65535 */
  int is_signed;             /* sample type 1 */
  uint32_t ux, uy, uz;       /* unit shape */
  uint32_t relative_width;   /* W, 1 ... 56 */
  uint32_t absolute_bytes;   /* A, 4 or 8 */
  uint64_t unit_bits;        /* the unit stream's bits before its padding */
  uint64_t units_x, units_y; /* units per row of units, rows of units */
  uint64_t units;            /* every unit */
  const uint8_t* metadata;   /* the metadata section (in the caller's bytes) */
  uint64_t metadata_length;
  const uint8_t* directory; /* the directory section */
  uint64_t directory_length;
  const uint8_t* stream; /* the units section, padding included */
  uint64_t stream_length;
  band_record* bands;    /* [nz] (malloc'd, owned) */
  uint32_t sample_type;  /* the values' type, 0 ... 7 (doc/compact-format.md, "Sample types") */
  uint32_t stored_type;  /* the type of the planes' integers: sample_type, or the affine section's */
  uint32_t planes;       /* planes of one value: 1, 2 or 4; nz counts planes */
  uint32_t rounding;     /* the affine section's rounding */
  const uint8_t* affine; /* the affine section, or NULL */
  uint32_t extra_count;  /* extra sections, 0 for version 1 */
  extra_section extras[MOST_EXTRA_SECTIONS]; /* [extra_count], in the header's order */
};

/* The kind of the overviews section: "OVRV", its first letter at the lowest byte. */
constexpr uint32_t OVERVIEWS_KIND = 0x5652564Fu;

/* Whether this decoder reads extra sections of `kind` (those it must not skip when required). */
bool knows_kind(uint32_t kind);

/* The extra section of `kind` in l, or NULL. */
const extra_section* find_section(const layout& l, uint32_t kind);

/* Checks bytes[0 ... size - 1] as a compact file and fills *out (bands owned by it).
 * @return 0, or VEXIL_ERROR_LOAD / VEXIL_ERROR_MEMORY with *why set and out->bands NULL. */
int read_layout(const uint8_t* bytes, size_t size, layout* out, std::string* why);

/* Frees l->bands. */
void release_layout(layout* l);

/* First bit of unit `unit` (below l.units) in the unit stream, from the directory.
 * @return 0, or VEXIL_ERROR_LOAD when the directory ends before its fields or the offset is not
 * below l.unit_bits. */
int find_unit(const layout& l, uint64_t unit, uint64_t* first_bit, std::string* why);

/* Decodes unit `unit`, which starts at bit first_bit, into samples (its d slices of w x h stored
 * samples, row-major, slice after slice). @return 0, or VEXIL_ERROR_LOAD when its codes run past
 * the units section. */
int decode_unit(const layout& l, uint64_t unit, uint64_t first_bit, uint16_t* samples, std::string* why);

/* Writes "text" into *why when why is not NULL. @return status. */
int refuse(int status, const std::string& text, std::string* why);

}  // namespace reference

#endif

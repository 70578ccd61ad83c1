/*
 * The container of a compact file as doc/compact-format.md lays it out ("The file" and its
 * sections), read field by field from little-endian bytes. Each check runs before the number it
 * bounds is used, and every product is bounded first (units < 2^48), so no input overflows.
 */
#include <xxhash.h>

#include <cstdlib>
#include <cstring>

#include "compact_reference/reference_layout.h"
#include "vexil/query.h"

namespace reference {

namespace {

constexpr uint64_t HEADER_SIZE = 168;
// The tag's four bytes stand in the file as the characters A, F, F, N. number_at makes the first
// byte the lowest, so 'A' sits in the low bits here.
constexpr uint32_t AFFINE_KIND = 'A' | 'F' << 8 | 'F' << 16 | static_cast<uint32_t>('N') << 24;
// Four entries of 24 bytes (offset, length, checksum) run from 64 to 160. The extra entries begin
// there, and the header's own checksum comes after the last of them.
constexpr uint64_t SECTION_ENTRIES_AT = 64;
constexpr uint64_t EXTRA_ENTRIES_AT = 160;
constexpr uint64_t EXTRA_ENTRY_SIZE = 32;
constexpr uint64_t RECORD_SIZE = 76;
// One absolute offset serves the first unit of a superblock, and 15 relative fields serve the
// others.
constexpr uint64_t UNITS_PER_SUPERBLOCK = 16;
constexpr uint64_t SPARE_BYTES = 8;
// In bits: a gamma code of 65536 has 16 zeros, a one and 16 more bits, 33 in all.
constexpr uint64_t LARGEST_GAMMA = 33;
constexpr uint64_t LARGEST_RICE = 36;

/* Little-endian number of `count` bytes at p. */
uint64_t number_at(const uint8_t* p, uint32_t count) {
  // Shifting bytes into place gives the same number on any host byte order and needs no alignment.
  // The caller has already checked that the bytes exist, and count is at most 8.
  uint64_t v = 0;
  for (uint32_t i = 0; i < count; i++) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

bool inside(uint64_t v, uint64_t low, uint64_t high) { return v >= low && v <= high; }

// Gives the number of groups, not the rounded multiple: 17 by 16 is 2. The sum v + by - 1 must not
// wrap, so callers bound v beforehand.
uint64_t rounded_up(uint64_t v, uint64_t by) { return (v + by - 1) / by; }

/* Reads the 76-byte record of band z. @return false when a field is outside its values. */
bool read_record(const uint8_t* r, uint32_t z, uint32_t uz, band_record* b) {
  b->mode = r[0];
  b->slice_flags = r[1];
  b->predictor = r[2];
  // The cast through int16_t restores the sign: stored 0xFFFF becomes -1.
  b->base = static_cast<int16_t>(number_at(r + 4, 2));
  b->equal_base = static_cast<int16_t>(number_at(r + 6, 2));
  // Mode 1 needs a slice before it in the same unit, so the first band of a unit must have mode 0.
  // With uz = 4 that holds for bands 0, 4, 8 and so on.
  bool ok = b->mode <= 1 && (b->mode == 0 || z % uz != 0) && b->slice_flags <= 1 && b->predictor <= 1 && r[3] == 0;
  for (uint32_t p = 0; p < RICE_CLASSES * RICE_CONTEXTS; p++) {
    b->rice[p] = r[8 + p];
    ok = ok && b->rice[p] <= 16;
  }
  return ok;
}

}  // namespace

int refuse(int status, const std::string& text, std::string* why) {
  if (why != nullptr) *why = text;
  return status;
}

// On success the layout points into `bytes`, which must outlive it, and owns only the `bands`
// array, which release_layout frees. A refusal leaves no allocation behind.
int read_layout(const uint8_t* bytes, size_t size, layout* out, std::string* why) {
  // Clearing first makes `bands` null, so release_layout may also be called after a refusal.
  memset(out, 0, sizeof *out);
  if (size < HEADER_SIZE || memcmp(bytes, "VXCOMPCT", 8) != 0) {
    return refuse(VEXIL_ERROR_LOAD, "no magic number, or shorter than the header", why);
  }
  out->version = static_cast<uint32_t>(number_at(bytes + 8, 4));
  if (out->version != 1 && out->version != 2) return refuse(VEXIL_ERROR_LOAD, "neither version 1 nor 2", why);
  // Version 2 counts its extra sections in the field that version 1 keeps at zero.
  const uint64_t extras = out->version == 2 ? number_at(bytes + 60, 4) : 0;
  // This bound protects both the header size computed next and the fixed array out->extras filled
  // later.
  if (extras > MOST_EXTRA_SECTIONS) return refuse(VEXIL_ERROR_LOAD, "too many extra sections", why);
  const uint64_t header_size = HEADER_SIZE + EXTRA_ENTRY_SIZE * extras;
  if (number_at(bytes + 12, 4) != header_size) {
    return refuse(VEXIL_ERROR_LOAD, "a header size that does not follow from its sections", why);
  }
  // The first size check covered only the 168 fixed bytes. With two extra sections the header
  // takes 168 + 64 = 232, and the checksum is read from its last 8 bytes.
  if (size < header_size) return refuse(VEXIL_ERROR_LOAD, "shorter than the header", why);
  if (number_at(bytes + header_size - 8, 8) != XXH64(bytes, header_size - 8, 0)) {
    return refuse(VEXIL_ERROR_LOAD, "the header's checksum does not match", why);
  }
  out->nx = static_cast<uint32_t>(number_at(bytes + 16, 4));
  out->ny = static_cast<uint32_t>(number_at(bytes + 20, 4));
  out->nz = static_cast<uint32_t>(number_at(bytes + 24, 4));
  const uint64_t sample_type = number_at(bytes + 28, 4);
  out->ux = static_cast<uint32_t>(number_at(bytes + 32, 4));
  out->uy = static_cast<uint32_t>(number_at(bytes + 36, 4));
  out->uz = static_cast<uint32_t>(number_at(bytes + 40, 4));
  out->relative_width = static_cast<uint32_t>(number_at(bytes + 44, 4));
  out->unit_bits = number_at(bytes + 48, 8);
  out->absolute_bytes = static_cast<uint32_t>(number_at(bytes + 56, 4));
  // Absolute offsets are bit positions below unit_bits, so 4 bytes are enough while unit_bits is
  // below 2^32.
  const uint32_t expected_absolute = out->unit_bits < (uint64_t{1} << 32) ? 4 : 8;
  if (out->absolute_bytes != expected_absolute || (out->version == 1 && number_at(bytes + 60, 4) != 0)) {
    return refuse(VEXIL_ERROR_LOAD, "the absolute offsets' width does not fit the stream, or reserved bits set", why);
  }
  if (!inside(out->nx, 1, 65535) || !inside(out->ny, 1, 65535) || !inside(out->nz, 1, 65535) ||
      sample_type > (out->version == 1 ? 1u : 7u) || !inside(out->ux, 1, 64) || !inside(out->uy, 1, 64) ||
      !inside(out->uz, 1, 64) || uint64_t{out->ux} * out->uy * out->uz > 4096 || !inside(out->relative_width, 1, 56)) {
    return refuse(VEXIL_ERROR_LOAD, "a geometry outside its ranges", why);
  }
  out->sample_type = static_cast<uint32_t>(sample_type);
  // A partial unit at the edge counts as one: nx = 100 with ux = 64 gives 2 units, the second 36
  // cells wide.
  out->units_x = rounded_up(out->nx, out->ux);
  out->units_y = rounded_up(out->ny, out->uy);
  out->units = out->units_x * out->units_y * rounded_up(out->nz, out->uz);

  const uint8_t* section[4];
  uint64_t length[4];
  for (int s = 0; s < 4; s++) {
    const uint8_t* entry = bytes + SECTION_ENTRIES_AT + 24 * s;
    const uint64_t at = number_at(entry, 8);
    length[s] = number_at(entry + 8, 8);
    // The order matters: once `at` is known not to exceed size, size - at cannot wrap. Adding at +
    // length instead could overflow and pass. An empty section at the very end is accepted.
    if (at < header_size || at > size || length[s] > size - at) {
      return refuse(VEXIL_ERROR_LOAD, "section " + std::to_string(s) + " lies outside the file", why);
    }
    section[s] = bytes + at;
    if (XXH64(section[s], length[s], 0) != number_at(entry + 16, 8)) {
      return refuse(VEXIL_ERROR_LOAD, "section " + std::to_string(s) + " does not match its checksum", why);
    }
  }
  out->extra_count = static_cast<uint32_t>(extras);
  for (uint32_t i = 0; i < out->extra_count; i++) {
    const uint8_t* entry = bytes + EXTRA_ENTRIES_AT + EXTRA_ENTRY_SIZE * i;
    extra_section& x = out->extras[i];
    x.kind = static_cast<uint32_t>(number_at(entry, 4));
    x.flags = static_cast<uint32_t>(number_at(entry + 4, 4));
    const uint64_t at = number_at(entry + 8, 8);
    x.length = number_at(entry + 16, 8);
    if (at < header_size || at > size || x.length > size - at) {
      return refuse(VEXIL_ERROR_LOAD, "extra section " + std::to_string(i) + " lies outside the file", why);
    }
    x.bytes = bytes + at;
    if (XXH64(x.bytes, x.length, 0) != number_at(entry + 24, 8)) {
      return refuse(VEXIL_ERROR_LOAD, "extra section " + std::to_string(i) + " does not match its checksum", why);
    }
    // Bit 0 of the flags marks a section that a reader must understand. Without it an unknown kind
    // is kept in the list and otherwise ignored.
    if ((x.flags & 1) != 0 && !knows_kind(x.kind)) {
      return refuse(VEXIL_ERROR_LOAD, "a required section of a kind this decoder does not know", why);
    }
    // Kinds are unique, so the first match in find_section is the only one.
    for (uint32_t j = 0; j < i; j++) {
      if (out->extras[j].kind == x.kind) return refuse(VEXIL_ERROR_LOAD, "two extra sections of one kind", why);
    }
  }
  // The planes: integers of the affine section when there is one, else of the values' own type.
  out->stored_type = out->sample_type;
  const extra_section* affine = find_section(*out, AFFINE_KIND);
  if (affine != nullptr) {
    const bool float_values = out->sample_type == 6 || out->sample_type == 7;
    // The two fields read next take 8 bytes. The full length can be checked only once the stored
    // type has given the number of planes.
    if (!float_values || affine->length < 8) return refuse(VEXIL_ERROR_LOAD, "an affine section out of place", why);
    out->stored_type = static_cast<uint32_t>(number_at(affine->bytes, 4));
    out->rounding = static_cast<uint32_t>(number_at(affine->bytes + 4, 4));
    const bool integer = out->stored_type <= 1 || out->stored_type == 4 || out->stored_type == 5;
    if (!integer || out->rounding > 1) return refuse(VEXIL_ERROR_LOAD, "an affine section of unknown kind", why);
    out->affine = affine->bytes;
  }
  const uint32_t value_bytes[8] = {2, 2, 1, 1, 4, 4, 4, 8};
  // Planes follow the stored type, not the sample type: float values mapped to a 16-bit integer
  // take one plane, not two or four.
  out->planes = value_bytes[out->stored_type] <= 2 ? 1 : value_bytes[out->stored_type] / 2;
  // Only single-plane types are flagged. Wider signed integers are already offset binary in their
  // ordered code, so their planes are unsigned.
  out->is_signed = out->stored_type == 1 || out->stored_type == 3 ? 1 : 0;
  // nz counts planes, so 5 bands of a two-plane type would end in half a value.
  if (out->nz % out->planes != 0) return refuse(VEXIL_ERROR_LOAD, "bands that are not whole values", why);
  if (affine != nullptr && affine->length != 8 + 16 * uint64_t{out->nz / out->planes}) {
    return refuse(VEXIL_ERROR_LOAD, "an affine section without one map a band", why);
  }
  const uint64_t superblocks = rounded_up(out->units, UNITS_PER_SUPERBLOCK);
  // The last superblock has all 15 relative fields even when it is not full. For 40 units, 4-byte
  // offsets and a width of 20 bits: 3 superblocks give 12 bytes, 900 bits give 113, and with the
  // spare 8 the length is 133.
  const uint64_t directory_length = superblocks * out->absolute_bytes +
                                    rounded_up(superblocks * (UNITS_PER_SUPERBLOCK - 1) * out->relative_width, 8) +
                                    SPARE_BYTES;
  // An upper bound that adds up branches which exclude each other, such as an equal slice and its
  // coded cells. A unit of one cell gives 1 + 33 + (1 + 33 + 36) = 104 bits.
  const uint64_t largest_unit =
      1 + LARGEST_GAMMA + uint64_t{out->uz} * (1 + LARGEST_GAMMA + uint64_t{out->ux} * out->uy * LARGEST_RICE);
  // A decoder that starts anywhere in the stream can run through a unit of the largest size, and
  // read whole words past it, without leaving the section.
  const uint64_t padding = largest_unit / 8 + 16;
  // unit bits below 2^64 - 7, so that its rounding cannot wrap; any longer stream is refused anyway.
  if (length[0] != uint64_t{out->nz} * RECORD_SIZE || length[2] != directory_length ||
      out->unit_bits > (~uint64_t{0} - 7) || length[3] != rounded_up(out->unit_bits, 8) + padding) {
    return refuse(VEXIL_ERROR_LOAD, "a section's length does not follow from the header", why);
  }
  out->metadata = section[1];
  out->metadata_length = length[1];
  out->directory = section[2];
  out->directory_length = length[2];
  out->stream = section[3];
  out->stream_length = length[3];
  // Allocated after all other checks, so that only the loop below has something to free when it
  // refuses.
  out->bands = static_cast<band_record*>(calloc(out->nz, sizeof(band_record)));
  if (out->bands == nullptr) return refuse(VEXIL_ERROR_MEMORY, "out of memory", why);
  for (uint32_t z = 0; z < out->nz; z++) {
    if (!read_record(section[0] + z * RECORD_SIZE, z, out->uz, &out->bands[z])) {
      release_layout(out);
      return refuse(VEXIL_ERROR_LOAD, "the record of band " + std::to_string(z) + " holds a value outside its range",
                    why);
    }
  }
  return VEXIL_OK;
}

// Decides only whether a required section is acceptable. Apart from bounds, checksum and
// uniqueness, read_layout does not look into an overviews section.
bool knows_kind(uint32_t kind) {
  switch (kind) {
    case AFFINE_KIND:
    case OVERVIEWS_KIND:
      return true;
    default:
      return false;
  }
}

// The result points into `l` and lives no longer than it; null means that the file has no such
// section.
const extra_section* find_section(const layout& l, uint32_t kind) {
  for (uint32_t i = 0; i < l.extra_count; i++) {
    if (l.extras[i].kind == kind) return &l.extras[i];
  }
  return nullptr;
}

void release_layout(layout* l) {
  free(l->bands);
  // Nulling the pointer makes a second call harmless.
  l->bands = nullptr;
}

// Adds the unit's relative field to its superblock's absolute offset. The unit must be below
// l.units, since only the directory's length and the resulting bit are checked here. *first_bit is
// written only on success.
int find_unit(const layout& l, uint64_t unit, uint64_t* first_bit, std::string* why) {
  const uint64_t superblock = unit / UNITS_PER_SUPERBLOCK;
  const uint64_t j = unit % UNITS_PER_SUPERBLOCK;
  const uint64_t superblocks = rounded_up(l.units, UNITS_PER_SUPERBLOCK);
  const uint64_t absolute_at = superblock * l.absolute_bytes;
  if (absolute_at + l.absolute_bytes > l.directory_length) {
    return refuse(VEXIL_ERROR_LOAD, "the directory ends before unit " + std::to_string(unit), why);
  }
  uint64_t bit = number_at(l.directory + absolute_at, l.absolute_bytes);
  // The first unit of a superblock has no relative field. Unit 35 has superblock 2 and j = 3, so
  // its field is number 2 * 15 + 2 = 32, which at 20 bits starts at bit 640.
  if (j != 0) {
    // The relative fields: one bit stream after every absolute offset, W bits a field.
    const uint64_t field = (superblock * (UNITS_PER_SUPERBLOCK - 1) + j - 1) * l.relative_width;
    const uint64_t relative_at = superblocks * l.absolute_bytes;
    uint64_t v = 0;
    // Fields are packed without regard to byte boundaries, lowest bit first, so each bit finds its
    // own byte and checks it against the directory's end.
    for (uint32_t i = 0; i < l.relative_width; i++) {
      const uint64_t b = field + i;
      if (relative_at + b / 8 >= l.directory_length) {
        return refuse(VEXIL_ERROR_LOAD, "the directory ends before unit " + std::to_string(unit), why);
      }
      v |= static_cast<uint64_t>((l.directory[relative_at + b / 8] >> (b % 8)) & 1) << i;
    }
    bit += v;  // modulo 2^64, as the library's reader adds them
  }
  // A unit takes at least its "all cells equal" bit, so a start equal to unit_bits is refused too.
  if (bit >= l.unit_bits)
    return refuse(VEXIL_ERROR_LOAD, "unit " + std::to_string(unit) + " starts past the stream", why);
  *first_bit = bit;
  return VEXIL_OK;
}

}  // namespace reference

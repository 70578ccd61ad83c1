/*
 * compact_open: reads the file into memory of its own and checks it whole before any query may run (compact_reader.h).
 * Every count and offset is bounded by the bytes present before it is used; the checksums make
 * a flipped byte a refusal rather than a wrong answer.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "status/error_status.h"
#include "compact/affine_values.h"
#include "compact/compact_reader.h"
#include "compact/value_types.h"
#include "compact/compact_remote.h"

namespace compact {

namespace {

uint32_t load32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

const char* const SECTION_NAMES[SECTIONS] = {"tables", "metadata", "directory", "units"};

struct section_view {
  const uint8_t* bytes;
  uint64_t length;
};

/* Checks the extra sections that a header of header_bytes lists (as the base ones: inside the file,
 * after the header, checksum) and fills f's. A required section of a kind this reader does not
 * know, or two of one kind, refuse the file. @return VEXIL_OK or VEXIL_ERROR_LOAD/MEMORY. */
int read_extra_sections(const uint8_t* data, size_t size, size_t header_bytes, compact_file* f, vexil_error* error) {
  f->version = load32(data + 8);
  f->extra_count = static_cast<uint32_t>((header_bytes - HEADER_BYTES) / EXTRA_ENTRY_BYTES);
  if (f->extra_count == 0) return VEXIL_OK;
  f->extras = static_cast<compact_extra_section*>(calloc(f->extra_count, sizeof(compact_extra_section)));
  if (f->extras == nullptr) return set_error(error, VEXIL_ERROR_MEMORY, "out of memory");
  for (uint32_t i = 0; i < f->extra_count; i++) {
    const uint8_t* entry = data + EXTRA_TABLE_AT + EXTRA_ENTRY_BYTES * i;
    compact_extra_section& x = f->extras[i];
    x.kind = load32(entry);
    x.flags = load32(entry + 4);
    const uint64_t at = load_le64(entry + 8), length = load_le64(entry + 16);
    if (at < header_bytes || at > size || length > size - at) {
      return set_error(error, VEXIL_ERROR_LOAD, "extra section %u lies outside the file of %zu bytes", i, size);
    }
    x.bytes = data + at;
    x.length = length;
    if (XXH64(x.bytes, length, 0) != load_le64(entry + 24)) {
      return set_error(error, VEXIL_ERROR_LOAD, "extra section %u is damaged (checksum)", i);
    }
    if ((x.flags & SECTION_REQUIRED) != 0 && !known_section_kind(x.kind)) {
      return set_error(error, VEXIL_ERROR_LOAD,
                       "the file needs a section of kind 0x%08x, which this reader does not know", x.kind);
    }
    for (uint32_t j = 0; j < i; j++) {
      if (f->extras[j].kind == x.kind) {
        return set_error(error, VEXIL_ERROR_LOAD, "two extra sections of kind 0x%08x", x.kind);
      }
    }
  }
  return VEXIL_OK;
}

/* The planes of f's values: its stored type (an affine map's integers, when the file has one), how
 * many planes make a band, and the map. @return VEXIL_OK or VEXIL_ERROR_LOAD/MEMORY. */
int read_value_planes(compact_file* f, vexil_error* error) {
  f->stored_type = f->sample_type;
  const uint8_t* affine = nullptr;
  uint64_t length = 0;
  if (compact_section(f, SECTION_AFFINE, &affine, &length)) {
    if (!is_float_type(f->sample_type) || !read_affine_header(affine, length, &f->stored_type, &f->rounding)) {
      return set_error(error, VEXIL_ERROR_LOAD, "the affine section is damaged or stands beside integer values");
    }
  }
  f->planes = planes_of_type(f->stored_type);
  f->is_signed = plane_is_signed(f->stored_type) ? 1 : 0;
  if (f->nz % f->planes != 0) {
    return set_error(error, VEXIL_ERROR_LOAD, "%u bands of planes do not make whole values of %u planes", f->nz,
                     f->planes);
  }
  f->bands = f->nz / f->planes;
  if (affine == nullptr) return VEXIL_OK;
  if (length != AFFINE_HEADER_BYTES + AFFINE_BAND_BYTES * uint64_t{f->bands}) {
    return set_error(error, VEXIL_ERROR_LOAD, "the affine section does not hold one map a band");
  }
  f->affine_scale = static_cast<double*>(malloc(f->bands * sizeof(double)));
  f->affine_offset = static_cast<double*>(malloc(f->bands * sizeof(double)));
  if (f->affine_scale == nullptr || f->affine_offset == nullptr) {
    return set_error(error, VEXIL_ERROR_MEMORY, "out of memory");
  }
  for (uint32_t z = 0; z < f->bands; z++) read_affine_band(affine, z, &f->affine_scale[z], &f->affine_offset[z]);
  return VEXIL_OK;
}

/* Checks the header and its sections, then fills f. Without units_in_data, data holds every
 * section but the unit stream, which is checked against the size only and left NULL in f->stream
 * (a file read by ranges: its units come later). @return VEXIL_OK or VEXIL_ERROR_LOAD/MEMORY. */
int check_and_fill(const uint8_t* data, size_t size, bool units_in_data, compact_file* f, vexil_error* error) {
  if (size < HEADER_BYTES || memcmp(data, MAGIC, sizeof MAGIC) != 0) {
    return set_error(error, VEXIL_ERROR_LOAD, "not a compact structure (no magic number or shorter than its header)");
  }
  const uint32_t version = load32(data + 8);
  if (version != VERSION && version != VERSION_EXTENDED) {
    return set_error(error, VEXIL_ERROR_LOAD, "a compact structure of version %u, this reader knows versions %u and %u",
                     version, VERSION, VERSION_EXTENDED);
  }
  // Version 1 keeps the count's field at zero, as it was reserved.
  const uint32_t extras = load32(data + EXTRA_COUNT_AT);
  if (version == VERSION_EXTENDED && extras > MAX_EXTRA_SECTIONS) {
    return set_error(error, VEXIL_ERROR_LOAD, "a header that lists %u extra sections, more than %u", extras,
                     MAX_EXTRA_SECTIONS);
  }
  const size_t header_bytes = header_bytes_for(version == VERSION_EXTENDED ? extras : 0);
  if (load32(data + 12) != header_bytes) {
    return set_error(error, VEXIL_ERROR_LOAD, "a header of %u bytes, not %zu", load32(data + 12), header_bytes);
  }
  if (size < header_bytes) return set_error(error, VEXIL_ERROR_LOAD, "the file ends inside its header");
  if (load_le64(data + header_bytes - 8) != XXH64(data, header_bytes - 8, 0)) {
    return set_error(error, VEXIL_ERROR_LOAD, "the header is damaged (checksum)");
  }
  f->nx = load32(data + 16);
  f->ny = load32(data + 20);
  f->nz = load32(data + 24);
  const uint32_t sample_type = load32(data + 28);
  f->ux = load32(data + 32);
  f->uy = load32(data + 36);
  f->uz = load32(data + 40);
  f->width = load32(data + 44);
  const uint64_t unit_bits = load_le64(data + 48);
  const uint32_t absolute_bytes = load32(data + 56);
  if (absolute_bytes != absolute_bytes_for(unit_bits) || (version == VERSION && extras != 0)) {
    return set_error(error, VEXIL_ERROR_LOAD, "the header holds an impossible directory");
  }
  const auto side_ok = [](uint32_t v, uint32_t high) { return v >= 1 && v <= high; };
  const uint32_t known_types = version == VERSION ? SAMPLE_SIGNED + 1 : SAMPLE_TYPES;
  if (!side_ok(f->nx, 65535) || !side_ok(f->ny, 65535) || !side_ok(f->nz, 65535) || sample_type >= known_types ||
      !side_ok(f->ux, MAX_UNIT_SIDE) || !side_ok(f->uy, MAX_UNIT_SIDE) || !side_ok(f->uz, MAX_UNIT_SIDE) ||
      f->ux * f->uy * f->uz > MAX_UNIT_CELLS || !side_ok(f->width, MAX_RELATIVE_WIDTH)) {
    return set_error(error, VEXIL_ERROR_LOAD, "the header holds an impossible geometry");
  }
  f->sample_type = sample_type;
  f->inverse_x = ((uint64_t{1} << 32) + f->ux - 1) / f->ux;
  f->inverse_y = ((uint64_t{1} << 32) + f->uy - 1) / f->uy;
  f->inverse_z = ((uint64_t{1} << 32) + f->uz - 1) / f->uz;
  f->units_x = (f->nx + f->ux - 1) / f->ux;
  f->units_y = (f->ny + f->uy - 1) / f->uy;
  f->units = uint64_t{f->units_x} * f->units_y * ((f->nz + f->uz - 1) / f->uz);
  section_view s[SECTIONS];
  for (int i = 0; i < SECTIONS; i++) {
    const uint8_t* entry = data + SECTION_TABLE_AT + 24 * i;
    const uint64_t at = load_le64(entry), length = load_le64(entry + 8);
    if (at < header_bytes || at > size || length > size - at) {
      return set_error(error, VEXIL_ERROR_LOAD, "the %s section lies outside the file of %zu bytes", SECTION_NAMES[i],
                       size);
    }
    if (i == SECTION_UNITS && !units_in_data) {
      s[i] = section_view{nullptr, length};
      continue;
    }
    s[i] = section_view{data + at, length};
    if (XXH64(s[i].bytes, length, 0) != load_le64(entry + 16)) {
      return set_error(error, VEXIL_ERROR_LOAD, "the %s section is damaged (checksum)", SECTION_NAMES[i]);
    }
  }
  int extra_status = read_extra_sections(data, size, header_bytes, f, error);
  if (extra_status == VEXIL_OK) extra_status = read_value_planes(f, error);
  if (extra_status != VEXIL_OK) return extra_status;
  // Sizes the geometry implies; units <= 65535^3, so none of these products overflows.
  const uint64_t superblocks = (f->units + SUPERBLOCK - 1) / SUPERBLOCK;
  const uint64_t directory_bytes =
      superblocks * absolute_bytes + (superblocks * (SUPERBLOCK - 1) * f->width + 7) / 8 + 8;
  const uint64_t padding = stream_padding_bytes(f->ux, f->uy, f->uz);
  if (s[SECTION_TABLES].length != uint64_t{f->nz} * TABLE_RECORD_BYTES ||
      s[SECTION_DIRECTORY].length != directory_bytes || unit_bits > s[SECTION_UNITS].length * 8 ||
      s[SECTION_UNITS].length != (unit_bits + 7) / 8 + padding) {
    return set_error(error, VEXIL_ERROR_LOAD, "a section's length does not match the geometry");
  }
  f->tables = static_cast<band_table*>(calloc(f->nz, sizeof(band_table)));
  char* text = static_cast<char*>(malloc(s[SECTION_METADATA].length + 1));
  f->metadata = text;
  if (f->tables == nullptr || text == nullptr) return set_error(error, VEXIL_ERROR_MEMORY, "out of memory");
  memcpy(text, s[SECTION_METADATA].bytes, s[SECTION_METADATA].length);
  text[s[SECTION_METADATA].length] = '\0';
  f->metadata_length = s[SECTION_METADATA].length;
  for (uint32_t z = 0; z < f->nz; z++) {
    const uint8_t* r = s[SECTION_TABLES].bytes + z * TABLE_RECORD_BYTES;
    band_table& t = f->tables[z];
    t.mode = r[0];
    t.slice_flags = r[1];
    t.predictor = r[2];
    t.base = static_cast<int16_t>(static_cast<uint16_t>(r[4] | r[5] << 8));
    t.equal_base = static_cast<int16_t>(static_cast<uint16_t>(r[6] | r[7] << 8));
    memcpy(t.rice, r + 8, PARAMETERS);
    bool ok = t.mode <= MODE_DIFFERENCE && (t.mode == MODE_ITSELF || z % f->uz != 0) && t.slice_flags <= 1 &&
              t.predictor < PREDICTORS && r[3] == 0;
    for (uint32_t p = 0; p < PARAMETERS; p++) ok = ok && t.rice[p] <= MAX_RICE_PARAMETER;
    if (!ok) return set_error(error, VEXIL_ERROR_LOAD, "the table of band %u is damaged", z);
    widen_rice_table(&t);
  }
  f->absolute = s[SECTION_DIRECTORY].bytes;
  f->absolute_bytes = absolute_bytes;
  f->absolute_mask = absolute_bytes == 8 ? ~uint64_t{0} : 0xFFFFFFFFu;
  f->relative = f->absolute + superblocks * absolute_bytes;
  f->stream = s[SECTION_UNITS].bytes;
  for (uint64_t u = 0; u < f->units; u++) {
    if (compact_unit_offset(f, u) >= unit_bits) {
      return set_error(error, VEXIL_ERROR_LOAD, "unit %llu starts outside the unit stream",
                       static_cast<unsigned long long>(u));
    }
  }
  f->file_bytes = size;
  return VEXIL_OK;
}

}  // namespace

}  // namespace compact

int compact_open_front(const uint8_t* file, size_t size, compact_file** out, vexil_error* error) {
  *out = nullptr;
  compact_file* f = static_cast<compact_file*>(calloc(1, sizeof(compact_file)));
  if (f == nullptr) return set_error(error, VEXIL_ERROR_MEMORY, "out of memory");
  const int status = compact::check_and_fill(file, size, false, f, error);
  if (status != VEXIL_OK) {
    compact_close(f);
    return status;
  }
  *out = f;
  return clear_error(error);
}

int compact_open_bytes(const uint8_t* bytes, size_t size, compact_file** out, vexil_error* error) {
  *out = nullptr;
  compact_file* f = static_cast<compact_file*>(calloc(1, sizeof(compact_file)));
  if (f == nullptr) return set_error(error, VEXIL_ERROR_MEMORY, "out of memory");
  const int status = compact::check_and_fill(bytes, size, true, f, error);
  if (status != VEXIL_OK) {
    compact_close(f);
    return status;
  }
  *out = f;
  return clear_error(error);
}

namespace {

/* Reads size bytes of fd from its start into buffer. @return 0, or an errno value (EIO when the
 * file ended early: it shrank since fstat). */
int read_fully(int fd, uint8_t* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t got = pread(fd, buffer + done, size - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return EIO;
    done += static_cast<size_t>(got);
  }
  return 0;
}

/* Memory for a file of size bytes, released with free. A file of several huge pages gets
 * memory aligned to them and asks for them: a random cell then walks one page-table level less
 * and misses the TLB far less often, which keeps a lone cell as fast as on the file's mapping
 * (whose page-cache pages are small, but whose page walks find their tables in the caches). */
uint8_t* allocate_for_file(size_t size) {
  constexpr size_t HUGE_PAGE = size_t{2} << 20;
  if (size < 2 * HUGE_PAGE) return static_cast<uint8_t*>(malloc(size));
  void* p = nullptr;
  const size_t rounded = (size + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
  if (posix_memalign(&p, HUGE_PAGE, rounded) != 0) return nullptr;
  madvise(p, rounded, MADV_HUGEPAGE);  // a request: without huge pages the copy still works
  return static_cast<uint8_t*>(p);
}

}  // namespace

int compact_open(const char* path, compact_file** out, vexil_error* error) {
  *out = nullptr;
  // O_NONBLOCK: a FIFO or a device in the file's place must not hold the open; only a regular
  // file passes the fstat below.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    if (fd >= 0) close(fd);
    return set_error(error, VEXIL_ERROR_LOAD, "cannot read the compact structure %s", path);
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return set_error(error, VEXIL_ERROR_LOAD, "%s is not a regular file", path);
  }
  const size_t size = static_cast<size_t>(st.st_size);
  if (size < compact::HEADER_BYTES) {
    close(fd);
    return set_error(error, VEXIL_ERROR_LOAD, "%s is too short for a compact structure", path);
  }
  // Read into memory of the handle's own, not mapped: a mapping follows the file, so a file
  // truncated under an open handle would raise SIGBUS and one copied over it would hand the
  // queries offsets that the checks at open never saw. The copy is checked once, here, and
  // nothing done to the file afterwards reaches it. Queries run as fast on it as on a mapping
  // (bench_compact_open measures both).
  uint8_t* bytes = allocate_for_file(size);
  if (bytes == nullptr) {
    close(fd);
    return set_error(error, VEXIL_ERROR_MEMORY, "out of memory for the %zu bytes of %s", size, path);
  }
  const int read_error = read_fully(fd, bytes, size);
  close(fd);
  if (read_error != 0) {
    free(bytes);
    return set_error(error, VEXIL_ERROR_LOAD, "cannot read the compact structure %s: %s", path,
                     read_error == EIO ? "it ended early (it changed while read)" : strerror(read_error));
  }
  const int status = compact_open_bytes(bytes, size, out, error);
  if (status != VEXIL_OK) {
    free(bytes);
    char why[VEXIL_ERROR_MESSAGE_SIZE];
    snprintf(why, sizeof why, "%s", error != nullptr ? error->message : "");
    return set_error(error, status, "cannot open the compact structure %s: %s", path, why);
  }
  (*out)->owned_bytes = bytes;
  return VEXIL_OK;
}

int compact_section(const compact_file* f, uint32_t kind, const uint8_t** bytes, uint64_t* length) {
  for (uint32_t i = 0; i < f->extra_count; i++) {
    if (f->extras[i].kind == kind) {
      *bytes = f->extras[i].bytes;
      *length = f->extras[i].length;
      return 1;
    }
  }
  *bytes = nullptr;
  *length = 0;
  return 0;
}

void compact_close(compact_file* f) {
  if (f == nullptr) return;
  free(f->extras);
  free(f->affine_scale);
  free(f->affine_offset);
  free(f->tables);
  free(const_cast<char*>(f->metadata));
  free(f->owned_bytes);
  compact_remote_free(f->remote);
  free(f);
}

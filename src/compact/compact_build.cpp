/*
 * compact_build: checks the arguments, lets the statistics phase choose the band tables, codes
 * the units in groups on worker threads while the calling thread joins the groups' streams in
 * order (and reports progress), then writes header, tables, metadata, directory and units.
 */
#include "compact/compact_build.h"

#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <new>
#include <thread>
#include <vector>

#include "status/error_status.h"
#include "compact/compact_writer.h"

namespace compact {

namespace {

// Stores v low byte first whatever the host's byte order, so 0x01020304 becomes 04 03 02 01 and
// the file is the same on every machine.
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

/* Units coded by one worker at a time, and between two progress reports. */
constexpr uint64_t GROUP_UNITS = 2048;

// The stream frees its own bytes; the offset array is allocated and freed by compact_build_planes.
// While the workers run, an offset counts from the start of its group's stream, and code_units
// later shifts it to the joined stream.
struct coded_units {
  bit_writer stream; /* every unit's bits, in order */
  uint64_t* offset;  /* [unit] first bit of the unit in stream (owned) */
};

// bit_writer::put takes at most 32 bits at a time, so a wider number goes in as its low half and
// then the rest: 40 bits are put as 32 and 8. v must have no bits above `bits`.
void put_wide(bit_writer* out, uint64_t v, uint32_t bits) {
  if (bits > 32) {
    out->put(v & 0xFFFFFFFFu, 32);
    out->put(v >> 32, bits - 32);
  } else {
    out->put(v, bits);
  }
}

/* Codes every unit into *coded. @return VEXIL_OK, VEXIL_ERROR_MEMORY or VEXIL_ERROR_STOPPED. */
int code_units(const build_grid& g, const band_table* tables, uint32_t threads, const vexil_build_options* options,
               coded_units* coded) {
  // Rounded up, so that a short last group is counted: with 5000 units there are 3 groups, the
  // last one holding units 4096 to 4999.
  const uint64_t groups = (g.units + GROUP_UNITS - 1) / GROUP_UNITS;
  std::vector<bit_writer> streams(groups);
  std::vector<uint8_t> done(groups, 0);
  std::mutex lock;
  std::condition_variable finished;
  std::atomic<uint64_t> next{0};
  std::atomic<bool> stop{false};
  auto work = [&]() {
    uint16_t u[MAX_UNIT_CELLS];
    // The atomic counter gives each group to exactly one thread, so its stream and its units'
    // offsets have a single writer and need no lock. stop is looked at only between groups; a
    // group once begun is finished.
    for (uint64_t group = next++; group < groups && !stop; group = next++) {
      bit_writer& out = streams[group];
      const uint64_t end = std::min(g.units, (group + 1) * GROUP_UNITS);
      for (uint64_t unit = group * GROUP_UNITS; unit < end; unit++) {
        uint32_t x0, y0, z0;
        unit_shape shape = shape_of_unit(g, unit, &x0, &y0, &z0);
        shape.tables = tables + z0;
        load_unit(g, unit, u);
        // Taken before the unit is coded, so it is the unit's first bit, counted within this
        // group's stream.
        coded->offset[unit] = out.bits();
        encode_unit(shape, u, &out);
      }
      // Setting the flag under the lock hands the group's stream and offsets over to the joining
      // thread, which reads the flag under the same lock. A group whose stream ran out of memory
      // is marked done too; otherwise the joining thread would wait for it forever.
      std::lock_guard<std::mutex> guard(lock);
      done[group] = 1;
      finished.notify_all();
    }
  };
  std::vector<std::thread> pool;
  const uint64_t wanted = std::min<uint64_t>(threads, groups);
  // The loop needs no body: it ends when enough workers run or when one cannot be started.
  for (uint64_t t = 0; t < wanted && start_worker(&pool, work); t++) {
  }
  // Short of threads (none at all, say, under a process limit): the calling thread codes what
  // the workers leave before it joins the streams, to the same bytes.
  if (pool.size() < wanted) work();
  int status = VEXIL_OK;
  // Groups are joined by number and not in the order they finish, so the units' order in the
  // stream does not depend on how the threads are scheduled.
  for (uint64_t group = 0; group < groups && status == VEXIL_OK; group++) {
    {
      std::unique_lock<std::mutex> guard(lock);
      // The condition covers a group that was done before the wait began, and wake-ups meant for
      // other groups.
      finished.wait(guard, [&] { return done[group] != 0; });
    }
    bit_writer& part = streams[group];
    const uint64_t base = coded->stream.bits();
    // The count must be read before finish, which pads to whole bytes: a part of 13 bits becomes 2
    // bytes, and bits() would then say 16. Only the 13 are appended, so units follow each other
    // without gaps across groups.
    const uint64_t bits = part.bits();
    part.finish(0);
    if (part.failed) {
      status = VEXIL_ERROR_MEMORY;
      break;
    }
    coded->stream.append(part.bytes, bits);
    // Released as soon as it is copied, so that the parts and the joined stream are not all held
    // in full at the same time. The null pointer keeps the writer's destructor from freeing the
    // bytes again.
    free(part.bytes);
    part.bytes = nullptr;
    const uint64_t end = std::min(g.units, (group + 1) * GROUP_UNITS);
    // With base 10000, the group's first unit moves from 0 to 10000 and one at 37 to 10037.
    for (uint64_t unit = group * GROUP_UNITS; unit < end; unit++) coded->offset[unit] += base;
    if (coded->stream.failed) status = VEXIL_ERROR_MEMORY;
    // The callback runs on the calling thread, with the units joined so far and the total; a
    // nonzero result stops the build.
    if (options != nullptr && options->progress != nullptr && options->progress(options->progress_user, end, g.units)) {
      status = VEXIL_ERROR_STOPPED;
    }
  }
  // After an early exit this keeps the workers from taking further groups. They must be joined
  // before the return, because they use this function's locals by reference.
  stop = true;
  for (std::thread& t : pool) t.join();
  return status;
}

/* The directory section of the units' offsets; *width gets the relative offsets' width. */
void write_directory(const build_grid& g, const uint64_t* offset, uint64_t unit_bits, bit_writer* out,
                     uint32_t* width) {
  const uint64_t superblocks = (g.units + SUPERBLOCK - 1) / SUPERBLOCK;
  // Starting at 1 keeps the width at one bit or more, even when every relative offset is 0, as
  // with a single unit.
  uint64_t widest = 1;
  for (uint64_t u = 0; u < g.units; u++) widest = std::max(widest, offset[u] - offset[u - u % SUPERBLOCK]);
  *width = bit_length(widest);
  const uint32_t absolute_bits = 8 * absolute_bytes_for(unit_bits);
  // All absolute offsets come first, one for each superblock's first unit, in a whole number of
  // bytes chosen from the stream's length.
  for (uint64_t sb = 0; sb < superblocks; sb++) put_wide(out, offset[sb * SUPERBLOCK], absolute_bits);
  for (uint64_t sb = 0; sb < superblocks; sb++) {
    // Starts at 1 because the first unit's relative offset is 0 and its position is already stored
    // as the absolute one.
    for (uint32_t j = 1; j < SUPERBLOCK; j++) {
      const uint64_t u = sb * SUPERBLOCK + j;
      // Slots past the last unit are filled with 0, so every superblock takes the same number of
      // bits and the place of an entry can be computed.
      put_wide(out, u < g.units ? offset[u] - offset[sb * SUPERBLOCK] : 0, *width);
    }
  }
  // The 8 zero bytes let a reader load 8 bytes at the last entry without leaving the section.
  out->finish(8);
}

// Writes one record of fixed size per band. Both bases are stored as 16 bits, low byte first, in
// two's complement: -2 would be stored as FE FF.
void encode_tables(const band_table* tables, uint32_t nz, uint8_t* out) {
  for (uint32_t z = 0; z < nz; z++) {
    uint8_t* r = out + z * TABLE_RECORD_BYTES;
    r[0] = tables[z].mode;
    r[1] = tables[z].slice_flags;
    r[2] = tables[z].predictor;
    // The caller's buffer comes from malloc, so the unused byte is set as well; otherwise the file
    // and its checksum could differ between equal builds.
    r[3] = 0;
    const uint16_t base = static_cast<uint16_t>(tables[z].base);
    r[4] = static_cast<uint8_t>(base);
    r[5] = static_cast<uint8_t>(base >> 8);
    const uint16_t equal_base = static_cast<uint16_t>(tables[z].equal_base);
    r[6] = static_cast<uint8_t>(equal_base);
    r[7] = static_cast<uint8_t>(equal_base >> 8);
    memcpy(r + 8, tables[z].rice, PARAMETERS);
  }
}

// Borrowed bytes: whoever fills this in keeps them alive until write_file returns.
struct section {
  const uint8_t* bytes;
  uint64_t length;
};

/* Writes the file at a temporary name in out_path's directory and renames it into place: version 1
 * without extra sections, else version 2 with them after the base sections. */
int write_file(const char* out_path, const build_grid& g, uint32_t sample_type, uint32_t width, uint64_t unit_bits,
               const section (&sections)[SECTIONS], const compact_section_data* extras, uint32_t extra_count,
               vexil_error* error) {
  const size_t header_bytes = header_bytes_for(extra_count);
  std::vector<uint8_t> header_buffer(header_bytes, 0);
  uint8_t* header = header_buffer.data();
  memcpy(header, MAGIC, sizeof MAGIC);
  // A sample type above SAMPLE_SIGNED also needs the extended version, even without extra
  // sections.
  const uint32_t version = extra_count == 0 && sample_type <= SAMPLE_SIGNED ? VERSION : VERSION_EXTENDED;
  const uint32_t fields[] = {
      version, static_cast<uint32_t>(header_bytes), g.nx, g.ny, g.nz, sample_type, g.ux, g.uy, g.uz, width};
  // Ten fields of 4 bytes from byte 8 on end at byte 48, where the next field starts.
  for (size_t i = 0; i < sizeof fields / sizeof fields[0]; i++) put32(header + 8 + 4 * i, fields[i]);
  store_le64(header + 48, unit_bits);
  put32(header + 56, absolute_bytes_for(unit_bits));
  put32(header + EXTRA_COUNT_AT, extra_count);
  // Running file position: the sections follow the header and each other without gaps, so they
  // must be written below in the same order as they are entered here.
  uint64_t at = header_bytes;
  for (int s = 0; s < SECTIONS; s++) {
    uint8_t* entry = header + SECTION_TABLE_AT + 24 * s;
    store_le64(entry, at);
    store_le64(entry + 8, sections[s].length);
    store_le64(entry + 16, XXH64(sections[s].bytes, sections[s].length, 0));
    at += sections[s].length;
  }
  for (uint32_t i = 0; i < extra_count; i++) {
    uint8_t* entry = header + EXTRA_TABLE_AT + EXTRA_ENTRY_BYTES * i;
    put32(entry, extras[i].kind);
    put32(entry + 4, extras[i].flags);
    store_le64(entry + 8, at);
    store_le64(entry + 16, extras[i].length);
    store_le64(entry + 24, XXH64(extras[i].bytes, extras[i].length, 0));
    at += extras[i].length;
  }
  // Covers every header byte before it, so it has to be computed after all the entries are filled
  // in.
  store_le64(header + header_bytes - 8, XXH64(header, header_bytes - 8, 0));

  // Being in the same directory keeps the rename within one file system, so it replaces out_path
  // in one step and a reader finds either the former file or the complete new one. mkstemp writes
  // the chosen name into its argument, hence the mutable copy.
  std::string temporary = std::string(out_path) + ".partXXXXXX";
  std::vector<char> name(temporary.begin(), temporary.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) return set_error(error, VEXIL_ERROR_WRITE, "cannot create a file beside %s", out_path);
  errno = 0;  // the first failure below leaves its reason here
  FILE* f = fdopen(fd, "wb");
  bool ok = f != nullptr && fwrite(header, 1, header_bytes, f) == header_bytes;
  for (int s = 0; s < SECTIONS && ok; s++) {
    ok = sections[s].length == 0 || fwrite(sections[s].bytes, 1, sections[s].length, f) == sections[s].length;
  }
  for (uint32_t i = 0; i < extra_count && ok; i++) {
    ok = extras[i].length == 0 || fwrite(extras[i].bytes, 1, extras[i].length, f) == extras[i].length;
  }
  // mkstemp creates the file readable by its owner only, so the mode is widened before the file
  // gets its final name.
  ok = ok && fflush(f) == 0 && fchmod(fd, 0644) == 0;
  if (f != nullptr) {
    // fclose stands first so that it runs even after a failed write; it can also report a write
    // error of its own.
    ok = fclose(f) == 0 && ok;
  } else {
    // When fdopen fails no stream owns the descriptor, so it is closed directly.
    close(fd);
  }
  if (!ok || rename(name.data(), out_path) != 0) {
    // Saved before unlink, which may change errno.
    const int why = errno;
    unlink(name.data());
    return set_error(error, VEXIL_ERROR_WRITE, "cannot write %s (%s)", out_path,
                     why != 0 ? strerror(why) : "the reason is not known");
  }
  return VEXIL_OK;
}

}  // namespace

}  // namespace compact

int compact_build(const vexil_raster_view* raster, const char* out_path, const vexil_build_options* options,
                  vexil_error* error) {
  return compact_build_with_sections(raster, out_path, options, nullptr, 0, error);
}

int compact_build_with_sections(const vexil_raster_view* raster, const char* out_path,
                                const vexil_build_options* options, const compact_section_data* extras,
                                uint32_t extra_count, vexil_error* error) {
  // A null raster is let through as unsigned here; compact_build_planes rejects it.
  const uint32_t sample_type =
      raster != nullptr && raster->is_signed ? compact::SAMPLE_SIGNED : compact::SAMPLE_UNSIGNED;
  return compact_build_planes(raster, out_path, options, sample_type, 1, extras, extra_count, error);
}

// Both other entry points end here. Arguments are checked before anything is allocated, and
// out_path is touched only by write_file at the end, so a build that fails or is stopped earlier
// leaves an existing file there as it was.
int compact_build_planes(const vexil_raster_view* raster, const char* out_path, const vexil_build_options* options,
                         uint32_t sample_type, uint32_t planes, const compact_section_data* extras,
                         uint32_t extra_count, vexil_error* error) {
  using namespace compact;
  if (extra_count > MAX_EXTRA_SECTIONS || (extra_count != 0 && extras == nullptr)) {
    return set_error(error, VEXIL_ERROR_ARGUMENT, "at most %u extra sections, given with their bytes",
                     MAX_EXTRA_SECTIONS);
  }
  for (uint32_t i = 0; i < extra_count; i++) {
    for (uint32_t j = 0; j < i; j++) {
      if (extras[i].kind == extras[j].kind) {
        return set_error(error, VEXIL_ERROR_ARGUMENT, "two extra sections of kind 0x%08x", extras[i].kind);
      }
    }
  }
  if (raster == nullptr || out_path == nullptr || raster->samples == nullptr) {
    return set_error(error, VEXIL_ERROR_ARGUMENT, "the raster, its samples and the output path must be given");
  }
  if (raster->nx < 1 || raster->nx > 65535 || raster->ny < 1 || raster->ny > 65535 || raster->nz < 1 ||
      raster->nz > 65535) {
    return set_error(error, VEXIL_ERROR_ARGUMENT, "a raster of %u x %u x %u cells cannot be built (each 1 ... 65535)",
                     raster->nx, raster->ny, raster->nz);
  }
  if (options != nullptr && options->size < sizeof(vexil_build_options)) {
    return set_error(error, VEXIL_ERROR_ARGUMENT, "options not prepared by vexil_build_options_init");
  }
  build_grid g{};
  g.samples = raster->samples;
  // 0x8000 is the sign bit of a 16-bit sample. With it inverted, signed values sort as unsigned
  // ones: -1 (0xFFFF) becomes 0x7FFF, just below 0, which becomes 0x8000.
  g.flip = raster->is_signed ? 0x8000 : 0;
  g.nx = raster->nx;
  g.ny = raster->ny;
  g.nz = raster->nz;
  g.ux = options != nullptr && options->unit_x != 0 ? options->unit_x : DEFAULT_UNIT_X;
  g.uy = options != nullptr && options->unit_y != 0 ? options->unit_y : DEFAULT_UNIT_Y;
  g.uz = options != nullptr && options->unit_z != 0 ? options->unit_z : DEFAULT_UNIT_Z;
  // One given side is enough to fix the shape: the sides left at 0 keep their defaults, and
  // neither the wide shape nor the choice of default units below applies.
  const bool shape_given = options != nullptr && (options->unit_x != 0 || options->unit_y != 0 || options->unit_z != 0);
  if (!shape_given && planes > 1) {
    // A wide value's planes in one unit, so that a cell decodes one unit; 8 x 8 cells, since its
    // planes leave the coder less to share between units than 16-bit bands do.
    g.ux = WIDE_UNIT_SIDE;
    g.uy = WIDE_UNIT_SIDE;
    g.uz = planes;
  }
  // The sides are tested first, so the product is taken only when each is within its limit.
  if (g.ux > MAX_UNIT_SIDE || g.uy > MAX_UNIT_SIDE || g.uz > MAX_UNIT_SIDE || g.ux * g.uy * g.uz > MAX_UNIT_CELLS) {
    return set_error(error, VEXIL_ERROR_ARGUMENT,
                     "a unit of %u x %u x %u cells is too large (each side at most %u, at most %u cells)", g.ux, g.uy,
                     g.uz, MAX_UNIT_SIDE, MAX_UNIT_CELLS);
  }
  uint32_t threads = options != nullptr ? options->threads : 0;
  // hardware_concurrency may return 0 when the count is not known, hence at least 1.
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  if (shape_given || planes > 1) {
    cut_into_units(&g);
  } else {
    choose_default_units(&g, threads);
  }

  band_table* tables = static_cast<band_table*>(calloc(g.nz, sizeof(band_table)));
  uint8_t* table_bytes = static_cast<uint8_t*>(malloc(g.nz * TABLE_RECORD_BYTES));
  coded_units coded;
  // The size comes from g.units, so the units must have been cut before this point.
  coded.offset = static_cast<uint64_t*>(malloc(g.units * sizeof(uint64_t)));
  int status = VEXIL_OK;
  // The tables are chosen only when all three buffers exist. A failure is recorded in status
  // instead of returning, so that every path reaches the frees at the end, where a null pointer
  // does no harm.
  if (tables == nullptr || table_bytes == nullptr || coded.offset == nullptr ||
      choose_band_tables(g, threads, tables) != 0) {
    status = set_error(error, VEXIL_ERROR_MEMORY, "not enough memory to build the compact file %s", out_path);
  }
  if (status == VEXIL_OK) {
#if defined(__cpp_exceptions)
    // The group streams' vectors may throw std::bad_alloc (before any worker starts).
    try {
      status = code_units(g, tables, threads, options, &coded);
    } catch (const std::bad_alloc&) {
      status = VEXIL_ERROR_MEMORY;
    }
#else
    status = code_units(g, tables, threads, options, &coded);
#endif
    // code_units returns only a code; the message is set here.
    if (status == VEXIL_ERROR_MEMORY)
      set_error(error, status, "not enough memory to build the compact file %s", out_path);
    if (status == VEXIL_ERROR_STOPPED) set_error(error, status, "the progress callback stopped the build");
  }
  if (status == VEXIL_OK) {
    // Read before the padding is added, so that the header records the length of the coded units
    // alone.
    const uint64_t unit_bits = coded.stream.bits();
    coded.stream.finish(stream_padding_bytes(g.ux, g.uy, g.uz));
    bit_writer directory;
    uint32_t width = 0;
    write_directory(g, coded.offset, unit_bits, &directory, &width);
    encode_tables(tables, g.nz, table_bytes);
    const char* metadata = options != nullptr && options->metadata != nullptr ? options->metadata : "";
    // A length of 0 with metadata given means that the text ends at its terminating zero.
    const size_t metadata_length = options != nullptr && options->metadata != nullptr && options->metadata_length != 0
                                       ? options->metadata_length
                                       : strlen(metadata);
    // The order is that of the header's section table. The pointers are taken after both streams
    // are finished, since finishing may move their buffers.
    const section sections[SECTIONS] = {{table_bytes, g.nz * TABLE_RECORD_BYTES},
                                        {reinterpret_cast<const uint8_t*>(metadata), metadata_length},
                                        {directory.bytes, directory.size},
                                        {coded.stream.bytes, coded.stream.size}};
    if (coded.stream.failed || directory.failed) {
      status = set_error(error, VEXIL_ERROR_MEMORY, "not enough memory to build the compact file %s", out_path);
    } else {
      status = write_file(out_path, g, sample_type, width, unit_bits, sections, extras, extra_count, error);
    }
  }
  free(coded.offset);
  free(table_bytes);
  free(tables);
  return status == VEXIL_OK ? clear_error(error) : status;
}

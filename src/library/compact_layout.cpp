/*
 * The compact layout's table of operations (layout.h): one file of small coded units, opened and
 * answered by src/compact's reader, which gives samples already. Its open checks the header and
 * every section against its checksum, so that open is also the file's verification.
 */
#include "compact/compact_reader.h"
#include "compact/compact_typed.h"
#include "compact/compact_remote.h"
#include "library/layout.h"
#include "remote/range_reader.h"
#include "status/error_status.h"

namespace {

// The operations table passes records as untyped pointers. The cast checks nothing, so the record
// must come from a compact open.
const compact_file* file_of(const void* record) { return static_cast<const compact_file*>(record); }

// On success *record owns the open file until compact_layout_close; on failure it stays null and
// `error` tells why. The arity parameter is unnamed because a compact file has no use for it.
int compact_layout_open(const char* path, uint32_t, const vexil_open_options* options, void** record,
                        vexil_error* error, int* loader_status) {
  if (loader_status != nullptr) *loader_status = 0;
  *record = nullptr;
  compact_file* f = nullptr;
  const int status = compact_open(path, &f, error);
  if (status != VEXIL_OK) return status;
  // An nx of 0 in the options means "take the file's own size". Otherwise both sides must match:
  // 512 x 512 asked of a 512 x 256 file is refused.
  if (options->nx != 0 && (options->nx != f->nx || options->ny != f->ny)) {
    // Copied before the close, because the message below still needs them once f is gone.
    const uint32_t nx = f->nx, ny = f->ny;
    compact_close(f);
    return set_error(error, VEXIL_ERROR_LOAD, "the compact structure %s holds a %u x %u raster, not %u x %u", path, nx,
                     ny, options->nx, options->ny);
  }
  *record = f;
  return clear_error(error);
}

void compact_layout_close(void* record) { compact_close(static_cast<compact_file*>(record)); }

// Fills the fields this layout knows and leaves the others as the caller set them.
void compact_layout_describe(const void* record, vexil_info* info) {
  const compact_file* f = file_of(record);
  info->nx = f->nx;
  info->ny = f->ny;
  info->nz = f->bands;
  // Signed values: negative ones exist (vexil_data_type tells which type).
  info->is_signed = f->sample_type == compact::SAMPLE_UNSIGNED || f->sample_type == compact::SAMPLE_UINT8 ||
                            f->sample_type == compact::SAMPLE_UINT32
                        ? 0
                        : 1;
  info->layout = VEXIL_LAYOUT_COMPACT;
  info->stored_bytes = f->file_bytes;
  // The fields of 0.1 as a compact file always gave them: every band whole, extremes known.
  info->snapshots = f->bands;
  info->has_minima = 1;
  info->compact.unit_x = f->ux;
  info->compact.unit_y = f->uy;
  info->compact.unit_z = f->uz;
  info->compact.format_version = f->version;
  info->compact.units = f->units;
}

void compact_layout_metadata(const void* record, const char** text, size_t* length) {
  *text = file_of(record)->metadata;
  *length = file_of(record)->metadata_length;
}

vexil_value compact_layout_cell(const void* record, uint32_t x, uint32_t y, uint32_t z) {
  return compact_read_cell(file_of(record), x, y, z);
}

void compact_layout_cells(const void* record, const vexil_position* cells, size_t count, vexil_value* out) {
  compact_read_cells(file_of(record), cells, count, out);
}

// Windows come as origin and size, while the reader takes start and end: x0 10 with width 4 is
// passed as 10 and 14, the end being one past the last column. The band range z0, z1 goes through
// unchanged. The search, count, fetch and typed reads convert in the same way.
void compact_layout_window(const void* record, const vexil_window* w, uint32_t z0, uint32_t z1, vexil_value* out) {
  compact_read_window(file_of(record), w->x0, w->y0, w->x0 + w->width, w->y0 + w->height, z0, z1, out);
}

void compact_layout_spectrum(const void* record, uint32_t x, uint32_t y, vexil_value* out) {
  compact_read_spectrum(file_of(record), x, y, out);
}

int compact_layout_search(const void* record, const vexil_window* w, uint32_t z0, uint32_t z1, vexil_value lo,
                          vexil_value hi, vexil_positions_callback callback, void* user) {
  // The reader needs somewhere to put its total; a search reports through the callback, so the
  // total is not used here.
  uint64_t found = 0;
  // Whatever nonzero value the reader returns becomes 1.
  return compact_search_range(file_of(record), w->x0, w->y0, w->x0 + w->width, w->y0 + w->height, z0, z1, lo, hi,
                              callback, user, &found) != 0
             ? 1
             : 0;
}

uint64_t compact_layout_count(const void* record, const vexil_window* w, uint32_t z0, uint32_t z1, vexil_value lo,
                              vexil_value hi) {
  // The same range search as compact_layout_search, but without a callback: the total alone is
  // wanted. It starts at 0, the answer when nothing matches.
  uint64_t found = 0;
  compact_search_range(file_of(record), w->x0, w->y0, w->x0 + w->width, w->y0 + w->height, z0, z1, lo, hi, nullptr,
                       nullptr, &found);
  return found;
}

// An extent is either a list of cells or a window with a band range; a non-null `cells` selects
// the list, and otherwise `window` must be set. What the reader pins is handed out through *held
// and goes back through compact_layout_release with the same record.
int compact_layout_fetch(const void* record, const query_extent* e, void** held, vexil_error* error) {
  const compact_file* f = file_of(record);
  compact_pins* pins = nullptr;
  const int status = e->cells != nullptr
                         ? compact_fetch_cells(f, e->cells, e->count, &pins, error)
                         : compact_fetch_window(f, e->window->x0, e->window->y0, e->window->x0 + e->window->width,
                                                e->window->y0 + e->window->height, e->z0, e->z1, &pins, error);
  *held = pins;
  return status;
}

void compact_layout_release(const void* record, void* held) {
  compact_release(file_of(record), static_cast<compact_pins*>(held));
}

}  // namespace

// The reader's sample type number is passed on without mapping, so its numbering must agree with
// the one callers compare against.
int compact_layout_data_type(const void* record) { return static_cast<int>(file_of(record)->sample_type); }

// Unlike compact_layout_window, which fills vexil_value elements, this one writes through an
// untyped pointer, so the caller has to size `out` for the file's sample type.
int compact_layout_window_typed(const void* record, const vexil_window* w, uint32_t z0, uint32_t z1, void* out) {
  return compact_read_window_typed(file_of(record), w->x0, w->y0, w->x0 + w->width, w->y0 + w->height, z0, z1, out);
}

// Opening does the checking, so the result is the status and `error`; the problem callback is not
// called.
int verify_compact_structure(const char* path, uint32_t, vexil_problem_callback, void*, uint32_t* checked,
                             vexil_error* error) {
  // A compact structure is one file, so the count is 1 even when the check fails.
  if (checked != nullptr) *checked = 1;
  if (is_http_url(path)) {
    // Open checks all but the unit stream, whose checksum needs all of it: read it once more.
    vexil_structure* s = nullptr;
    int status = open_url_structure(path, nullptr, &s, error);
    // Runs after a successful open, since it reads s->record. Its status then replaces the open's
    // and becomes the result.
    if (status == VEXIL_OK) status = compact_verify_remote_stream(file_of(s->record), error);
    vexil_close(s);
    return status;
  }
  compact_file* f = nullptr;
  // The status is kept in a local so that the file can be closed before the result is returned.
  const int status = compact_open(path, &f, error);
  compact_close(f);
  return status;
}

// The entries are matched by position, so their order must follow the fields of layout_ops.
const layout_ops COMPACT_LAYOUT_OPS = {VEXIL_LAYOUT_COMPACT,    compact_layout_open,     compact_layout_close,
                                       compact_layout_describe, compact_layout_metadata, compact_layout_cell,
                                       compact_layout_cells,    compact_layout_window,   compact_layout_spectrum,
                                       compact_layout_search,   compact_layout_count,    verify_compact_structure,
                                       compact_layout_fetch,    compact_layout_release};

/*
 * The tree layout's table of operations (layout.h): a directory of the trees that vexil saved,
 * opened by structure_open.cpp and answered by the tree engine (tree_engine/tree_engine.h). The
 * trees hold the unsigned 16-bit patterns of the samples; the conversion to signed samples
 * happens here, after the descents.
 */
#include "library/layout.h"
#include "library/library_structure.h"
#include "library/structure_open.h"
#include "status/error_status.h"

namespace {

/* Positions handed to a search callback at a time. */
constexpr size_t SEARCH_BATCH = 1024;

const tree_structure* tree_of(const void* record) { return static_cast<const tree_structure*>(record); }

int positions_into_nothing(void*, const vexil_position*, size_t) { return 0; }

/* A signed raster is stored as the unsigned 16-bit patterns of its samples. A stored value
 * outside 0 ... 65535 (only a damaged list gives one) stays outside -32768 ... 32767 too. */
vexil_value as_sample(const tree_structure* s, vexil_value stored) {
  if (!s->is_signed || stored > 65535) return stored;
  if (stored < 0) return stored - 65536;
  return static_cast<vexil_value>(static_cast<int16_t>(static_cast<uint16_t>(stored)));
}

void as_samples(const tree_structure* s, vexil_value* v, size_t count) {
  if (!s->is_signed) return;
  for (size_t i = 0; i < count; i++) v[i] = as_sample(s, v[i]);
}

/* The stored (unsigned) ranges that hold the samples lo ... hi: one for an unsigned raster; for a
 * signed one, the negative part maps to 32768 ... 65535 and the rest to 0 ... 32767, so a range
 * across zero becomes two. @return how many of ranges[2][2] are used. */
int stored_ranges(const tree_structure* s, vexil_value lo, vexil_value hi, vexil_value ranges[2][2]) {
  if (lo > hi) return 0;
  if (!s->is_signed) {
    ranges[0][0] = lo;
    ranges[0][1] = hi;
    return 1;
  }
  int n = 0;
  if (lo < 0) {
    ranges[n][0] = (lo < -32768 ? -32768 : lo) + 65536;
    ranges[n][1] = (hi < 0 ? hi : -1) + 65536;
    if (ranges[n][0] <= ranges[n][1]) n++;
  }
  if (hi >= 0) {
    ranges[n][0] = lo < 0 ? 0 : lo;
    ranges[n][1] = hi > 32767 ? 32767 : hi;
    if (ranges[n][0] <= ranges[n][1]) n++;
  }
  return n;
}

/* Every band z0 ... z1 of the window into sink, stopping once it is stopped. */
void search_bands(const tree_structure* s, const vexil_window* w, uint32_t z0, uint32_t z1, vexil_value lo,
                  vexil_value hi, range_sink* sink) {
  vexil_value ranges[2][2];
  const int parts = stored_ranges(s, lo, hi, ranges);
  for (uint32_t z = z0; parts > 0 && !sink->stopped; z++) {
    for (int r = 0; r < parts && !sink->stopped; r++) {
      search_band_range(&s->engine, z, w->x0, w->y0, w->x0 + w->width, w->y0 + w->height, ranges[r][0], ranges[r][1],
                        sink);
    }
    if (z == z1) break;
  }
}

int tree_open(const char* path, uint32_t k_val, const vexil_open_options* options, void** record, vexil_error* error,
              int* loader_status) {
  tree_structure* s = nullptr;
  const int status = open_tree_structure(path, k_val, options, &s, error, loader_status);
  *record = s;
  return status;
}

void tree_close(void* record) { close_tree_structure(static_cast<tree_structure*>(record)); }

void tree_describe(const void* record, vexil_info* info) {
  const tree_structure* s = tree_of(record);
  info->nx = s->nx;
  info->ny = s->ny;
  info->nz = s->nz;
  info->is_signed = s->is_signed;
  info->layout = VEXIL_LAYOUT_TREE;
  info->stored_bytes = s->stored_bytes;
  vexil_tree_info& t = info->tree;
  t.k_val = s->k_val;
  t.padded_side = s->nx_new;
  t.levels = s->levels;
  t.snapshots = s->snapshots;
  t.delta = s->delta;
  t.files = s->files;
  t.irregular = s->sr.irregular;
  t.has_minima = s->has_minima;
  info->k_val = t.k_val;
  info->padded_side = t.padded_side;
  info->levels = t.levels;
  info->snapshots = t.snapshots;
  info->irregular = t.irregular;
  info->has_minima = t.has_minima;
}

void tree_metadata(const void* record, const char** text, size_t* length) {
  const tree_structure* s = tree_of(record);
  *text = s->metadata != nullptr ? s->metadata : "";
  *length = s->metadata != nullptr ? s->metadata_length : 0;
}

vexil_value tree_cell(const void* record, uint32_t x, uint32_t y, uint32_t z) {
  const tree_structure* s = tree_of(record);
  return as_sample(s, engine_cell(&s->engine, z, x, y));
}

void tree_cells(const void* record, const vexil_position* cells, size_t count, vexil_value* out) {
  const tree_structure* s = tree_of(record);
  engine_cells(&s->engine, cells, count, out);
  as_samples(s, out, count);
}

void tree_window(const void* record, const vexil_window* w, uint32_t z0, uint32_t z1, vexil_value* out) {
  const tree_structure* s = tree_of(record);
  const uint64_t per_band = static_cast<uint64_t>(w->width) * w->height;
  for (uint32_t z = z0;; z++) {
    const window_target target{out + per_band * (z - z0), w->x0, w->y0, w->x0 + w->width, w->y0 + w->height};
    decode_window_band(&s->engine, z, &target);
    if (z == z1) break;
  }
  as_samples(s, out, per_band * (static_cast<uint64_t>(z1) - z0 + 1));
}

void tree_spectrum(const void* record, uint32_t x, uint32_t y, vexil_value* out) {
  const tree_structure* s = tree_of(record);
  engine_spectrum(&s->engine, x, y, out);
  as_samples(s, out, s->nz);
}

int tree_search(const void* record, const vexil_window* w, uint32_t z0, uint32_t z1, vexil_value lo, vexil_value hi,
                vexil_positions_callback callback, void* user) {
  vexil_position batch[SEARCH_BATCH];
  range_sink sink{0, batch, 0, SEARCH_BATCH, callback, user, 0};
  search_bands(tree_of(record), w, z0, z1, lo, hi, &sink);
  return flush_range_sink(&sink) != 0 ? 1 : 0;
}

uint64_t tree_count(const void* record, const vexil_window* w, uint32_t z0, uint32_t z1, vexil_value lo,
                    vexil_value hi) {
  range_sink sink{0, nullptr, 0, 0, positions_into_nothing, nullptr, 0};
  search_bands(tree_of(record), w, z0, z1, lo, hi, &sink);
  return sink.count;
}

}  // namespace

const layout_ops TREE_LAYOUT_OPS = {
    VEXIL_LAYOUT_TREE, tree_open,     tree_close,  tree_describe, tree_metadata,         tree_cell, tree_cells,
    tree_window,       tree_spectrum, tree_search, tree_count,    verify_tree_structure, nullptr,   nullptr};

int decode_spectrum(const tree_structure* s, uint32_t x, uint32_t y, vexil_value* out) {
  engine_spectrum(&s->engine, x, y, out);
  return 0;
}

const tree_structure* tree_record_of(const vexil_structure* s) {
  return s != nullptr && s->ops == &TREE_LAYOUT_OPS ? tree_of(s->record) : nullptr;
}

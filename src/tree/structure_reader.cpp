#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tree_engine/fast_query.h"
#include "tree/geometry.h"
#include "tree/structure_files.h"
#include "tree/structure_reader.h"
#include "tree/tree.h"
#include "tree/data_file.h"
#include "tree/safe_files.h"
#include "status/console.h"

namespace {

// Why a load stopped; the public loaders turn it into their own messages.
enum load_fault {
  LOAD_OK,
  LOAD_CANNOT_OPEN,  // the data file cannot be opened
  LOAD_SHORT,        // a count runs past the end of the data file
  LOAD_BAD_BAND,     // a band number outside the file, or given twice by the order
  LOAD_BAD_SHAPE,    // a band's T is not a tree of the structure's geometry
  LOAD_NO_SNAPSHOT,  // a band stored against a snapshot has none before it
  LOAD_TRAILING,     // bytes after the last record (only where the end must be exact)
  LOAD_BAD_LIST,     // a Max list file cannot be read
  LOAD_LIST_LENGTH,  // a Max list does not hold one entry per node of its band's tree
  LOAD_NO_MEMORY,    // an allocation failed after the counts were checked
};

struct load_result {
  load_fault fault = LOAD_OK;
  uint32_t band = 0;   // the band of a BAD_SHAPE, NO_SNAPSHOT or BAD_LIST fault
  int list_error = 0;  // the "Reading error" number of a BAD_LIST fault
};

load_result fault(load_fault f, uint32_t band = 0, int list_error = 0) { return load_result{f, band, list_error}; }

// Allocates the per-band tables of the reader. @return false when an allocation fails.
bool allocate_tables(structure_reader* sr, uint32_t nz) {
  const size_t n = nz ? nz : 1;
  sr->nz = nz;
  sr->snapshot = static_cast<uint8_t*>(calloc(n, sizeof(uint8_t)));
  sr->reference = static_cast<uint32_t*>(calloc(n, sizeof(uint32_t)));
  sr->T = static_cast<uint32_t**>(calloc(n, sizeof(uint32_t*)));
  sr->eqB = static_cast<uint32_t**>(calloc(n, sizeof(uint32_t*)));
  sr->eqB_words = static_cast<uint32_t*>(calloc(n, sizeof(uint32_t)));
  sr->t_size = static_cast<uint32_t*>(calloc(n, sizeof(uint32_t)));
  sr->order = static_cast<uint16_t*>(calloc(n, sizeof(uint16_t)));
  sr->lmax = static_cast<FTRep**>(calloc(n, sizeof(FTRep*)));
  sr->trees = static_cast<band_tree*>(calloc(n, sizeof(band_tree)));
  return sr->snapshot && sr->reference && sr->T && sr->eqB && sr->eqB_words && sr->t_size && sr->order && sr->lmax &&
         sr->trees;
}

// A new zeroed array of at least `capacity` words holding `words`. @return it, or NULL.
uint32_t* copy_words(const std::vector<uint32_t>& words, size_t capacity) {
  const size_t n = capacity > words.size() ? capacity : words.size();
  uint32_t* copy = static_cast<uint32_t*>(calloc(n ? n : 1, sizeof(uint32_t)));
  if (copy != nullptr && !words.empty()) memcpy(copy, words.data(), words.size() * sizeof(uint32_t));
  return copy;
}

uint32_t ones_in_range(const uint32_t* words, uint64_t from, uint64_t count) {
  uint32_t ones = 0;
  for (uint64_t p = from; p < from + count; p++) ones += (words[p / 32] >> (p % 32)) & 1u;
  return ones;
}

// Whether T (t_size bits) describes a tree of `levels` levels with arity k_val: every level up
// to the one above the cells is complete in T, with k_val^2 children for each internal node of the
// level above. A snapshot of one bit is a constant band (its root bit is set but it has no
// children). For a band stored against a snapshot, *leaves gets the number of its leaves in T,
// which its eqB bitmap must cover. Queries on a tree that passes stay inside T and eqB.
bool tree_shape_ok(const uint32_t* T, uint32_t t_size, uint32_t k_val, uint32_t levels, bool snapshot,
                   uint64_t* leaves) {
  *leaves = 0;
  if (levels < 2) return t_size == 0;
  if (snapshot && t_size == 1) return true;
  uint64_t start = 0, count = 1, ones = 0;
  for (uint32_t level = 0; level + 2 <= levels; level++) {
    if (start + count > t_size) return false;
    const uint32_t level_ones = ones_in_range(T, start, count);
    ones += level_ones;
    start += count;
    count = static_cast<uint64_t>(level_ones) * k_val * k_val;
  }
  *leaves = t_size - ones;
  return start == t_size;
}

// Checks every band's tree against the geometry and its eqB against its leaves.
load_result check_shapes(const structure_reader* sr) {
  const uint32_t levels = tree_levels_of_side(sr->k_val, sr->nx_new);
  for (uint32_t b = 0; b < sr->nz; b++) {
    uint64_t leaves = 0;
    if (levels == 0 || !tree_shape_ok(sr->T[b], sr->t_size[b], sr->k_val, levels, sr->snapshot[b] != 0, &leaves)) {
      return fault(LOAD_BAD_SHAPE, b);
    }
    if (!sr->snapshot[b] && leaves > static_cast<uint64_t>(sr->eqB_words[b]) * 32) return fault(LOAD_BAD_SHAPE, b);
  }
  return fault(LOAD_OK);
}

// Loads every band's Max list from dir (none for an empty Max file, an all-zero list; none at
// all when dir is NULL).
load_result load_max_lists(structure_reader* sr, const char* dir) {
  for (uint32_t b = 0; dir != nullptr && b < sr->nz; b++) {
    char name[PATH_BUFFER_SIZE];
    format_max_file_name_in(name, dir, sr->k_val, b);
    if (get_file_size(name) == 0) continue;
    int error = 0;
    sr->lmax[b] = tryLoadFT(name, &error);
    if (sr->lmax[b] == nullptr) return fault(LOAD_BAD_LIST, b, error);
    // Every reader of a loaded list goes through its dense directory (accessFTDense), a decoding
    // or its lines, never through accessFT: the pairs accessFT reads (twice the bitmap) would
    // only stay resident beside the lines through the whole query run.
    Free(sr->lmax[b]->bSpairs);
    sr->lmax[b]->bSpairs = nullptr;
  }
  return fault(LOAD_OK);
}

// Each Max list holds one entry per node of its tree: the root and k^2 children for each 1 bit
// of T. A snapshot's one-bit T is a constant band (no children) in a tree of more than two
// levels; with two levels it may also be a root whose children are the cells, so both lengths
// fit. An empty Max file (an all-zero list) is possible only where every node maximum is 0:
// never for a snapshot with internal nodes below its root, whose root maximum is above its
// minimum of at least 0; read as zeros, such a band would be constant.
load_result check_list_lengths(const structure_reader* sr) {
  const uint32_t levels = tree_levels_of_side(sr->k_val, sr->nx_new);
  const uint64_t arity = static_cast<uint64_t>(sr->k_val) * sr->k_val;
  for (uint32_t b = 0; b < sr->nz; b++) {
    const bool one_bit_snapshot = sr->snapshot[b] && sr->t_size[b] == 1;
    const uint64_t nodes = 1 + ones_in_range(sr->T[b], 0, sr->t_size[b]) * arity;
    bool fits = true;
    if (sr->lmax[b] == nullptr) {
      fits = !sr->snapshot[b] || one_bit_snapshot;
    } else if (one_bit_snapshot) {
      fits = sr->lmax[b]->listLength == 1 || (levels == 2 && sr->lmax[b]->listLength == nodes);
    } else {
      fits = sr->lmax[b]->listLength == nodes;
    }
    if (!fits) return fault(LOAD_LIST_LENGTH, b);
  }
  return fault(LOAD_OK);
}

// Fills the tables of sr from a parsed data file, as far as `stop` says it was read: record p
// belongs to band order[p] (order NULL: band p). The regular layout holds a structure only
// when every band is a snapshot (tau 1).
load_result take_records(structure_reader* sr, const data_file& df, data_file_stop stop, data_layout layout,
                         const std::vector<uint16_t>* order) {
  if (stop == DATA_FILE_SHORT_HEADER || stop == DATA_FILE_BAD_TAU || stop == DATA_FILE_TOO_MANY_BANDS) {
    return fault(LOAD_SHORT);
  }
  const uint32_t nz = df.nz;
  sr->tau = df.tau;
  // A regular file holds a structure only when every band is a snapshot: delta 1, or one band.
  if (layout == DATA_LAYOUT_REGULAR && data_file_record_count(layout, nz, df.tau) != nz) return fault(LOAD_SHORT);
  if (order != nullptr && order->size() != nz) return fault(LOAD_BAD_BAND);
  if (!allocate_tables(sr, nz)) return fault(LOAD_NO_MEMORY);
  for (uint32_t p = 0; p < nz; p++) sr->order[p] = order != nullptr ? (*order)[p] : static_cast<uint16_t>(p);
  if (stop == DATA_FILE_SHORT_FLAGS) return fault(LOAD_SHORT);
  for (uint32_t b = 0; b < nz; b++) {
    sr->snapshot[b] = layout == DATA_LAYOUT_IRREGULAR ? data_file_snapshot(df, b) : 1;
  }
  for (uint32_t p = 0; p < nz; p++) {
    const uint32_t b = sr->order[p];
    if (b >= nz || sr->T[b] != nullptr) return fault(LOAD_BAD_BAND);
    if (p >= df.records.size()) return fault(LOAD_SHORT);
    const band_record& rec = df.records[p];
    sr->t_size[b] = rec.t_bits;
    sr->T[b] = copy_words(rec.T, rec.t_bits / 32 + 1);
    if (sr->T[b] == nullptr) return fault(LOAD_NO_MEMORY, b);
    if (layout == DATA_LAYOUT_IRREGULAR) {
      sr->eqB_words[b] = static_cast<uint32_t>(rec.eqB.size());
      sr->eqB[b] = copy_words(rec.eqB, 1);
      if (sr->eqB[b] == nullptr) return fault(LOAD_NO_MEMORY, b);
    }
  }
  return fault(LOAD_OK);
}

// Links every band stored against a snapshot to the nearest snapshot before it in the order,
// checks the trees against the geometry, loads the Max lists from dir and makes the fast views.
load_result complete_structure(structure_reader* sr, const char* dir) {
  uint32_t last_snapshot = UINT32_MAX;
  for (uint32_t p = 0; p < sr->nz; p++) {
    const uint32_t b = sr->order[p];
    if (sr->snapshot[b]) last_snapshot = b;
    if (last_snapshot == UINT32_MAX) return fault(LOAD_NO_SNAPSHOT, b);
    sr->reference[b] = last_snapshot;
  }
  load_result result = check_shapes(sr);
  if (result.fault != LOAD_OK) return result;
  result = load_max_lists(sr, dir);
  if (result.fault != LOAD_OK) return result;
  if (dir != nullptr) {
    result = check_list_lengths(sr);
    if (result.fault != LOAD_OK) return result;
  }
  for (uint32_t b = 0; b < sr->nz; b++) {
    if (create_band_tree(&sr->trees[b], sr->T[b], sr->t_size[b], sr->eqB[b], sr->lmax[b], nullptr, 0) != 0) {
      return fault(LOAD_NO_MEMORY, b);
    }
  }
  return fault(LOAD_OK);
}

// Loads the structure of a parsed data file. `exact` refuses bytes after the last record.
load_result load_parsed(structure_reader* sr, const data_file& df, data_file_stop stop, data_layout layout,
                        const std::vector<uint16_t>* order, bool exact, const char* dir) {
  const load_result r = take_records(sr, df, stop, layout, order);
  if (r.fault != LOAD_OK) return r;
  if (exact && stop == DATA_FILE_TRAILING) return fault(LOAD_TRAILING);
  return complete_structure(sr, dir);
}

// The messages of the build program's query runs: "Error: Cannot open file.\n" (already
// written by the loader) and status 1, "Reading error" and status 1 for a data file that
// does not hold a structure of this geometry, and the list's "Reading error%d" and status 3.
int report_for_query_runs(structure_reader* sr, const load_result& r) {
  if (r.fault == LOAD_OK) return 0;
  free_structure(sr);
  if (r.fault == LOAD_CANNOT_OPEN) return 1;
  if (r.fault == LOAD_BAD_LIST) {
    console_err("Reading error%d", r.list_error);
    return 3;
  }
  console_err("Reading error");
  return 1;
}

void reset(structure_reader* sr, uint32_t k_val, uint32_t nx_new) {
  *sr = structure_reader{};
  sr->k_val = k_val;
  sr->nx_new = nx_new;
}

// Reads the band order file of k_val into *order: nz distinct little-endian uint16 band numbers
// below nz. An absent file gives the natural order. @return false (after a message) when the
// file exists but does not hold such an order.
bool read_band_order(const char* dir, uint32_t k_val, uint32_t nz, std::vector<uint16_t>* order) {
  char name[PATH_BUFFER_SIZE];
  format_order_file_name_in(name, dir, k_val);
  order->clear();
  FILE* f = fopen(name, "rb");
  if (f == nullptr) {
    for (uint32_t b = 0; b < nz; b++) order->push_back(static_cast<uint16_t>(b));
    return true;
  }
  const int64_t size = get_file_size(name);
  bool ok = size == 2 * static_cast<int64_t>(nz);
  std::vector<uint8_t> seen(ok ? nz : 0, 0);
  for (uint32_t p = 0; ok && p < nz; p++) {
    unsigned char bytes[2];
    ok = fread(bytes, 1, 2, f) == 2;
    const uint16_t b = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
    ok = ok && b < nz && !seen[b];
    if (ok) seen[b] = 1;
    order->push_back(b);
  }
  fclose(f);
  if (!ok)
    console_err("Error: the band order file %s is damaged: it must hold %u distinct band numbers below %u.\n", name, nz,
                nz);
  return ok;
}

// One line on standard error for a load of the reader program that failed. @return its status.
int report_for_reader(const load_result& r, const char* dir, const char* data_name, const structure_reader* sr,
                      uint32_t nx, uint32_t ny) {
  switch (r.fault) {
    case LOAD_OK:
      return 0;
    case LOAD_CANNOT_OPEN:
      console_err("Error: cannot open %s.\n", data_name);
      break;
    case LOAD_SHORT:
      console_err("Error: %s is short or damaged: a count runs past the end of the file.\n", data_name);
      break;
    case LOAD_BAD_BAND:
      console_err("Error: the records of %s do not match its band order.\n", data_name);
      break;
    case LOAD_TRAILING:
      console_err("Error: %s has bytes after its last band record: it is damaged.\n", data_name);
      break;
    case LOAD_BAD_SHAPE:
      console_err(
          "Error: band %u of %s is not a tree of a %u x %u raster with k_val %u: the file is damaged, or nx and "
          "ny are not those of the build.\n",
          r.band, data_name, nx, ny, sr->k_val);
      break;
    case LOAD_NO_SNAPSHOT:
      console_err("Error: band %u of %s is stored against a snapshot, but no snapshot comes before it.\n", r.band,
                  data_name);
      break;
    case LOAD_LIST_LENGTH: {
      char name[PATH_BUFFER_SIZE];
      format_max_file_name_in(name, dir, sr->k_val, r.band);
      console_err("Error: the list file %s does not hold one entry per node of band %u's tree: it is damaged.\n", name,
                  r.band);
      break;
    }
    case LOAD_BAD_LIST: {
      char name[PATH_BUFFER_SIZE];
      format_max_file_name_in(name, dir, sr->k_val, r.band);
      if (r.list_error == DACS_LIST_NO_MEMORY) {
        console_err_memory("Error: not enough memory to load the list file %s.\n", name);
        return 1;
      }
      console_err("Error: cannot read the list file %s (Reading error%d).\n", name, r.list_error);
      return 3;
    }
    case LOAD_NO_MEMORY:
      console_err_memory("Error: not enough memory to load band %u of %s.\n", r.band, data_name);
      break;
  }
  return 1;
}

}  // namespace

uint32_t tree_levels_of_side(uint32_t k_val, uint32_t nx_new) {
  uint32_t levels = 1;
  uint64_t side = 1;
  while (side < nx_new) {
    side *= k_val;
    levels++;
  }
  return side == nx_new ? levels : 0;
}

int load_saved_structure_at(structure_reader* sr, const char* dir, uint32_t k_val, uint32_t nx, uint32_t ny) {
  return load_saved_structure_as(sr, dir, k_val, nx, ny, GROUPING_FROM_DATA_FILE);
}

int load_saved_structure_as(structure_reader* sr, const char* dir, uint32_t k_val, uint32_t nx, uint32_t ny,
                            int grouping) {
  const geometry g = compute_geometry(nx, ny, static_cast<uint16_t>(k_val));
  reset(sr, k_val, g.nx_new);
  char name[PATH_BUFFER_SIZE];
  format_data_file_name_in(name, dir, k_val);
  std::vector<uint8_t> bytes;
  const int error = read_file_bytes(name, &bytes);
  if (error != 0) {
    console_err("Error: cannot open %s: %s.\n", name, error == ENOTSUP ? "it is not a regular file" : strerror(error));
    return 1;
  }
  data_file df;
  const data_file_stop header = parse_data_file(bytes.data(), bytes.size(), DATA_LAYOUT_REGULAR, &df);
  // Every record holds at least one count word, so nz is bounded by the file before anything
  // is allocated for it.
  if (header == DATA_FILE_SHORT_HEADER || static_cast<uint64_t>(df.nz) * 4 > bytes.size() - 8) {
    return report_for_reader(fault(LOAD_SHORT), dir, name, sr, nx, ny);
  }
  if (df.nz == 0) {
    console_err("Error: %s holds no bands: it is damaged.\n", name);
    return 1;
  }
  // The irregular grouping always stores 6; any other group length is a regular build, and so
  // is a 6 whose records are exactly those of a regular build. A regular build stores every
  // band in full with delta 1, or when it has one band only (a snapshot whatever the delta).
  // An irregular file can also parse whole as a regular one of delta 6 (its flag word read as a
  // bit count): where the manifest tells the grouping, it decides.
  const bool regular = grouping == GROUPING_FROM_DATA_FILE ? df.tau != IRREGULAR_TAU || header == DATA_FILE_COMPLETE
                                                           : grouping == GROUPING_REGULAR;
  const bool every_band_stored = regular && (df.tau == 1 || df.nz == 1);
  const bool regular_with_gaps = regular && !every_band_stored;
  if (regular_with_gaps) {
    console_err(
        "Error: %s holds a regular build with delta %u: only one band in %u is stored in full, so the "
        "raster cannot be read back. Build with delta 1 or with the irregular grouping (build type 1).\n",
        name, df.tau, df.tau);
    return 1;
  }
  load_result r;
  if (every_band_stored) {
    r = load_parsed(sr, df, header, DATA_LAYOUT_REGULAR, nullptr, true, dir);
  } else {
    std::vector<uint16_t> order;
    if (!read_band_order(dir, k_val, df.nz, &order)) return 1;
    const data_file_stop stop = parse_data_file(bytes.data(), bytes.size(), DATA_LAYOUT_IRREGULAR, &df);
    r = load_parsed(sr, df, stop, DATA_LAYOUT_IRREGULAR, &order, true, dir);
    sr->irregular = 1;
  }
  const int status = report_for_reader(r, dir, name, sr, nx, ny);
  if (status != 0) free_structure(sr);
  return status;
}

int load_saved_structure(structure_reader* sr, uint32_t k_val, uint32_t nx, uint32_t ny) {
  return load_saved_structure_at(sr, STRUCTURE_DIR, k_val, nx, ny);
}

int load_structure_from_data(structure_reader* sr, const uint8_t* bytes, size_t size, data_layout layout,
                             const std::vector<uint16_t>* order, uint32_t k_val, uint32_t nx_new, const char* dir) {
  reset(sr, k_val, nx_new);
  data_file df;
  const data_file_stop stop = parse_data_file(bytes, size, layout, &df);
  if (layout == DATA_LAYOUT_REGULAR) {
    // The timed run traces the header and every band record it reads.
    if (stop != DATA_FILE_SHORT_HEADER) console_out("%d\t%d\n", df.nz, df.tau);
    for (const band_record& rec : df.records) console_out("T_size_local = %d\n", rec.t_bits);
  }
  return report_for_query_runs(sr, load_parsed(sr, df, stop, layout, order, false, dir));
}

namespace {

// The loaders of the timed runs: the data file of k_val in STRUCTURE_DIR, read whole.
int load_for_query_run(structure_reader* sr, uint32_t k_val, uint32_t nx_new, data_layout layout,
                       const std::vector<uint16_t>* order) {
  char name[PATH_BUFFER_SIZE];
  format_data_file_name(name, k_val);
  if (layout == DATA_LAYOUT_REGULAR) console_out("Data file: %s\n", name);
  std::vector<uint8_t> bytes;
  if (read_file_bytes(name, &bytes) != 0) {
    console_err("Error: Cannot open file.\n");
    reset(sr, k_val, nx_new);
    return report_for_query_runs(sr, fault(LOAD_CANNOT_OPEN));
  }
  return load_structure_from_data(sr, bytes.data(), bytes.size(), layout, order, k_val, nx_new, STRUCTURE_DIR);
}

}  // namespace

int load_regular_structure(structure_reader* sr, uint32_t k_val, uint32_t nx_new) {
  return load_for_query_run(sr, k_val, nx_new, DATA_LAYOUT_REGULAR, nullptr);
}

int load_irregular_structure(structure_reader* sr, uint32_t k_val, uint32_t nx_new,
                             const std::vector<uint16_t>& order) {
  return load_for_query_run(sr, k_val, nx_new, DATA_LAYOUT_IRREGULAR, &order);
}

int32_t structure_get_cell(const structure_reader* sr, uint32_t z, uint32_t r, uint32_t c) {
  if (sr->snapshot[z]) return fast_get_cell_s(sr->k_val, &sr->trees[z], sr->nx_new, r, c);
  return fast_get_cell_t(sr->k_val, &sr->trees[sr->reference[z]], &sr->trees[z], sr->nx_new, r, c);
}

void free_structure(structure_reader* sr) {
  for (uint32_t b = 0; b < sr->nz; b++) {
    if (sr->trees != nullptr) destroy_band_tree(&sr->trees[b]);
    if (sr->T != nullptr) free(sr->T[b]);
    if (sr->eqB != nullptr) free(sr->eqB[b]);
    if (sr->lmax != nullptr && sr->lmax[b] != nullptr) destroyFT(sr->lmax[b]);
  }
  free(sr->snapshot);
  free(sr->reference);
  free(sr->T);
  free(sr->eqB);
  free(sr->eqB_words);
  free(sr->t_size);
  free(sr->order);
  free(sr->lmax);
  free(sr->trees);
  *sr = structure_reader{};
}

/*
 * What the reader program does with a loaded structure: the raster written back, cell queries
 * answered from text lines, and the summary of its parts. Every cell goes through the same
 * fast descent as the timed queries of the build program.
 */
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tree/manifest.h"
#include "programs/read_structure/reader.h"
#include "tree/safe_files.h"
#include "tree/structure_files.h"

namespace {

// A value outside the 16-bit samples of the input can only come from a damaged list.
bool is_sample(int32_t v) { return v >= 0 && v <= 65535; }

// Parses the next unsigned decimal number of *p (leading blanks allowed). @return false when
// there is none or it does not fit 32 bits.
bool next_number(const char** p, uint32_t* value) {
  while (**p == ' ' || **p == '\t') (*p)++;
  if (**p < '0' || **p > '9') return false;
  uint64_t v = 0;
  while (**p >= '0' && **p <= '9') {
    v = v * 10 + static_cast<uint64_t>(**p - '0');
    if (v > UINT32_MAX) return false;
    (*p)++;
  }
  *value = static_cast<uint32_t>(v);
  return true;
}

bool only_blanks(const char* p) {
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') p++;
  return *p == '\0';
}

// Lines longer than this cannot be three numbers of a raster and are refused.
constexpr size_t MAX_QUERY_LINE = 255;

void report_damaged_cell(uint32_t z, uint32_t y, uint32_t x, int32_t v) {
  fprintf(stderr,
          "Error: band %u, row %u, column %u decodes to %d, which is no 16-bit sample: the lists are damaged.\n", z, y,
          x, v);
}

int64_t size_or_zero(const char* name) {
  const int64_t size = get_file_size(name);
  return size < 0 ? 0 : size;
}

}  // namespace

int export_raster(const structure_reader* sr, uint32_t nx, uint32_t ny, const char* out_name) {
  // Written under a temporary name: a failed export leaves whatever out_name was untouched.
  atomic_file out;
  const int error = atomic_open(&out, out_name);
  if (error != 0) {
    fprintf(stderr, "Error: cannot create %s: %s.\n", out_name,
            error == ENOTSUP || error == EISDIR ? "it exists and is not a regular file" : strerror(error));
    return 1;
  }
  std::vector<unsigned char> row(2 * static_cast<size_t>(nx));
  bool ok = true;
  for (uint32_t z = 0; z < sr->nz && ok; z++) {
    for (uint32_t y = 0; y < ny && ok; y++) {
      for (uint32_t x = 0; x < nx; x++) {
        const int32_t v = structure_get_cell(sr, z, y, x);
        if (!is_sample(v)) {
          report_damaged_cell(z, y, x, v);
          atomic_abandon(&out);
          return 1;
        }
        row[2 * x] = static_cast<unsigned char>(v >> 8);
        row[2 * x + 1] = static_cast<unsigned char>(v & 0xFF);
      }
      ok = fwrite(row.data(), 1, row.size(), out.f) == row.size();
    }
  }
  if (!ok) {
    atomic_abandon(&out);
  } else {
    // Buffered bytes reach the file only when it is closed; a full disk shows up there.
    ok = atomic_commit(&out) == 0;
  }
  if (!ok) {
    fprintf(stderr, "Error: cannot write %s completely.\n", out_name);
    return 1;
  }
  return 0;
}

int answer_cell_queries(const structure_reader* sr, uint32_t nx, uint32_t ny, bool is_signed, FILE* in, FILE* out) {
  char* line = nullptr;
  size_t capacity = 0;
  unsigned long line_number = 0;
  int status = 0;
  ssize_t got = 0;
  while (status == 0 && (got = getline(&line, &capacity, in)) >= 0) {
    line_number++;
    const size_t len = static_cast<size_t>(got);
    if (len > MAX_QUERY_LINE) {
      fprintf(stderr, "Error: line %lu is too long for \"x y z\".\n", line_number);
      status = 1;
      break;
    }
    // A NUL byte would cut the line short for the parser: such a line is malformed as a whole.
    const bool has_nul = strlen(line) != len;
    if (!has_nul && only_blanks(line)) continue;
    const char* p = line;
    uint32_t x = 0, y = 0, z = 0;
    if (has_nul || !next_number(&p, &x) || !next_number(&p, &y) || !next_number(&p, &z) || !only_blanks(p)) {
      fprintf(stderr, "Error: line %lu is not \"x y z\" (column, row and band, three numbers): ", line_number);
      for (size_t i = 0; i < len; i++) fputc(line[i] == '\0' ? ' ' : line[i], stderr);
      if (len == 0 || line[len - 1] != '\n') fputc('\n', stderr);
      status = 1;
      break;
    }
    if (x >= nx || y >= ny || z >= sr->nz) {
      fprintf(stderr,
              "Error: line %lu: cell x %u, y %u, z %u lies outside the raster of %u columns, %u rows and %u bands.\n",
              line_number, x, y, z, nx, ny, sr->nz);
      status = 1;
      break;
    }
    const int32_t v = structure_get_cell(sr, z, y, x);
    if (!is_sample(v)) {
      report_damaged_cell(z, y, x, v);
      status = 1;
      break;
    }
    // A signed raster is stored as the bit patterns of its samples.
    fprintf(out, "%d\n", is_signed ? static_cast<int32_t>(static_cast<int16_t>(static_cast<uint16_t>(v))) : v);
  }
  if (status == 0 && ferror(in)) {
    fprintf(stderr, "Error: standard input cannot be read.\n");
    status = 1;
  }
  free(line);
  return status;
}

void print_structure_summary(const structure_reader* sr, uint32_t nx, uint32_t ny, FILE* out) {
  char name[PATH_BUFFER_SIZE];
  format_data_file_name(name, sr->k_val);
  const int64_t data_bytes = size_or_zero(name);
  format_order_file_name(name, sr->k_val);
  const int64_t order_bytes = sr->irregular ? size_or_zero(name) : 0;
  format_manifest_file_name_in(name, STRUCTURE_DIR, sr->k_val);
  const int64_t manifest_bytes = size_or_zero(name);
  uint32_t snapshots = 0;
  const uint32_t levels = tree_levels_of_side(sr->k_val, sr->nx_new);
  uint64_t t_bits = 0, eqB_words = 0;
  int64_t max_bytes = 0, min_bytes = 0;
  std::vector<int64_t> band_max(sr->nz), band_min(sr->nz);
  for (uint32_t b = 0; b < sr->nz; b++) {
    snapshots += sr->snapshot[b];
    t_bits += sr->t_size[b];
    eqB_words += sr->eqB_words[b];
    format_max_file_name(name, sr->k_val, b);
    band_max[b] = size_or_zero(name);
    format_min_file_name(name, sr->k_val, b);
    band_min[b] = size_or_zero(name);
    max_bytes += band_max[b];
    min_bytes += band_min[b];
  }
  const uint64_t samples = static_cast<uint64_t>(nx) * ny * sr->nz;
  const int64_t total = data_bytes + max_bytes + min_bytes + order_bytes + manifest_bytes;
  fprintf(out, "grouping:      %s\n",
          sr->irregular ? "irregular (bands chosen one by one)" : "regular, delta 1 (every band a snapshot)");
  fprintf(out, "raster:        %u columns x %u rows x %u bands, padded to %u x %u, k_val %u, %u tree levels\n", nx, ny,
          sr->nz, sr->nx_new, sr->nx_new, sr->k_val, levels);
  fprintf(out, "snapshots:     %u of %u bands\n", snapshots, sr->nz);
  fprintf(out, "raw size:      %llu bytes\n", static_cast<unsigned long long>(2 * samples));
  fprintf(out, "data file:     %lld bytes (T %llu bits, eqB %llu words)\n", static_cast<long long>(data_bytes),
          static_cast<unsigned long long>(t_bits), static_cast<unsigned long long>(eqB_words));
  fprintf(out, "Max lists:     %lld bytes\n", static_cast<long long>(max_bytes));
  fprintf(out, "Min lists:     %lld bytes\n", static_cast<long long>(min_bytes));
  if (sr->irregular) fprintf(out, "band order:    %lld bytes\n", static_cast<long long>(order_bytes));
  if (manifest_bytes > 0) fprintf(out, "manifest:      %lld bytes\n", static_cast<long long>(manifest_bytes));
  fprintf(out, "total:         %lld bytes, %.3f bits per sample, %.3f of the raw size\n", static_cast<long long>(total),
          samples ? 8.0 * static_cast<double>(total) / static_cast<double>(samples) : 0.0,
          samples ? static_cast<double>(total) / (2.0 * static_cast<double>(samples)) : 0.0);
  fprintf(out, "band\tkind\treference\tT bits\teqB words\tMax bytes\tMin bytes\n");
  for (uint32_t p = 0; p < sr->nz; p++) {
    const uint32_t b = sr->order[p];
    if (sr->snapshot[b]) {
      fprintf(out, "%u\tsnapshot\t-\t%u\t%u\t%lld\t%lld\n", b, sr->t_size[b], sr->eqB_words[b],
              static_cast<long long>(band_max[b]), static_cast<long long>(band_min[b]));
    } else {
      fprintf(out, "%u\tagainst\t%u\t%u\t%u\t%lld\t%lld\n", b, sr->reference[b], sr->t_size[b], sr->eqB_words[b],
              static_cast<long long>(band_max[b]), static_cast<long long>(band_min[b]));
    }
  }
}

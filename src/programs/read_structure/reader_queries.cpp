/*
 * The reader program's commands on top of the query library: each opens ./data5/ through the
 * library (without the Min lists unless the command prunes with them), checks its arguments,
 * asks the library and writes the answer as text, or with --raw as big-endian 16-bit numbers.
 * A structure the loader refuses ends the command with the loader's own status and message,
 * as the program's other commands do.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "library/structure_open.h"
#include "vexil/query.h"
#include "programs/read_structure/reader_queries.h"

namespace {

constexpr int STATUS_FAILURE = 1;
constexpr int STATUS_BAD_LIST = 3;

/* Directory of the structure, relative to the working directory, as the other commands read it. */
constexpr const char* STRUCTURE_DIR = "./data5";

/* Cells asked from the library at a time by window: bounds the buffer for any window. */
constexpr uint64_t WINDOW_STRIP_CELLS = 1u << 20;

struct command_spec {
  const char* name;
  int arguments;  // numbers after the command
  bool raw;       // accepts --raw after them
  bool minima;    // needs the Min lists
};

const command_spec COMMANDS[] = {
    {"window", 6, true, false},
    {"spectrum", 2, true, false},
    {"search", 8, true, true},
    {"count", 8, false, true},
};

const command_spec* find_command(const char* name) {
  for (const command_spec& c : COMMANDS) {
    if (strcmp(c.name, name) == 0) return &c;
  }
  return nullptr;
}

// A whole decimal argument from `low` to `high`. @return false after a message naming it.
bool parse_argument(const char* text, const char* what, uint32_t low, uint32_t high, uint32_t* value) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = strtoull(text, &end, 10);
  if (text[0] < '0' || text[0] > '9' || *end != '\0' || errno != 0 || v < low || v > high) {
    fprintf(stderr, "Error: %s must be a whole number from %u to %u, not \"%s\".\n", what, low, high, text);
    return false;
  }
  *value = static_cast<uint32_t>(v);
  return true;
}

// A value outside the 16-bit samples (0 ... 65535, or -32768 ... 32767 for a signed raster) can
// only come from a damaged list.
bool is_sample(vexil_value v, bool is_signed) { return is_signed ? v >= -32768 && v <= 32767 : v >= 0 && v <= 65535; }

bool is_signed_structure(const vexil_structure* s) {
  vexil_info info;
  vexil_describe(s, &info);
  return info.is_signed != 0;
}

bool put_be16(FILE* out, uint32_t v) {
  const unsigned char bytes[2] = {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v & 0xFF)};
  return fwrite(bytes, 1, 2, out) == 2;
}

int fail(const vexil_error& e) {
  fprintf(stderr, "Error: %s.\n", e.message);
  return STATUS_FAILURE;
}

// ---- query ------------------------------------------------------------------------------------

// Parses the next unsigned decimal number of *p (leading blanks allowed). @return false when
// there is none or it does not fit 32 bits.
bool write_values(FILE* out, const vexil_value* v, size_t count, size_t per_line, bool raw) {
  for (size_t i = 0; i < count; i++) {
    if (raw) {
      if (!put_be16(out, static_cast<uint32_t>(v[i]))) return false;
    } else if (fprintf(out, (i + 1) % per_line == 0 ? "%d\n" : "%d ", v[i]) < 0) {
      return false;
    }
  }
  return true;
}

// Raw output holds 16-bit samples only; anything else comes from a damaged list.
bool check_samples(const vexil_value* v, size_t count, bool is_signed) {
  for (size_t i = 0; i < count; i++) {
    if (!is_sample(v[i], is_signed)) {
      fprintf(stderr, "Error: a cell decodes to %d, which is no 16-bit sample: the lists are damaged.\n", v[i]);
      return false;
    }
  }
  return true;
}

int write_window(const vexil_structure* s, const vexil_window& w, uint32_t z0, uint32_t z1, bool raw, FILE* out) {
  // Checked once for the whole request, so that a refusal comes before any output.
  vexil_error e;
  uint64_t ignored = 0;
  if (vexil_count_range(s, &w, z0, z1, 1, 0, &ignored, &e) != VEXIL_OK) return fail(e);
  const uint32_t rows = static_cast<uint32_t>(WINDOW_STRIP_CELLS / w.width > 0 ? WINDOW_STRIP_CELLS / w.width : 1);
  const uint32_t strip = rows < w.height ? rows : w.height;
  const size_t capacity = static_cast<size_t>(strip) * w.width;
  vexil_value* buffer = static_cast<vexil_value*>(malloc(capacity * sizeof(vexil_value)));
  if (buffer == nullptr) {
    fprintf(stderr, "Error: out of memory for a window of %u columns.\n", w.width);
    return STATUS_FAILURE;
  }
  int status = 0;
  for (uint32_t z = z0; z <= z1 && status == 0; z++) {
    for (uint32_t y = w.y0; y < w.y0 + w.height && status == 0; y += strip) {
      const uint32_t h = w.y0 + w.height - y < strip ? w.y0 + w.height - y : strip;
      const vexil_window part{w.x0, y, w.width, h};
      const size_t n = static_cast<size_t>(h) * w.width;
      if (vexil_read_window(s, &part, z, z, buffer, capacity, &e) != VEXIL_OK) {
        status = fail(e);
      } else if (raw && !check_samples(buffer, n, is_signed_structure(s))) {
        status = STATUS_FAILURE;
      } else if (!write_values(out, buffer, n, w.width, raw)) {
        status = STATUS_FAILURE;  // reported when standard output is flushed
      }
    }
    if (z == z1) break;
  }
  free(buffer);
  return status;
}

int write_spectrum(const vexil_structure* s, uint32_t x, uint32_t y, bool raw, FILE* out) {
  vexil_info info;
  vexil_describe(s, &info);
  vexil_value* values = static_cast<vexil_value*>(malloc((info.nz + 1) * sizeof(vexil_value)));
  if (values == nullptr) {
    fprintf(stderr, "Error: out of memory for %u bands.\n", info.nz);
    return STATUS_FAILURE;
  }
  vexil_error e;
  int status = 0;
  if (vexil_read_spectrum(s, x, y, values, info.nz, &e) != VEXIL_OK) {
    status = fail(e);
  } else if (raw && !check_samples(values, info.nz, info.is_signed != 0)) {
    status = STATUS_FAILURE;
  } else {
    write_values(out, values, info.nz, 1, raw);
  }
  free(values);
  return status;
}

// ---- search, count ----------------------------------------------------------------------------

struct search_output {
  FILE* out;
  bool raw;
};

int write_positions(void* user, const vexil_position* cells, size_t count) {
  const search_output* o = static_cast<const search_output*>(user);
  for (size_t i = 0; i < count; i++) {
    const vexil_position& p = cells[i];
    const bool ok = o->raw ? put_be16(o->out, p.x) && put_be16(o->out, p.y) && put_be16(o->out, p.z)
                           : fprintf(o->out, "%u %u %u\n", p.x, p.y, p.z) > 0;
    if (!ok) return 1;  // standard output is gone: stop; the flush reports it
  }
  return 0;
}

}  // namespace

bool is_reader_query(const char* command) { return find_command(command) != nullptr; }

namespace {

/* Runs the command on the structure at `where` (./data5 for k_val, or a compact file). */
int run_query_at(const char* where, uint32_t k_val, uint32_t nx, uint32_t ny, int argc, char** argv) {
  const command_spec* c = find_command(argv[0]);
  const bool raw = c->raw && argc == 2 + c->arguments && strcmp(argv[argc - 1], "--raw") == 0;
  if (argc != 1 + c->arguments + (raw ? 1 : 0)) return READER_QUERY_USAGE;
  static const char* const NAMES[] = {"x0", "y0", "width", "height", "z0", "z1", "lo", "hi"};
  static const char* const SPECTRUM_NAMES[] = {"x", "y"};
  uint32_t a[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < c->arguments; i++) {
    const char* name = c->arguments == 2 ? SPECTRUM_NAMES[i] : NAMES[i];
    if (!parse_argument(argv[1 + i], name, 0, 65535, &a[i])) return STATUS_FAILURE;
  }
  vexil_open_options options;
  vexil_open_options_init(&options);
  options.k_val = k_val;
  options.nx = nx;
  options.ny = ny;
  options.flags = c->minima ? 0 : VEXIL_OPEN_WITHOUT_MINIMA;
  vexil_structure* s = nullptr;
  vexil_error e;
  int loader_status = 0;
  const int opened = open_structure(where, &options, &s, &e, &loader_status);
  if (loader_status != 0) return loader_status;
  if (opened != VEXIL_OK) {
    fail(e);
    return opened == VEXIL_ERROR_LIST ? STATUS_BAD_LIST : STATUS_FAILURE;
  }
  const vexil_window w{a[0], a[1], a[2], a[3]};
  int status = 0;
  if (strcmp(c->name, "window") == 0) {
    status = write_window(s, w, a[4], a[5], raw, stdout);
  } else if (strcmp(c->name, "spectrum") == 0) {
    status = write_spectrum(s, a[0], a[1], raw, stdout);
  } else if (strcmp(c->name, "search") == 0) {
    search_output o{stdout, raw};
    const int found = vexil_search_range(s, &w, a[4], a[5], static_cast<vexil_value>(a[6]),
                                         static_cast<vexil_value>(a[7]), write_positions, &o, &e);
    if (found != VEXIL_OK && found != VEXIL_ERROR_STOPPED) status = fail(e);
  } else {
    uint64_t count = 0;
    if (vexil_count_range(s, &w, a[4], a[5], static_cast<vexil_value>(a[6]), static_cast<vexil_value>(a[7]), &count,
                          &e) != VEXIL_OK) {
      status = fail(e);
    } else {
      printf("%llu\n", static_cast<unsigned long long>(count));
    }
  }
  vexil_close(s);
  // Answers are buffered; a full disk or a closed pipe shows up when flushed.
  if (fflush(stdout) != 0 || ferror(stdout)) {
    fprintf(stderr, "Error: standard output cannot be written.\n");
    return STATUS_FAILURE;
  }
  return status == 0 ? 0 : STATUS_FAILURE;
}

}  // namespace

int run_reader_query(uint32_t k_val, uint32_t nx, uint32_t ny, int argc, char** argv) {
  return run_query_at(STRUCTURE_DIR, k_val, nx, ny, argc, argv);
}

int run_file_query(const char* path, int argc, char** argv) {
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
    fprintf(stderr, "Error: %s is no compact structure file.\n", path);
    return STATUS_FAILURE;
  }
  return run_query_at(path, 0, 0, 0, argc, argv);
}

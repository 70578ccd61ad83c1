/*
 * Turns the command line into one action on a saved structure and its outcome into an exit status.
 * Control enters at read_structure_main, which splits three ways: a compact file goes to
 * run_file_query, a window, spectrum, search or count goes to run_reader_query, and the rest is
 * handled here. Of those, verify works from the manifest alone, while export, query and summary
 * share one loaded structure that is released before the final flush. Arguments are checked before
 * a structure is opened, so a malformed call ends with a message and no answer.
 */
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <string>

#include "tree/manifest.h"
#include "programs/read_structure/reader.h"
#include "programs/read_structure/reader_queries.h"
#include "tree/saved_structure.h"
#include "tree/structure_files.h"

namespace {

constexpr int STATUS_FAILURE = 1;

// Returns the failure status so that callers can print the text and leave in one statement.
int usage() {
  fprintf(stderr,
          "Usage: read_structure <k_val> [<nx> <ny>] export <output file>\n"
          "       read_structure <k_val> [<nx> <ny>] query\n"
          "       read_structure <k_val> [<nx> <ny>] summary\n"
          "       read_structure <k_val> verify\n"
          "       read_structure <k_val> [<nx> <ny>] window <x0> <y0> <width> <height> <z0> <z1> [--raw]\n"
          "       read_structure <k_val> [<nx> <ny>] spectrum <x> <y> [--raw]\n"
          "       read_structure <k_val> [<nx> <ny>] search <x0> <y0> <width> <height> <z0> <z1> <lo> <hi> [--raw]\n"
          "       read_structure <k_val> [<nx> <ny>] count <x0> <y0> <width> <height> <z0> <z1> <lo> <hi>\n"
          "Reads the structure that vexil saved in ./data5/ for k_val (a regular build with delta 1, or an\n"
          "irregular build) from the working directory:\n"
          "  export   writes the raster back as vexil read it: headerless big-endian 16-bit samples,\n"
          "           band after band, row-major\n"
          "  query    answers lines \"x y z\" (column, row, band) from standard input, one value per line\n"
          "  summary  prints the grouping, the size of every part on disk and one line per band\n"
          "  verify   checks every file of the structure against the size and checksum in its manifest\n"
          "  window   writes the cells of columns x0 ... x0 + width - 1, rows y0 ... y0 + height - 1 and\n"
          "           bands z0 ... z1: one line of width values per row, band after band\n"
          "  spectrum writes the value of cell (x, y) in every band, one per line\n"
          "  search   writes \"x y z\" for every cell of that window and those bands whose value v has\n"
          "           lo <= v <= hi (band after band, in the order of the band's tree)\n"
          "  count    writes the number of those cells\n"
          "  --raw    writes window and spectrum values as big-endian 16-bit samples, and every cell\n"
          "           that search finds as x, y and z, three big-endian 16-bit numbers\n"
          "nx and ny are the columns and rows of the raster that was built; the manifest k<k>_manifest.json\n"
          "records them, so they are needed only for a structure written before manifests. Exit status:\n"
          "0 success, 1 bad arguments or a structure, query or output that fails, 3 a list file that\n"
          "cannot be read.\n");
  return STATUS_FAILURE;
}

// A whole decimal argument from `low` to `high`. @return false after a message naming it.
bool parse_argument(const char* text, const char* what, uint32_t low, uint32_t high, uint32_t* value) {
  char* end = nullptr;
  // strtoull sets errno on overflow but does not clear it on success, so a stale value would
  // reject a good number.
  errno = 0;
  const unsigned long long v = strtoull(text, &end, 10);
  // The first character must be a digit because strtoull itself accepts leading blanks and signs:
  // "-1" would wrap to a huge value. That test also refuses an empty text, and the end check
  // refuses a tail such as "12x".
  if (text[0] < '0' || text[0] > '9' || *end != '\0' || errno != 0 || v < low || v > high) {
    fprintf(stderr, "Error: %s must be a whole number from %u to %u, not \"%s\".\n", what, low, high, text);
    return false;
  }
  *value = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

namespace {

// Also decides whether the second argument is a command or nx, so a new command must be added here
// to be recognised without sizes.
bool is_command(const char* text) {
  return strcmp(text, "export") == 0 || strcmp(text, "query") == 0 || strcmp(text, "summary") == 0 ||
         strcmp(text, "verify") == 0 || is_reader_query(text);
}

// Checks every file of the structure against its manifest. @return the exit status.
int verify_structure(uint32_t k_val) {
  structure_manifest m;
  std::string why;
  char name[PATH_BUFFER_SIZE];
  format_manifest_file_name_in(name, STRUCTURE_DIR, k_val);
  const int found = read_manifest(STRUCTURE_DIR, k_val, &m, &why);
  // Zero means a usable manifest, a negative result a missing one, and a positive result one that
  // is refused for the reason in why.
  if (found != 0) {
    fprintf(stderr, "Error: the manifest %s %s.\n", name,
            found < 0 ? "is missing: there is nothing to verify against" : ("cannot be used: " + why).c_str());
    return STATUS_FAILURE;
  }
  const uint32_t damaged = verify_files(STRUCTURE_DIR, m, stdout, true);
  if (damaged != 0) {
    printf("%u of %zu files of %s are damaged or missing.\n", damaged, m.files.size(), name);
    return STATUS_FAILURE;
  }
  printf("%zu files match %s.\n", m.files.size(), name);
  return 0;
}

// read_structure --file <path> <command> ...: window, spectrum, search or count on a compact
// structure file. Not in the usage text, which stays as it is; the README describes it.
int file_usage() {
  fprintf(stderr,
          "Usage: read_structure --file <compact structure> window|spectrum|search|count <arguments> [--raw]\n"
          "The commands and their arguments are those of read_structure <k_val> (see read_structure --help).\n");
  return STATUS_FAILURE;
}

// Shifts argv by three so that the command becomes argv[0], as run_file_query expects: "--file s
// spectrum 5 7" has argc 6 and passes on 3 arguments.
int read_file_main(int argc, char** argv) {
  if (argc < 4 || !is_reader_query(argv[3])) return file_usage();
  const int status = run_file_query(argv[2], argc - 3, argv + 3);
  // READER_QUERY_USAGE is -1, a signal between functions, and must not leave the program as an
  // exit status.
  return status == READER_QUERY_USAGE ? file_usage() : status;
}

}  // namespace

int read_structure_main(int argc, char** argv) {
  // Tested before k_val is parsed, since "--file" stands in its place.
  if (argc >= 2 && strcmp(argv[1], "--file") == 0) return read_file_main(argc, argv);
  if (argc < 3) return usage();
  // nx and ny come before the command when they are given.
  const bool sizes_given = !is_command(argv[2]);
  // With "4 64 64 query" the command is argv[4], with "4 query" it is argv[2]. A misspelt command
  // in second place is taken for nx, so the next check is needed before argv[4] is read.
  const int command_at = sizes_given ? 4 : 2;
  if (argc <= command_at) return usage();
  const char* command = argv[command_at];
  if (!is_command(command)) {
    fprintf(stderr, "Error: unknown command \"%s\".\n", command);
    return usage();
  }
  const bool exporting = strcmp(command, "export") == 0;
  const bool verifying = strcmp(command, "verify") == 0;
  const bool library_query = is_reader_query(command);
  // Export takes one argument, the output file, and the other commands handled here take none.
  // Library queries are exempt because they count their own arguments, including the optional
  // --raw.
  if ((!library_query && argc != command_at + (exporting ? 2 : 1)) || (verifying && sizes_given)) return usage();
  uint32_t k_val = 0, nx = 0, ny = 0;
  if (!parse_argument(argv[1], "k_val", 2, 65535, &k_val) ||
      (sizes_given &&
       (!parse_argument(argv[2], "nx", 1, 65535, &nx) || !parse_argument(argv[3], "ny", 1, 65535, &ny)))) {
    return STATUS_FAILURE;
  }
  // These commands open, close and flush for themselves, so they return before the loading below;
  // a status of 3 passes through unchanged.
  if (library_query) {
    const int status = run_reader_query(k_val, nx, ny, argc - command_at, argv + command_at);
    return status == READER_QUERY_USAGE ? usage() : status;
  }
  int status = 0;
  if (verifying) {
    status = verify_structure(k_val);
  } else {
    structure_reader sr;
    saved_structure_info info;
    const int loaded = open_saved_structure(&sr, &info, STRUCTURE_DIR, k_val, nx, ny);
    // The loader's status is returned as it is, which keeps 3 for an unreadable list distinct from
    // 1.
    if (loaded != 0) return loaded;
    if (exporting) {
      // The sizes come from info, since nx and ny are still 0 when the command line omits them.
      status = export_raster(&sr, info.nx, info.ny, argv[command_at + 1]);
    } else if (strcmp(command, "query") == 0) {
      status = answer_cell_queries(&sr, info.nx, info.ny, info.is_signed, stdin, stdout);
    } else {
      print_structure_summary(&sr, info.nx, info.ny, stdout);
    }
    free_structure(&sr);
  }
  // Answers and the summary are buffered; a full disk or a closed pipe shows up when flushed.
  if (fflush(stdout) != 0 || ferror(stdout)) {
    // The ferror test also catches a write that failed earlier, which a successful last flush
    // would hide.
    fprintf(stderr, "Error: standard output cannot be written.\n");
    return STATUS_FAILURE;
  }
  return status == 0 ? 0 : STATUS_FAILURE;
}

#include <libgen.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "programs/vexil_program/program.h"
#include "tree/tree.h"

int file_exists(const char* fname) { return access(fname, F_OK) == 0 ? 0 : -1; }

int get_base_name(const char* input_path_name, char* output_base_name) {
  // basename may modify its argument, so it works on a private copy.
  char* copy = strdup(input_path_name);
  if (copy == nullptr) return -1;
  const char* base = basename(copy);
  if (base == nullptr) {
    free(copy);
    return -1;
  }
  snprintf(output_base_name, PATH_BUFFER_SIZE, "%s", base);
  printf("File name: %s\n", output_base_name);
  free(copy);
  return 0;
}

int get_dir(char* dir) {
  char link[64];
  char exe_path[PATH_BUFFER_SIZE];
  snprintf(link, sizeof link, "/proc/%d/exe", static_cast<int>(getpid()));
  const ssize_t len = readlink(link, exe_path, PATH_BUFFER_SIZE - 1);
  exe_path[len > 0 ? len : 0] = '\0';
  printf("%s\n", exe_path);
  char* copy = strdup(exe_path);
  if (copy == nullptr) {
    dir[0] = '\0';
  } else {
    snprintf(dir, PATH_BUFFER_SIZE, "%s", dirname(copy));
    free(copy);
  }
  printf("dir: %s\n", dir);
  return 0;
}

int print_help_message() {
  static const char* const lines[] = {
      "Required parameters missing.\n",
      // One line of the usage, split for width (parenthesised: not a missing comma).
      ("Usage: ./vexil [data file] [nz] [ny] [nx] [unsigned/signed] [k_val] [delta] [get_cell_checking] "
       "[build_type] [reorder_type]\n"),
      "       [nz]                : number of bands.\n",
      "       [ny]                : height of matrix.\n",
      "       [nx]                : width of matrix.\n",
      "       [unsigned/signed]   : 2 for unsigned integer (uncalilbrated),\n",
      "                             3 for signed integer (calibrated).\n",
      "       [k_val]             : k value where k >= 2.\n",
      "       [delta]             : delta value for regular-grouping Velmora build (1 for Ostrel build).\n",
      "       [get_cell_checking] : 0 for no checking,\n",
      "                             1 for checking\n",
      "       [build_type]        : 0 for Velmora-heuristic regular-grouping build,\n",
      "                             1 for Velmora-heuristic irregular-grouping build.\n",
      "       [reorder_type]      : 0 for bands ordered in the original order,\n",
      "                             1 for bands reordered randomly,\n",
      "                             2 for bands reordered based on average data,\n",
      "                             3 for bands reordered based on entropy,\n",
      "                             4 for bands reordered based on maximum data,\n",
      "                             5 for bands reordered based on minimum data,\n",
      "                             6 for bands reordered based on the difference between max and min data,\n",
      "                             7 for bands reordered based on percentage of non-zero data,\n",
      "                             8 for bands reordered based on percentage of zero data,\n",
      "                             Default is 0 (in original order).\n",
  };
  for (const char* line : lines) fputs(line, stderr);
  fprintf(stderr, "\nA program for building a Velmora compact data structure. (Build %s %s)\n", __DATE__, __TIME__);
  return 1;
}

int32_t convert_argument(const char* text) {
  // Like atoi, but an out-of-range number wraps instead of being undefined.
  const long long value = strtoll(text, nullptr, 10);
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long long>(value)));
}

int parse_argument(const char* text, const char* name, int bits, uint32_t* value) {
  errno = 0;
  char* end = nullptr;
  const long long number = strtoll(text, &end, 10);
  const long long lowest = -(1ll << (bits - 1));
  const long long highest = (1ll << bits) - 1;
  // strtoll skips leading blanks and takes a sign; what it leaves must be nothing at all.
  if (end == text || *end != '\0' || errno == ERANGE || number < lowest || number > highest) {
    fprintf(stderr, "Error: %s must be a whole decimal number that fits in %d bits (got \"%s\").\n", name, bits, text);
    return 1;
  }
  // A negative number is taken as its two's complement, as the narrowing of the field takes it.
  *value = static_cast<uint32_t>(static_cast<unsigned long long>(number) & static_cast<unsigned long long>(highest));
  return 0;
}

int finish_standard_output(int status) {
  // Output is buffered: what could not be written shows only in the flush or the stream's error flag.
  const bool flushed = fflush(stdout) == 0;
  if (flushed && ferror(stdout) == 0) return status;
  fprintf(stderr, "Error: cannot write the standard output.\n");
  return status != 0 ? status : 1;
}

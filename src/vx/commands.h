/*
 * The subcommands of vx, each a function from its parsed options to an exit status:
 * EXIT_OK (0), EXIT_FAILURE_RUN (1: something could not be done, after "vx: error: ..." lines on
 * standard error) or EXIT_BAD_USAGE (2: a value that cannot be right, after one line).
 * Bands are counted from 1 on the command line, as GDAL counts them; columns and rows from 0.
 */
#ifndef VX_COMMANDS_H
#define VX_COMMANDS_H

#include <cstdint>
#include <string>
#include <vector>

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILURE_RUN = 1;
constexpr int EXIT_BAD_USAGE = 2;

/* Prints "vx: error: <message>" on standard error. @return status. */
int report_error(int status, const std::string& message);

/* Where a raster comes from: a file GDAL opens, or a headerless file (raw set: NX NY NZ). */
struct input_request {
  std::string path;
  std::string bands;         /* band list, "" for all */
  std::vector<uint32_t> raw; /* NX NY NZ of a headerless file, empty otherwise */
  std::string endian;        /* of the headerless file: "big" or "little" */
  bool is_signed = false;    /* the headerless file holds int16 samples */
};

struct raster_samples;
/* Reads the raster `in` names into memory (raster_input.h). @return an exit status after the
 * message of a failure. */
int read_raster_input(const input_request& in, raster_samples* raster);

struct build_request {
  input_request input;
  std::string out;
  std::string layout;  // "tree", "compact", or "" for the one OUT's name asks for (compact unless it ends in /)
  std::string grouping = "regular";
  uint32_t k = 2;
  uint32_t delta = 1;
  uint32_t threads = 0;
  std::vector<uint32_t> unit;  // compact layout: cells per unit along x, y and bands; empty for the defaults
  bool force = false;
  bool progress = false;
  bool quiet = false;
  bool overviews = false;           // --overviews given: compute levels when the source has none of its own
  std::string overview_factors;     // its value, "2,4,8"; "" for factors 2, 4 ... down to 256 cells on a side
  bool no_overviews = false;        // --no-overviews: keep no level, not even the source's
  std::string resampling = "auto";  // --resampling of computed levels: auto, average or nearest
};
int run_build(build_request r);

/* The layout a build writes: --layout when given, else the one OUT's name says (a name ending in
 * "/" a tree directory, anything else, NAME.vxc included, a compact file). A name that says the other
 * layout than --layout is refused. @return "" with *layout set, or why not. */
std::string choose_layout(const std::string& given, const std::string& out, std::string* layout);

int run_info(const std::string& structure);
int run_verify(const std::string& structure);

/* A raster file written from a structure. */
struct output_request {
  std::string file;
  std::string format = "GTiff";      /* a GDAL driver, or "raw" */
  std::vector<std::string> creation; /* GDAL creation options NAME=VALUE */
  std::string endian = "big";        /* raw: byte order of the samples */
  bool force = false;
  std::string source; /* the structure read: an output that is it or one of its files is refused */
};

struct export_request {
  std::string structure;
  std::string bands;
  output_request output;
};
int run_export(const export_request& r);

int run_cell(const std::string& structure, uint32_t x, uint32_t y, uint32_t band);

struct window_request {
  std::string structure;
  uint32_t x = 0, y = 0, width = 0, height = 0;
  std::string bands;
  output_request output; /* file "" : text on standard output */
};
int run_window(const window_request& r);

int run_spectrum(const std::string& structure, uint32_t x, uint32_t y);

struct range_request {
  std::string structure;
  double lo = 0, hi = 0;        /* of any data type; whole numbers for integers */
  std::vector<uint32_t> window; /* X Y WIDTH HEIGHT, empty for the whole raster */
  std::string bands;            /* one range of bands, e.g. 2-4; "" for all */
  uint64_t limit = 0;           /* search: at most that many cells printed, 0 for all */
  bool with_nodata = false;     /* find cells equal to their band's nodata value too */
};
int run_search(const range_request& r);
int run_count(const range_request& r);

struct compare_request {
  input_request input;
  uint32_t k = 2;
  bool progress = false; /* name each step on standard error even when it is not a terminal */
};
int run_compare(const compare_request& r);

#endif

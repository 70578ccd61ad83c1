/*
 * vexil query library: read-only access to a structure that vexil saved (a multi-band raster of
 * 16-bit samples, one tree of block maxima and minima per band), without decoding the rest.
 *
 * A structure is opened once into an opaque handle; every query then takes the handle `const`.
 * The handle is immutable after vexil_open returns: the queries keep no state of their own
 * between calls (no globals, no caches), so any number of threads may query one handle at once.
 * Only vexil_close must not run while another call uses the handle. (A compact file read by
 * ranges, vexil/remote.h, keeps a cache of what it read; it serves any number of threads alike.)
 * A window, search or count call keeps its descent's state on the calling thread's stack (about
 * 56 KB).
 *
 * Conventions:
 *   - x is the column (0 ... nx - 1), y the row (0 ... ny - 1), z the band (0 ... nz - 1);
 *   - band ranges z0 ... z1 are inclusive at both ends;
 *   - a window is x0 ... x0 + width - 1 by y0 ... y0 + height - 1 (half-open: width and height
 *     count cells) and must lie inside the nx x ny raster, not in the padding of the stored trees;
 *   - values are vexil_value (int32_t): 0 ... 65535 for an unsigned raster; -32768 ... 32767 for a
 *     signed one (sample type 3, recorded in the manifest), whose search and count bounds lo and
 *     hi are signed too. A structure written before manifests reads as unsigned.
 *
 * Errors: every function that can fail returns a status, VEXIL_OK (0) on success. When the
 * caller passes a vexil_error, it receives the same status and a one-line message. Nothing in
 * this library ends the program: a structure that cannot be loaded is a status, not an exit.
 * (The loader still writes its own one-line refusals on standard error, as read_structure does.)
 *
 * Stable: everything declared here. The C++ wrapper is vexil/query.hpp.
 */
#ifndef VEXIL_QUERY_H
#define VEXIL_QUERY_H

#include <stddef.h>
#include <stdint.h>

#include "vexil/version.h"

#if defined(__GNUC__)
#define VEXIL_API __attribute__((visibility("default")))
#else
#define VEXIL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The library's version as the macros of vexil/version.h give it (VEXIL_VERSION_MAJOR ...); the
 * names below stay for programs written against 0.1. */
#define VEXIL_QUERY_VERSION_MAJOR VEXIL_VERSION_MAJOR
#define VEXIL_QUERY_VERSION_MINOR VEXIL_VERSION_MINOR
#define VEXIL_QUERY_VERSION_PATCH VEXIL_VERSION_PATCH

/* The version of the library the program runs with, "MAJOR.MINOR.PATCH" (static text); it may
 * differ from VEXIL_VERSION_STRING, the version the program was compiled against. */
VEXIL_API const char* vexil_version(void);

/* One cell value. Wider than the 16-bit samples so that signed answers fit later. */
typedef int32_t vexil_value;

/* Statuses. */
enum {
  VEXIL_OK = 0,
  VEXIL_ERROR_ARGUMENT = 1, /* a NULL pointer, or an option outside its range */
  VEXIL_ERROR_RANGE = 2,    /* a cell, window or band range outside the raster; an empty window; z0 > z1 */
  VEXIL_ERROR_BUFFER = 3,   /* the caller's buffer holds fewer values than the answer */
  VEXIL_ERROR_LOAD = 4,     /* the structure cannot be loaded: a missing, short or damaged file, a
                               build that cannot be read back (delta above 1), or a geometry that
                               does not match */
  VEXIL_ERROR_LIST = 5,     /* a Max or Min list file that cannot be read */
  VEXIL_ERROR_MEMORY = 6,   /* an allocation failed */
  VEXIL_ERROR_STOPPED = 7,  /* the callback of vexil_search_range asked to stop */
  VEXIL_ERROR_WRITE = 8     /* a file of a build cannot be written (vexil/build.h) */
};

/* A static English text for status (one of the statuses above; any other gives "unknown status"),
 * without a line end, to show when no vexil_error was passed. Never NULL. */
VEXIL_API const char* vexil_status_string(int status);

/* Layouts of a structure. */
enum { VEXIL_LAYOUT_TREE = 0, VEXIL_LAYOUT_COMPACT = 1 };

/* Size of vexil_error.message, terminating NUL included. */
#define VEXIL_ERROR_MESSAGE_SIZE 256

/* What went wrong: status is one of the statuses above, message one line without a line end. */
typedef struct vexil_error {
  int status;
  char message[VEXIL_ERROR_MESSAGE_SIZE];
} vexil_error;

/* Open flag: do not load the Min lists. The handle is smaller and opens faster, a damaged Min
 * file is not noticed, and vexil_search_range / vexil_count_range prune with node maxima only. */
#define VEXIL_OPEN_WITHOUT_MINIMA 1u

/*
 * How to open a structure. Fill it with vexil_open_options_init, then set what you know.
 * k_val names the structure in the directory (k<k_val>_manifest.json). nx and ny, the raster's
 * columns and rows, are read from the manifest when left 0; when given they must agree with it. A
 * structure written before manifests needs them (the files hold only the padded square, so they
 * cannot tell a 349 x 352 raster from any other that pads to 512 x 512).
 */
typedef struct vexil_open_options {
  uint32_t size;  /* sizeof(vexil_open_options), set by vexil_open_options_init */
  uint32_t k_val; /* arity of the build, 2 ... 65535, or 0: the only k<k>_manifest.json of the
                     directory (tree layout); ignored for a compact file */
  uint32_t nx;    /* columns of the raster that was built, 1 ... 65535, or 0: from the manifest */
  uint32_t ny;    /* rows, 1 ... 65535, or 0 (both or neither) */
  uint32_t flags; /* 0, or VEXIL_OPEN_WITHOUT_MINIMA */
} vexil_open_options;

/* Sets every field to its default: size, and 0 for the rest. */
VEXIL_API void vexil_open_options_init(vexil_open_options* options);

/* An opened structure (opaque). */
typedef struct vexil_structure vexil_structure;

/*
 * Opens a structure. When `dir` names a regular file, that file is a structure of the compact
 * layout (vexil/build.h); an http:// or https:// URL names one too, read by range requests as
 * its queries need it (vexil/remote.h, doc/remote.md). Otherwise it opens the structure that
 * vexil saved in directory `dir` (the folder that holds k<k>_data.dat, its list files and, for
 * the irregular grouping, k<k>_order.dat; for example "run/data5"): a regular build with delta 1
 * (or of one band) or an irregular build. Every file is checked against the size and checksum
 * its manifest records before it is used.
 * @return VEXIL_OK with *out set to a new handle, to be released with vexil_close; otherwise
 * *out is NULL and the status is VEXIL_ERROR_ARGUMENT, VEXIL_ERROR_LOAD, VEXIL_ERROR_LIST or
 * VEXIL_ERROR_MEMORY.
 */
VEXIL_API int vexil_open(const char* dir, const vexil_open_options* options, vexil_structure** out, vexil_error* error);

/*
 * Opens a structure of the compact layout from `size` bytes in memory (the whole file), as
 * vexil_open opens the file: for a file that is not local. The bytes are copied, so the caller
 * may release them when this returns. options may be NULL (the defaults).
 * @return VEXIL_OK with *out set, or VEXIL_ERROR_ARGUMENT, VEXIL_ERROR_LOAD or VEXIL_ERROR_MEMORY.
 */
VEXIL_API int vexil_open_memory(const void* bytes, size_t size, const vexil_open_options* options,
                                vexil_structure** out, vexil_error* error);

/* Releases a handle and everything it holds. Accepts NULL. */
VEXIL_API void vexil_close(vexil_structure* structure);

/* What a structure of the tree layout holds beyond the raster (vexil_info.tree). */
typedef struct vexil_tree_info {
  uint32_t k_val;       /* arity, 2 ... 65535 */
  uint32_t padded_side; /* side of the square every band is stored as, k_val^(levels - 1) */
  uint32_t levels;      /* tree levels, root to cells */
  uint32_t snapshots;   /* bands stored whole; the others are stored against a snapshot */
  uint32_t delta;       /* regular grouping: a snapshot every delta bands; 0 for the irregular one or
                           for a structure written before manifests */
  uint32_t files;       /* files the manifest lists, the manifest included; 0 without a manifest */
  int irregular;        /* 1 for the irregular grouping, 0 for a regular build */
  int has_minima;       /* 1 when the Min lists are loaded (see VEXIL_OPEN_WITHOUT_MINIMA) */
} vexil_tree_info;

/* What a structure of the compact layout holds beyond the raster (vexil_info.compact). */
typedef struct vexil_compact_info {
  uint32_t unit_x;         /* columns of a unit */
  uint32_t unit_y;         /* rows of a unit */
  uint32_t unit_z;         /* bands of a unit */
  uint32_t format_version; /* version of the file's format */
  uint64_t units;          /* units of the file */
} vexil_compact_info;

/*
 * What an opened structure holds. The fields up to stored_bytes are those of 0.1, kept where they
 * were: for a compact file k_val, padded_side, levels and irregular are 0, snapshots is nz and
 * has_minima 1. The layout's own record follows: `tree` for VEXIL_LAYOUT_TREE, `compact` for
 * VEXIL_LAYOUT_COMPACT; the other is all zeros. New fields only ever go at the end.
 */
typedef struct vexil_info {
  uint32_t nx;                /* columns */
  uint32_t ny;                /* rows */
  uint32_t nz;                /* bands */
  uint32_t k_val;             /* tree: arity (tree.k_val); compact: 0 */
  uint32_t padded_side;       /* tree: tree.padded_side; compact: 0 */
  uint32_t levels;            /* tree: tree.levels; compact: 0 */
  uint32_t snapshots;         /* tree: tree.snapshots; compact: nz */
  int irregular;              /* tree: tree.irregular; compact: 0 */
  int has_minima;             /* tree: tree.has_minima; compact: 1 (a unit knows its extremes) */
  int is_signed;              /* 1 when the samples are signed 16-bit (the manifest says so): values are then
                                 -32768 ... 32767, search bounds too */
  int layout;                 /* VEXIL_LAYOUT_TREE (0) or VEXIL_LAYOUT_COMPACT (1) */
  uint64_t stored_bytes;      /* bytes of the structure's files (manifest and metadata included) */
  vexil_tree_info tree;       /* the tree layout's parameters (zeros for a compact file) */
  vexil_compact_info compact; /* the compact layout's parameters (zeros for a tree) */
} vexil_info;

/* The metadata text kept with the structure when it was built (vexil_build_options.metadata,
 * the georeferencing as JSON, say): *text points into the handle, valid until vexil_close, and
 * *length is its length in bytes (it is also NUL-terminated). A structure without one gives
 * *text = "" and *length = 0. Both pointers must be valid. */
VEXIL_API void vexil_read_metadata(const vexil_structure* structure, const char** text, size_t* length);

/* Fills *info. Both pointers must be valid. */
VEXIL_API void vexil_describe(const vexil_structure* structure, vexil_info* info);

/*
 * What the structure at `path` is, without loading it: a regular file is of the compact layout
 * (*k_val 0); a directory is of the tree layout, and *k_val gets the arity of its only
 * k<k>_manifest.json (k 2 ... 65535, the names vexil_open accepts). *manifests (when not NULL)
 * gets how many such manifests a directory holds (0 for a file), so that a caller can tell "none"
 * from "several". layout and k_val must be valid.
 * @return VEXIL_OK; VEXIL_ERROR_ARGUMENT for a NULL pointer; VEXIL_ERROR_LOAD when the path does
 * not exist, is neither a directory nor a regular file (a FIFO, say), cannot be read, or is a
 * directory with no manifest or several (*layout is VEXIL_LAYOUT_TREE and *k_val 0 then).
 */
VEXIL_API int vexil_find_layout(const char* path, int* layout, uint32_t* k_val, uint32_t* manifests,
                                vexil_error* error);

/*
 * Checks the structure at `path` whole, as vexil_find_layout finds it: for a tree, every file
 * against the size and checksum its manifest records, then an open of the structure as a reader
 * does (Min lists included); for a compact file, the header and every section against its
 * checksum, which is what its open does; then every overview level is opened (a tree's
 * overview_<n>.vxc files, a compact file's embedded levels). Nothing stays open.
 * @return VEXIL_OK; VEXIL_ERROR_LOAD naming the first damaged file or level (or, for a tree whose files
 * all match, what the open refused), VEXIL_ERROR_LIST, VEXIL_ERROR_ARGUMENT or VEXIL_ERROR_MEMORY.
 */
VEXIL_API int vexil_verify(const char* path, vexil_error* error);

/* Receives one line (without a line end, valid during the call) per file that vexil_verify_report
 * finds damaged: "<dir>/<file> is missing", "... has another size (...)", "... has another
 * checksum (...)". */
typedef void (*vexil_problem_callback)(void* user, const char* line);

/*
 * vexil_verify, telling more: for a tree, every damaged file goes to `problem` (when not NULL)
 * and the message then says how many of the manifest's files do not match; *checked (when not
 * NULL) gets the number of files the manifest lists (a compact file: 1).
 * @return as vexil_verify.
 */
VEXIL_API int vexil_verify_report(const char* path, vexil_problem_callback problem, void* user, uint32_t* checked,
                                  vexil_error* error);

/* A rectangle of cells: columns x0 ... x0 + width - 1, rows y0 ... y0 + height - 1. */
typedef struct vexil_window {
  uint32_t x0;
  uint32_t y0;
  uint32_t width;
  uint32_t height;
} vexil_window;

/* One cell of a search answer. */
typedef struct vexil_position {
  uint32_t x;
  uint32_t y;
  uint32_t z;
} vexil_position;

/* Value of cell (x, y) of band z into *value: one descent from the root.
 * @return VEXIL_OK, VEXIL_ERROR_ARGUMENT or VEXIL_ERROR_RANGE. */
VEXIL_API int vexil_read_cell(const vexil_structure* structure, uint32_t x, uint32_t y, uint32_t z, vexil_value* value,
                              vexil_error* error);

/*
 * Values of the window in bands z0 ... z1 into out: band after band, each band row after row,
 * width values per row, so value (x, y, z) lands at
 * out[((z - z0) * height + (y - y0)) * width + (x - x0)]. Each band is decoded in one descent
 * that visits only the blocks that meet the window and writes a uniform block at once.
 * `capacity` is the number of values out can hold; it must be at least
 * width * height * (z1 - z0 + 1).
 * @return VEXIL_OK, VEXIL_ERROR_ARGUMENT, VEXIL_ERROR_RANGE or VEXIL_ERROR_BUFFER (out is not
 * written then).
 */
VEXIL_API int vexil_read_window(const vexil_structure* structure, const vexil_window* window, uint32_t z0, uint32_t z1,
                                vexil_value* out, size_t capacity, vexil_error* error);

/* The nz values of cell (x, y), band 0 first, into out (capacity values, at least nz).
 * @return VEXIL_OK, VEXIL_ERROR_ARGUMENT, VEXIL_ERROR_RANGE or VEXIL_ERROR_BUFFER. */
VEXIL_API int vexil_read_spectrum(const vexil_structure* structure, uint32_t x, uint32_t y, vexil_value* out,
                                  size_t capacity, vexil_error* error);

/* The values of `count` cells into out[0 ... count - 1], cells[i] giving out[i]: the answers of
 * vexil_read_cell. On a compact file larger than the caches it is faster than one call a cell:
 * the memory reads of later cells start while earlier ones decode. Every cell is checked before
 * any is read.
 * @return VEXIL_OK, VEXIL_ERROR_ARGUMENT or VEXIL_ERROR_RANGE (naming the first cell outside; out
 * is not written then). */
VEXIL_API int vexil_read_cells(const vexil_structure* structure, const vexil_position* cells, size_t count,
                               vexil_value* out, vexil_error* error);

/* Receives the cells that a search finds, `count` (at least 1) at a time; the array is valid only
 * during the call. @return 0 to go on, anything else to stop the search. */
typedef int (*vexil_positions_callback)(void* user, const vexil_position* cells, size_t count);

/*
 * Every cell (x, y, z) of the window in bands z0 ... z1 whose value v has lo <= v <= hi, handed to
 * `callback` in batches. lo > hi is an empty range (nothing is found). In a tree structure bands
 * come in order; within a band cells come in the order of its tree (block by block, not row by row), each cell once.
 * Cells equal to their band's nodata value are not found (see vexil_search_range_flags).
 * Each band is searched in one descent that skips every block whose maximum is below lo or whose
 * minimum is above hi, and hands over every cell of a block whose extremes both lie inside the
 * range without decoding it. Both extremes are known at every node of both kinds of band (a band
 * stored against a snapshot takes them from the snapshot's and its stored differences); a
 * handle opened with VEXIL_OPEN_WITHOUT_MINIMA knows only the maxima, so it prunes blocks whose
 * maximum is below lo and decodes the rest.
 * A structure of the compact layout hands the same cells in the order of its units instead: layer
 * of bands after layer (unit_z bands each, in order), unit row after row, unit after unit, and
 * inside a unit band after band and row after row; so bands may interleave within a layer.
 * @return VEXIL_OK, VEXIL_ERROR_ARGUMENT, VEXIL_ERROR_RANGE, or VEXIL_ERROR_STOPPED when the
 * callback asked to stop (the cells handed over until then are all correct).
 */
VEXIL_API int vexil_search_range(const vexil_structure* structure, const vexil_window* window, uint32_t z0, uint32_t z1,
                                 vexil_value lo, vexil_value hi, vexil_positions_callback callback, void* user,
                                 vexil_error* error);

/* The number of cells vexil_search_range would find, into *count, by the same descent; a block
 * whose extremes lie inside the range counts its cells in the window at once. Cells equal to
 * their band's nodata value are not counted (see vexil_count_range_flags).
 * @return VEXIL_OK, VEXIL_ERROR_ARGUMENT or VEXIL_ERROR_RANGE. */
VEXIL_API int vexil_count_range(const vexil_structure* structure, const vexil_window* window, uint32_t z0, uint32_t z1,
                                vexil_value lo, vexil_value hi, uint64_t* count, vexil_error* error);

/*
 * Nodata. A band's nodata value is the one its georeferencing record (the metadata text) gives,
 * when it is a whole number inside the samples' range; any other is ignored, as is a metadata
 * text that is no such record. Such cells mark "no measurement", so a search or count leaves them
 * out by default: the value range is split around the nodata value (lo ... nd - 1 and
 * nd + 1 ... hi), which keeps the descents' pruning. With the split, a band's cells below the
 * nodata value come before those above it (a compact file: within each run of bands sharing one
 * nodata value), still each cell once.
 */

/* Search and count flag: find cells equal to their band's nodata value too, as any other value. */
#define VEXIL_WITH_NODATA 1u

/* vexil_search_range with flags: 0 (leave nodata out) or VEXIL_WITH_NODATA.
 * @return as vexil_search_range; VEXIL_ERROR_ARGUMENT for an unknown flag too. */
VEXIL_API int vexil_search_range_flags(const vexil_structure* structure, const vexil_window* window, uint32_t z0,
                                       uint32_t z1, vexil_value lo, vexil_value hi, uint32_t flags,
                                       vexil_positions_callback callback, void* user, vexil_error* error);

/* vexil_count_range with flags: 0 (leave nodata out) or VEXIL_WITH_NODATA.
 * @return as vexil_count_range; VEXIL_ERROR_ARGUMENT for an unknown flag too. */
VEXIL_API int vexil_count_range_flags(const vexil_structure* structure, const vexil_window* window, uint32_t z0,
                                      uint32_t z1, vexil_value lo, vexil_value hi, uint32_t flags, uint64_t* count,
                                      vexil_error* error);

/* Band z's nodata value: *has gets 1 and *value the value, or *has 0 (and *value 0) when the band
 * has none the searches use. @return VEXIL_OK, VEXIL_ERROR_ARGUMENT (a NULL pointer) or
 * VEXIL_ERROR_RANGE (z >= nz). */
VEXIL_API int vexil_band_nodata(const vexil_structure* structure, uint32_t z, int* has, vexil_value* value,
                                vexil_error* error);

/*
 * Values of every data type. A structure of the compact layout holds values of one of the types
 * below, kept bit for bit (NaN payloads, -0, denormals and infinities of floats included); a tree
 * holds 16-bit samples. vexil_value (int32) reads every type of at most 16 bits, as before; the
 * wider ones (32-bit integers, floats) are read with the typed calls, which take every type.
 * A typed call names the type of the values it writes: the structure's own (vexil_data_type), or
 * VEXIL_TYPE_FLOAT64 for any structure (exact for every type). Values are in the machine's byte order.
 */
enum {
  VEXIL_TYPE_UINT16 = 0,
  VEXIL_TYPE_INT16 = 1,
  VEXIL_TYPE_UINT8 = 2,
  VEXIL_TYPE_INT8 = 3,
  VEXIL_TYPE_UINT32 = 4,
  VEXIL_TYPE_INT32 = 5,
  VEXIL_TYPE_FLOAT32 = 6,
  VEXIL_TYPE_FLOAT64 = 7
};

/* The data type of the structure's values (VEXIL_TYPE_*), or -1 for a NULL structure. A tree's is
 * VEXIL_TYPE_UINT16 or VEXIL_TYPE_INT16. The calls with vexil_value refuse a structure of
 * VEXIL_TYPE_UINT32, INT32, FLOAT32 or FLOAT64 (VEXIL_ERROR_ARGUMENT): their values do not fit. */
VEXIL_API int vexil_data_type(const vexil_structure* structure);

/* Bytes of one value of `type`; 0 for a type that is none of VEXIL_TYPE_*. */
VEXIL_API size_t vexil_type_size(int type);

/* The name of `type` as GDAL spells it ("Byte", "Int8", "UInt16", ..., "Float64"), static text;
 * "unknown" for a type that is none of VEXIL_TYPE_*. */
VEXIL_API const char* vexil_type_name(int type);

/* Value of cell (x, y) of band z into *value, a value of `type` (see above).
 * @return VEXIL_OK, VEXIL_ERROR_ARGUMENT (NULL, or a type that is neither) or VEXIL_ERROR_RANGE. */
VEXIL_API int vexil_read_cell_typed(const vexil_structure* structure, uint32_t x, uint32_t y, uint32_t z, int type,
                                    void* value, vexil_error* error);

/* The window of bands z0 ... z1 into out as values of `type`, laid out as vexil_read_window lays
 * them out; capacity counts values. @return as vexil_read_window; VEXIL_ERROR_ARGUMENT for a type
 * that is neither the structure's nor VEXIL_TYPE_FLOAT64, VEXIL_ERROR_MEMORY. */
VEXIL_API int vexil_read_window_typed(const vexil_structure* structure, const vexil_window* window, uint32_t z0,
                                      uint32_t z1, int type, void* out, size_t capacity, vexil_error* error);

/*
 * vexil_search_range_flags and vexil_count_range_flags over values of any type: cells whose value
 * v (as a double, exact but for float64, which it is) has lo <= v <= hi. NaN lies in no range;
 * -0 and +0 are both 0. A band's nodata value, when its georeferencing record gives one that its
 * values can hold, is left out unless flags has VEXIL_WITH_NODATA. On a structure of at most
 * 16-bit values these are the integer searches over ceil(lo) ... floor(hi) (the same cells, in
 * their order); on one of wider values cells come band after band, row after row.
 * @return as vexil_search_range_flags and vexil_count_range_flags; VEXIL_ERROR_MEMORY.
 */
VEXIL_API int vexil_search_range_typed(const vexil_structure* structure, const vexil_window* window, uint32_t z0,
                                       uint32_t z1, double lo, double hi, uint32_t flags,
                                       vexil_positions_callback callback, void* user, vexil_error* error);
VEXIL_API int vexil_count_range_typed(const vexil_structure* structure, const vexil_window* window, uint32_t z0,
                                      uint32_t z1, double lo, double hi, uint32_t flags, uint64_t* count,
                                      vexil_error* error);

/*
 * Overview levels: reduced-resolution copies of the raster stored with it (vexil_build_options,
 * doc/overviews.md), largest first. Level 1 is the largest; a level holds nz bands of the
 * raster's sample type, and its handle answers every query on its own cells.
 */

/* Most overview levels a structure holds. */
#define VEXIL_MAX_OVERVIEWS 16

/* The number of overview levels of the structure, 0 ... VEXIL_MAX_OVERVIEWS (0 for NULL). */
VEXIL_API uint32_t vexil_overview_count(const vexil_structure* structure);

/* Columns and rows of level `level` (1 ... vexil_overview_count) into *nx and *ny, without opening it.
 * @return VEXIL_OK, VEXIL_ERROR_ARGUMENT (a NULL pointer) or VEXIL_ERROR_RANGE (no such level). */
VEXIL_API int vexil_overview_size(const vexil_structure* structure, uint32_t level, uint32_t* nx, uint32_t* ny,
                                  vexil_error* error);

/*
 * Opens level `level` (1 ... vexil_overview_count) as a handle of its own, to be released with
 * vexil_close; it does not depend on `structure`, which may be closed first. Its bands keep the
 * structure's nodata values; its metadata text is empty (the georeferencing is the structure's,
 * scaled by nx / level nx and ny / level ny).
 * @return VEXIL_OK with *out set; VEXIL_ERROR_ARGUMENT, VEXIL_ERROR_RANGE (no such level),
 * VEXIL_ERROR_LOAD (the level's bytes or file are damaged or missing) or VEXIL_ERROR_MEMORY, with *out NULL.
 */
VEXIL_API int vexil_open_overview(const vexil_structure* structure, uint32_t level, vexil_structure** out,
                                  vexil_error* error);

#ifdef __cplusplus
}
#endif

#endif

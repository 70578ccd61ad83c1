/*
 * One table of operations per layout, and the handle that holds one. vexil_open picks the
 * table (a directory: the tree layout; a regular file: the compact layout) and every public
 * entry point of query_api.cpp checks its arguments against the handle's geometry once, then
 * calls through the table: nothing above this header knows how a layout stores its cells.
 *
 * Every query operation receives arguments already checked (a cell inside the raster, a non-empty
 * window inside it, z0 <= z1 < nz, a buffer large enough), gives samples as vexil_info.is_signed
 * says, keeps its state on the caller's stack and never prints. It may throw std::bad_alloc,
 * which the public entry point turns into VEXIL_ERROR_MEMORY (boundary.h).
 */
#ifndef VEXIL_LIBRARY_LAYOUT_H
#define VEXIL_LIBRARY_LAYOUT_H

#include <cstddef>
#include <cstdint>

#include "vexil/query.h"

struct compact_file;

/* What one query reads, for a layout that brings its bytes when a query needs them (fetch):
 * a list of cells, or a window and its bands. */
typedef struct _query_extent {
  const vexil_position* cells; /* the cells, or NULL for the window */
  size_t count;                /* cells */
  const vexil_window* window;  /* the window when cells is NULL */
  uint32_t z0, z1;             /* its bands, inclusive */
} query_extent;

/* The operations of one layout. `record` is the layout's own, from its open. */
typedef struct _layout_ops {
  int layout; /* VEXIL_LAYOUT_TREE or VEXIL_LAYOUT_COMPACT */
  /* Opens the structure at path. k_val is the tree's arity (already resolved, 2 ... 65535), 0 for
   * a compact file; the options are checked. *loader_status as open_structure gives it.
   * @return VEXIL_OK with *record set, or a status after set_error with *record NULL. */
  int (*open)(const char* path, uint32_t k_val, const vexil_open_options* options, void** record, vexil_error* error,
              int* loader_status);
  /* Releases the record. Accepts NULL. */
  void (*close)(void* record);
  /* Fills every field of *info (it is zeroed before). */
  void (*describe)(const void* record, vexil_info* info);
  /* The metadata text and its length (vexil_read_metadata). */
  void (*metadata)(const void* record, const char** text, size_t* length);
  /* Value of cell (x, y) of band z. */
  vexil_value (*cell)(const void* record, uint32_t x, uint32_t y, uint32_t z);
  /* The values of count cells into out. */
  void (*cells)(const void* record, const vexil_position* cells, size_t count, vexil_value* out);
  /* The window of bands z0 ... z1 into out, as vexil_read_window lays it out. */
  void (*window)(const void* record, const vexil_window* window, uint32_t z0, uint32_t z1, vexil_value* out);
  /* The nz values of cell (x, y) into out. */
  void (*spectrum)(const void* record, uint32_t x, uint32_t y, vexil_value* out);
  /* The cells with lo <= value <= hi to callback in batches. @return 0, or 1 when it asked to stop. */
  int (*search)(const void* record, const vexil_window* window, uint32_t z0, uint32_t z1, vexil_value lo,
                vexil_value hi, vexil_positions_callback callback, void* user);
  /* The number of cells search would find. */
  uint64_t (*count)(const void* record, const vexil_window* window, uint32_t z0, uint32_t z1, vexil_value lo,
                    vexil_value hi);
  /* Checks the structure at path whole (vexil_verify_report); k_val as for open. */
  int (*verify)(const char* path, uint32_t k_val, vexil_problem_callback problem, void* user, uint32_t* checked,
                vexil_error* error);
  /* Brings the bytes a query over *extent reads and holds them until release, for a record read
   * by ranges; NULL for a layout that holds its files whole. @return VEXIL_OK with *held set
   * (NULL when nothing is held), or a status after set_error. */
  int (*fetch)(const void* record, const query_extent* extent, void** held, vexil_error* error);
  /* Lets go of what fetch held. Accepts NULL held. */
  void (*release)(const void* record, void* held);
} layout_ops;

/* The tree layout (tree_layout.cpp) and the compact layout (compact_layout.cpp). */
extern const layout_ops TREE_LAYOUT_OPS;
extern const layout_ops COMPACT_LAYOUT_OPS;

/* The verify operations of the two layouts (tree_verify.cpp, compact_layout.cpp), as
 * vexil_verify_report describes them. */
int verify_tree_structure(const char* path, uint32_t k_val, vexil_problem_callback problem, void* user,
                          uint32_t* checked, vexil_error* error);
int verify_compact_structure(const char* path, uint32_t k_val, vexil_problem_callback problem, void* user,
                             uint32_t* checked, vexil_error* error);

/* A band's nodata value, when its georeferencing record gives one that a cell can hold. */
typedef struct _band_nodata {
  uint8_t present;   /* 1 when the band has one */
  vexil_value value; /* for values of at most 16 bits */
  double real;       /* the same as a double, for values of any type (the typed searches) */
} band_nodata;

/* Where one overview level of a handle is (overview_api.cpp). */
typedef struct _overview_source {
  uint32_t nx; /* columns of the level, as its header says */
  uint32_t ny; /* rows */
  char* path;  /* a tree's level: its compact file (owned); NULL for a level inside a compact file */
} overview_source;

/* The handle: the layout's table and record, and the geometry that the checks of every call read
 * (copied from the record so that they need no call through the table). */
struct vexil_structure {
  const layout_ops* ops;      /* the layout's operations (static) */
  void* record;               /* the layout's own record (owned; ops->close releases it) */
  uint32_t nx;                /* columns */
  uint32_t ny;                /* rows */
  uint32_t nz;                /* bands */
  band_nodata* nodata;        /* [band] nodata value of each band (owned), or NULL when no band has one */
  overview_source* overviews; /* [level - 1] the stored overview levels (owned), or NULL */
  uint32_t overview_count;    /* entries of overviews */
  int data_type;              /* VEXIL_TYPE_* of the values */
};

/* Finds the overview levels of the opened handle s into s->overviews: a compact file's overviews
 * section, or the overview_<n>.vxc files (n = 1, 2 ... while each exists with a compact header) of
 * a tree's directory dir (NULL for a compact file). @return VEXIL_OK, VEXIL_ERROR_LOAD (a compact
 * file's overviews section whose list is damaged) or VEXIL_ERROR_MEMORY, after set_error. */
int find_overview_levels(vexil_structure* s, const char* dir, vexil_error* error);

/* Opens every overview level of the structure at path, whose other files verified (a tree's level
 * files one by one). @return VEXIL_OK, or VEXIL_ERROR_LOAD naming the first level that does not open. */
int verify_overview_levels(const char* path, int layout, vexil_error* error);

/* Releases what find_overview_levels allocated. */
void release_overview_levels(vexil_structure* s);

/* Checks a window and a band range against s as every window, search and count call does.
 * @return VEXIL_OK or a status after set_error (query_api.cpp). */
int check_window_and_bands(const vexil_structure* s, const vexil_window* w, uint32_t z0, uint32_t z1,
                           vexil_error* error);

/* Whether values of `type` fit a vexil_value (at most 16 bits). */
inline bool fits_value(int type) { return type <= VEXIL_TYPE_INT8; }

/* The data type of a compact record (compact_layout.cpp). */
int compact_layout_data_type(const void* record);

/* The window of bands z0 ... z1 of a compact record into out as values of its own type
 * (checked arguments). @return VEXIL_OK or VEXIL_ERROR_MEMORY. */
int compact_layout_window_typed(const void* record, const vexil_window* window, uint32_t z0, uint32_t z1, void* out);

/* A handle of the compact file f, opened elsewhere (from memory or through a range reader): checks
 * options' raster size, reads nodata and, when with_overviews, the file's overview levels. Takes f
 * (closed on failure). @return VEXIL_OK with *out set, or the status after set_error. */
int adopt_compact_file(compact_file* f, const vexil_open_options* options, bool with_overviews, vexil_structure** out,
                       vexil_error* error);

/* Sets s->data_type from its record (info: what its describe gave) and reads its bands' nodata
 * values. @return VEXIL_OK or VEXIL_ERROR_MEMORY after set_error. */
int finish_open(vexil_structure* s, const vexil_info& info, vexil_error* error);

/* Each band's nodata value from the georeferencing record of s's metadata into s->nodata (left
 * NULL when no band has one); s has its ops, record and geometry. A value that is not a whole
 * number inside the samples' range cannot be a cell's, so it is no nodata here.
 * @return VEXIL_OK or VEXIL_ERROR_MEMORY after set_error. */
int read_band_nodata(vexil_structure* s, bool is_signed, vexil_error* error);

/* As read_band_nodata for values of s->data_type: the value must be one the type holds. */
int read_typed_nodata(vexil_structure* s, vexil_error* error);

/* What vexil_find_layout finds at path, for the open and verify of the library too: the layout's
 * table into *ops and the tree's arity into *k_val (0 for a compact file); `wanted_k`, when not
 * 0, is taken as the arity instead of the only manifest's. @return VEXIL_OK or a status after
 * set_error. */
int probe_layout(const char* path, uint32_t wanted_k, const layout_ops** ops, uint32_t* k_val, uint32_t* manifests,
                 vexil_error* error);

/* A handle over the compact file that reader reads (vexil/remote.h): the reader is owned from
 * now on, success or not. options may be NULL. @return VEXIL_OK with *out set, or a status after
 * set_error. */
int open_remote_structure(class range_reader* reader, const vexil_open_options* options, vexil_structure** out,
                          vexil_error* error);

/* vexil_open of an http:// or https:// URL (open_reader.cpp). @return as vexil_open. */
int open_url_structure(const char* url, const vexil_open_options* options, vexil_structure** out, vexil_error* error);

/* The tree record of a handle of the tree layout, NULL for any other (for tests of the descents). */
const struct _tree_structure* tree_record_of(const vexil_structure* s);

#endif

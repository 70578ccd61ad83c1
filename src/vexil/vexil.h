/*
 * vexil: the compact raster structure and the program that builds, checks and times it.
 *
 * A raster is a stack of `nz` bands of `ny` x `nx` 16-bit samples. Every band is padded to a
 * square of side `nx_new` = k^(td - 1) and cut recursively into k x k submatrices down to
 * single cells; a submatrix whose cells are all equal becomes a leaf. A snapshot band stores
 * a bitmap T of its internal nodes, a list Lmax of per-node maxima (each relative to its
 * parent's) and a list Lmin of the minima of internal nodes. Any other band is stored against
 * an earlier snapshot: its own T, a bitmap eqB over its leaves and zigzag-coded differences
 * from the snapshot's maxima and minima. Lists are saved as DACs lists (dacs/dacs.h), so one
 * cell can be read without decoding anything else.
 *
 * This header holds the constants, the records and every operation of the program; each
 * group of declarations names the source file that implements it.
 *
 * Node numbering, shared by builders and queries: the root at position 0, then every level in
 * level order (by parent, row-major among the k^2 children of a parent). The children of the
 * internal node at position p sit at (R - 1) * k^2 + 1 ... R * k^2, where R is the number of
 * 1 bits of T at positions 0 ... p (inclusive).
 */
#ifndef VEXIL_VEXIL_H
#define VEXIL_VEXIL_H

#include <cstdint>
#include <cstdio>
#include <vector>

#include "dacs/bitrankw32int.h"
#include "dacs/dacs.h"

/* List encoders. The program always builds with DACS; the queries read UNCOMPRESSED
 * (in-memory int32 lists) and DACS lists; SIMPLE16 and PFD128 only write list files. */
constexpr int UNCOMPRESSED = 0;
constexpr int DACS = 1;
constexpr int SIMPLE9_SAMPLING = 2;
constexpr int SIMPLE16_SAMPLING = 3;
constexpr int PFD32 = 4;
constexpr int PFD64 = 5;
constexpr int PFD128 = 6;
constexpr int PFD256 = 7;
constexpr int SIMPLE9 = 8;
constexpr int SIMPLE16 = 9;
constexpr int SIMPLE16_PARTIAL_SUMS = 10;

/* Band orders (tenth argument). Only REORDER_RANDOM changes the natural order. */
constexpr int REORDER_UNCHANGED = 0;
constexpr int REORDER_RANDOM = 1;
constexpr int REORDER_AVERAGE = 2;
constexpr int REORDER_ENTROPY = 3;
constexpr int REORDER_MAX = 4;
constexpr int REORDER_MIN = 5;
constexpr int REORDER_DIFFERENCE = 6;
constexpr int REORDER_NON_ZERO_DATA = 7;
constexpr int REORDER_ZERO_DATA = 8;

/* Number of query positions in a positions file and of timed queries in a run. */
constexpr uint32_t NUM_OF_ITERATIONS = 1000000;

/* Largest number of bands: band numbers are 16 bits wide in the band order. */
constexpr uint32_t MAX_BANDS = 65535;

/* Size of the buffers that hold file names and paths. */
constexpr int PATH_BUFFER_SIZE = 4096;

/* Size record of one band's encoding, in bytes. */
typedef struct _sB_data {
  uint8_t snapshot;         /* 1: stored as a snapshot; 0: stored against a snapshot */
  uint64_t t_byte_size;     /* bitmap words plus their count words in the data file */
  uint64_t lmax_byte_size;  /* bytes of the Max file (0 for an all-zero list) */
  uint64_t lmin_byte_size;  /* bytes of the Min file (0 for an all-zero list) */
  uint64_t total_byte_size; /* sum of the three */
} sB_data;

/* Extremes of a node of a snapshot band. */
typedef struct _maxmin {
  int32_t max;
  int32_t min;
} maxmin;

/* What one node of a band built against a snapshot reports to its parent. */
typedef struct _child {
  int32_t maxval_s; /* maximum of the snapshot over the node */
  int32_t maxval_t; /* maximum of the band over the node */
  int32_t minval_s; /* minimum of the snapshot over the node */
  int32_t minval_t; /* minimum of the band over the node */
  int32_t diff;     /* band - snapshot when equal in every cell, else INT32_MAX */
} child;

/* A band number with a per-band measure, for measure-based band orders. */
typedef struct _reorder {
  uint32_t index;
  double data;
} reorder;

/*
 * Working state of a build. The main program owns one zeroed instance, sets the geometry and
 * parameters and calls `initialize`, which allocates every array zero-filled with the capacity
 * of a complete tree; builds only write entries and counts; `free_memory` releases it all.
 * "Slot" arrays have tau + 1 entries, "band" arrays nz entries, "level" arrays td entries of
 * k^(2 * level) entries each. Bitmap buffers hold `bitmap_words` words (one word more than
 * t_size_packed, so that the root bit always fits).
 */
typedef struct _kdata {
  int32_t td;                  /* tree levels: root 0 ... cells td - 1 */
  uint32_t nx;                 /* columns of a band in the raster file */
  uint32_t ny;                 /* rows of a band in the raster file */
  uint32_t nz;                 /* bands */
  uint8_t data_type;           /* 2 unsigned, 3 signed; both read as 0 ... 65535 */
  int32_t encoder_type;        /* list encoder (DACS in the program) */
  uint32_t num_elements;       /* capacity of one list: nodes of a complete tree */
  uint32_t t_size_packed;      /* words of a complete tree's T below the root, as printed */
  uint8_t reorder_type;        /* band order option */
  int32_t** lmax;              /* [slot][num_elements] Lmax list of the slot */
  int32_t** lmin;              /* [slot][num_elements] Lmin list of the slot */
  int32_t*** vmax;             /* [slot][level][capacity] per-node maxima (relative) */
  int32_t*** vmin;             /* [slot][level][capacity] per-internal-node minima (relative) */
  uint8_t*** t;                /* [slot][level][capacity] 1 internal, 0 leaf */
  uint8_t*** eqB;              /* [slot][level][capacity] one byte per leaf (non-snapshot) */
  uint32_t** vmax_count;       /* [slot][level] entries used in vmax */
  uint32_t** vmin_count;       /* [slot][level] entries used in vmin */
  uint32_t** t_count;          /* [slot][level] entries used in t (non-snapshot builds) */
  uint32_t** eqB_count;        /* [slot][level] entries used in eqB */
  maxmin* rMaxMin;             /* [slot] extremes of the band last built as a snapshot there */
  uint32_t** T_packed;         /* [slot][bitmap_words] packed T */
  uint32_t** eqB_packed;       /* [slot][bitmap_words] packed eqB */
  uint32_t* t_size;            /* [slot] bits of T */
  uint32_t nx_new;             /* side of the padded square */
  uint16_t k_val;              /* arity k >= 2 */
  uint32_t tau;                /* regular grouping: delta; irregular grouping: 6 */
  sB_data* sB;                 /* [band] size record of the chosen encoding */
  sB_data sB_test[10];         /* scratch: [9] result of every build, [7] [8] running totals */
  uint32_t* lmax_len;          /* [slot] entries in lmax */
  uint32_t* lmin_len;          /* [slot] entries in lmin */
  uint32_t* T_counter;         /* [slot] bits while packing, words afterwards */
  uint32_t* eqB_counter;       /* [slot] bits while packing, words afterwards */
  int32_t** lmax_final;        /* [band][num_elements] chosen Lmax list; 2 entries after write_irregular_structure */
  int32_t** lmin_final;        /* [band][num_elements] chosen Lmin list; 2 entries after write_irregular_structure */
  uint32_t* lmax_len_final;    /* [band] */
  uint32_t* lmin_len_final;    /* [band] */
  uint32_t** T_packed_final;   /* [band][bitmap_words] chosen T */
  uint32_t** eqB_packed_final; /* [band][bitmap_words] chosen eqB */
  uint32_t* t_size_final;      /* [band] bits of T_packed_final */
  uint32_t* eqB_counter_final; /* [band] words of eqB_packed_final */
  int32_t* lmax_temp[2];       /* latest snapshot [0] and non-snapshot [1] Lmax list */
  int32_t* lmin_temp[2];       /* the same for Lmin */
  int32_t lmax_len_temp[2];
  int32_t lmin_len_temp[2];
  uint32_t* T_temp[2]; /* [bitmap_words] latest snapshot [0] and non-snapshot [1] T */
  uint32_t t_size_temp[2];
  reorder* reordered_bands; /* [band] allocated, unused by the orders built in */
  int32_t** vector_new_2;   /* allocated by the main program; no other use */
  int32_t* average_array;   /* [band] allocated, unused */
  uint32_t bitmap_words;    /* words in every T and eqB buffer: t_size_packed + 1 */
} kdata;

/* ---- geometry.cpp ---------------------------------------------------------------------- */

/* Tree geometry of a raster: levels the columns and the rows need, tree depth and padded side. */
typedef struct _geometry {
  double x_log;    /* ceil(ln nx / ln k), the quotient taken as computed */
  double y_log;    /* the same for ny */
  int32_t td;      /* max(x_log, y_log) narrowed to 8 bits, plus 1 */
  uint32_t nx_new; /* k^(td - 1) */
} geometry;

/* The geometry of an nx x ny band cut with arity k_val (k_val >= 2). */
geometry compute_geometry(uint32_t nx, uint32_t ny, uint16_t k_val);

/* ---- working_state.cpp ------------------------------------------------------------------ */

/* Allocates every array of the record (td, k_val, tau, nz set by the caller) and prints the
 * tree sizes. @return 0, or 1 when td <= 0 or an allocation fails. */
int initialize(kdata* pkdata);
/* Resets slot `band`, or every slot for -1. @return 1 when td <= 0, else 0. */
int clear_data(kdata* pkdata, int32_t band);
/* Releases everything `initialize` allocated; safe on a record that initialize left half-built. */
void free_memory(kdata* pkdata);
/* Adds the four byte counts of b to those of a; a->snapshot is kept. */
void structure_add(sB_data* a, const sB_data* b);
/* 0, -1, 1, -2, ... -> 0, 1, 2, 3, ... */
uint32_t zigzag_encode(int32_t num);
int32_t zigzag_decode(uint32_t num);

/* ---- band_reader.cpp -------------------------------------------------------------------- */

/* Reads band k of the big-endian raster file into the top-left corner of the zeroed square
 * vector_new (nx_new x nx_new). @return 0, or 1 when the file cannot be opened or is short. */
int32_t read_input(kdata* pkdata, int32_t k, const char* command_line_file_name, uint16_t* vector_old,
                   int32_t* vector_new, int32_t nx_old, int32_t ny_old, int16_t row_div, int16_t col_div);

/* ---- snapshot_build.cpp ----------------------------------------------------------------- */

/* Subdivides the node of side n at (r, c) whose children are on level l into slot `band`.
 * @return the node's maximum and minimum. */
maxmin build_s(uint32_t k_val, const int32_t* vec1, uint32_t nx_new, uint32_t n, uint32_t l, uint32_t r, uint32_t c,
               kdata* pkdata, uint32_t band);
/* Encodes a band as a snapshot in slot `element`, writes the Max and Min files of `band` and
 * the size record sB_test[9]. @return 0 (ends the program when a list file cannot be written). */
int build_snapshot_raster(kdata* pkdata, const int32_t* vector, uint32_t element, uint32_t band);

/* ---- temporal_build.cpp ----------------------------------------------------------------- */

/* Subdivides the node of side n at (r, c) on level l of band t against snapshot s, into slot `band`. */
child build_t(uint32_t k_val, const int32_t* vec_s, const int32_t* vec_t, uint32_t new_size, uint32_t n, uint32_t l,
              uint32_t r, uint32_t c, kdata* pkdata, uint32_t band);
/* Encodes band t against snapshot s in slot `element`, writes the Max and Min files of `band`
 * and the size record sB_test[9]. @return 0 (ends the program when a list file cannot be written). */
int build_non_snapshot_raster(kdata* pkdata, const int32_t* vector_s, const int32_t* vector_t, uint32_t element,
                              uint32_t band);

/* ---- final_arrays.cpp ------------------------------------------------------------------- */

/* Copies the latest encoding of kind temp_index (0 snapshot, 1 non-snapshot) into the final
 * arrays of band_index; for slots 1 and 3 also the slot's eqB bitmap. */
void fill_final(kdata* pkdata, uint32_t band_index, uint8_t temp_index, uint32_t element_index);

/* ---- structure_files.cpp ---------------------------------------------------------------- */

/* 1 when v_len is 0 or not positive as a signed number, or every entry is 0; else 0. */
int32_t all_zeros(const int32_t* v, uint32_t v_len);
/* Size of a file in bytes, -1 when it cannot be opened. */
int64_t get_file_size(const char* fname);
/* Writes one band list into `fname` in the form `encoder_type` asks for (an empty file for an
 * all-zero list is the caller's business) and @return the file's size in bytes; other encoder
 * types write nothing and @return -1. Ends the program with status 1 when the file cannot be
 * created or written. */
int64_t write_list_file(int32_t encoder_type, const char* fname, const int32_t* list, uint32_t len);
/* Creates `fname` empty; ends the program with status 1 when it cannot. */
void write_empty_file(const char* fname);
/* Writes one band list as its Max or Min file: for an all-zero list prints zeros_message (a
 * format taking the band number) and writes an empty file, size 0; otherwise the form of
 * `encoder_type`. @return the file's size, or `previous` for an encoder that writes nothing. */
uint64_t write_band_list(int32_t encoder_type, const char* fname, const int32_t* list, uint32_t len,
                         const char* zeros_message, uint32_t band, uint64_t previous);
/* Formats "./data5/k%d_Max_%04d.dat" (or _Min_) into buf (PATH_BUFFER_SIZE chars). */
void format_max_file_name(char* buf, uint32_t k_val, uint32_t band);
void format_min_file_name(char* buf, uint32_t k_val, uint32_t band);
void format_data_file_name(char* buf, uint32_t k_val);
/* Opens the data file `fname` with `mode`. @return the stream, or NULL after
 * "Error: Cannot open file.\n" on standard error. */
FILE* open_data_file(const char* fname, const char* mode);
void format_order_file_name(char* buf, uint32_t k_val);

/* ---- codec_list_files.cpp -------------------------------------------------------------- */

/* The list length, then the Simple-16 words of the list. @return the file's size, or -1 when
 * a value does not fit the codec (2^28 or more) or the file cannot be written. */
int64_t write_simple16_list_file(const char* fname, const int32_t* list, uint32_t len);
/* The list length, then the PForDelta blocks of 128 of the list extended with zeros to
 * (len + 128) / 128 * 128 entries. @return the file's size, or -1 when it cannot be written. */
int64_t write_pfd128_list_file(const char* fname, const int32_t* list, uint32_t len);

/* ---- cell_query.cpp --------------------------------------------------------------------- */

/* Number of 1 bits at positions 0 ... pos (pos = 0xFFFFFFFF gives 0), scanning from word 0. */
uint32_t get_rank_one(const uint32_t* list, uint32_t pos);
/* Number of 0 bits at positions 0 ... pos, same conventions. */
uint32_t get_rank_zero(const uint32_t* list, uint32_t pos);
/* Value of cell (r, c) of a snapshot band, descending from node z whose maximum is max_val.
 * compressed_array is an int32 array (UNCOMPRESSED) or an FTRep* (DACS); a DACS position at or
 * past the list's end, and every position of a NULL list, reads as 0. */
int32_t get_cell_s(kdata* kd, uint32_t encoder_type, const uint32_t* T_packed, const void* compressed_array,
                   int32_t T_unpacked_size, uint32_t n, uint32_t r, uint32_t c, int32_t z, int32_t max_val,
                   int8_t print1, uint32_t band);
/* Value of cell (r, c) of a band stored against snapshot s, both trees descended together. */
int32_t get_cell_t(kdata* kd, uint32_t encoder_type, uint32_t k_val, const uint32_t* T_s, const uint32_t* T_t,
                   const uint32_t* eqB, const void* Lmax_s, const void* Lmax_t, int32_t T_size_s, int32_t T_size_t,
                   uint32_t n, uint32_t r, uint32_t c, int32_t z_s, int32_t z_t, int32_t max_val_s, int32_t max_val_t,
                   int8_t print1, uint32_t band);
/* Value of cell (r, c) from the in-memory lists of slot `band` (against slot 0 when band mod
 * tau is not 0); k, the band number, only switches the trace. */
int32_t access_data(kdata* pkdata, uint32_t r, uint32_t c, uint32_t band, int32_t k);

/* ---- fast_query.cpp --------------------------------------------------------------------- */

/*
 * The same descents with a rank directory over T, built in memory when a structure is built
 * or loaded (nothing of it is stored in any file): rank costs one directory read and one word
 * instead of a scan from word 0. A DACs Max list is read through a dense rank directory over
 * its end-marker bitmap, with its first entries (the top tree levels) kept decoded.
 * `band_tree` describes one band as the fast queries read it; it owns only those additions.
 */
typedef struct _band_tree {
  uint32_t* T;               /* T words, at least t_size / 32 + 1 of them (not owned) */
  uint32_t t_size;           /* bits of T */
  bitRankW32Int* T_rank;     /* rank directory over T (owned) */
  const uint32_t* eqB;       /* eqB words of a band stored against a snapshot, else NULL (not owned) */
  const FTRep* lmax_dacs;    /* Lmax as a DACs list, or NULL (not owned) */
  bitRankW32Int* lmax_rank;  /* dense rank directory over lmax_dacs's end-marker bitmap (owned) */
  const int32_t* lmax_plain; /* Lmax as an in-memory list when lmax_dacs is NULL, or NULL (not owned) */
  uint32_t lmax_len;         /* entries of lmax_plain; positions past it read as 0 */
  int32_t root_max;          /* Lmax entry 0, the band's maximum, read once when the record is made */
  uint32_t* lmax_head;       /* the first head_len entries of lmax_dacs, decoded (owned) */
  uint32_t head_len;         /* entries of lmax_head */
} band_tree;

/* Fills bt over a band's T (t_size bits, t_size / 32 + 1 words readable) and its Lmax list:
 * lmax_dacs, or lmax_plain with lmax_len entries; a band with neither reads as all zeros. */
void create_band_tree(band_tree* bt, uint32_t* T, uint32_t t_size, const uint32_t* eqB, const FTRep* lmax_dacs,
                      const int32_t* lmax_plain, uint32_t lmax_len);
/* Releases the rank directory; accepts a record that was zeroed and never created. */
void destroy_band_tree(band_tree* bt);
/* Entry p of the band's Lmax list (0 past its end or for an absent list). */
int32_t band_tree_lmax(const band_tree* bt, uint32_t p);
/* Cell (r, c) of a snapshot band, same answer as get_cell_s from the root. */
int32_t fast_get_cell_s(uint32_t k_val, const band_tree* s, uint32_t nx_new, uint32_t r, uint32_t c);
/* Cell (r, c) of band t stored against snapshot s, same answer as get_cell_t from both roots. */
int32_t fast_get_cell_t(uint32_t k_val, const band_tree* s, const band_tree* t, uint32_t nx_new, uint32_t r,
                        uint32_t c);

#endif

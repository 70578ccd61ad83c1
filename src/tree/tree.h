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
 * This header holds the constants and the records shared by the builders and the queries;
 * each stage declares its operations in the header of its own name (snapshot_build.h for
 * snapshot_build.cpp, and so on), and the build stages that a program drives are in build_stages.h.
 *
 * Node numbering, shared by builders and queries: the root at position 0, then every level in
 * level order (by parent, row-major among the k^2 children of a parent). The children of the
 * internal node at position p sit at (R - 1) * k^2 + 1 ... R * k^2, where R is the number of
 * 1 bits of T at positions 0 ... p (inclusive).
 */
#ifndef VEXIL_TREE_H
#define VEXIL_TREE_H

#include <cstdint>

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
 * of the largest tree a band of nx x ny cells can have (level_capacity, list_capacity); builds
 * write entries and counts, and grow an array only for a band whose cells outside nx x ny are
 * not 0; `free_memory` releases it all. "Slot" arrays have tau + 1 entries, "band" arrays nz
 * entries, "level" arrays td entries. Bitmap buffers hold `bitmap_words` words (one word more
 * than t_size_packed, so that the root bit always fits).
 */
typedef struct _kdata {
  int32_t td;                  /* tree levels: root 0 ... cells td - 1 */
  uint32_t nx;                 /* columns of a band in the raster file */
  uint32_t ny;                 /* rows of a band in the raster file */
  uint32_t nz;                 /* bands */
  uint8_t data_type;           /* 2 unsigned, 3 signed; both read as 0 ... 65535 */
  int32_t encoder_type;        /* list encoder (DACS in the program) */
  uint32_t num_elements;       /* nodes of a complete tree (printed; lists hold list_capacity) */
  uint32_t t_size_packed;      /* words of a complete tree's T below the root, as printed */
  uint8_t reorder_type;        /* band order option */
  int32_t** lmax;              /* [slot][list_capacity] Lmax list of the slot */
  int32_t** lmin;              /* [slot][lmin_capacity] Lmin list of the slot */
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
  int32_t** lmax_final;        /* [band][list_capacity] chosen Lmax list; 2 entries after write_irregular_structure */
  int32_t** lmin_final;        /* [band][lmin_capacity] chosen Lmin list; 2 entries after write_irregular_structure */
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
  uint32_t* level_capacity; /* [level] entries of every vmax level array; vmin, t and eqB arrays hold
                               as many above the cells and 1 at the cells (see initialize) */
  uint32_t list_capacity;   /* entries of every Lmax list buffer (lmax, lmax_temp, lmax_final) */
  uint32_t lmin_capacity;   /* entries of every Lmin list buffer (lmin, lmin_temp, lmin_final) */
  uint32_t band_stride;     /* layout of the bands the builders read: 0, squares of side nx_new
                               (padding included); else rows of band_stride int32 cells, ny of them,
                               nx cells used per row, every cell outside reading as 0 */
  /* Where the build writes and what it tells; all zero for vexil's own builds. */
  const char* structure_dir; /* directory of the structure files; NULL: STRUCTURE_DIR ("./data5") */
  uint8_t quiet;             /* 1: no build trace (build_trace.h) and no text dumps in the working
                                directory, as for a build of the build library; 0: vexil's output */
  /* Called after each band is built, with the bands done and nz; a nonzero result stops the
   * build with BUILD_STOPPED (build_stages.h). NULL: never called. */
  int (*band_done)(void* user, uint32_t done, uint32_t total);
  void* band_done_user; /* passed to band_done */
  /* 1 once a working array could not grow (working_state.h): the trees built since are cut
   * short, and a build of the build library returns VEXIL_ERROR_MEMORY. */
  uint8_t out_of_memory;
} kdata;

#endif

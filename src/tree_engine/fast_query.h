/*
 * The fast descent: the same cell queries over a band_tree, which adds in memory (nothing of
 * it is stored) T in rank lines, the Max list laid out one cache line per level with its top
 * entries decoded, and the rank directories earlier readers use; optionally a table of the
 * nodes at one fixed level, addressed by their coordinates, so that a query starts its descent
 * there. Many queries can be answered at once, their descents in lock step (fast_get_cells).
 */
#ifndef VEXIL_FAST_QUERY_H
#define VEXIL_FAST_QUERY_H

#include <cstdint>

#include "dacs/bitrankw32int.h"
#include "dacs/dacs.h"
#include "dacs/dacslines.h"

struct _band_tree;

/*
 * The nodes of one tree level, row-major by node row and column, each with the state a descent
 * from the root has when it reaches that node (see fast_query.cpp for the entry layout). A
 * table answers only queries with the k_val and nx_new it was made for; a band stored against
 * a snapshot is tabled jointly with that snapshot, which must carry a table of the same level.
 */
typedef struct _band_level_table {
  uint64_t* entries;                 /* rows * cols entries of two words (owned), NULL: no table */
  const struct _band_tree* snapshot; /* the snapshot a non-snapshot band was tabled with, else NULL */
  uint32_t k_val;                    /* arity the table answers for */
  uint32_t nx_new;                   /* padded side the table answers for */
  uint32_t level;                    /* tree level of the nodes, >= 1, at least two above the cells */
  uint32_t per_row;                  /* nodes of the level per row: k_val^level */
  uint32_t side;                     /* cells per node side at that level: nx_new / per_row */
  uint32_t rows;                     /* node rows held: those over the raster's rows, <= per_row */
  uint32_t cols;                     /* node columns held, likewise; a cell past them is descended from the root */
  uint8_t child_bits;                /* 1: a snapshot entry also holds its children's T bits (k_val^2 <= 32) */
} band_level_table;

/*
 * The same descents over additions built in memory when a structure is built or loaded (nothing
 * of it is stored in any file): T in rank lines, so that a level costs one cache line instead of
 * a scan from word 0, and a DACs Max list in lines of one level each, its first entries (the top
 * tree levels) kept decoded. The rank directories T_rank and lmax_rank serve other readers of
 * the record. `band_tree` describes one band as the fast queries read it; it owns only those
 * additions.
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
  /* What the descents themselves read (owned, in memory only): */
  uint64_t* T_lines;            /* T in 64-byte lines, each its rank sample and 448 bits; NULL for t_size 0 */
  DACsLines* lmax_lines;        /* lmax_dacs laid out one cache line per level, or NULL */
  uint8_t hw_popcount;          /* 1: count bits with the processor's instruction; 0: portably */
  band_level_table level_table; /* the fixed-level table, or entries NULL */
  /* For a band stored against a snapshot, its joint codes (add_band_level_table; in memory only):
   * per node z of the band's tree, the code a joint descent that ends on z adds to the
   * snapshot's maximum, with the snapshot's last Max entry folded in where the descent ends on
   * both trees at once, so that such a descent reads one list entry at the bottom instead of two
   * (see fast_query.cpp). They stand in for the band's own Max lines, which are then released. */
  const struct _band_tree* code_snapshot; /* the snapshot they were made with, or NULL: none */
  uint32_t code_k2;                       /* k_val^2 they were made with */
  uint32_t* code_head;                    /* the first code_head_len codes, decoded (owned) */
  uint32_t code_head_len;
  DACsLines* code_lines; /* every code, one per node of the band's tree, in lines (owned) */
  /* For a band stored against a snapshot, its joint tree (add_joint_tree; in memory only): the
   * tree the joint descent walks, laid out as a snapshot's tree of its own, so that a query of
   * the band descends one tree instead of two. It stands in for the codes and Max lines. */
  struct _band_tree* joint;                /* the joint tree (owned), or NULL: none */
  const struct _band_tree* joint_snapshot; /* the snapshot it was made with */
  uint32_t joint_k;                        /* k_val it was made with */
  uint32_t joint_nx_new;                   /* padded side it was made with */
  uint32_t* owned_T;                       /* T words the record owns (a joint tree's), else NULL */
} band_tree;

/* Fills bt over a band's T (t_size bits, t_size / 32 + 1 words readable) and its Lmax list:
 * lmax_dacs, or lmax_plain with lmax_len entries; a band with neither reads as all zeros.
 * @return 0, or 1 when memory runs out (a program has ended with status 1 then; in the library
 * bt is half-built and goes to destroy_band_tree). */
int create_band_tree(band_tree* bt, uint32_t* T, uint32_t t_size, const uint32_t* eqB, const FTRep* lmax_dacs,
                     const int32_t* lmax_plain, uint32_t lmax_len);
/* Releases what create_band_tree and add_band_level_table made; accepts a record that was zeroed
 * and never created. */
void destroy_band_tree(band_tree* bt);
/* Entry p of the band's Lmax list (0 past its end or for an absent list). */
int32_t band_tree_lmax(const band_tree* bt, uint32_t p);
/* Adds to bt the fixed-level table for queries with k_val and nx_new (replacing any earlier
 * one), over the nodes that cover the raster's nx columns and ny rows (0: the whole padded
 * square; the cells past them are padding, queried from the root): for a snapshot band with
 * snapshot NULL, for a band stored against `snapshot` (which must already have its table for
 * the same k_val, nx_new, nx and ny) with that snapshot. A band against a snapshot also gets its
 * joint codes for that snapshot and k_val (whether or not a table is made; they are left out
 * when memory runs out). Every query answers exactly as without them; the table costs 16 bytes
 * per node it holds (see the limits below). @return 0 when a table was added; 1 when none was,
 * because the tree is too shallow for one, the snapshot has no matching table, or memory ran
 * out (queries then descend from the root). */
int add_band_level_table(band_tree* bt, uint32_t k_val, uint32_t nx_new, uint32_t nx, uint32_t ny,
                         const band_tree* snapshot);
/* Adds to band t, stored against `snapshot`, its joint tree for k_val and nx_new (replacing any
 * earlier one): per position the joint descent's decision to go on (its T) and a Max list whose
 * entries along a path add up to what the joint descent answers there, with a fixed-level table
 * as add_band_level_table makes over nx and ny. A query of t against that snapshot record then
 * descends the joint tree alone, one T line per level, with the same answers. It replaces t's
 * joint codes, Max lines and table (released); made before them, it reads t's Max lines, after
 * them its list (slower, same tree). @return 0 when made; 1 when not (t has no eqB, its whole
 * tree is one leaf of eqB 0 so that every cell is answered at the root, the tree has no level
 * below the root, or memory ran out), t left as it was. */
int add_joint_tree(band_tree* t, uint32_t k_val, uint32_t nx_new, uint32_t nx, uint32_t ny, const band_tree* snapshot);
/* Largest number of nodes a fixed-level table holds (16 bytes each). */
constexpr uint32_t LEVEL_TABLE_MAX_ENTRIES = 16384;
/* A snapshot's table has at most one node per this many nodes of the snapshot's tree. */
constexpr uint32_t LEVEL_TABLE_NODES_PER_ENTRY = 16;
/* Bytes the queries of bt read: its T lines, Max list (with its lines and head) and table. */
uint64_t band_tree_bytes(const band_tree* bt);
/* Above this many bytes of trees a batch of queries gains from fast_get_cells' lock step; below
 * it the data stays in the caches and one query after another is faster. */
constexpr uint64_t FAST_BATCH_MIN_BYTES = 4ull << 20;
/* One query of a batch: cell (r, c) of snapshot band s (t NULL), or of band t stored against
 * snapshot s. */
typedef struct _cell_query {
  const struct _band_tree* s;
  const struct _band_tree* t;
  uint32_t r;
  uint32_t c;
} cell_query;
/* Queries answered in lock step by fast_get_cells. */
constexpr uint32_t FAST_BATCH_WIDTH = 16;
/* Answers queries[0 ... n - 1] into out[0 ... n - 1], each the value fast_get_cell_s or
 * fast_get_cell_t gives. The descents of FAST_BATCH_WIDTH queries at a time advance one memory
 * access each per round, every access prefetched a round ahead, so that the cache misses of
 * different queries overlap instead of following one another. */
void fast_get_cells(uint32_t k_val, uint32_t nx_new, const cell_query* queries, uint32_t n, int32_t* out);
/* Cell (r, c) of a snapshot band, same answer as get_cell_s from the root. */
int32_t fast_get_cell_s(uint32_t k_val, const band_tree* s, uint32_t nx_new, uint32_t r, uint32_t c);
/* Cell (r, c) of band t stored against snapshot s, same answer as get_cell_t from both roots. */
int32_t fast_get_cell_t(uint32_t k_val, const band_tree* s, const band_tree* t, uint32_t nx_new, uint32_t r,
                        uint32_t c);

#endif

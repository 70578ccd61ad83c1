/*
 * The fast descent: the same cell queries over a band_tree, which adds in memory (nothing of
 * it is stored) a rank directory over T and over the Max list's end markers and the top
 * entries of the Max list decoded.
 */
#ifndef VEXIL_FAST_QUERY_H
#define VEXIL_FAST_QUERY_H

#include <cstdint>

#include "dacs/bitrankw32int.h"
#include "dacs/dacs.h"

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

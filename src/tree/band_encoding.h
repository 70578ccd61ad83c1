/*
 * The common tail of the two band encoders (snapshot_build.cpp, temporal_build.cpp): once a
 * band's tree is in the per-level arrays of its slot, the levels are joined into the Lmax and
 * Lmin lists, the T bitmap (and for a band against a snapshot the eqB bitmap) is packed, the
 * bits of T are counted, both list files are written and the size record sB_test[9] is filled.
 * The latest encoding of each kind is also copied to its temp arrays (0 snapshot, 1 against a
 * snapshot), from which the irregular grouping takes the encoding it keeps.
 */
#ifndef VEXIL_BAND_ENCODING_H
#define VEXIL_BAND_ENCODING_H

#include <cstdint>

#include "tree/tree.h"

/* What tells the two encodings apart in the tail. */
typedef struct _band_form {
  /* 1: a snapshot. T opens with the root's bit, always 1, followed by the t bytes of levels
   * 1 ... td - 2 (one per vmax entry); the lists hold the level entries as they are; temp 0.
   * 0: a band against a snapshot. T holds the t bytes of levels 0 ... td - 2 (t_count of them),
   * eqB the eqB bytes of the same levels; the lists hold zigzag codes; temp 1. */
  uint8_t snapshot;
  const char* zeros_max_message; /* printed for an all-zero Lmax list: a format taking the band */
  const char* zeros_min_message; /* the same for Lmin */
  /* Prints the encoder's report lines, once the bitmaps are packed and before the files are
   * written; reads the slot's counts. */
  void (*report)(const kdata* pkdata, uint32_t element);
} band_form;

/* Finishes the band built in slot `element` as `form` says and writes the Max and Min files
 * of `band`. A snapshot's root entries (level 0) must already be in place.
 * @return 0, or 1 (after the message naming the file) when a list file cannot be written; the
 * tail stops there, leaving the size record incomplete. */
int finish_band_encoding(kdata* pkdata, uint32_t element, uint32_t band, const band_form* form);

#endif

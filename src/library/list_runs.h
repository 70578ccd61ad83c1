/*
 * Runs of a DACs list: consecutive entries decoded in one pass, as the descents of the query
 * library read them (the k^2 children of a node sit next to each other in a band's lists).
 *
 * A list_view describes one list as it is read: the loaded DACs list (or none: an all-zero list,
 * stored as an empty file), a dense rank directory over its end-marker bitmap, and optionally its
 * first entries already decoded. It owns nothing; the structure that made it does.
 *
 * Why runs: a single DACs read of a value that continues past level 0 costs one rank per level
 * passed. The values of a run that reach level j + 1 are consecutive there, so a run needs one
 * rank per level for its first such value and then only counts on: k^2 children cost at most
 * nLevels - 1 ranks together instead of up to that many each.
 */
#ifndef VEXIL_LIBRARY_LIST_RUNS_H
#define VEXIL_LIBRARY_LIST_RUNS_H

#include <cstdint>

#include "dacs/bitrankw32int.h"
#include "dacs/dacs.h"

typedef struct _list_view {
  const FTRep* rep;           /* the list, or NULL for an all-zero list (not owned) */
  const bitRankW32Int* dense; /* rank directory of factor DENSE_RANK_FACTOR over rep->bS (not owned) */
  const uint32_t* head;       /* entries 0 ... head_len - 1 decoded, or NULL (not owned) */
  uint32_t head_len;          /* entries of head */
  uint32_t length;            /* entries of rep, 0 without one; positions at or past it read 0 */
} list_view;

/* Highest number of DACs levels (the widths of the levels add up to at most 32). */
constexpr uint32_t RUN_MAX_LEVELS = 32;

/* Decodes entries start ... start + n - 1 of list rep (all below rep->listLength) into out,
 * through the dense directory `dense` (factor DENSE_RANK_FACTOR over rep->bS). */
inline void decode_list_run(const FTRep* rep, const bitRankW32Int* dense, uint32_t start, uint32_t n, uint32_t* out) {
  const uint32_t* const levels = rep->levels;
  const ushort* const width = rep->base_bits;
  const uint32_t w0 = width[0];
  const uint32_t ini0 = rep->iniLevel[0];
  if (rep->nLevels == 1) {
    for (uint32_t i = 0; i < n; i++) out[i] = bitread(levels, ini0 + (start + i) * w0, w0);
    return;
  }
  const uint32_t last = rep->nLevels - 1u;
  const uint32_t* const marks = rep->bS->data;
  // cursor[j]: index within level j of the next value of the run that reaches level j. Only
  // levels below `known` have one yet; the others are found by a rank when first needed.
  uint32_t cursor[RUN_MAX_LEVELS];
  uint32_t known = 1;
  for (uint32_t i = 0; i < n; i++) {
    const uint32_t p0 = start + i;
    uint32_t c = bitread(levels, ini0 + p0 * w0, w0);
    // Level 0 starts at chunk 0, so the value's end marker is bit p0.
    if (bitget(marks, p0)) {
      out[i] = c;
      continue;
    }
    uint32_t q = p0;  // the value's index in level j
    uint32_t j = 0, sum = 0, shift = 0;
    for (;;) {
      if (known <= j + 1) {
        // Index in level j + 1: the values before this one in level j that continue (0 bits).
        const uint32_t g = rep->levelsIndex[j] + q;
        cursor[j + 1] = q - (rankWithFactor<DENSE_RANK_FACTOR>(dense, g - 1) - rep->rankLevels[j]);
        known = j + 2;
      }
      sum += c << shift;
      shift += width[j];
      j++;
      q = cursor[j]++;
      c = bitread(levels, rep->iniLevel[j] + q * width[j], width[j]);
      if (j == last || bitget(marks, rep->levelsIndex[j] + q)) break;
    }
    out[i] = sum + (c << shift) + rep->tablebase[j];
  }
}

/* Entries start ... start + n - 1 of the list into out: from the decoded head where it reaches,
 * 0 at and past the list's end (and everywhere for an absent list). */
inline void read_list_run(const list_view* list, uint32_t start, uint32_t n, uint32_t* out) {
  uint32_t i = 0;
  for (; i < n && start + i < list->head_len; i++) out[i] = list->head[start + i];
  if (i == n) return;
  const uint32_t from = start + i;
  if (from < list->length) {
    const uint32_t stored = list->length - from < n - i ? list->length - from : n - i;
    decode_list_run(list->rep, list->dense, from, stored, out + i);
    i += stored;
  }
  for (; i < n; i++) out[i] = 0;
}

/* Entry p of the list (0 at or past its end). */
inline uint32_t read_list_entry(const list_view* list, uint32_t p) {
  if (p < list->head_len) return list->head[p];
  if (p >= list->length) return 0;
  return accessFTDense(list->rep, list->dense, p);
}

#endif

/*
 * Runs of a DACs list: consecutive entries decoded in one pass, as the window and range descents
 * read them (the k^2 children of a node sit next to each other in a band's lists, and a
 * descent meets the nodes of each tree level in increasing order).
 *
 * A list_view describes one list as it is read: the loaded DACs list (or none: an all-zero list,
 * stored as an empty file), a dense rank directory over its end-marker bitmap, and optionally its
 * first entries already decoded. It owns nothing; the structure that made it does.
 *
 * Why runs: a single DACs read of a value that continues past level 0 costs one rank per level
 * passed. The values of a run that reach level j + 1 are consecutive there, so a reader that
 * keeps, per level, the index of the next value to reach it needs no rank while it moves
 * forward: between runs it counts the end markers of the entries it passes (a few words of
 * popcount), and only a long jump or a level not used before costs a rank.
 */
#ifndef VEXIL_TREE_ENGINE_LIST_RUNS_H
#define VEXIL_TREE_ENGINE_LIST_RUNS_H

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

/* A gap between two runs of one cursor up to which the cursor counts its way forward over the
 * end markers of the entries in between; a longer gap seeks anew (one rank per level when needed). */
constexpr uint32_t STREAM_SKIP_LIMIT = 64;

/* Marks a cursor that stands nowhere yet. */
constexpr uint32_t STREAM_UNSET = UINT32_MAX;

/*
 * Where a reader of increasing runs of one list stands. After a run that ended before position
 * `next`, idx[j] (for j below `valid`) is the index within DACs level j of the first value at or
 * after `next` that reaches level j. Levels at or above `valid` are found by a rank when a value
 * first needs them. A cursor starts with next = STREAM_UNSET; the descents keep one per list
 * and tree level, since they meet the nodes of each level in increasing order.
 */
typedef struct _list_cursor {
  uint32_t next;
  uint32_t valid;
  uint32_t idx[RUN_MAX_LEVELS];
} list_cursor;

/* 1 bits of words at positions a ... b - 1. */
inline uint32_t ones_between(const uint32_t* words, uint32_t a, uint32_t b) {
  if (a >= b) return 0;
  const uint32_t first = a / 32, last = (b - 1) / 32;
  const uint32_t head_mask = ~0u << (a % 32);
  const uint32_t tail_mask = ~0u >> (31 - (b - 1) % 32);
  if (first == last) return popcountWord(words[first] & head_mask & tail_mask);
  uint32_t n = popcountWord(words[first] & head_mask);
  for (uint32_t w = first + 1; w < last; w++) n += popcountWord(words[w]);
  return n + popcountWord(words[last] & tail_mask);
}

/* Moves cursor c of list rep from c->next forward to position `to`, counting the entries passed
 * that continue at each level. */
inline void skip_list_stream(const FTRep* rep, list_cursor* c, uint32_t to) {
  const uint32_t* const marks = rep->bS->data;
  uint32_t from_j = c->idx[0], count_j = to - c->next;
  c->idx[0] = to;
  for (uint32_t j = 0; j + 1 < c->valid; j++) {
    // The values passed at level j that continue (0 bits) are the ones passed at level j + 1.
    const uint32_t g = rep->levelsIndex[j] + from_j;
    const uint32_t continuing = count_j - ones_between(marks, g, g + count_j);
    from_j = c->idx[j + 1];
    count_j = continuing;
    c->idx[j + 1] += continuing;
  }
  c->next = to;
}

/* Bits pos ... pos + n - 1 of words (1 <= n <= 64) as one number, bit pos lowest; reads no word
 * past the one that holds bit pos + n - 1. */
inline uint64_t read_bits64(const uint32_t* words, uint32_t pos, uint32_t n) {
  const uint32_t first = pos / 32, last = (pos + n - 1) / 32, o = pos % 32;
  uint64_t v = words[first] >> o;
  if (last > first) v |= static_cast<uint64_t>(words[first + 1]) << (32 - o);
  if (last > first + 1) v |= static_cast<uint64_t>(words[first + 2]) << (64 - o);
  return n == 64 ? v : v & ((uint64_t{1} << n) - 1);
}

/* Calls f(t, field) for the count fields of `width` bits (1 ... 32) that follow one another from
 * bit `pos` of words, t = 0 ... count - 1; reads no word past the one that holds the last field. */
template <typename F>
__attribute__((always_inline)) inline void unpack_fields(const uint32_t* words, uint32_t pos, uint32_t width,
                                                         uint32_t count, F&& f) {
  if (count == 0) return;
  const uint64_t mask = (uint64_t{1} << width) - 1;
  uint32_t w = pos / 32;
  uint64_t acc = words[w++] >> (pos % 32);
  uint32_t have = 32 - pos % 32;
  for (uint32_t t = 0; t < count; t++) {
    if (have < width) {
      acc |= static_cast<uint64_t>(words[w++]) << have;
      have += 32;
    }
    f(t, static_cast<uint32_t>(acc & mask));
    acc >>= width;
    have -= width;
  }
}

/* Values of a block that reach a level: at most this many at once. */
constexpr uint32_t STREAM_BLOCK = 64;

/*
 * Decodes entries start ... start + n - 1 (n <= STREAM_BLOCK, all below rep->listLength) level by
 * level instead of value by value: every value's level-0 chunk first, then the values that
 * continue (the 0 bits of their end markers, found with a bit scan) get their level-1 chunks,
 * which sit at consecutive indices of level 1, and so on. No branch depends on one value's
 * length, which is what makes a value-by-value decoder slow on lists where about half the values
 * continue. Value of a value whose top level is j: its chunks c_0 ... c_j, c_t shifted left by
 * the widths of the levels below t, plus tablebase[j] (dacs.h).
 */
inline void decode_stream_block(const FTRep* rep, const bitRankW32Int* dense, list_cursor* c, uint32_t start,
                                uint32_t n, uint32_t* out) {
  const uint32_t* const levels = rep->levels;
  const ushort* const width = rep->base_bits;
  const uint32_t w0 = width[0];
  const uint32_t last = rep->nLevels - 1u;
  const uint32_t* const marks = rep->bS->data;
  // who[level & 1][m]: the block values that reach the level, in order. They are appended
  // without a branch: every value is written at the end and counted only when it continues.
  uint8_t who[2][STREAM_BLOCK];
  // The end markers are shifted one bit per value, not by the value's index: a shift by a
  // variable amount would compete with the field width for the shift register.
  uint64_t ends0 = last == 0 ? ~uint64_t{0} : read_bits64(marks, start, n);
  uint32_t members = 0;
  unpack_fields(levels, rep->iniLevel[0] + start * w0, w0, n, [&](uint32_t t, uint32_t v) {
    out[t] = v;
    who[0][members] = static_cast<uint8_t>(t);
    members += 1u - static_cast<uint32_t>(ends0 & 1u);
    ends0 >>= 1;
  });
  uint32_t first_index = start + who[0][0];  // level-0 index of the first value that continues
  uint32_t shift = w0;
  for (uint32_t j = 1; members != 0; j++) {
    // The members continue from level j - 1; first_index is the first one's index there.
    if (c->valid <= j) {
      const uint32_t g = rep->levelsIndex[j - 1] + first_index;
      c->idx[j] = first_index - (rankWithFactor<DENSE_RANK_FACTOR>(dense, g - 1) - rep->rankLevels[j - 1]);
      c->valid = j + 1;
    }
    const uint32_t b = c->idx[j];
    c->idx[j] += members;
    const uint32_t wj = width[j];
    const uint32_t step = rep->tablebase[j] - rep->tablebase[j - 1];
    const uint8_t* const from = who[(j - 1) & 1];
    uint8_t* const to = who[j & 1];
    uint64_t ends = j == last ? ~uint64_t{0} : read_bits64(marks, rep->levelsIndex[j] + b, members);
    uint32_t next = 0, first_t = 0;
    unpack_fields(levels, rep->iniLevel[j] + b * wj, wj, members, [&](uint32_t t, uint32_t v) {
      const uint8_t i = from[t];
      out[i] += (v << shift) + step;
      to[next] = i;
      first_t = next == 0 ? t : first_t;
      next += 1u - static_cast<uint32_t>(ends & 1u);
      ends >>= 1;
    });
    shift += wj;
    first_index = b + first_t;
    members = next;
  }
}

/* Decodes entries start ... start + n - 1 of list rep (all below rep->listLength) into out,
 * continuing from the cursor when start is at or not far past its last run, else seeking. */
inline void decode_list_stream(const FTRep* rep, const bitRankW32Int* dense, list_cursor* c, uint32_t start, uint32_t n,
                               uint32_t* out) {
  if (rep->nLevels == 1) {
    const uint32_t w0 = rep->base_bits[0];
    unpack_fields(rep->levels, rep->iniLevel[0] + start * w0, w0, n, [out](uint32_t t, uint32_t v) { out[t] = v; });
    return;
  }
  if (c->next == STREAM_UNSET || start < c->next || start - c->next > STREAM_SKIP_LIMIT) {
    c->idx[0] = start;
    c->valid = 1;
  } else if (start != c->next) {
    skip_list_stream(rep, c, start);
  }
  for (uint32_t done = 0; done < n; done += STREAM_BLOCK) {
    const uint32_t m = n - done < STREAM_BLOCK ? n - done : STREAM_BLOCK;
    decode_stream_block(rep, dense, c, start + done, m, out + done);
  }
  c->idx[0] = start + n;
  c->next = start + n;
}

/* Entries start ... start + n - 1 of the list into out through cursor c; 0 at and past the
 * list's end, and everywhere for an absent list. */
inline void read_list_stream(const list_view* list, list_cursor* c, uint32_t start, uint32_t n, uint32_t* out) {
  uint32_t stored = 0;
  if (start < list->length) {
    stored = list->length - start < n ? list->length - start : n;
    decode_list_stream(list->rep, list->dense, c, start, stored, out);
  }
  for (uint32_t i = stored; i < n; i++) out[i] = 0;
}

/* Entries a stream decodes ahead when reads follow one another. */
constexpr uint32_t STREAM_AHEAD = 64;

/*
 * Increasing reads of one list with a buffer of decoded entries: a read that starts where the
 * previous one ended decodes further ahead (up to STREAM_AHEAD entries) and the next reads are
 * then served from the buffer,
 * so the cost of a decoding pass is shared by many small runs (the k^2 children of one node);
 * a read after a jump decodes only what it asks for, so that small windows decode little.
 */
typedef struct _list_stream {
  list_cursor cursor;         /* where the list's decoding stands */
  uint32_t first;             /* position of buf[0] */
  uint32_t count;             /* entries in buf, 0 when empty */
  uint32_t buf[STREAM_AHEAD]; /* entries first ... first + count - 1 */
} list_stream;

inline void reset_list_stream(list_stream* s) {
  s->cursor.next = STREAM_UNSET;
  s->first = 0;
  s->count = 0;
}

/* Refills stream s for a read of entries start ... start + n - 1 that its buffer does not hold.
 * Out of line: the descents call stream_entries for every node, and most calls hit the buffer. */
__attribute__((noinline)) inline const uint32_t* refill_stream(const list_view* list, list_stream* s, uint32_t start,
                                                               uint32_t n) {
  const uint32_t end = s->first + s->count;
  // A read that starts where the buffer ends reads twice as far ahead as the last one (up to
  // STREAM_AHEAD), any other read only what it asks: a dense walk soon reads 64 entries at a
  // time, while sparse reads (a search that prunes most nodes) decode little for nothing.
  const bool follows = s->count != 0 && start == end;
  const uint32_t grown = 2 * s->count > n ? 2 * s->count : n;
  const uint32_t want = follows ? (grown < STREAM_AHEAD ? grown : STREAM_AHEAD) : n;
  read_list_stream(list, &s->cursor, start, want, s->buf);
  s->first = start;
  s->count = want;
  return s->buf;
}

/* Entries start ... start + n - 1 (n <= STREAM_AHEAD) of the list, valid until the next read. */
__attribute__((always_inline)) inline const uint32_t* stream_entries(const list_view* list, list_stream* s,
                                                                     uint32_t start, uint32_t n) {
  if (start - s->first <= s->count && start - s->first + n <= s->count) return s->buf + (start - s->first);
  // The top levels of the tree are kept decoded (list->head).
  if (start + n <= list->head_len) return list->head + start;
  return refill_stream(list, s, start, n);
}

/* Entry p of the list (0 at or past its end). */
inline uint32_t read_list_entry(const list_view* list, uint32_t p) {
  if (p < list->head_len) return list->head[p];
  if (p >= list->length) return 0;
  return accessFTDense(list->rep, list->dense, p);
}

#endif

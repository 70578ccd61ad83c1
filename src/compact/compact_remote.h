/*
 * A compact file read by ranges (a URL, the caller's callbacks): open reads the header and every
 * section but the unit stream (tables, metadata, directory: contiguous at the front where the
 * writer puts them; a version 2 file's extra sections after the stream, each where it lies),
 * each at its place in a reserved address range of the file's size, and checks them as
 * compact_open does, all but the unit stream's checksum, which would need the whole stream. The stream gets an address
 * range of its own (an anonymous mapping, reserved, not committed) where the queries of compact_reader.h run unchanged:
 * before a query, a fetch brings the blocks that hold its units into their places and pins them; after it, a release
 * unpins them. Blocks stay cached, least recently used first out, within a budget (VEXIL_REMOTE_CACHE_MB, 32 MiB by
 * default); pinned ones are never dropped.
 *
 * A fetch asks for few ranges: the blocks absent from the cache, runs of them joined across gaps
 * of up to REMOTE_GAP_BLOCKS absent blocks; while that leaves more than REMOTE_MAX_RANGES ranges,
 * across gaps twice as long, as long as the bytes read stay within REMOTE_SPREAD times those
 * wanted (scattered cells: fewer requests for some bytes more). The reader reads the ranges of
 * one fetch in parallel. Any number of threads may fetch and query at once; a block another thread is
 * loading is waited for, not read twice.
 */
#ifndef VEXIL_COMPACT_COMPACT_REMOTE_H
#define VEXIL_COMPACT_COMPACT_REMOTE_H

#include <cstddef>
#include <cstdint>

#include "compact/compact_reader.h"
#include "remote/range_reader.h"

/* Bytes of a cache block: whole pages, so that a dropped block returns its memory. */
constexpr size_t REMOTE_BLOCK_BYTES = 4096;
/* Absent blocks between two wanted runs that one request still spans (64 KiB: on a network, a
 * request's latency costs more than that many bytes). */
constexpr uint64_t REMOTE_GAP_BLOCKS = 16;
/* Ranges a fetch aims to stay within, and the most it reads to get there (times the wanted bytes). */
constexpr size_t REMOTE_MAX_RANGES = 32;
constexpr uint64_t REMOTE_SPREAD = 8;

/* Blocks a query holds until compact_release (opaque). */
typedef struct compact_pins compact_pins;

/* Opens the compact file that reader reads; f->remote owns the reader, which this call owns
 * from now on, success or not. @return VEXIL_OK with *out set, or VEXIL_ERROR_LOAD /
 * VEXIL_ERROR_MEMORY with *out NULL. */
int compact_open_remote(range_reader* reader, compact_file** out, vexil_error* error);

/* Brings the units of the cells, of the window x0 ... x1 - 1, y0 ... y1 - 1, bands z0 ... z1 (as
 * compact_read_window takes it), or of the spectrum at (x, y) into f->stream and pins them.
 * For a file that is not remote they do nothing. @return VEXIL_OK with *pins set (NULL for a
 * local file), or VEXIL_ERROR_LOAD (the read failed; its message) / VEXIL_ERROR_MEMORY. */
int compact_fetch_cells(const compact_file* f, const vexil_position* cells, size_t count, compact_pins** pins,
                        vexil_error* error);
int compact_fetch_window(const compact_file* f, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint32_t z0,
                         uint32_t z1, compact_pins** pins, vexil_error* error);
int compact_fetch_spectrum(const compact_file* f, uint32_t x, uint32_t y, compact_pins** pins, vexil_error* error);

/* Unpins what a fetch pinned. Accepts NULL. */
void compact_release(const compact_file* f, compact_pins* pins);

/* The reader's requests and bytes so far (zeros for a local file). */
reader_counts compact_remote_counts(const compact_file* f);

/* Reads the whole unit stream of a remote f once, past the cache, and checks it against its
 * checksum (the one check its open leaves out). @return VEXIL_OK (also for a local f), or
 * VEXIL_ERROR_LOAD / VEXIL_ERROR_MEMORY after set_error. */
int compact_verify_remote_stream(const compact_file* f, vexil_error* error);

/* Releases the remote state, its reader and its mapping (compact_close calls it). Accepts NULL. */
void compact_remote_free(struct compact_remote* remote);

#endif

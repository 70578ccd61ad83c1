/*
 * The band reader: one band of the raster converted into the zero-padded square the builders
 * subdivide. The raster is the big-endian file vexil is given, or samples already in memory (a
 * build of the build library).
 */
#ifndef VEXIL_BAND_READER_H
#define VEXIL_BAND_READER_H

#include <cstdint>

#include "tree/tree.h"

/* Reads band k of the big-endian raster file into the top-left corner of the zeroed square
 * vector_new (nx_new x nx_new), or, when pkdata->band_stride is set, into the zeroed ny rows of
 * band_stride cells that vector_new then holds. @return 0, or 1 when the file cannot be opened
 * or is short. */
int32_t read_input(kdata* pkdata, int32_t k, const char* command_line_file_name, uint16_t* vector_old,
                   int32_t* vector_new, int32_t nx_old, int32_t ny_old, int16_t row_div, int16_t col_div);
/* Reads band `band` as the builds do (one tile, the raster's own sizes from pkdata). A raster
 * that was long enough at start-up may have shrunk or become unreadable since, so every failure
 * is the build's. @return 0, or 1 after read_input's message and
 * "Error: cannot read band <band> of the raster file <name>.\n". */
int32_t read_build_band(kdata* pkdata, uint32_t band, const char* command_line_file_name, uint16_t* vector_old,
                        int32_t* vector_new);

/* Where the builds take their bands from: the big-endian raster file, or samples in memory. */
typedef struct _band_source {
  const char* raster_file; /* the raster file, read band by band; used when samples is NULL */
  const uint16_t* samples; /* or nz bands of ny rows of nx samples in native byte order, owned by
                              the caller, for the whole build */
} band_source;

/* Reads band `band` as read_build_band does, from the file or from memory (signed samples are
 * kept as their bit patterns, as the file reader keeps them). @return 0, or 1 after
 * read_build_band's messages (a band in memory is always there). */
int32_t read_source_band(kdata* pkdata, uint32_t band, const band_source* source, uint16_t* vector_old,
                         int32_t* vector_new);

#endif

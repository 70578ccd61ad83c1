/*
 * The band reader: one band of the big-endian raster file converted into the zero-padded
 * square the builders subdivide.
 */
#ifndef VEXIL_BAND_READER_H
#define VEXIL_BAND_READER_H

#include <cstdint>

#include "vexil/vexil.h"

/* Reads band k of the big-endian raster file into the top-left corner of the zeroed square
 * vector_new (nx_new x nx_new), or, when pkdata->band_stride is set, into the zeroed ny rows of
 * band_stride cells that vector_new then holds. @return 0, or 1 when the file cannot be opened
 * or is short. */
int32_t read_input(kdata* pkdata, int32_t k, const char* command_line_file_name, uint16_t* vector_old,
                   int32_t* vector_new, int32_t nx_old, int32_t ny_old, int16_t row_div, int16_t col_div);

#endif

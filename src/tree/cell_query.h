/*
 * Cell queries as the saved files allow them: rank by scanning T from word 0, and the
 * descents of a snapshot band and of a band stored against a snapshot.
 */
#ifndef VEXIL_CELL_QUERY_H
#define VEXIL_CELL_QUERY_H

#include <cstdint>

#include "tree/tree.h"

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

#endif

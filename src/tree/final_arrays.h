/*
 * The final arrays of the irregular grouping: the encoding chosen for each band, copied out
 * of the working slots.
 */
#ifndef VEXIL_FINAL_ARRAYS_H
#define VEXIL_FINAL_ARRAYS_H

#include <cstdint>

#include "tree/tree.h"

/* Copies the latest encoding of kind temp_index (0 snapshot, 1 non-snapshot) into the final
 * arrays of band_index; for slots 1 and 3 also the slot's eqB bitmap. */
void fill_final(kdata* pkdata, uint32_t band_index, uint8_t temp_index, uint32_t element_index);

#endif

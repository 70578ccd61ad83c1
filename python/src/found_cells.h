// The cells a search finds, as the module collects them from the library's callback before
// handing them to numpy. Each cell is kept in the list of its band as its offset in the window,
// (y - y0) * width + (x - x0), which fits 32 bits (a window holds at most 65535 x 65535 cells):
// 4 bytes a cell instead of 12, and sorting a band into raster order is sorting its offsets.
// Cells go to their band's list whatever order the layout finds them in (a compact file's units
// span several bands).
#ifndef VEXIL_PYTHON_FOUND_CELLS_H
#define VEXIL_PYTHON_FOUND_CELLS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vexil/query.h"

struct found_cells {
  uint32_t x0 = 0;
  uint32_t y0 = 0;
  uint32_t z0 = 0;
  uint32_t width = 1;
  std::vector<std::vector<uint32_t>> bands;  // offsets found in band z0 + i, in the order found
};

// Ready for a search of the window (x0, y0, width, height) in bands z0 ... z1 (z0 <= z1).
void start_found_cells(found_cells* found, uint32_t x0, uint32_t y0, uint32_t width, uint32_t z0, uint32_t z1);

// The vexil_positions_callback that appends to the found_cells given as `user`.
int collect_found_cells(void* user, const vexil_position* cells, size_t count);

// Sorts each band's offsets increasingly: the raster order numpy.nonzero gives (row, then column).
void sort_found_cells(found_cells* found);

// The number of cells found.
size_t count_found_cells(const found_cells& found);

// Writes the cells' coordinates into z, y and x (count_found_cells values each), band after band.
void unpack_found_cells(const found_cells& found, int64_t* z, int64_t* y, int64_t* x);

#endif

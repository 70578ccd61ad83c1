#include <cmath>

#include "tree/geometry.h"

geometry compute_geometry(uint32_t nx, uint32_t ny, uint16_t k_val) {
  geometry g;
  // The logarithm quotient is used as computed: for some exact powers (125 with k 5) it lies
  // just above the integer and the ceiling adds a level. Stored structures depend on this.
  g.x_log = static_cast<double>(
      static_cast<int64_t>(std::ceil(std::log(static_cast<double>(nx)) / std::log(static_cast<double>(k_val)))));
  g.y_log = static_cast<double>(
      static_cast<int64_t>(std::ceil(std::log(static_cast<double>(ny)) / std::log(static_cast<double>(k_val)))));
  const double larger = g.x_log > g.y_log ? g.x_log : g.y_log;
  g.td = static_cast<uint8_t>(static_cast<int64_t>(larger)) + 1;
  g.nx_new = static_cast<uint32_t>(std::pow(static_cast<double>(k_val), static_cast<double>(g.td - 1)));
  return g;
}

// Tree geometry of a raster: levels per axis, depth and padded side.
#include <gtest/gtest.h>

#include "tree/geometry.h"

namespace {

struct geometry_case {
  uint32_t nx, ny;
  uint16_t k_val;
  double x_log, y_log;
  int32_t td;
  uint32_t nx_new;
};

class GeometryTable : public ::testing::TestWithParam<geometry_case> {};

TEST_P(GeometryTable, MatchesTheWorkedValues) {
  const geometry_case& c = GetParam();
  const geometry g = compute_geometry(c.nx, c.ny, c.k_val);
  EXPECT_EQ(g.x_log, c.x_log);
  EXPECT_EQ(g.y_log, c.y_log);
  EXPECT_EQ(g.td, c.td);
  EXPECT_EQ(g.nx_new, c.nx_new);
}

INSTANTIATE_TEST_SUITE_P(Table, GeometryTable,
                         ::testing::Values(geometry_case{100, 50, 2, 7, 6, 8, 128},
                                           geometry_case{128, 128, 2, 7, 7, 8, 128},
                                           // ln 125 / ln 5 comes out just above 3, so the ceiling adds a level.
                                           geometry_case{125, 125, 5, 4, 4, 5, 625},
                                           geometry_case{349, 352, 2, 9, 9, 10, 512},
                                           geometry_case{349, 352, 4, 5, 5, 6, 1024},
                                           geometry_case{2, 1, 2, 1, 0, 2, 2}, geometry_case{9, 3, 3, 2, 1, 3, 9}));

}  // namespace

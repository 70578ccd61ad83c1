// The engine's lists of cells and spectra in lock step (fast_get_cells), which a handle takes only
// once its trees outgrow the caches: here the small structures of the fixture are made to take
// it, each answer checked against the raster, beside the one-descent-after-another way. The
// irregular builds hold bands stored against snapshots, queried through their joint trees or
// tables with their reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "library/layout.h"
#include "library/library_structure.h"
#include "library_fixture.h"
#include "tree_engine/tree_engine.h"
#include "vexil/query.h"

namespace {

using library_test::build_options;
using library_test::built_structure;
using library_test::raster;

struct lock_step_case {
  const char* name;
  uint16_t k_val;
  int build_type;  // 0 regular (delta 1), 1 irregular
  int reorder;
};

class EngineLockStep : public ::testing::TestWithParam<lock_step_case> {};

TEST_P(EngineLockStep, ListsAndSpectraMatchTheRaster) {
  const lock_step_case& p = GetParam();
  // 37 x 23: padded on both sides, so positions near the edge meet padding nodes of the tables.
  const raster r = library_test::mixed_raster(37, 23, 5);
  build_options o;
  o.k_val = p.k_val;
  o.build_type = p.build_type;
  o.reorder = p.reorder;
  const built_structure b(r, o);
  ASSERT_TRUE(b.ok());
  vexil_structure* s = nullptr;
  ASSERT_EQ(b.open(&s, nullptr), VEXIL_OK);
  const tree_structure* rec = tree_record_of(s);
  ASSERT_NE(rec, nullptr);
  if (p.build_type == 1) {
    bool joint = false;
    for (uint32_t z = 0; z < rec->nz; z++) joint = joint || rec->sr.trees[z].joint != nullptr;
    EXPECT_TRUE(joint) << "no band was given a joint tree: the case tests less than it says";
  }

  // Every cell once, in a shuffled order so that a batch mixes bands, snapshots and not.
  std::vector<vexil_position> cells;
  for (uint32_t z = 0; z < r.nz(); z++)
    for (uint32_t y = 0; y < r.ny; y++)
      for (uint32_t x = 0; x < r.nx; x++) cells.push_back({x, y, z});
  std::shuffle(cells.begin(), cells.end(), std::mt19937(3));

  for (const uint64_t bytes : {uint64_t{0}, UINT64_MAX}) {
    tree_engine e = rec->engine;
    e.tree_bytes = bytes;  // 0: one descent after another; the largest: lock step
    const std::string way = bytes == 0 ? "one by one" : "lock step";
    std::vector<vexil_value> out(cells.size(), -1);
    engine_cells(&e, cells.data(), cells.size(), out.data());
    for (size_t i = 0; i < cells.size(); i++) {
      const vexil_position& c = cells[i];
      ASSERT_EQ(out[i], r.at(c.x, c.y, c.z))
          << way << ", cell " << i << " (" << c.x << ", " << c.y << ", " << c.z << ")";
    }
    std::vector<vexil_value> spectrum(r.nz());
    for (uint32_t y = 0; y < r.ny; y++) {
      for (uint32_t x = 0; x < r.nx; x++) {
        engine_spectrum(&e, x, y, spectrum.data());
        ASSERT_EQ(spectrum, library_test::window_of(r, {x, y, 1, 1}, 0, r.nz() - 1)) << way << " x " << x << " y " << y;
      }
    }
  }
  vexil_close(s);
}

INSTANTIATE_TEST_SUITE_P(Builds, EngineLockStep,
                         ::testing::Values(lock_step_case{"K2Delta1", 2, 0, 0}, lock_step_case{"K2Irregular", 2, 1, 0},
                                           lock_step_case{"K3IrregularShuffled", 3, 1, 1},
                                           lock_step_case{"K5Irregular", 5, 1, 0}),
                         [](const ::testing::TestParamInfo<lock_step_case>& i) { return std::string(i.param.name); });

}  // namespace

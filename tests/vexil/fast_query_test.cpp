// Fast cell queries: the rank-directory descents agree with the plain ones and with the raster
// on every cell, snapshot and against a snapshot, on in-memory and DACs-loaded lists, from the
// root and from a fixed-level table, with and without the band's joint codes or joint tree, one
// at a time and in batches, for several arities and for bitmaps spanning many rank blocks; absent lists read
// as zeros.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "support/tree_support.h"
#include "tree/cell_query.h"
#include "tree_engine/fast_query.h"
#include "tree/snapshot_build.h"
#include "tree/temporal_build.h"
#include "tree/tree.h"

namespace {

using vexil_test::Pattern;
using vexil_test::ScopedKdata;
using vexil_test::ScopedWorkDir;

// How the band stored against the snapshot is made from it.
enum class Derive {
  REGIONS,   /* equal, shifted by a constant, or of pattern t, region by region */
  CONSTANT,  /* one value: the band's tree is one leaf with eqB 0 */
  SHIFTED,   /* the snapshot plus 3: one leaf with eqB 1 */
  IDENTICAL, /* the snapshot itself: one leaf, an all-zero Max list */
};

struct Case {
  const char* name;
  uint16_t k;
  uint32_t nx;
  uint32_t ny;
  Pattern s;
  Pattern t;
  Derive derive;
  bool plain_everywhere;  // also compare with the plain queries on every cell (small rasters)
  uint32_t min_t_bits;    // T of the band against the snapshot holds at least this many bits
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// A band to build against the snapshot s.
std::vector<int32_t> derive(const std::vector<int32_t>& s, uint32_t nx, uint32_t ny, Pattern t_pattern, Derive how) {
  std::vector<int32_t> t = vexil_test::make_band(t_pattern, nx, ny, 99);
  if (how != Derive::REGIONS) {
    for (size_t i = 0; i < t.size(); ++i) {
      t[i] = how == Derive::CONSTANT ? 812 : s[i] + (how == Derive::SHIFTED ? 3 : 0);
    }
    return t;
  }
  for (uint32_t r = 0; r < ny; ++r) {
    for (uint32_t c = 0; c < nx; ++c) {
      const size_t i = static_cast<size_t>(r) * nx + c;
      const uint32_t region = (r / 5 + c / 7) % 4;
      if (region == 0)
        t[i] = s[i];  // equal to the snapshot
      else if (region == 1)
        t[i] = s[i] + 2;  // snapshot plus a constant
    }
  }
  return t;
}

class FastQuery : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  ScopedWorkDir dir_;
};

TEST_P(FastQuery, AgreesWithThePlainFormAndTheRaster) {
  const Case& p = GetParam();
  testing::internal::CaptureStdout();
  ScopedKdata st(p.nx, p.ny, 2, p.k, 2);
  kdata& kd = st.kd;
  const uint32_t n = kd.nx_new;
  const std::vector<int32_t> s_band = vexil_test::make_band(p.s, p.nx, p.ny, 5);
  const std::vector<int32_t> s = vexil_test::pad_band(s_band, p.nx, p.ny, n);
  const std::vector<int32_t> t = vexil_test::pad_band(derive(s_band, p.nx, p.ny, p.t, p.derive), p.nx, p.ny, n);
  build_snapshot_raster(&kd, s.data(), 0, 0);
  build_non_snapshot_raster(&kd, s.data(), t.data(), 1, 1);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(st.status, 0);

  FTRep* lmax_s = vexil_test::load_list(vexil_test::max_file(p.k, 0));
  FTRep* lmax_t = vexil_test::load_list(vexil_test::max_file(p.k, 1));
  // Every way of reading the pair: lists in memory or DACs, from the root or from a fixed-level
  // table, the band through the joint descent or its joint tree, bits counted by the processor's
  // instruction (where it has one) or portably.
  const struct {
    const char* name;
    bool dacs;
    bool table;
    bool portable;
    bool joint;
  } ways[] = {{"memory", false, false, false, false},
              {"dacs", true, false, false, false},
              {"memory table", false, true, false, false},
              {"dacs table", true, true, false, false},
              {"memory portable", false, false, true, false},
              {"dacs portable", true, false, true, false},
              {"memory table portable", false, true, true, false},
              {"dacs table portable", true, true, true, false},
              {"dacs joint tree", true, true, false, true},
              {"memory joint tree portable", false, true, true, true}};
  constexpr size_t DACS_JOINT_WAY = 8;
  constexpr size_t WAYS = sizeof ways / sizeof ways[0];
  band_tree trees_s[WAYS], trees_t[WAYS];
  uint32_t levels = 1;
  for (uint32_t side = 1; side < n; side *= p.k) levels++;
  for (size_t w = 0; w < WAYS; ++w) {
    band_tree& bs = trees_s[w];
    band_tree& bt = trees_t[w];
    if (ways[w].dacs) {
      create_band_tree(&bs, kd.T_packed[0], kd.t_size[0], nullptr, lmax_s, nullptr, 0);
      create_band_tree(&bt, kd.T_packed[1], kd.t_size[1], kd.eqB_packed[1], lmax_t, nullptr, 0);
    } else {
      create_band_tree(&bs, kd.T_packed[0], kd.t_size[0], nullptr, nullptr, kd.lmax[0], kd.lmax_len[0]);
      create_band_tree(&bt, kd.T_packed[1], kd.t_size[1], kd.eqB_packed[1], nullptr, kd.lmax[1], kd.lmax_len[1]);
    }
    if (ways[w].portable) bs.hw_popcount = bt.hw_popcount = 0;
    if (ways[w].table) {
      // A table needs a level of nodes between the root and the cells.
      const int expected = levels >= 3 ? 0 : 1;
      EXPECT_EQ(add_band_level_table(&bs, p.k, n, p.nx, p.ny, nullptr), expected) << ways[w].name;
      // A joint tree is made unless the band's whole tree is one leaf of eqB 0 (answered at its
      // root); the band is then tabled as the timed runs do.
      const bool joint = ways[w].joint && add_joint_tree(&bt, p.k, n, p.nx, p.ny, &bs) == 0;
      if (ways[w].joint) {
        EXPECT_EQ(joint, p.derive != Derive::CONSTANT) << ways[w].name;
      }
      if (joint) {
        // It stands in for the band's Max lines, joint codes and table.
        ASSERT_NE(bt.joint, nullptr) << ways[w].name;
        EXPECT_EQ(bt.joint->level_table.entries != nullptr, expected == 0) << ways[w].name;
        EXPECT_EQ(bt.code_lines, nullptr) << ways[w].name;
        EXPECT_EQ(bt.level_table.entries, nullptr) << ways[w].name;
      } else {
        EXPECT_EQ(add_band_level_table(&bt, p.k, n, p.nx, p.ny, &bs), expected) << ways[w].name;
        // The band's joint codes are made with or without a table.
        EXPECT_EQ(bt.code_snapshot, &bs) << ways[w].name;
      }
      EXPECT_EQ(bt.lmax_lines, nullptr) << ways[w].name;
    }
  }
  // Codes and joint trees made with one snapshot record answer only for it: against another
  // record of the same snapshot the band is read through its list again (its Max lines are gone).
  band_tree other_s;
  create_band_tree(&other_s, kd.T_packed[0], kd.t_size[0], nullptr, lmax_s, nullptr, 0);

  ASSERT_GE(kd.t_size[1], p.min_t_bits);
  const int32_t ts = static_cast<int32_t>(kd.t_size[0]);
  const int32_t tt = static_cast<int32_t>(kd.t_size[1]);
  for (uint32_t r = 0; r < n; ++r) {
    for (uint32_t c = 0; c < n; ++c) {
      const size_t i = static_cast<size_t>(r) * n + c;
      for (size_t w = 0; w < WAYS; ++w) {
        ASSERT_EQ(fast_get_cell_s(p.k, &trees_s[w], n, r, c), s[i]) << ways[w].name << " s r " << r << " c " << c;
        ASSERT_EQ(fast_get_cell_t(p.k, &trees_s[w], &trees_t[w], n, r, c), t[i])
            << ways[w].name << " t r " << r << " c " << c;
      }
      ASSERT_EQ(fast_get_cell_t(p.k, &other_s, &trees_t[3], n, r, c), t[i]) << "other snapshot r " << r << " c " << c;
      ASSERT_EQ(fast_get_cell_t(p.k, &other_s, &trees_t[DACS_JOINT_WAY], n, r, c), t[i])
          << "other snapshot, joint tree r " << r << " c " << c;
      // The plain forms on every cell of small rasters, on a lattice of cells of large ones
      // (their rank scans from word 0 make every cell of a large raster slow).
      if (p.plain_everywhere || (r % 7 == 0 && c % 5 == 0)) {
        ASSERT_EQ(get_cell_s(&kd, DACS, kd.T_packed[0], lmax_s, ts, n, r, c, 0, vexil_test::root_value(lmax_s), 0, 0),
                  s[i]);
        ASSERT_EQ(get_cell_t(&kd, DACS, p.k, kd.T_packed[0], kd.T_packed[1], kd.eqB_packed[1], lmax_s, lmax_t, ts, tt,
                             n, r, c, 0, 0, vexil_test::root_value(lmax_s), vexil_test::root_value(lmax_t), 0, 1),
                  t[i]);
      }
    }
  }
  // The same cells through the batch, snapshot and band queries mixed in a shuffled order and
  // cut into batches of uneven sizes around the lock-step width.
  std::vector<cell_query> queries;
  std::vector<int32_t> expected;
  for (uint32_t r = 0; r < n; ++r) {
    for (uint32_t c = 0; c < n; ++c) {
      queries.push_back(cell_query{nullptr, nullptr, r, c});
      expected.push_back(s[static_cast<size_t>(r) * n + c]);
      queries.push_back(cell_query{nullptr, &trees_t[0], r, c});  // t set: a band query (trees below)
      expected.push_back(t[static_cast<size_t>(r) * n + c]);
    }
  }
  std::vector<size_t> order(queries.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  const uint32_t cuts[] = {1, 5, FAST_BATCH_WIDTH, FAST_BATCH_WIDTH + 1, 40};
  for (size_t w = 0; w < WAYS; ++w) {
    std::vector<cell_query> batch(queries.size());
    for (size_t i = 0; i < order.size(); ++i) {
      const cell_query& q = queries[order[i]];
      batch[i] = cell_query{&trees_s[w], q.t != nullptr ? &trees_t[w] : nullptr, q.r, q.c};
    }
    std::vector<int32_t> out(batch.size(), -7);
    for (size_t first = 0, k = 0; first < batch.size(); ++k) {
      const size_t count = std::min<size_t>(cuts[k % 5], batch.size() - first);
      fast_get_cells(p.k, n, batch.data() + first, static_cast<uint32_t>(count), out.data() + first);
      first += count;
    }
    for (size_t i = 0; i < order.size(); ++i) {
      ASSERT_EQ(out[i], expected[order[i]])
          << ways[w].name << (batch[i].t != nullptr ? " t" : " s") << " r " << batch[i].r << " c " << batch[i].c;
    }
  }
  destroy_band_tree(&other_s);
  for (size_t w = 0; w < WAYS; ++w) {
    destroy_band_tree(&trees_s[w]);
    destroy_band_tree(&trees_t[w]);
  }
  if (lmax_s != nullptr) destroyFT(lmax_s);
  if (lmax_t != nullptr) destroyFT(lmax_t);
}

INSTANTIATE_TEST_SUITE_P(
    Rasters, FastQuery,
    testing::Values(Case{"K2Random", 2, 13, 11, Pattern::RANDOM, Pattern::RANDOM, Derive::REGIONS, true, 0},
                    Case{"K2Blocks", 2, 32, 32, Pattern::BLOCKS, Pattern::SMOOTH, Derive::REGIONS, true, 0},
                    Case{"K3Smooth", 3, 20, 25, Pattern::SMOOTH, Pattern::BLOCKS, Derive::REGIONS, true, 0},
                    Case{"K3Constant", 3, 27, 27, Pattern::CONSTANT, Pattern::RANDOM, Derive::REGIONS, true, 0},
                    Case{"K4Extremes", 4, 30, 17, Pattern::EXTREMES, Pattern::SMOOTH, Derive::REGIONS, true, 0},
                    Case{"K4ZeroSnapshot", 4, 16, 16, Pattern::ZERO, Pattern::BLOCKS, Derive::REGIONS, true, 0},
                    // The band's whole tree is one leaf (full squares: padding would break it).
                    Case{"K2OneLeafConstant", 2, 16, 16, Pattern::RANDOM, Pattern::RANDOM, Derive::CONSTANT, true, 0},
                    Case{"K3OneLeafShifted", 3, 27, 27, Pattern::BLOCKS, Pattern::RANDOM, Derive::SHIFTED, true, 0},
                    Case{"K4Identical", 4, 16, 16, Pattern::SMOOTH, Pattern::RANDOM, Derive::IDENTICAL, true, 0},
                    // T over many 640-bit rank blocks.
                    Case{"K2Large", 2, 300, 300, Pattern::BLOCKS, Pattern::RANDOM, Derive::REGIONS, true, 20 * 640},
                    Case{"K3Large", 3, 200, 190, Pattern::SMOOTH, Pattern::BLOCKS, Derive::REGIONS, true, 5 * 640},
                    // Tables with leaves above their level and arities whose tables divide (5)
                    // or hold a single level of 64 nodes (8).
                    Case{"K4ZeroSnapshotTabled", 4, 64, 64, Pattern::ZERO, Pattern::BLOCKS, Derive::REGIONS, true, 0},
                    Case{"K4IdenticalTabled", 4, 64, 64, Pattern::SMOOTH, Pattern::RANDOM, Derive::IDENTICAL, true, 0},
                    Case{"K5Blocks", 5, 130, 126, Pattern::BLOCKS, Pattern::SMOOTH, Derive::REGIONS, false, 0},
                    Case{"K8Smooth", 8, 70, 70, Pattern::SMOOTH, Pattern::RANDOM, Derive::REGIONS, false, 0}),
    [](const testing::TestParamInfo<Case>& tp) { return std::string(tp.param.name); });

TEST(FastQueryLists, AbsentAndShortListsReadAsZeros) {
  uint32_t T[2] = {1u, 0u};
  band_tree none;
  create_band_tree(&none, T, 1, nullptr, nullptr, nullptr, 0);
  for (uint32_t r = 0; r < 8; ++r) EXPECT_EQ(fast_get_cell_s(2, &none, 8, r, 7 - r), 0);
  EXPECT_EQ(band_tree_lmax(&none, 0), 0);
  destroy_band_tree(&none);

  const int32_t plain[2] = {6, 1};
  band_tree shortlist;
  create_band_tree(&shortlist, T, 1, nullptr, nullptr, plain, 2);
  EXPECT_EQ(band_tree_lmax(&shortlist, 1), 1);
  EXPECT_EQ(band_tree_lmax(&shortlist, 2), 0);
  destroy_band_tree(&shortlist);

  uint32_t values[3] = {6, 1, 2};
  FTRep* rep = createFT(values, 3);
  band_tree dacs;
  create_band_tree(&dacs, T, 1, nullptr, rep, nullptr, 0);
  EXPECT_EQ(band_tree_lmax(&dacs, 2), 2);
  EXPECT_EQ(band_tree_lmax(&dacs, 3), 0);
  EXPECT_EQ(band_tree_lmax(&dacs, 1000), 0);
  destroy_band_tree(&dacs);
  destroyFT(rep);

  band_tree zeroed{};
  destroy_band_tree(&zeroed);  // never created
}

// A snapshot band of zeros has no Max list; a band identical to it has none either.
TEST(FastQueryLists, AbsentMaxListsOfBothTrees) {
  ScopedWorkDir dir;
  ASSERT_TRUE(dir.ok());
  testing::internal::CaptureStdout();
  ScopedKdata st(8, 8, 2, 2, 2);
  const std::vector<int32_t> zero(64, 0);
  build_snapshot_raster(&st.kd, zero.data(), 0, 0);
  build_non_snapshot_raster(&st.kd, zero.data(), zero.data(), 1, 1);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(vexil_test::file_size(vexil_test::max_file(2, 0)), 0u);
  ASSERT_EQ(vexil_test::file_size(vexil_test::max_file(2, 1)), 0u);
  band_tree s, t;
  create_band_tree(&s, st.kd.T_packed[0], st.kd.t_size[0], nullptr, nullptr, nullptr, 0);
  create_band_tree(&t, st.kd.T_packed[1], st.kd.t_size[1], st.kd.eqB_packed[1], nullptr, nullptr, 0);
  for (uint32_t r = 0; r < 8; ++r) {
    for (uint32_t c = 0; c < 8; ++c) {
      EXPECT_EQ(fast_get_cell_s(2, &s, 8, r, c), 0);
      EXPECT_EQ(fast_get_cell_t(2, &s, &t, 8, r, c), 0);
    }
  }
  destroy_band_tree(&s);
  destroy_band_tree(&t);
}

// A table serves only the queries it was made for: a band against a snapshot is tabled only
// with a snapshot that has its own table of the same shape, and is queried from its root
// against any other snapshot record; trees too shallow for a table get none.
TEST(FastQueryTable, RefusedOrIgnoredWhereItDoesNotApply) {
  ScopedWorkDir dir;
  ASSERT_TRUE(dir.ok());
  testing::internal::CaptureStdout();
  ScopedKdata st(32, 32, 2, 2, 2);
  const std::vector<int32_t> s = vexil_test::make_band(Pattern::BLOCKS, 32, 32, 3);
  const std::vector<int32_t> t = vexil_test::make_band(Pattern::RANDOM, 32, 32, 4);
  build_snapshot_raster(&st.kd, s.data(), 0, 0);
  build_non_snapshot_raster(&st.kd, s.data(), t.data(), 1, 1);
  testing::internal::GetCapturedStdout();
  kdata& kd = st.kd;
  band_tree bs, bs_plain, bt;
  create_band_tree(&bs, kd.T_packed[0], kd.t_size[0], nullptr, nullptr, kd.lmax[0], kd.lmax_len[0]);
  create_band_tree(&bs_plain, kd.T_packed[0], kd.t_size[0], nullptr, nullptr, kd.lmax[0], kd.lmax_len[0]);
  create_band_tree(&bt, kd.T_packed[1], kd.t_size[1], kd.eqB_packed[1], nullptr, kd.lmax[1], kd.lmax_len[1]);

  EXPECT_EQ(add_band_level_table(&bt, 2, 32, 32, 32, &bs), 1);  // the snapshot has no table yet
  EXPECT_EQ(add_band_level_table(&bs, 2, 32, 32, 32, nullptr), 0);
  EXPECT_EQ(add_band_level_table(&bt, 2, 16, 16, 16, &bs), 1);  // the snapshot's table is for another side
  EXPECT_EQ(add_band_level_table(&bt, 2, 32, 8, 32, &bs), 1);   // nor for another extent
  EXPECT_EQ(add_band_level_table(&bt, 2, 32, 32, 32, &bs), 0);
  EXPECT_EQ(bt.level_table.level, bs.level_table.level);
  EXPECT_EQ(add_joint_tree(&bs_plain, 2, 32, 32, 32, &bs), 1);  // a snapshot has no eqB to follow
  EXPECT_EQ(add_joint_tree(&bt, 2, 1, 32, 32, &bs), 1);         // no level below the root
  EXPECT_EQ(bt.joint, nullptr);
  EXPECT_EQ(bt.code_snapshot, &bs);  // left as it was
  for (uint32_t r = 0; r < 32; ++r) {
    for (uint32_t c = 0; c < 32; ++c) {
      ASSERT_EQ(fast_get_cell_t(2, &bs, &bt, 32, r, c), t[r * 32 + c]);
      ASSERT_EQ(fast_get_cell_t(2, &bs_plain, &bt, 32, r, c), t[r * 32 + c]);  // table not used
    }
  }

  band_tree shallow;
  uint32_t T[2] = {1u, 0u};
  create_band_tree(&shallow, T, 1, nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(add_band_level_table(&shallow, 2, 2, 0, 0, nullptr), 1);  // root and cells only
  EXPECT_EQ(add_band_level_table(&shallow, 2, 4, 0, 0, nullptr), 0);  // 3 levels: level 1
  EXPECT_EQ(shallow.level_table.level, 1u);
  for (uint32_t r = 0; r < 4; ++r) EXPECT_EQ(fast_get_cell_s(2, &shallow, 4, r, 3 - r), 0);
  destroy_band_tree(&shallow);
  destroy_band_tree(&bs);
  destroy_band_tree(&bs_plain);
  destroy_band_tree(&bt);
}

}  // namespace

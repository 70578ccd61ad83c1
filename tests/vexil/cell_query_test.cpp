// Cell queries: rank over T, every cell of snapshot bands and of bands stored against a
// snapshot (every branch of the joint descent), on in-memory lists and on DACs lists saved and
// loaded back, the traces, access_data, and the bundled Landsat sample.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "support/tree_support.h"
#include "tree/band_reader.h"
#include "tree/cell_query.h"
#include "programs/vexil_program/program.h"
#include "tree_engine/fast_query.h"
#include "tree/snapshot_build.h"
#include "tree/temporal_build.h"
#include "tree/tree.h"

namespace {

using vexil_test::Pattern;
using vexil_test::ScopedKdata;
using vexil_test::ScopedWorkDir;

// Swallows what the set-up prints. Google Test allows one stdout capture at a time, so call this
// and the two quiet builders below only while no capture is open. The status check is an EXPECT
// because ASSERT cannot be used in a function that returns a value. The default of two bands gives
// slot 0 to a snapshot and slot 1 to a band stored against it.
std::unique_ptr<ScopedKdata> make_state(uint32_t nx, uint32_t ny, uint16_t k, uint32_t nz = 2, uint32_t tau = 2) {
  testing::internal::CaptureStdout();
  auto st = std::make_unique<ScopedKdata>(nx, ny, nz, k, tau);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(st->status, 0);
  return st;
}

// slot picks the entries of kd's arrays (T_packed, lmax, t_size) that the tests read afterwards;
// band is the number the build is given for it. The two may differ, as in the access_data test
// with slot 0 and band 30.
void quiet_snapshot(kdata* kd, const std::vector<int32_t>& sq, uint32_t slot, uint32_t band) {
  testing::internal::CaptureStdout();
  build_snapshot_raster(kd, sq.data(), slot, band);
  testing::internal::GetCapturedStdout();
}

// s must be the square already built as the snapshot, in slot 0 in these tests: the queries walk
// both trees together, so a cell of t comes out right only if both were built from the same s.
void quiet_against(kdata* kd, const std::vector<int32_t>& s, const std::vector<int32_t>& t, uint32_t slot,
                   uint32_t band) {
  testing::internal::CaptureStdout();
  build_non_snapshot_raster(kd, s.data(), t.data(), slot, band);
  testing::internal::GetCapturedStdout();
}

// ---- rank ---------------------------------------------------------------------------------

TEST(Rank, CountsOnesAndZerosThroughPosition) {
  // Five words hold 160 positions, of which 0 ... 158 are checked.
  constexpr uint32_t WORDS = 5;
  std::mt19937 gen(7);
  // The fourth pattern sets bits 31 and 32, the two sides of a word boundary, where a wrong mask
  // or word index would show. The last one draws from gen, so a second call for the same position
  // may give another bit.
  const std::vector<std::function<uint32_t(uint32_t)>> patterns = {
      [](uint32_t) { return 0u; },
      [](uint32_t) { return 1u; },
      [](uint32_t p) { return p % 3 == 0 ? 1u : 0u; },
      [](uint32_t p) { return p == 0 || p == 31 || p == 32 || p == 100 ? 1u : 0u; },
      [&gen](uint32_t) { return static_cast<uint32_t>(gen() & 1u); },
  };
  // bit(p) is called once per position and kept in bits, which then serves as the reference. Bits
  // are packed from the low end of each word: position 33 is bit 1 of word 1.
  for (const auto& bit : patterns) {
    std::vector<uint32_t> words(WORDS, 0);
    std::vector<uint32_t> bits(WORDS * 32);
    for (uint32_t p = 0; p < WORDS * 32; ++p) {
      bits[p] = bit(p);
      words[p / 32] |= bits[p] << (p % 32);
    }
    // UINT32_MAX stands for position -1, before the first bit: pos + 1 wraps to 0, so there are
    // neither ones nor zeros to count.
    EXPECT_EQ(get_rank_one(words.data(), UINT32_MAX), 0u);
    EXPECT_EQ(get_rank_zero(words.data(), UINT32_MAX), 0u);
    // Running count of ones in positions 0 ... p. Rank includes p itself, so the zeros are p + 1 -
    // ones: with a single one among positions 0 ... 2, the rank of zeros at 2 is 2.
    uint32_t ones = 0;
    // The last position reads the word after the one holding it only when pos + 1 is a multiple
    // of 32; stop one short of the end so every read stays inside the array.
    for (uint32_t p = 0; p + 1 < WORDS * 32; ++p) {
      ones += bits[p];
      ASSERT_EQ(get_rank_one(words.data(), p), ones) << "pos " << p;
      ASSERT_EQ(get_rank_zero(words.data(), p), p + 1 - ones) << "pos " << p;
    }
  }
}

// ---- snapshot bands -----------------------------------------------------------------------

struct RasterCase {
  uint16_t k;
  uint32_t nx;
  uint32_t ny;
};
void PrintTo(const RasterCase& rc, std::ostream* os) { *os << "k " << rc.k << ", " << rc.nx << " x " << rc.ny; }

// dir_ is constructed before SetUp runs, so the process is already in the fresh directory with its
// data5 folder when a test builds. A failed ASSERT in SetUp keeps the test body from running.
class SnapshotCells : public testing::TestWithParam<std::tuple<RasterCase, Pattern>> {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  ScopedWorkDir dir_;
};

// Every cell of the padded square, padding included, in memory and through the saved list.
TEST_P(SnapshotCells, EveryCellReadsBack) {
  const RasterCase& rc = std::get<0>(GetParam());
  const Pattern pattern = std::get<1>(GetParam());
  auto st = make_state(rc.nx, rc.ny, rc.k);
  kdata& kd = st->kd;
  // Side of the padded square. 13 x 11 leaves padded cells to check, while 32 x 32 at k 2 leaves
  // none.
  const uint32_t n = kd.nx_new;
  const std::vector<int32_t> sq =
      vexil_test::pad_band(vexil_test::make_band(pattern, rc.nx, rc.ny, 11 * rc.k), rc.nx, rc.ny, n);
  quiet_snapshot(&kd, sq, 0, 0);

  // An all-zero band leaves an empty Max file, which load_list turns into a null list. The DACS
  // queries below then run with that null and a root value of 0 and must still answer 0.
  FTRep* rep = vexil_test::load_list(vexil_test::max_file(rc.k, 0));
  EXPECT_EQ(rep == nullptr, pattern == Pattern::ZERO);
  for (uint32_t r = 0; r < n; ++r) {
    for (uint32_t c = 0; c < n; ++c) {
      const int32_t want = sq[static_cast<size_t>(r) * n + c];
      // The encoder argument tells the query what the list pointer is: a plain int32 array for
      // UNCOMPRESSED, an FTRep for DACS. The descent starts from the root's maximum, so the caller
      // passes entry 0 of the same list.
      ASSERT_EQ(get_cell_s(&kd, UNCOMPRESSED, kd.T_packed[0], kd.lmax[0], static_cast<int32_t>(kd.t_size[0]), n, r, c,
                           0, kd.lmax[0][0], 0, 0),
                want)
          << "memory r " << r << " c " << c;
      ASSERT_EQ(get_cell_s(&kd, DACS, kd.T_packed[0], rep, static_cast<int32_t>(kd.t_size[0]), n, r, c, 0,
                           vexil_test::root_value(rep), 0, 0),
                want)
          << "dacs r " << r << " c " << c;
      // The same cell through the entry point that takes only a slot and a band number, so all
      // three ways must agree.
      ASSERT_EQ(access_data(&kd, r, c, 0, 0), want);
    }
  }
  if (rep != nullptr) destroyFT(rep);
}

// Five rasters times six patterns make 30 tests.
INSTANTIATE_TEST_SUITE_P(Rasters, SnapshotCells,
                         testing::Combine(testing::Values(RasterCase{2, 13, 11}, RasterCase{2, 32, 32},
                                                          RasterCase{3, 20, 25}, RasterCase{3, 9, 9},
                                                          RasterCase{4, 30, 17}),
                                          testing::Values(Pattern::RANDOM, Pattern::BLOCKS, Pattern::CONSTANT,
                                                          Pattern::ZERO, Pattern::SMOOTH, Pattern::EXTREMES)),
                         [](const testing::TestParamInfo<std::tuple<RasterCase, Pattern>>& tp) {
                           const RasterCase& rc = std::get<0>(tp.param);
                           // Test names must be unique and may hold only letters, digits and
                           // underscores, for example K2_13x11_Random.
                           return "K" + std::to_string(rc.k) + "_" + std::to_string(rc.nx) + "x" +
                                  std::to_string(rc.ny) + "_" + vexil_test::pattern_name(std::get<1>(tp.param));
                         });

// Keeps one small snapshot whose positions and differences can be worked out by hand, so that the
// trace text can be compared exactly.
class SnapshotQuery : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    st_ = make_state(4, 4, 2);
    quiet_snapshot(&st_->kd, BAND, 0, 0);
  }
  int32_t query(uint32_t encoder, uint32_t r, uint32_t c, int8_t print1) {
    kdata& kd = st_->kd;
    // Starts from the root maximum, 9 for this band, on a square of side 4. print1 switches the
    // trace on.
    return get_cell_s(&kd, encoder, kd.T_packed[0], kd.lmax[0], static_cast<int32_t>(kd.t_size[0]), 4, r, c, 0,
                      kd.lmax[0][0], print1, 0);
  }
  // 5 5 | 1 2 / 5 5 | 3 4 / 6 7 | 9 9 / 8 0 | 9 8: the top-left quadrant is uniform.
  const std::vector<int32_t> BAND = {5, 5, 1, 2, 5, 5, 3, 4, 6, 7, 9, 9, 8, 0, 9, 8};
  ScopedWorkDir dir_;
  std::unique_ptr<ScopedKdata> st_;
};

// Each list entry below the root is the parent's maximum minus the node's own. Cell (0, 0) stops
// at node 1: 9 - 4 = 5. Cell (1, 3) goes to node 2 with 9 - 5 = 4, then to its last child. Node 1
// is uniform and has no children, so those of node 2 take positions 5 ... 8, and position 8 gives
// 4 - 0 = 4.
TEST_F(SnapshotQuery, TracesOneLinePerLevelVisited) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(query(UNCOMPRESSED, 0, 0, 1), 5);  // inside the uniform quadrant: one level
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\tz = 1\tr = 0\tc = 0\tval = 4\tmax_val = 9\tmax_val - val = 5\n");
  testing::internal::CaptureStdout();
  EXPECT_EQ(query(UNCOMPRESSED, 1, 3, 1), 4);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\tz = 2\tr = 1\tc = 3\tval = 5\tmax_val = 9\tmax_val - val = 4\n"
            "\tz = 8\tr = 1\tc = 1\tval = 0\tmax_val = 4\tmax_val - val = 4\n");
  testing::internal::CaptureStdout();
  query(UNCOMPRESSED, 1, 3, 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// The cells on this diagonal hold 2, 3, 7 and 8, so an answer of 9 cannot be a correct read by
// chance: it is the root value with nothing subtracted.
TEST_F(SnapshotQuery, OtherEncoderReadsNoListAndAnswersTheRootValue) {
  for (uint32_t r = 0; r < 4; ++r) EXPECT_EQ(query(PFD128, r, 3 - r, 0), 9);
}

// ---- bands against a snapshot -------------------------------------------------------------

// Cell function of a side x side band with arity k; `seed` varies the random parts.
using CellFn = std::function<int32_t(uint32_t r, uint32_t c, uint32_t side, uint32_t k)>;

// A hash in wrapping unsigned arithmetic, giving 0 ... 999 and the same value for the same
// arguments. The cases rely on this to build t from s by calling it again with salt 1. salt is
// added to c, so noise(r, c, 2) equals noise(r, c + 1, 1).
int32_t noise(uint32_t r, uint32_t c, uint32_t salt) {
  uint32_t h = r * 0x9E3779B1u ^ (c + salt) * 0x85EBCA77u;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return static_cast<int32_t>(h % 1000);
}

// s and t give the snapshot and the band stored against it. The digit after each letter in a
// marker is the band number passed to the query, 1 in the table below.
struct PathCase {
  const char* name;
  CellFn s;
  CellFn t;
  // Trace text that proves the branch is taken, for arity k (empty: no trace at all).
  std::function<std::string(uint32_t k)> marker;
};
void PrintTo(const PathCase& pc, std::ostream* os) { *os << pc.name; }

const CellFn S_RANDOM = [](uint32_t r, uint32_t c, uint32_t, uint32_t) { return noise(r, c, 1); };
const CellFn T_RANDOM = [](uint32_t r, uint32_t c, uint32_t, uint32_t) { return noise(r, c, 2); };
// Value per sub-quadrant of side side / k^2: uniform there, different between neighbours.
const CellFn S_SUBBLOCKS = [](uint32_t r, uint32_t c, uint32_t side, uint32_t k) {
  // With side k^3, b is k: for k 2, blocks of 2 x 2 cells in a square of 8. Stepping one block
  // right adds 3 and one block down adds 7, modulo 11, so adjacent blocks differ. Values lie in 10
  // ... 20.
  const uint32_t b = side / (k * k);
  return static_cast<int32_t>(10 + ((r / b) * 7 + (c / b) * 3) % 11);
};

const PathCase PATH_CASES[] = {
    // Both trees uniform over the same sub-quadrants, t - s not constant above them.
    {"BothLeaves", S_SUBBLOCKS,
     [](uint32_t r, uint32_t c, uint32_t side, uint32_t k) {
       // t - s is s + (i + j) % 3 for block (i, j): constant inside a block, as t itself is, but
       // not across a quadrant. The marker's position is k * k + 1 because level 1 takes positions
       // 1 ... k * k, so 5 for k 2.
       const uint32_t b = side / (k * k);
       return 2 * S_SUBBLOCKS(r, c, side, k) + static_cast<int32_t>((r / b + c / b) % 3);
     },
     // The first sub-quadrant (the first node of level 2) ends the descent.
     [](uint32_t k) { return "B1\tz_t = " + std::to_string(k * k + 1) + "\nC1\n"; }},
    // The snapshot is uniform over the first quadrant, the band is not.
    {"SnapshotLeafBandInternal",
     [](uint32_t r, uint32_t c, uint32_t side, uint32_t k) {
       // Quadrant 1 holds only 100 in the snapshot, so its tree stops at node 1 while the band's
       // tree goes on below it.
       return r < side / k && c < side / k ? 100 : noise(r, c, 1);
     },
     T_RANDOM, [](uint32_t) { return std::string("D1\tz_s = 1\n"); }},
    {"BothInternal", S_RANDOM, T_RANDOM, [](uint32_t) { return std::string("F1\n"); }},
    // t = s + 7 over one quadrant and t = s elsewhere: every quadrant a leaf with eqB 1.
    {"BandLeafEqOne", S_RANDOM,
     [](uint32_t r, uint32_t c, uint32_t side, uint32_t k) {
       // Quadrant 2, the second in the top row: rows 0 ... 3 and columns 4 ... 7 for k 2. The
       // differences 7 and 0 are each constant within a quadrant but not over the whole square, so
       // the root is still subdivided.
       return noise(r, c, 1) + (r < side / k && c >= side / k && c < 2 * side / k ? 7 : 0);
     },
     [](uint32_t) { return std::string("\teq = 1\t"); }},
    // t constant over one quadrant where the snapshot is subdivided.
    {"BandLeafEqZero", S_RANDOM,
     [](uint32_t r, uint32_t c, uint32_t side, uint32_t k) {
       // The bottom-left quadrant: rows 4 ... 7 and columns 0 ... 3 for k 2. t is one value there
       // while t - s varies, so the leaf must carry eqB 0.
       return r >= side - side / k && c < side / k ? 500 : noise(r, c, 2);
     },
     [](uint32_t) { return std::string("\teq = 0\tmax_val_s = "); }},
    // The band's whole tree is one leaf.
    {"RootLeafEqOne", S_RANDOM, [](uint32_t r, uint32_t c, uint32_t, uint32_t) { return noise(r, c, 1) + 3; },
     [](uint32_t) { return std::string("E1\tz_t = -1\n"); }},
    {"RootLeafEqZero", S_RANDOM, [](uint32_t, uint32_t, uint32_t, uint32_t) { return 77; },
     [](uint32_t) { return std::string(""); }},
    // Identical bands: the band's Max list is all zero, its file empty (no list at all).
    {"Identical", S_RANDOM, S_RANDOM, [](uint32_t) { return std::string("E1\tz_t = -1\n"); }},
    // A uniform snapshot: its list has one entry, and every child position lies past it.
    {"SnapshotConstant", [](uint32_t, uint32_t, uint32_t, uint32_t) { return 321; }, T_RANDOM,
     [](uint32_t) { return std::string("D1\tz_s = "); }},
    // An all-zero snapshot has no Max list at all.
    {"SnapshotZero", [](uint32_t, uint32_t, uint32_t, uint32_t) { return 0; }, T_RANDOM,
     [](uint32_t) { return std::string("D1\tz_s = "); }},
};

// One test per pair of arity and case. Besides the values, it checks that the branch the case was
// made for was really taken, since a right answer alone would not show that.
class BandCells : public testing::TestWithParam<std::tuple<uint16_t, PathCase>> {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  ScopedWorkDir dir_;
};

TEST_P(BandCells, EveryCellReadsBackThroughTheBranch) {
  const uint16_t k = std::get<0>(GetParam());
  const PathCase& pc = std::get<1>(GetParam());
  // Sides are 8, 27 and 64. A full power of k leaves no padding and lets the case functions divide
  // evenly into quadrants and sub-quadrants.
  const uint32_t side = k * k * k;  // td 4: root, two inner levels, cells
  auto st = make_state(side, side, k);
  kdata& kd = st->kd;
  const std::vector<int32_t> s =
      vexil_test::make_square(side, side, side, [&](uint32_t r, uint32_t c) { return pc.s(r, c, side, k); });
  const std::vector<int32_t> t =
      vexil_test::make_square(side, side, side, [&](uint32_t r, uint32_t c) { return pc.t(r, c, side, k); });
  quiet_snapshot(&kd, s, 0, 0);
  quiet_against(&kd, s, t, 1, 1);
  // Either list may be null: the snapshot's for SnapshotZero, the band's for Identical. root_value
  // then supplies 0 as the root.
  FTRep* lmax_s = vexil_test::load_list(vexil_test::max_file(k, 0));
  FTRep* lmax_t = vexil_test::load_list(vexil_test::max_file(k, 1));

  const int32_t ts = static_cast<int32_t>(kd.t_size[0]);
  const int32_t tt = static_cast<int32_t>(kd.t_size[1]);
  // Collected over all cells, because only some of them reach the branch that the marker names.
  std::string trace;
  for (uint32_t r = 0; r < side; ++r) {
    for (uint32_t c = 0; c < side; ++c) {
      const int32_t want = t[static_cast<size_t>(r) * side + c];
      testing::internal::CaptureStdout();
      // Both roots are passed as stored. For the band that is a zigzag-coded difference from the
      // snapshot's root, not the band's own maximum.
      const int32_t mem = get_cell_t(&kd, UNCOMPRESSED, k, kd.T_packed[0], kd.T_packed[1], kd.eqB_packed[1], kd.lmax[0],
                                     kd.lmax[1], ts, tt, side, r, c, 0, 0, kd.lmax[0][0], kd.lmax[1][0], 1, 1);
      // The capture is closed before the value is asserted, so a failing cell cannot leave it open
      // for later tests. The DACS call below runs untraced.
      trace += testing::internal::GetCapturedStdout();
      ASSERT_EQ(mem, want) << "memory r " << r << " c " << c;
      const int32_t dacs =
          get_cell_t(&kd, DACS, k, kd.T_packed[0], kd.T_packed[1], kd.eqB_packed[1], lmax_s, lmax_t, ts, tt, side, r, c,
                     0, 0, vexil_test::root_value(lmax_s), vexil_test::root_value(lmax_t), 0, 1);
      ASSERT_EQ(dacs, want) << "dacs r " << r << " c " << c;
      ASSERT_EQ(access_data(&kd, r, c, 1, 1), want);
    }
  }
  // An empty marker needs its own check: find("") succeeds in any string, so it would prove
  // nothing. RootLeafEqZero expects no output at all, as its root value answers every cell.
  const std::string marker = pc.marker(k);
  if (marker.empty()) {
    EXPECT_EQ(trace, "");
  } else {
    EXPECT_NE(trace.find(marker), std::string::npos) << "branch not taken: " << marker;
  }
  if (lmax_s != nullptr) destroyFT(lmax_s);
  if (lmax_t != nullptr) destroyFT(lmax_t);
}

// Three arities times ten cases make 30 tests, named like BothLeaves_K2.
INSTANTIATE_TEST_SUITE_P(Branches, BandCells, testing::Combine(testing::Values(2, 3, 4), testing::ValuesIn(PATH_CASES)),
                         [](const testing::TestParamInfo<std::tuple<uint16_t, PathCase>>& tp) {
                           return std::string(std::get<1>(tp.param).name) + "_K" +
                                  std::to_string(std::get<0>(tp.param));
                         });

TEST(BandQuery, BandLeafTraceNamesItsEqBit) {
  ScopedWorkDir dir;
  ASSERT_TRUE(dir.ok());
  auto st = make_state(4, 4, 2);
  kdata& kd = st->kd;
  // s the ramp; t = s + 1 except cell (1, 1): quadrants 2 ... 4 are eqB leaves 0 ... 2.
  std::vector<int32_t> s(16);
  // t[5] ends as 5 + 1 + 2 = 8, a difference of 3 beside three of 1, so only quadrant 1 is
  // subdivided. In the other quadrants t - s is 1 throughout.
  for (int i = 0; i < 16; ++i) s[i] = i;
  std::vector<int32_t> t = s;
  for (int32_t& v : t) v += 1;
  t[5] += 2;
  quiet_snapshot(&kd, s, 0, 0);
  quiet_against(&kd, s, t, 1, 9);
  testing::internal::CaptureStdout();
  // The trace shows 9, the band number in the last argument, although the data sit in slot 1. Cell
  // (2, 3) is 11 in s and 12 in t. The band's descent ends at leaf 4 with eqB 1, while the
  // snapshot's goes on to position 18: the four children of node 4 start at 17, and the cell is
  // the second of them.
  EXPECT_EQ(get_cell_t(&kd, UNCOMPRESSED, 2, kd.T_packed[0], kd.T_packed[1], kd.eqB_packed[1], kd.lmax[0], kd.lmax[1],
                       static_cast<int32_t>(kd.t_size[0]), static_cast<int32_t>(kd.t_size[1]), 4, 2, 3, 0, 0,
                       kd.lmax[0][0], kd.lmax[1][0], 1, 9),
            t[2 * 4 + 3]);
  // Node 4 (bottom-right quadrant) is the third leaf: eq index 3 counted from 1.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "A9\tz_s = 4\nB9\tz_t = 4\nE9\tz_t = 4\n"
            "E9\tz_t = 4\teq-index = 3\teq = 1\tbiget(T_t, z_t) = 0\n"
            "A9\tz_s = 18\nC9\n");
}

// A 1 x 1 raster has a tree of one level: the root is the cell, there is nothing to descend.
TEST(BandQuery, OneCellRaster) {
  ScopedWorkDir dir;
  ASSERT_TRUE(dir.ok());
  auto st = make_state(1, 1, 2);
  kdata& kd = st->kd;
  ASSERT_EQ(kd.td, 1);
  quiet_snapshot(&kd, {41}, 0, 0);
  quiet_against(&kd, {41}, {29}, 1, 1);
  // No T bits lie below the root, so each answer comes from the root entry alone. The band stores
  // 29 - 41 = -12 in zigzag form, and the query has to add it back to 41.
  EXPECT_EQ(kd.t_size[0], 0u);
  EXPECT_EQ(kd.t_size[1], 0u);
  EXPECT_EQ(access_data(&kd, 0, 0, 0, 0), 41);
  EXPECT_EQ(access_data(&kd, 0, 0, 1, 1), 29);
  band_tree s, t;
  // Only the band's tree gets an eqB bitmap; the snapshot passes null there. The fast queries must
  // give the same 41 and 29 as access_data.
  create_band_tree(&s, kd.T_packed[0], kd.t_size[0], nullptr, nullptr, kd.lmax[0], kd.lmax_len[0]);
  create_band_tree(&t, kd.T_packed[1], kd.t_size[1], kd.eqB_packed[1], nullptr, kd.lmax[1], kd.lmax_len[1]);
  EXPECT_EQ(fast_get_cell_s(2, &s, 1, 0, 0), 41);
  EXPECT_EQ(fast_get_cell_t(2, &s, &t, 1, 0, 0), 29);
  destroy_band_tree(&s);
  destroy_band_tree(&t);
}

// ---- access_data --------------------------------------------------------------------------

TEST(AccessData, TracesOnlyBands30And31AtTheTracedCells) {
  // The two squares differ only at (22, 3), by 9, so a read of that cell also shows which slot it
  // came from.
  ScopedWorkDir dir;
  ASSERT_TRUE(dir.ok());
  auto st = make_state(32, 32, 2);
  kdata& kd = st->kd;
  const std::vector<int32_t> s = vexil_test::make_band(Pattern::RANDOM, 32, 32, 3);
  std::vector<int32_t> t = s;
  t[22 * 32 + 3] += 9;
  quiet_snapshot(&kd, s, 0, 30);
  quiet_against(&kd, s, t, 1, 31);
  // The slot selects the data and the band number decides on tracing: slot 0 asked as band 29
  // still returns s, but silently. The untraced rows change either the band or the cell of a
  // traced one.
  const struct {
    uint32_t slot;
    int32_t band;
    uint32_t r;
    uint32_t c;
    bool traced;
  } table[] = {{0, 30, 22, 3, true},  {0, 29, 22, 3, false}, {1, 31, 23, 2, true},
               {1, 31, 21, 3, false}, {1, 32, 22, 3, false}, {0, 30, 22, 4, false}};
  for (const auto& row : table) {
    testing::internal::CaptureStdout();
    const int32_t v = access_data(&kd, row.r, row.c, row.slot, row.band);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(v, (row.slot == 0 ? s : t)[row.r * 32 + row.c]);
    EXPECT_EQ(!out.empty(), row.traced) << row.band << " " << row.r << " " << row.c;
  }
}

// ---- the bundled Landsat sample -----------------------------------------------------------

TEST(LandsatSample, SnapshotOfBandZeroReadsBackFromItsFiles) {
  // The file is checked here but read after the change into the fresh directory, so
  // VEXIL_SOURCE_DIR has to be an absolute path.
  const std::string sample = std::string(VEXIL_SOURCE_DIR) + "/samples/landsat7_349x352x6.be16";
  ASSERT_TRUE(vexil_test::file_exists(sample)) << sample;
  ScopedWorkDir dir;
  ASSERT_TRUE(dir.ok());
  auto st = make_state(349, 352, 2, 6, 1);
  kdata& kd = st->kd;
  ASSERT_EQ(kd.nx_new, 512u);
  // raw holds the 349 x 352 samples as stored in the file; sq is the padded square of 512 x 512
  // that the build takes.
  std::vector<uint16_t> raw(349 * 352);
  std::vector<int32_t> sq(512 * 512);
  ASSERT_EQ(read_input(&kd, 0, sample.c_str(), raw.data(), sq.data(), 349, 352, 1, 1), 0);
  quiet_snapshot(&kd, sq, 0, 0);

  // sB_test[9] holds the figures of the latest build. The byte counts are pinned, so a change to
  // the tree's lists or to their encoding shows up here even when every cell still reads back. The
  // file sizes below must match them.
  EXPECT_EQ(kd.sB_test[9].lmax_byte_size, 93779u);
  EXPECT_EQ(kd.sB_test[9].lmin_byte_size, 20979u);
  EXPECT_EQ(vexil_test::file_size(vexil_test::max_file(2, 0)), 93779u);
  EXPECT_EQ(vexil_test::file_size(vexil_test::min_file(2, 0)), 20979u);

  FTRep* rep = vexil_test::load_list(vexil_test::max_file(2, 0));
  ASSERT_NE(rep, nullptr);
  EXPECT_EQ(rep->listLength, kd.lmax_len[0]);
  const int32_t root = vexil_test::root_value(rep);
  // Covers the padding as well as the image. ASSERT stops at the first wrong cell instead of
  // reporting up to 262144 of them.
  for (uint32_t r = 0; r < 512; ++r) {
    for (uint32_t c = 0; c < 512; ++c) {
      ASSERT_EQ(
          get_cell_s(&kd, DACS, kd.T_packed[0], rep, static_cast<int32_t>(kd.t_size[0]), 512, r, c, 0, root, 0, 0),
          sq[r * 512 + c])
          << "r " << r << " c " << c;
    }
  }
  destroyFT(rep);
}

}  // namespace

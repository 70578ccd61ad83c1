// Band against a snapshot: tree shape, T and eqB words, zigzag-coded lists, list files and the
// size record, for a table of 4 x 4 band pairs with hand-checked answers; the level invariants
// on larger pairs; the cell trace; both encoders on dense bands against padded squares, and on
// bands whose padding is not 0.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/tree_support.h"
#include "programs/vexil_program/program.h"
#include "tree/snapshot_build.h"
#include "tree/structure_files.h"
#include "tree/temporal_build.h"
#include "tree/tree.h"

namespace {

using vexil_test::head;
using vexil_test::ScopedKdata;
using vexil_test::ScopedWorkDir;

using CellFn = std::function<int32_t(uint32_t r, uint32_t c)>;

std::vector<int32_t> square(uint32_t side, const CellFn& f) { return vexil_test::make_square(side, side, side, f); }

std::unique_ptr<ScopedKdata> make_state(uint32_t side, uint16_t k, uint32_t nz = 4, uint32_t tau = 2) {
  testing::internal::CaptureStdout();
  auto st = std::make_unique<ScopedKdata>(side, side, nz, k, tau);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(st->status, 0);
  return st;
}

std::string build(kdata* kd, const std::vector<int32_t>& s, const std::vector<int32_t>& t, uint32_t slot,
                  uint32_t band) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(build_non_snapshot_raster(kd, s.data(), t.data(), slot, band), 0);
  return testing::internal::GetCapturedStdout();
}

// For every level above the cells: one t, one vmax entry per node; eqB per leaf, vmin per
// internal node.
void expect_level_invariants(const kdata& kd, uint32_t slot) {
  for (int32_t l = 0; l <= kd.td - 2; ++l) {
    uint32_t ones = 0;
    for (uint32_t j = 0; j < kd.t_count[slot][l]; ++j) ones += kd.t[slot][l][j];
    EXPECT_EQ(kd.vmax_count[slot][l], kd.t_count[slot][l]) << "level " << l;
    EXPECT_EQ(kd.vmin_count[slot][l], ones) << "level " << l;
    EXPECT_EQ(kd.eqB_count[slot][l], kd.t_count[slot][l] - ones) << "level " << l;
  }
  // Cells have a vmax entry only.
  EXPECT_EQ(kd.t_count[slot][kd.td - 1], 0u);
  EXPECT_EQ(kd.eqB_count[slot][kd.td - 1], 0u);
  EXPECT_EQ(kd.vmin_count[slot][kd.td - 1], 0u);
}

const CellFn S_RAMP = [](uint32_t r, uint32_t c) { return static_cast<int32_t>(r * 4 + c); };  // no uniform quadrant

struct PairCase {
  const char* name;
  CellFn s;
  CellFn t;
  uint32_t t_word;
  uint32_t t_size;
  uint32_t eqB_counter;  // words
  uint32_t eqB_word;
  std::vector<int32_t> lmax;
  std::vector<int32_t> lmin;
};
void PrintTo(const PairCase& pc, std::ostream* os) { *os << pc.name; }

class NonSnapshotPairs : public testing::TestWithParam<PairCase> {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  ScopedWorkDir dir_;
};

TEST_P(NonSnapshotPairs, EncodesTheBandAgainstItsSnapshot) {
  const PairCase& p = GetParam();
  auto st = make_state(4, 2);
  kdata& kd = st->kd;
  kd.sB_test[9] = sB_data{1, 5, 111, 222, 338};  // an earlier build's sizes
  build(&kd, square(4, p.s), square(4, p.t), 1, 3);

  EXPECT_EQ(kd.T_packed[1][0], p.t_word);
  EXPECT_EQ(kd.t_size[1], p.t_size);
  EXPECT_EQ(kd.T_counter[1], 1u);
  EXPECT_EQ(kd.eqB_counter[1], p.eqB_counter);
  EXPECT_EQ(kd.eqB_packed[1][0], p.eqB_word);
  for (uint32_t w = 1; w < kd.bitmap_words; ++w) EXPECT_EQ(kd.T_packed[1][w] | kd.eqB_packed[1][w], 0u);
  EXPECT_EQ(head(kd.lmax[1], kd.lmax_len[1]), p.lmax);
  EXPECT_EQ(head(kd.lmin[1], kd.lmin_len[1]), p.lmin);
  expect_level_invariants(kd, 1);

  // Temp 1 mirrors the slot; temp 0 belongs to snapshot builds and stays untouched.
  EXPECT_EQ(head(kd.lmax_temp[1], static_cast<uint32_t>(kd.lmax_len_temp[1])), p.lmax);
  EXPECT_EQ(head(kd.lmin_temp[1], static_cast<uint32_t>(kd.lmin_len_temp[1])), p.lmin);
  EXPECT_EQ(kd.T_temp[1][0], p.t_word);
  EXPECT_EQ(kd.t_size_temp[1], p.t_size);
  EXPECT_EQ(kd.lmax_len_temp[0], 0);

  const std::string max_name = vexil_test::max_file(2, 3);
  const std::string min_name = vexil_test::min_file(2, 3);
  const bool max_zero = all_zeros(p.lmax.data(), static_cast<uint32_t>(p.lmax.size())) != 0;
  const bool min_zero = all_zeros(p.lmin.data(), static_cast<uint32_t>(p.lmin.size())) != 0;
  EXPECT_EQ(vexil_test::read_file(max_name),
            max_zero ? std::vector<unsigned char>{} : vexil_test::dacs_file_bytes(p.lmax));
  EXPECT_EQ(vexil_test::read_file(min_name),
            min_zero ? std::vector<unsigned char>{} : vexil_test::dacs_file_bytes(p.lmin));
  ASSERT_TRUE(vexil_test::file_exists(max_name));
  ASSERT_TRUE(vexil_test::file_exists(min_name));

  const sB_data& rec = kd.sB_test[9];
  EXPECT_EQ(rec.snapshot, 0);
  EXPECT_EQ(rec.t_byte_size, 4u * (1 + p.eqB_counter) + 8);
  EXPECT_EQ(rec.lmax_byte_size, vexil_test::file_size(max_name));
  EXPECT_EQ(rec.lmin_byte_size, vexil_test::file_size(min_name));
  EXPECT_EQ(rec.total_byte_size, rec.t_byte_size + rec.lmax_byte_size + rec.lmin_byte_size);
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, NonSnapshotPairs,
    testing::Values(
        // The whole band is one leaf: eqB 1 when t follows s, 0 when t is constant.
        PairCase{"Identical", S_RAMP, S_RAMP, 0x0, 1, 1, 0x1, {0}, {}},
        PairCase{"PlusFive", S_RAMP, [](uint32_t r, uint32_t c) { return S_RAMP(r, c) + 5; }, 0x0, 1, 1, 0x1, {10}, {}},
        PairCase{"MinusOne", S_RAMP, [](uint32_t r, uint32_t c) { return S_RAMP(r, c) - 1; }, 0x0, 1, 1, 0x1, {1}, {}},
        PairCase{"Constant", S_RAMP, [](uint32_t, uint32_t) { return 3; }, 0x0, 1, 1, 0x0, {23}, {}},  // zz(3 - 15)
        // Both constant: "t constant" is tested first, so eqB is 0.
        PairCase{"BothConstantEqual",
                 [](uint32_t, uint32_t) { return 4; },
                 [](uint32_t, uint32_t) { return 4; },
                 0x0,
                 1,
                 1,
                 0x0,
                 {0},
                 {}},
        PairCase{"BothConstant",
                 [](uint32_t, uint32_t) { return 4; },
                 [](uint32_t, uint32_t) { return 6; },
                 0x0,
                 1,
                 1,
                 0x0,
                 {4},
                 {}},
        // t = s + 1 except cell (1, 1) = s + 3: the root and the top-left quadrant are internal,
        // the other three quadrants leaves with eqB 1.
        PairCase{"OneDifferentCell",
                 S_RAMP,
                 [](uint32_t r, uint32_t c) { return S_RAMP(r, c) + (r == 1 && c == 1 ? 3 : 1); },
                 0x3,
                 5,
                 1,
                 0x7,
                 {2, 6, 2, 2, 2, 2, 2, 2, 6},
                 {2, 2}},
        // s constant 0, t the ramp: no node where t or t - s is constant; a complete tree, no eqB.
        PairCase{"NoUniformSubmatrix",
                 [](uint32_t, uint32_t) { return 0; },
                 S_RAMP,
                 0x1F,
                 5,
                 0,
                 0x0,
                 {30, 10, 14, 26, 30, 0, 2, 8, 10, 4, 6, 12, 14, 16, 18, 24, 26, 20, 22, 28, 30},
                 {0, 0, 4, 16, 20}}),
    [](const testing::TestParamInfo<PairCase>& tp) { return std::string(tp.param.name); });

TEST(NonSnapshotBuild, PrintsItsReport) {
  ScopedWorkDir dir;
  ASSERT_TRUE(dir.ok());
  auto st = make_state(4, 2);
  const std::vector<int32_t> s = square(4, S_RAMP);
  EXPECT_EQ(build(&st->kd, s, s, 1, 3),
            "lmax array:\nT_counter[2] = 1\neqB_size[2] = 1\nSaving files............ \n"
            "ALL ZEROS MAX: k = 3\nALL ZEROS MIN: k = 3\n");
}

// Larger pairs of every kind, several arities: the level invariants hold, the lists and T
// agree in length, and a rebuild in the same slot leaves no stale bit behind.
TEST(NonSnapshotBuild, InvariantsOnLargerPairs) {
  ScopedWorkDir dir;
  ASSERT_TRUE(dir.ok());
  for (uint16_t k : {2, 3, 4}) {
    const uint32_t side = k == 2 ? 32 : (k == 3 ? 27 : 16);
    auto st = make_state(side, k);
    kdata& kd = st->kd;
    const std::vector<int32_t> s = vexil_test::make_band(vexil_test::Pattern::BLOCKS, side, side, 1);
    std::vector<int32_t> t = s;
    for (size_t i = 0; i < t.size(); i += 7) t[i] += 3;
    build(&kd, s, t, 1, 1);
    expect_level_invariants(kd, 1);
    uint32_t t_bits = 0;
    for (int32_t l = 0; l <= kd.td - 2; ++l) t_bits += kd.t_count[1][l];
    EXPECT_EQ(kd.t_size[1], t_bits);
    EXPECT_EQ(kd.T_counter[1], (t_bits + 31) / 32);
    uint32_t nodes = 0;
    for (int32_t l = 0; l < kd.td; ++l) nodes += kd.vmax_count[1][l];
    EXPECT_EQ(kd.lmax_len[1], nodes);

    build(&kd, s, s, 1, 1);  // one leaf now
    EXPECT_EQ(kd.t_size[1], 1u);
    for (uint32_t w = 0; w < kd.bitmap_words; ++w) EXPECT_EQ(kd.T_packed[1][w], 0u);
    EXPECT_EQ(kd.eqB_packed[1][0], 1u);
    for (uint32_t w = 1; w < kd.bitmap_words; ++w) EXPECT_EQ(kd.eqB_packed[1][w], 0u);
  }
}

TEST(NonSnapshotBuild, TracesThreeCells) {
  ScopedWorkDir dir;
  ASSERT_TRUE(dir.ok());
  auto st = make_state(32, 2);
  const std::vector<int32_t> s = square(32, [](uint32_t r, uint32_t c) { return static_cast<int32_t>(r * 32 + c); });
  const std::vector<int32_t> t = square(32, [](uint32_t r, uint32_t c) { return static_cast<int32_t>(r + c); });
  const std::string out = build(&st->kd, s, t, 1, 0);
  for (const auto& cell : {std::make_pair(22, 3), std::make_pair(23, 2), std::make_pair(23, 3)}) {
    const int32_t vs = cell.first * 32 + cell.second;
    const int32_t vt = cell.first + cell.second;
    const std::string line = "r=" + std::to_string(cell.first) + "\tc=" + std::to_string(cell.second) +
                             "\tvec_t=" + std::to_string(vt) + "\tvec_s=" + std::to_string(vs) + "\n";
    const size_t at = out.find(line);
    ASSERT_NE(at, std::string::npos) << line;
    const std::string next = out.substr(at + line.size(), out.find('\n', at + line.size()) - at - line.size());
    EXPECT_EQ(next.rfind("A --> l = 5\tvmax_count = ", 0), 0u) << next;
    EXPECT_NE(next.find("\tvec_t - vec_s = " + std::to_string(vt - vs)), std::string::npos) << next;
  }
  size_t traced = 0;
  for (size_t at = out.find("A --> "); at != std::string::npos; at = out.find("A --> ", at + 1)) ++traced;
  EXPECT_EQ(traced, 3u);
}

// A list file that cannot be written: the build returns 1 right after the message naming it and
// prints nothing more; the Min file is not created.
TEST(NonSnapshotBuild, UnwritableMaxFileStopsTheBuildWithStatusOne) {
  ScopedWorkDir dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_EQ(mkdir("data5/k2_Max_0001.dat", 0755), 0);
  auto st = make_state(4, 2);
  const std::vector<int32_t> s = square(4, S_RAMP);
  const std::vector<int32_t> t = square(4, [](uint32_t r, uint32_t c) { return static_cast<int32_t>(r * c); });
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(build_non_snapshot_raster(&st->kd, s.data(), t.data(), 1, 1), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: Cannot write file ./data5/k2_Max_0001.dat\n");
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string tail = "Saving files............ \n";
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
  EXPECT_FALSE(vexil_test::file_exists(vexil_test::min_file(2, 1)));
}

// What a pair of builds (the snapshot in slot 0, the band against it in slot 1) leaves behind.
struct built_pair {
  std::string report;  // everything the builds printed
  std::vector<std::vector<int32_t>> lmax, lmin;
  std::vector<std::vector<uint32_t>> T, eqB;
  std::vector<uint32_t> t_size;
  std::vector<sB_data> record;
  std::vector<std::vector<unsigned char>> max_files, min_files;
};

built_pair build_pair(kdata* kd, const int32_t* s, const int32_t* t) {
  built_pair out;
  testing::internal::CaptureStdout();
  EXPECT_EQ(build_snapshot_raster(kd, s, 0, 0), 0);
  out.record.push_back(kd->sB_test[9]);
  EXPECT_EQ(build_non_snapshot_raster(kd, s, t, 1, 1), 0);
  out.record.push_back(kd->sB_test[9]);
  out.report = testing::internal::GetCapturedStdout();
  for (uint32_t slot = 0; slot < 2; ++slot) {
    out.lmax.emplace_back(kd->lmax[slot], kd->lmax[slot] + kd->lmax_len[slot]);
    out.lmin.emplace_back(kd->lmin[slot], kd->lmin[slot] + kd->lmin_len[slot]);
    out.T.emplace_back(kd->T_packed[slot], kd->T_packed[slot] + kd->bitmap_words);
    out.eqB.emplace_back(kd->eqB_packed[slot], kd->eqB_packed[slot] + kd->bitmap_words);
    out.t_size.push_back(kd->t_size[slot]);
    out.max_files.push_back(vexil_test::read_file(vexil_test::max_file(kd->k_val, slot)));
    out.min_files.push_back(vexil_test::read_file(vexil_test::min_file(kd->k_val, slot)));
  }
  return out;
}

void expect_same(const built_pair& a, const built_pair& b) {
  EXPECT_EQ(a.report, b.report);
  EXPECT_EQ(a.lmax, b.lmax);
  EXPECT_EQ(a.lmin, b.lmin);
  EXPECT_EQ(a.T, b.T);
  EXPECT_EQ(a.eqB, b.eqB);
  EXPECT_EQ(a.t_size, b.t_size);
  EXPECT_EQ(a.max_files, b.max_files);
  EXPECT_EQ(a.min_files, b.min_files);
  for (size_t i = 0; i < a.record.size(); ++i) EXPECT_EQ(a.record[i].total_byte_size, b.record[i].total_byte_size);
}

// The same pair from padded squares and from dense bands (band_stride nx, the program's layout,
// where the builders skip nodes of padding only) gives the same trees, lists, files and report,
// also where a traced cell lies in the padding; neither build grows an array.
TEST(DenseBands, EncodeAsThePaddedSquares) {
  const struct {
    uint32_t nx, ny;
    uint16_t k;
  } table[] = {{13, 11, 2}, {37, 5, 3}, {30, 17, 4}, {1, 24, 2}, {3, 30, 2}, {5, 30, 5}, {9, 9, 3}, {65, 3, 8}};
  for (const auto& row : table) {
    SCOPED_TRACE(std::to_string(row.nx) + " x " + std::to_string(row.ny) + ", k " + std::to_string(row.k));
    ScopedWorkDir dir;
    ASSERT_TRUE(dir.ok());
    std::vector<int32_t> s = vexil_test::make_band(vexil_test::Pattern::BLOCKS, row.nx, row.ny, 11);
    std::vector<int32_t> t = s;
    for (size_t i = 0; i < t.size(); ++i) t[i] += (i / 7) % 3 == 0 ? 0 : static_cast<int32_t>(i % 5);
    testing::internal::CaptureStdout();
    ScopedKdata square_state(row.nx, row.ny, 2, row.k, 1);
    ScopedKdata dense_state(row.nx, row.ny, 2, row.k, 1);
    testing::internal::GetCapturedStdout();
    kdata& a = square_state.kd;
    kdata& b = dense_state.kd;
    b.band_stride = row.nx;
    const std::vector<uint32_t> capacity(a.level_capacity, a.level_capacity + a.td);
    const uint32_t n = a.nx_new;
    const built_pair from_squares = build_pair(&a, vexil_test::pad_band(s, row.nx, row.ny, n).data(),
                                               vexil_test::pad_band(t, row.nx, row.ny, n).data());
    const built_pair from_bands = build_pair(&b, s.data(), t.data());
    expect_same(from_squares, from_bands);
    EXPECT_EQ(std::vector<uint32_t>(a.level_capacity, a.level_capacity + a.td), capacity);
    EXPECT_EQ(std::vector<uint32_t>(b.level_capacity, b.level_capacity + b.td), capacity);
  }
}

// Arrays are sized for the raster's nx x ny cells; squares whose padding is not 0 need larger
// trees, and the builders grow the arrays for them: the result is that of a record sized for the
// whole square.
TEST(DenseBands, ArraysGrowForNonzeroPadding) {
  for (uint16_t k : {2, 3}) {
    SCOPED_TRACE("k " + std::to_string(k));
    ScopedWorkDir dir;
    ASSERT_TRUE(dir.ok());
    testing::internal::CaptureStdout();
    ScopedKdata small(5, 4, 2, k, 1);  // pads to 8 x 8 (k 2) or 9 x 9 (k 3)
    const uint32_t n = small.kd.nx_new;
    ScopedKdata whole(n, n, 2, k, 1);
    testing::internal::GetCapturedStdout();
    const std::vector<int32_t> s = vexil_test::make_band(vexil_test::Pattern::RANDOM, n, n, 3);
    const std::vector<int32_t> t = vexil_test::make_band(vexil_test::Pattern::RANDOM, n, n, 4);
    const uint32_t before = small.kd.list_capacity;
    const built_pair grown = build_pair(&small.kd, s.data(), t.data());
    const built_pair reference = build_pair(&whole.kd, s.data(), t.data());
    expect_same(grown, reference);
    EXPECT_GT(small.kd.list_capacity, before);
  }
}

}  // namespace

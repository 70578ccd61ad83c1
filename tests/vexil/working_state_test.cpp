// Working state: sizes computed by initialize, the capacity of every array, slot resets,
// release of complete and half-built records, and the zigzag codes.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/tree_support.h"
#include "support/sanitizer.h"
#include "tree/tree.h"
#include "tree/working_state.h"

namespace {

struct SizeCase {
  uint16_t k_val;
  int32_t td;
  uint32_t num_elements;
  uint32_t t_size_packed;  // as printed: from the bits below the root only
  uint32_t bitmap_words;
};
void PrintTo(const SizeCase& c, std::ostream* os) { *os << "k " << c.k_val << ", td " << c.td; }

class InitializeSizes : public testing::TestWithParam<SizeCase> {};

// A record set by hand with td given directly, for the depths that no raster's geometry gives:
// 0 and below, and trees beyond 32-bit or even 64-bit node counts.
void prepare(kdata* kd, uint16_t k_val, int32_t td, uint32_t tau, uint32_t nz) {
  std::memset(kd, 0, sizeof *kd);
  kd->k_val = k_val;
  kd->td = td;
  kd->tau = tau;
  kd->nz = nz;
  kd->data_type = 2;
  kd->encoder_type = DACS;
}

// Sets up *kd with setup_working_state for square bands that need exactly td levels: a side of
// k^(td - 2) + 1 cells, 1 for td 1, well away from the powers where the logarithms round.
// @return setup_working_state's result, or -1 when the geometry does not give td.
int setup_for_depth(kdata* kd, uint16_t k_val, int32_t td, uint32_t tau, uint32_t nz) {
  uint32_t side = 1;
  if (td > 1) {
    for (int32_t j = 0; j < td - 2; ++j) side *= k_val;
    side += 1;
  }
  const working_state_params p = vexil_test::build_params(side, side, nz, k_val, tau);
  const int status = setup_working_state(kd, &p, nullptr, nullptr);
  return kd->td == td ? status : -1;
}

TEST_P(InitializeSizes, ComputesAndPrintsSizes) {
  const SizeCase& p = GetParam();
  kdata kd;
  testing::internal::CaptureStdout();
  ASSERT_EQ(setup_for_depth(&kd, p.k_val, p.td, 2, 3), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(kd.num_elements, p.num_elements);
  EXPECT_EQ(kd.t_size_packed, p.t_size_packed);
  EXPECT_EQ(kd.bitmap_words, p.bitmap_words);
  const std::string expected = "Tree Depth: " + std::to_string(p.td) + " (Tree Height: " + std::to_string(p.td - 1) +
                               ")\nk_val:\t" + std::to_string(p.k_val) +
                               "\npkdata->t_size_packed: " + std::to_string(p.t_size_packed) +
                               "\nnum_elements: " + std::to_string(p.num_elements) + "\n";
  EXPECT_EQ(out, expected);
  free_memory(&kd);
}

// Every array must hold the capacity initialize records: the last entry of each level, list and
// bitmap is written and read back (the sanitizer build catches any short allocation).
TEST_P(InitializeSizes, EveryArrayHoldsItsCapacity) {
  const SizeCase& p = GetParam();
  kdata kd;
  testing::internal::CaptureStdout();
  ASSERT_EQ(setup_for_depth(&kd, p.k_val, p.td, 2, 3), 0);
  testing::internal::GetCapturedStdout();
  const uint32_t slots = kd.tau + 1;
  for (uint32_t s = 0; s < slots; ++s) {
    for (int32_t j = 0; j < kd.td; ++j) {
      const size_t cap = kd.level_capacity[j];
      const size_t inner = j + 1 < kd.td ? cap : 1;  // no vmin, t or eqB entries for cells
      EXPECT_EQ(kd.vmax[s][j][cap - 1], 0);
      kd.vmax[s][j][cap - 1] = 1;
      kd.vmin[s][j][inner - 1] = 1;
      kd.t[s][j][inner - 1] = 1;
      kd.eqB[s][j][inner - 1] = 1;
      kd.vmax_count[s][j] = kd.vmin_count[s][j] = kd.t_count[s][j] = kd.eqB_count[s][j] = 1;
    }
    kd.lmax[s][kd.list_capacity - 1] = 1;
    kd.lmin[s][kd.lmin_capacity - 1] = 1;
    EXPECT_EQ(kd.T_packed[s][kd.bitmap_words - 1], 0u);
    kd.T_packed[s][kd.bitmap_words - 1] = 1;
    kd.eqB_packed[s][kd.bitmap_words - 1] = 1;
  }
  for (uint32_t b = 0; b < kd.nz; ++b) {
    kd.lmax_final[b][kd.list_capacity - 1] = 1;
    kd.lmin_final[b][kd.lmin_capacity - 1] = 1;
    kd.T_packed_final[b][kd.bitmap_words - 1] = 1;
    kd.eqB_packed_final[b][kd.bitmap_words - 1] = 1;
  }
  for (int i = 0; i < 2; ++i) {
    kd.lmax_temp[i][kd.list_capacity - 1] = 1;
    kd.lmin_temp[i][kd.lmin_capacity - 1] = 1;
    kd.T_temp[i][kd.bitmap_words - 1] = 1;
  }
  free_memory(&kd);
}

INSTANTIATE_TEST_SUITE_P(Geometries, InitializeSizes,
                         testing::Values(SizeCase{2, 4, 85, 1, 2},     // T_size 20
                                         SizeCase{4, 3, 273, 1, 2},    // T_size 16
                                         SizeCase{2, 2, 5, 0, 1},      // T_size 0: the root bit needs a word
                                         SizeCase{2, 1, 1, 0, 1},      // one cell
                                         SizeCase{3, 3, 91, 1, 2},     // T_size 9
                                         SizeCase{8, 3, 4161, 2, 3},   // T_size 64: 65 bits need 3 words
                                         SizeCase{2, 5, 341, 3, 4}));  // T_size 84

// The arrays hold the largest tree of the raster's band, not a complete tree of the padded
// square: the root, then k^2 children per node of the level above that covers a cell of the band,
// plus one group of k^2 for a uniform node about to drop its children, within k^(2j) per level.
TEST(InitializeCapacities, HoldTheLargestTreeOfTheBand) {
  const struct {
    uint32_t nx, ny;
    uint16_t k;
    std::vector<uint32_t> levels;
  } table[] = {
      // The sample with k 4: 1024 x 1024 padded, 22 x 22 nodes of 16 cells cover it.
      {349, 352, 4, {1, 16, 80, 592, 7760, 123920}},
      // Exactly a power of k: a complete tree, every level at k^(2j).
      {16, 16, 2, {1, 4, 16, 64, 256}},
      // A single column of 9 cells with k 3: three nodes of side 3 cover it.
      {1, 9, 3, {1, 9, 36}},
      // Wide and flat: 65 x 2 with k 8 pads to 512 x 512; 2, then 9 nodes cover it.
      {65, 2, 8, {1, 64, 192, 640}},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(std::to_string(row.nx) + " x " + std::to_string(row.ny) + ", k " + std::to_string(row.k));
    kdata kd;
    const working_state_params p = vexil_test::build_params(row.nx, row.ny, 2, row.k, 2);
    testing::internal::CaptureStdout();
    ASSERT_EQ(setup_working_state(&kd, &p, nullptr, nullptr), 0);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(static_cast<size_t>(kd.td), row.levels.size());
    uint32_t list = 0, inner = 0;
    for (int32_t j = 0; j < kd.td; ++j) {
      EXPECT_EQ(kd.level_capacity[j], row.levels[static_cast<size_t>(j)]) << "level " << j;
      list += row.levels[static_cast<size_t>(j)];
      if (j + 1 < kd.td) inner += row.levels[static_cast<size_t>(j)];
    }
    EXPECT_EQ(kd.list_capacity, list);
    EXPECT_EQ(kd.lmin_capacity, inner);
    free_memory(&kd);
  }
}

TEST(InitializeDepth, RefusesDepthZeroOrBelow) {
  for (int32_t td : {0, -1}) {
    kdata kd;
    prepare(&kd, 2, td, 2, 3);
    testing::internal::CaptureStdout();
    EXPECT_EQ(initialize(&kd), 1);
    EXPECT_EQ(clear_data(&kd, -1), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Tree depth cannot be 0 or less than 0.\nTree depth cannot be 0 or less than 0.\n");
    EXPECT_EQ(kd.vmax, nullptr);
    EXPECT_EQ(kd.lmax, nullptr);
    EXPECT_EQ(kd.sB, nullptr);
    free_memory(&kd);
  }
}

// The set-up as the program, the test helpers and the benchmark each wrote it out by hand.
int hand_written_setup(kdata* kd, const working_state_params& p) {
  std::memset(kd, 0, sizeof *kd);
  kd->nx = p.nx;
  kd->ny = p.ny;
  kd->nz = p.nz;
  kd->data_type = p.data_type;
  kd->k_val = p.k_val;
  kd->tau = p.tau;
  kd->encoder_type = p.encoder_type;
  kd->reorder_type = p.reorder_type;
  const geometry g = compute_geometry(p.nx, p.ny, p.k_val);
  kd->td = g.td;
  kd->nx_new = g.nx_new;
  return initialize(kd);
}

// Columns and rows that need different depths, so that swapped sizes show in nx and ny.
TEST(SetupWorkingState, GivesTheRecordOfTheHandWrittenSetUp) {
  const working_state_params table[] = {
      {349, 352, 6, 2, 2, 2, DACS, REORDER_UNCHANGED},  // the benchmark's sample, delta 2
      {5, 17, 3, 3, 2, 1, DACS, REORDER_RANDOM},        // signed samples, a random band order
      {17, 5, 3, 2, 3, 6, DACS, REORDER_UNCHANGED},     // the irregular grouping's six slots
      {9, 9, 1, 2, 3, 1, SIMPLE16, REORDER_UNCHANGED},  // another encoder
      {2, 1, 1, 2, 2, 1, DACS, REORDER_UNCHANGED},      // the smallest band that can be cut
      {1000, 3, 2, 2, 10, 4, DACS, REORDER_AVERAGE},    // nx_new 1000, a power of k itself
  };
  for (const working_state_params& p : table) {
    SCOPED_TRACE(std::to_string(p.nx) + " x " + std::to_string(p.ny) + ", k " + std::to_string(p.k_val));
    kdata expected;
    testing::internal::CaptureStdout();
    ASSERT_EQ(hand_written_setup(&expected, p), 0);
    const std::string expected_out = testing::internal::GetCapturedStdout();
    kdata kd;
    testing::internal::CaptureStdout();
    ASSERT_EQ(setup_working_state(&kd, &p, nullptr, nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected_out);

    EXPECT_EQ(kd.nx, expected.nx);
    EXPECT_EQ(kd.ny, expected.ny);
    EXPECT_EQ(kd.nz, expected.nz);
    EXPECT_EQ(kd.data_type, expected.data_type);
    EXPECT_EQ(kd.k_val, expected.k_val);
    EXPECT_EQ(kd.tau, expected.tau);
    EXPECT_EQ(kd.encoder_type, expected.encoder_type);
    EXPECT_EQ(kd.reorder_type, expected.reorder_type);
    EXPECT_EQ(kd.td, expected.td);
    EXPECT_EQ(kd.nx_new, expected.nx_new);
    EXPECT_EQ(kd.num_elements, expected.num_elements);
    EXPECT_EQ(kd.t_size_packed, expected.t_size_packed);
    EXPECT_EQ(kd.bitmap_words, expected.bitmap_words);
    EXPECT_NE(kd.average_array, nullptr);  // the last array initialize allocates
    EXPECT_EQ(kd.vector_new_2, nullptr);   // the program's own
    free_memory(&expected);
    free_memory(&kd);
  }
}

// What the step between geometry and allocation sees, and what its status does.
struct step_log {
  int status = 0;
  int calls = 0;
  int32_t td = 0;
  uint32_t nx_new = 0;
  uint32_t tau = 0;
  double x_log = 0;
  bool allocated = false;
};

int log_step(const kdata* kd, const geometry* g, void* context) {
  step_log* log = static_cast<step_log*>(context);
  ++log->calls;
  log->td = kd->td;
  log->nx_new = kd->nx_new;
  log->tau = kd->tau;
  log->x_log = g->x_log;
  log->allocated = kd->vmax != nullptr || kd->lmax != nullptr || kd->sB != nullptr;
  std::printf("step\n");
  return log->status;
}

TEST(SetupWorkingState, RunsTheStepOnceWithTheGeometryBeforeAllocating) {
  const working_state_params p = vexil_test::build_params(20, 6, 2, 3, 4);  // td 4, nx_new 27
  const geometry g = compute_geometry(20, 6, 3);
  step_log log;
  kdata kd;
  testing::internal::CaptureStdout();
  ASSERT_EQ(setup_working_state(&kd, &p, log_step, &log), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(log.calls, 1);
  EXPECT_EQ(log.td, 4);
  EXPECT_EQ(log.nx_new, 27u);
  EXPECT_EQ(log.tau, 4u);
  EXPECT_EQ(log.x_log, g.x_log);
  EXPECT_FALSE(log.allocated);
  // The step's lines come before the tree sizes initialize prints.
  EXPECT_EQ(out.rfind("step\nTree Depth: 4 (Tree Height: 3)\n", 0), 0u) << out;
  free_memory(&kd);
}

TEST(SetupWorkingState, AStepThatRefusesStopsBeforeInitialize) {
  const working_state_params p = vexil_test::build_params(20, 6, 2, 3, 4);
  for (int status : {1, 7, -1}) {
    step_log log;
    log.status = status;
    kdata kd;
    testing::internal::CaptureStdout();
    EXPECT_EQ(setup_working_state(&kd, &p, log_step, &log), status);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "step\n");  // initialize printed nothing
    EXPECT_EQ(kd.td, 4);
    EXPECT_EQ(kd.num_elements, 0u);
    EXPECT_EQ(kd.vmax, nullptr);
    EXPECT_EQ(kd.average_array, nullptr);
    free_memory(&kd);
  }
}

// The 64-bit sum must saturate rather than wrap: a wrapped count would look small enough to
// allocate. The oracle adds the levels one by one in 128 bits.
__extension__ typedef unsigned __int128 wide;
uint64_t summed_levels(uint16_t k_val, int32_t levels) {
  const wide limit = static_cast<wide>(UINT64_MAX) + 1;
  wide level = 1;
  wide sum = 0;
  for (int32_t j = 0; j < levels; ++j) {
    sum += level;
    if (sum >= limit) return UINT64_MAX;
    level *= static_cast<wide>(k_val) * k_val;
    if (level > limit) level = limit;
  }
  return static_cast<uint64_t>(sum);
}

TEST(CompleteTreeNodes, MatchesTheSumOverLevels) {
  for (uint16_t k_val : {0, 1, 2, 3, 4, 7, 8, 16, 255, 256, 4096, 65535}) {
    for (int32_t levels = -1; levels <= 40; ++levels) {
      EXPECT_EQ(complete_tree_nodes(k_val, levels), summed_levels(k_val, levels))
          << "k " << k_val << ", levels " << levels;
    }
  }
  // Where the sum first leaves 64 bits: 4^0 + ... + 4^31 fits, 4^32 does not.
  EXPECT_EQ(complete_tree_nodes(2, 32), 0x5555555555555555u);
  EXPECT_EQ(complete_tree_nodes(2, 33), UINT64_MAX);
}

// Trees whose lists 32-bit indexes cannot reach are refused before anything is allocated,
// also when their node count does not even fit in 64 bits.
TEST(InitializeDepth, RefusesTreesBeyondThirtyTwoBitIndexes) {
  const struct {
    uint16_t k_val;
    int32_t td;
  } table[] = {{2, 17}, {3, 12}, {65535, 3}, {2, 33}, {65535, 5}, {4096, 9}};
  for (const auto& row : table) {
    kdata kd;
    prepare(&kd, row.k_val, row.td, 2, 3);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(initialize(&kd), 1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: a tree of depth " + std::to_string(row.td) + " with k_val " + std::to_string(row.k_val) +
                  " is too large to build; use a larger [k_val] or smaller bands.\n");
    EXPECT_EQ(kd.num_elements, 0u);
    EXPECT_EQ(kd.vmax, nullptr);
    free_memory(&kd);
  }
}

// Entries of the vmin, t and eqB arrays of level j (vmax holds level_capacity[j]).
size_t inner_cap(const kdata* kd, int32_t j) { return j + 1 < kd->td ? kd->level_capacity[j] : 1; }

// Fills every array of one slot with a nonzero byte pattern.
void scribble_slot(kdata* kd, uint32_t s) {
  for (int32_t j = 0; j < kd->td; ++j) {
    std::memset(kd->vmax[s][j], 0x5A, kd->level_capacity[j] * sizeof(int32_t));
    std::memset(kd->vmin[s][j], 0x5A, inner_cap(kd, j) * sizeof(int32_t));
    std::memset(kd->t[s][j], 1, inner_cap(kd, j));
    std::memset(kd->eqB[s][j], 1, inner_cap(kd, j));
    kd->vmax_count[s][j] = kd->vmin_count[s][j] = kd->t_count[s][j] = kd->eqB_count[s][j] = 3;
  }
  std::memset(kd->lmax[s], 0x5A, kd->list_capacity * sizeof(int32_t));
  std::memset(kd->lmin[s], 0x5A, kd->lmin_capacity * sizeof(int32_t));
  std::memset(kd->T_packed[s], 0xFF, kd->bitmap_words * sizeof(uint32_t));
  std::memset(kd->eqB_packed[s], 0xFF, kd->bitmap_words * sizeof(uint32_t));
  kd->t_size[s] = kd->lmax_len[s] = kd->lmin_len[s] = kd->T_counter[s] = kd->eqB_counter[s] = 7;
}

// @return true when every array of slot s is zero.
bool slot_is_clear(const kdata* kd, uint32_t s) {
  for (int32_t j = 0; j < kd->td; ++j) {
    if (kd->vmax_count[s][j] || kd->vmin_count[s][j] || kd->t_count[s][j] || kd->eqB_count[s][j]) return false;
    for (size_t i = 0; i < kd->level_capacity[j]; ++i) {
      if (kd->vmax[s][j][i]) return false;
    }
    for (size_t i = 0; i < inner_cap(kd, j); ++i) {
      if (kd->vmin[s][j][i] || kd->t[s][j][i] || kd->eqB[s][j][i]) return false;
    }
  }
  for (uint32_t i = 0; i < kd->list_capacity; ++i) {
    if (kd->lmax[s][i]) return false;
  }
  for (uint32_t i = 0; i < kd->lmin_capacity; ++i) {
    if (kd->lmin[s][i]) return false;
  }
  for (uint32_t w = 0; w < kd->bitmap_words; ++w) {  // the extra root word included
    if (kd->T_packed[s][w] || kd->eqB_packed[s][w]) return false;
  }
  return !(kd->t_size[s] || kd->lmax_len[s] || kd->lmin_len[s] || kd->T_counter[s] || kd->eqB_counter[s]);
}

TEST(ClearData, OneSlotLeavesTheOthersAndMinusOneClearsAll) {
  kdata kd;
  testing::internal::CaptureStdout();
  ASSERT_EQ(setup_for_depth(&kd, 2, 5, 2, 1), 0);
  testing::internal::GetCapturedStdout();
  for (uint32_t s = 0; s <= kd.tau; ++s) scribble_slot(&kd, s);
  kd.rMaxMin[1] = maxmin{9, 3};
  kd.lmax_temp[0][0] = 11;
  kd.sB_test[9].total_byte_size = 12;

  EXPECT_EQ(clear_data(&kd, 1), 0);
  EXPECT_TRUE(slot_is_clear(&kd, 1));
  EXPECT_FALSE(slot_is_clear(&kd, 0));
  EXPECT_FALSE(slot_is_clear(&kd, 2));
  EXPECT_EQ(kd.lmax[0][kd.list_capacity - 1], 0x5A5A5A5A);
  EXPECT_EQ(kd.T_packed[2][kd.bitmap_words - 1], 0xFFFFFFFFu);
  // Nothing outside the slot's own arrays changes.
  EXPECT_EQ(kd.rMaxMin[1].max, 9);
  EXPECT_EQ(kd.lmax_temp[0][0], 11);
  EXPECT_EQ(kd.sB_test[9].total_byte_size, 12u);

  EXPECT_EQ(clear_data(&kd, -1), 0);
  for (uint32_t s = 0; s <= kd.tau; ++s) EXPECT_TRUE(slot_is_clear(&kd, s)) << "slot " << s;
  free_memory(&kd);
}

// The encoders' reset: counts, lengths and both bitmaps of the slot, and its lists as far as they
// were filled; other slots and the level arrays' entries are left as they were.
TEST(ResetSlotForBuild, ClearsWhatABuildReadsAndNoMore) {
  kdata kd;
  testing::internal::CaptureStdout();
  ASSERT_EQ(setup_for_depth(&kd, 2, 5, 2, 1), 0);
  testing::internal::GetCapturedStdout();
  for (uint32_t s = 0; s <= kd.tau; ++s) scribble_slot(&kd, s);
  reset_slot_for_build(&kd, 1);
  for (int32_t j = 0; j < kd.td; ++j) {
    EXPECT_EQ(kd.vmax_count[1][j] + kd.vmin_count[1][j] + kd.t_count[1][j] + kd.eqB_count[1][j], 0u);
    EXPECT_EQ(kd.vmax_count[0][j], 3u);
  }
  for (uint32_t w = 0; w < kd.bitmap_words; ++w) EXPECT_EQ(kd.T_packed[1][w] | kd.eqB_packed[1][w], 0u);
  for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(kd.lmax[1][i] | kd.lmin[1][i], 0) << i;  // scribble_slot's lengths: 7
  EXPECT_EQ(kd.lmax[1][7], 0x5A5A5A5A);  // past the filled part: not the encoders' concern
  EXPECT_EQ(kd.t_size[1] + kd.lmax_len[1] + kd.lmin_len[1] + kd.T_counter[1] + kd.eqB_counter[1], 0u);
  EXPECT_EQ(kd.lmax_len[0], 7u);
  EXPECT_EQ(kd.T_packed[2][0], 0xFFFFFFFFu);
  free_memory(&kd);
}

TEST(FreeMemory, CopesWithZeroedAndHalfBuiltRecords) {
  // Set up with every parameter, but stopped before anything was allocated.
  kdata zeroed;
  const working_state_params p = vexil_test::build_params(8, 8, 3, 2, 2);
  ASSERT_EQ(setup_working_state(
                &zeroed, &p, [](const kdata*, const geometry*, void*) { return 1; }, nullptr),
            1);
  free_memory(&zeroed);  // nothing allocated: nothing released

  // A record whose later arrays were never allocated: NULL tables and NULL rows inside tables.
  kdata kd;
  testing::internal::CaptureStdout();
  ASSERT_EQ(setup_for_depth(&kd, 2, 4, 2, 3), 0);
  testing::internal::GetCapturedStdout();
  std::free(kd.vmin[1][3]);
  kd.vmin[1][3] = nullptr;
  std::free(kd.lmax_final[2]);
  kd.lmax_final[2] = nullptr;
  for (uint32_t b = 0; b < kd.nz; ++b) std::free(kd.T_packed_final[b]);
  std::free(kd.T_packed_final);
  kd.T_packed_final = nullptr;
  std::free(kd.sB);
  kd.sB = nullptr;
  free_memory(&kd);
  EXPECT_EQ(kd.vmax, nullptr);
  free_memory(&kd);  // a second release finds nothing left
}

#ifndef VEXIL_ASAN
// A real allocation failure half-way: initialize reports 1 and free_memory releases what was
// allocated without touching what was not. Runs in a child with a capped address space.
TEST(FreeMemoryDeathTest, AfterInitializeRanOutOfMemory) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        struct rlimit lim;
        getrlimit(RLIMIT_AS, &lim);
        long pages = 0;
        if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
          if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
          std::fclose(f);
        }
        lim.rlim_cur = static_cast<rlim_t>(pages) * 4096 + (64u << 20);
        setrlimit(RLIMIT_AS, &lim);
        kdata kd;
        std::FILE* null_out = std::freopen("/dev/null", "w", stdout);
        (void)null_out;
        const int status = setup_for_depth(&kd, 2, 11, 2, 64);  // about 700 MB of per-band lists
        free_memory(&kd);
        std::exit(status == 1 ? 0 : 2);
      },
      testing::ExitedWithCode(0), "");
}
#endif

TEST(StructureAdd, AddsTheFourCountsAndKeepsTheFlag) {
  sB_data a{1, 10, 20, 30, 60};
  const sB_data b{0, 1, 2, 3, 6};
  structure_add(&a, &b);
  EXPECT_EQ(a.snapshot, 1);
  EXPECT_EQ(a.t_byte_size, 11u);
  EXPECT_EQ(a.lmax_byte_size, 22u);
  EXPECT_EQ(a.lmin_byte_size, 33u);
  EXPECT_EQ(a.total_byte_size, 66u);
}

TEST(Zigzag, MapsSignedToUnsignedInOrder) {
  const struct {
    int32_t value;
    uint32_t code;
  } table[] = {{0, 0},
               {-1, 1},
               {1, 2},
               {-2, 3},
               {2, 4},
               {-65535, 131069},
               {65535, 131070},
               {INT32_MAX, 0xFFFFFFFEu},
               {INT32_MIN, 0xFFFFFFFFu}};
  for (const auto& row : table) {
    EXPECT_EQ(zigzag_encode(row.value), row.code) << row.value;
    EXPECT_EQ(zigzag_decode(row.code), row.value) << row.code;
  }
}

TEST(Zigzag, RoundTripsAcrossTheRange) {
  for (int64_t v = INT32_MIN; v <= INT32_MAX; v += 65521) {
    const int32_t x = static_cast<int32_t>(v);
    ASSERT_EQ(zigzag_decode(zigzag_encode(x)), x);
  }
  for (uint64_t u = 0; u <= UINT32_MAX; u += 65521) {
    const uint32_t x = static_cast<uint32_t>(u);
    ASSERT_EQ(zigzag_encode(zigzag_decode(x)), x);
  }
}

}  // namespace

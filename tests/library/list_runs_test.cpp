// Runs of DACs lists read through cursors and streams give the entries a single read gives, for
// lists of one level and of many (values up to 2^32 - 1), all-zero and absent lists, and reads
// that follow one another, skip a little, jump far, or run past the end of the list.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "dacs/dacs.h"
#include "tree_engine/list_runs.h"

namespace {

struct list_case {
  const char* name;
  uint32_t length;
  uint32_t (*value)(std::mt19937&, uint32_t i);
};

uint32_t small(std::mt19937& g, uint32_t) { return g() % 4; }
uint32_t skewed(std::mt19937& g, uint32_t) { return g() % 8 == 0 ? g() % 100000 : g() % 6; }
uint32_t wide(std::mt19937& g, uint32_t) { return g() >> (g() % 32); }
uint32_t full_range(std::mt19937& g, uint32_t i) { return i % 7 == 0 ? 0xFFFFFFFFu : g(); }
uint32_t zeros(std::mt19937&, uint32_t) { return 0; }

class ListRuns : public ::testing::TestWithParam<list_case> {
 protected:
  void SetUp() override {
    std::mt19937 g(7);
    for (uint32_t i = 0; i < GetParam().length; i++) values_.push_back(GetParam().value(g, i));
    rep_ = createFT(values_.data(), static_cast<uint>(values_.size()));
    dense_ = createDenseRankFT(rep_);
    head_.assign(values_.begin(), values_.begin() + std::min<size_t>(values_.size(), 100));
  }
  void TearDown() override {
    destroyBitRankW32Int(dense_);
    destroyFT(rep_);
  }
  list_view view(bool with_head) const {
    return list_view{rep_, dense_, with_head ? head_.data() : nullptr,
                     with_head ? static_cast<uint32_t>(head_.size()) : 0, rep_->listLength};
  }
  uint32_t expected(uint32_t p) const { return p < values_.size() ? values_[p] : 0; }

  std::vector<uint32_t> values_, head_;
  FTRep* rep_ = nullptr;
  bitRankW32Int* dense_ = nullptr;
};

void PrintTo(const list_case& c, std::ostream* os) { *os << c.name; }

// Increasing runs with gaps of every kind, through one stream (and the cursor beneath it).
TEST_P(ListRuns, StreamsReadWhatSingleReadsRead) {
  for (const bool with_head : {false, true}) {
    const list_view v = view(with_head);
    std::mt19937 g(11);
    for (int round = 0; round < 20; round++) {
      list_stream s;
      reset_list_stream(&s);
      uint32_t p = g() % 50;
      while (p < values_.size() + 80) {
        const uint32_t n = 1 + g() % STREAM_AHEAD;
        const uint32_t* got = stream_entries(&v, &s, p, n);
        for (uint32_t i = 0; i < n; i++) {
          ASSERT_EQ(got[i], expected(p + i)) << "position " << p + i << " of a run of " << n << " from " << p;
        }
        const uint32_t kind = g() % 4;  // follow on, overlap, a short skip, a long jump
        p += kind == 0 ? n : kind == 1 ? n / 2 : kind == 2 ? n + g() % 70 : n + g() % 5000;
      }
    }
  }
}

TEST_P(ListRuns, CursorRunsAcrossBlocks) {
  list_cursor c;
  c.next = STREAM_UNSET;
  std::vector<uint32_t> out(1000);
  for (uint32_t start : {0u, 1u, 63u, 64u, 65u, 1000u}) {
    const uint32_t n =
        std::min<uint32_t>(static_cast<uint32_t>(out.size()), rep_->listLength - std::min(start, rep_->listLength));
    if (n == 0) continue;
    decode_list_stream(rep_, dense_, &c, start, n, out.data());
    for (uint32_t i = 0; i < n; i++) ASSERT_EQ(out[i], values_[start + i]) << start + i;
  }
}

INSTANTIATE_TEST_SUITE_P(Lists, ListRuns,
                         ::testing::Values(list_case{"SmallValues", 5000, small}, list_case{"Skewed", 7000, skewed},
                                           list_case{"Wide", 6000, wide}, list_case{"FullRange", 3000, full_range},
                                           list_case{"Zeros", 2000, zeros}, list_case{"Short", 3, skewed}),
                         [](const ::testing::TestParamInfo<list_case>& p) { return std::string(p.param.name); });

TEST(ListRunsAbsent, AnAbsentListReadsZeros) {
  const list_view v{nullptr, nullptr, nullptr, 0, 0};
  list_stream s;
  reset_list_stream(&s);
  const uint32_t* got = stream_entries(&v, &s, 5, 10);
  for (uint32_t i = 0; i < 10; i++) EXPECT_EQ(got[i], 0u);
  EXPECT_EQ(read_list_entry(&v, 3), 0u);
}

}  // namespace

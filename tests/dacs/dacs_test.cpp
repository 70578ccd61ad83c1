// Tests of the DACs list: hand-worked lists checked field by field and byte by byte, round trips
// of random lists against their source, the width choice against exhaustive search, and saving.
#include "dacs/dacs.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

std::string temp_path(const std::string& name) {
  return testing::TempDir() + "dacs_test_" + std::to_string(getpid()) + "_" + name;
}

std::vector<unsigned char> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

template <typename T>
std::vector<T> as_vector(const T* a, size_t n) {
  return std::vector<T>(a, a + n);
}

// Little-endian byte writer for the expected file images.
struct Bytes {
  std::vector<unsigned char> b;
  void u8(uint v) { b.push_back(static_cast<unsigned char>(v)); }
  void u16(uint v) {
    u8(v & 0xFF);
    u8(v >> 8);
  }
  void u32(uint v) {
    for (int i = 0; i < 4; ++i) u8((v >> (8 * i)) & 0xFF);
  }
  void u16s(const std::vector<uint>& v) {
    for (uint x : v) u16(x);
  }
  void u32s(const std::vector<uint>& v) {
    for (uint x : v) u32(x);
  }
};

// A list worked out by hand, with every field of its record and the size of its file.
struct WorkedList {
  const char* name;
  std::vector<uint> values;
  std::vector<uint> widths;  // from optimizationk
  std::vector<uint> tablebase;
  std::vector<uint> levelsIndex, iniLevel, rankLevels, base;
  uint tamCode;
  std::vector<uint> levels;  // words
  uint bitmapBits;
  std::vector<uint> bitmapWords;
  size_t fileSize;
  friend void PrintTo(const WorkedList& w, std::ostream* os) { *os << w.name; }
};

std::vector<uint> single_one_tablebase() {
  std::vector<uint> t;  // one level of 1 bit repeated: 2^1 + ... + 2^j, i.e. 2^(j+1) - 2
  for (uint j = 0; j < 32; ++j) t.push_back(static_cast<uint>((1ull << (j + 1)) - 2));
  return t;
}

const WorkedList kWorked[] = {
    {"OneToSevenAnd200",
     {1, 2, 3, 4, 5, 6, 7, 200},
     {3, 5},
     {0, 8, 264, 8456, 270600, 8659208, 277094664},
     {0, 8, 9},
     {0, 24},
     {0, 7},
     {8, 32},
     29,
     {0x181F58D1u},  // chunks 1 ... 7, 0 in 3 bits, then 24 in 5 bits at bit 24
     9,
     {0x17Fu},
     101},
    {"ThreeZerosAnd300",
     {3, 0, 0, 0, 300},
     {1, 1, 7},
     {0, 2, 6, 518, 66054, 8454662, 1082196486},
     {0, 5, 7, 8},
     {0, 5, 7},
     {0, 3, 4},
     {2, 2, 128},
     14,
     {0x24C1u},  // level 0: 1 0 0 0 0; level 1: 0 1; level 2: 73
     8,
     {0xAEu},
     119},
    {"TenFives",
     std::vector<uint>(10, 5),
     {3},
     {0, 8, 72, 584, 4680, 37448, 299592, 2396744, 19173960, 153391688, 1227133512},
     {0, 10},
     {0},
     {0},
     {8},
     30,
     {0x2DB6DB6Du},
     1,
     {0x1u},
     99},
    {"SingleOne", {1}, {1}, single_one_tablebase(), {0, 1}, {0}, {0}, {2}, 1, {0x1u}, 1, {0x1u}, 183},
};

class WorkedExample : public testing::TestWithParam<WorkedList> {};

TEST_P(WorkedExample, RecordHoldsTheHandWorkedFields) {
  const WorkedList& w = GetParam();
  std::vector<uint> values = w.values;
  uint nk = 0;
  ushort* widths = optimizationk(values.data(), static_cast<int>(values.size()), &nk);
  EXPECT_EQ(std::vector<uint>(widths, widths + nk), w.widths);
  Free(widths);

  FTRep* rep = createFT(values.data(), static_cast<uint>(values.size()));
  const uint nLevels = rep->nLevels;
  EXPECT_EQ(rep->listLength, values.size());
  EXPECT_EQ(nLevels, w.iniLevel.size());
  EXPECT_EQ(as_vector(rep->tablebase, rep->tamtablebase), w.tablebase);
  EXPECT_EQ(as_vector(rep->levelsIndex, nLevels + 1), w.levelsIndex);
  EXPECT_EQ(as_vector(rep->iniLevel, nLevels), w.iniLevel);
  EXPECT_EQ(as_vector(rep->rankLevels, nLevels), w.rankLevels);
  EXPECT_EQ(as_vector(rep->base, nLevels), w.base);
  EXPECT_EQ(std::vector<uint>(rep->base_bits, rep->base_bits + nLevels),
            std::vector<uint>(w.widths.begin(), w.widths.begin() + nLevels));
  EXPECT_EQ(rep->tamCode, w.tamCode);
  EXPECT_EQ(as_vector(rep->levels, rep->tamCode / 32 + 1), w.levels);
  EXPECT_EQ(rep->bS->n, w.bitmapBits);
  EXPECT_EQ(as_vector(rep->bS->data, w.bitmapBits / 32 + 1), w.bitmapWords);
  EXPECT_EQ(rep->bS->factor, FACT_RANK);

  // With one level accessFT must not look at the bitmap at all.
  uint* const marks = rep->bS->data;
  if (nLevels == 1) rep->bS->data = nullptr;
  for (uint i = 0; i < values.size(); ++i) EXPECT_EQ(accessFT(rep, i), values[i]) << "index " << i;
  rep->bS->data = marks;
  uint* all = decompressFT(rep, static_cast<uint>(values.size()));
  EXPECT_EQ(as_vector(all, values.size()), values);
  Free(all);
  destroyFT(rep);
}

TEST_P(WorkedExample, FileIsTheFieldsBackToBack) {
  const WorkedList& w = GetParam();
  std::vector<uint> values = w.values;
  FTRep* rep = createFT(values.data(), static_cast<uint>(values.size()));
  const std::string path = temp_path(w.name);
  saveFT(rep, path.c_str());
  destroyFT(rep);

  const uint nLevels = static_cast<uint>(w.iniLevel.size());
  Bytes expected;
  expected.u32(static_cast<uint>(values.size()));
  expected.u8(nLevels);
  expected.u32(w.tamCode);
  expected.u32(static_cast<uint>(w.tablebase.size()));
  expected.u32s(w.tablebase);
  expected.u16s(std::vector<uint>(w.widths.begin(), w.widths.begin() + nLevels));
  expected.u32s(w.base);
  expected.u32s(w.levelsIndex);
  expected.u32s(w.iniLevel);
  expected.u32s(w.rankLevels);
  expected.u32s(w.levels);
  expected.u32(w.bitmapBits);
  expected.u32(FACT_RANK);
  expected.u32s(w.bitmapWords);
  expected.u32(0);  // the directory of a bitmap shorter than 640 bits: Rs[0] only
  EXPECT_EQ(expected.b.size(), w.fileSize);
  EXPECT_EQ(file_bytes(path), expected.b);

  FTRep* loaded = loadFT(path.c_str());
  for (uint i = 0; i < values.size(); ++i) EXPECT_EQ(accessFT(loaded, i), values[i]) << "index " << i;
  destroyFT(loaded);
  remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Lists, WorkedExample, testing::ValuesIn(kWorked),
                         [](const testing::TestParamInfo<WorkedList>& p) { return std::string(p.param.name); });

// Empty and all-zero lists are stored as one level of 1 bit whose values all read 0.
TEST(ZeroLists, ReadBackAsZerosAndSurviveSaveAndLoad) {
  for (uint length : {0u, 1u, 64u, 700u}) {
    std::vector<uint> zeros(length + 1, 0);  // one spare so that data() is never null
    FTRep* rep = createFT(zeros.data(), length);
    EXPECT_EQ(rep->nLevels, 1);
    EXPECT_EQ(rep->base_bits[0], 1);
    const std::string path = temp_path("zeros" + std::to_string(length));
    saveFT(rep, path.c_str());
    destroyFT(rep);
    FTRep* loaded = loadFT(path.c_str());
    EXPECT_EQ(loaded->listLength, length);
    for (uint i = 0; i < length; ++i) ASSERT_EQ(accessFT(loaded, i), 0u) << "length " << length << " index " << i;
    uint* all = decompressFT(loaded, length);
    EXPECT_EQ(as_vector(all, length), std::vector<uint>(length, 0)) << "length " << length;
    Free(all);
    destroyFT(loaded);
    remove(path.c_str());
  }
}

// A list shape: its length and how each value is drawn.
struct Shape {
  const char* name;
  uint length;
  uint (*draw)(std::mt19937&);
  friend void PrintTo(const Shape& shape, std::ostream* os) { *os << shape.name; }
};

uint draw_small(std::mt19937& g) { return g() % 8; }
uint draw_16bit(std::mt19937& g) { return g() % 65536; }
uint draw_differences(std::mt19937& g) {  // mostly small, now and then anything up to 65535
  return g() % 100 == 0 ? g() % 65536 : g() % 16;
}
uint draw_outliers(std::mt19937& g) {
  const uint r = g() % 1000;
  if (r == 0) return 0x7FFFFFFFu;
  if (r < 4) return g() % 0x80000000u;
  return g() % 20;
}
uint draw_any32(std::mt19937& g) { return g() % 3 == 0 ? 0xFFFFFFFFu - g() % 4 : g(); }

const Shape kShapes[] = {
    {"Small1000", 1000, draw_small},
    {"SixteenBit5000", 5000, draw_16bit},
    {"Differences4000", 4000, draw_differences},
    {"Outliers3000", 3000, draw_outliers},
    {"LengthOne", 1, draw_16bit},
    {"Length31", 31, draw_differences},
    {"Length32", 32, draw_differences},
    {"Length33", 33, draw_outliers},
    {"Length639", 639, draw_differences},
    {"Length640", 640, draw_outliers},
    {"Length641", 641, draw_differences},
    {"Full32Bit500", 500, draw_any32},
};

class RoundTrip : public testing::TestWithParam<Shape> {
 protected:
  void SetUp() override {
    std::mt19937 gen(GetParam().length * 7919u + 1);
    values_.resize(GetParam().length);
    for (uint& v : values_) v = GetParam().draw(gen);
    rep_ = createFT(values_.data(), static_cast<uint>(values_.size()));
  }
  void TearDown() override { destroyFT(rep_); }

  void expect_reads_back(FTRep* rep) const {
    for (uint i = 0; i < values_.size(); ++i) ASSERT_EQ(accessFT(rep, i), values_[i]) << "index " << i;
    const uint half = static_cast<uint>(values_.size() / 2);
    for (uint n : {static_cast<uint>(values_.size()), half}) {
      uint* prefix = decompressFT(rep, n);
      ASSERT_EQ(as_vector(prefix, n), std::vector<uint>(values_.begin(), values_.begin() + n)) << "n " << n;
      Free(prefix);
    }
    // Decoded a piece at a time, as the line layout reads a list: pieces of one value, of a few
    // and of more than a level's spare words hold, each continuing where the last one stopped.
    for (uint piece : {1u, 7u, 1000u}) {
      FTCursor cursor;
      startFTCursor(&cursor, rep);
      std::vector<uint> pieces(values_.size());
      for (size_t first = 0; first < values_.size(); first += piece) {
        const uint count = static_cast<uint>(std::min<size_t>(piece, values_.size() - first));
        readFTCursor(&cursor, pieces.data() + first, count);
      }
      ASSERT_EQ(pieces, values_) << "pieces of " << piece;
    }
  }

  std::vector<uint> values_;
  FTRep* rep_ = nullptr;
};

TEST_P(RoundTrip, AccessAndDecompressGiveTheList) { expect_reads_back(rep_); }

TEST_P(RoundTrip, DenseRankAccessGivesTheList) {
  bitRankW32Int* dense = createDenseRankFT(rep_);
  for (uint i = 0; i < values_.size(); ++i) ASSERT_EQ(accessFTDense(rep_, dense, i), values_[i]) << "index " << i;
  destroyBitRankW32Int(dense);
}

TEST_P(RoundTrip, LoadedListGivesTheListAndSavesTheSameBytes) {
  const std::string first = temp_path(std::string(GetParam().name) + "_a");
  const std::string second = temp_path(std::string(GetParam().name) + "_b");
  saveFT(rep_, first.c_str());
  FTRep* loaded = loadFT(first.c_str());
  expect_reads_back(loaded);
  saveFT(loaded, second.c_str());
  destroyFT(loaded);
  EXPECT_EQ(file_bytes(first), file_bytes(second));
  const uint nLevels = rep_->nLevels, n = rep_->bS->n;
  EXPECT_EQ(file_bytes(first).size(), 13 + 4 * rep_->tamtablebase + 18 * nLevels + 4 + 4 * (rep_->tamCode / 32 + 1) +
                                          8 + 4 * (n / 32 + 1) + 4 * (n / 640 + 1));
  remove(first.c_str());
  remove(second.c_str());
}

INSTANTIATE_TEST_SUITE_P(Shapes, RoundTrip, testing::ValuesIn(kShapes),
                         [](const testing::TestParamInfo<Shape>& p) { return std::string(p.param.name); });

// The chunks of value number index, found by walking the layout with naive bit counts.
std::vector<uint> naive_chunks(const FTRep* rep, uint index, uint* top) {
  std::vector<uint> chunks;
  uint p = index;
  for (uint j = 0;; ++j) {
    chunks.push_back(bitread(rep->levels, rep->iniLevel[j] + p * rep->base_bits[j], rep->base_bits[j]));
    const uint g = rep->levelsIndex[j] + p;
    if (j + 1 == rep->nLevels || bitget(rep->bS->data, g)) {
      *top = j;
      return chunks;
    }
    uint continuing = 0;
    for (uint q = rep->levelsIndex[j]; q < g; ++q) continuing += !bitget(rep->bS->data, q);
    p = continuing;
  }
}

// A value equal to tablebase[j] is the first with j + 1 chunks, all 0; one less has j chunks, all
// at their largest value.
TEST(LevelBoundaries, ValuesAtTablebaseEntries) {
  std::mt19937 gen(99);
  std::vector<uint> values(3000);
  for (uint& v : values) {
    const uint r = gen() % 100;
    v = r < 80 ? gen() % 8 : r < 97 ? gen() % 512 : gen() % 65536;
  }
  // Put tablebase[j] and tablebase[j] - 1 at indexes 2j and 2j + 1. The new values may move the
  // widths, so repeat until the list holds the boundaries of its own encoding.
  FTRep* rep = createFT(values.data(), static_cast<uint>(values.size()));
  for (int attempt = 0; attempt < 10; ++attempt) {
    bool settled = true;
    for (uint j = 1; j < rep->nLevels; ++j) {
      settled = settled && values[2 * j] == rep->tablebase[j] && values[2 * j + 1] == rep->tablebase[j] - 1;
      values[2 * j] = rep->tablebase[j];
      values[2 * j + 1] = rep->tablebase[j] - 1;
    }
    if (settled) break;
    destroyFT(rep);
    rep = createFT(values.data(), static_cast<uint>(values.size()));
  }
  ASSERT_GE(rep->nLevels, 3);
  for (uint j = 1; j < rep->nLevels; ++j) {
    uint top = 0;
    const std::vector<uint> at = naive_chunks(rep, 2 * j, &top);
    ASSERT_EQ(values[2 * j], rep->tablebase[j]) << "the boundaries did not settle";
    EXPECT_EQ(top, j);
    EXPECT_EQ(at, std::vector<uint>(j + 1, 0)) << "level " << j;
    const std::vector<uint> below = naive_chunks(rep, 2 * j + 1, &top);
    EXPECT_EQ(top, j - 1);
    for (uint t = 0; t < j; ++t) EXPECT_EQ(below[t], rep->base[t] - 1) << "level " << j << " chunk " << t;
    EXPECT_EQ(accessFT(rep, 2 * j), values[2 * j]);
    EXPECT_EQ(accessFT(rep, 2 * j + 1), values[2 * j + 1]);
  }
  destroyFT(rep);
}

// Random reads against the sequential decode, on lists of every depth. Each list also holds, at
// indexes on both sides of bitmap word boundaries, the values at each level boundary
// (tablebase[j] - 1 and tablebase[j]) and the largest value of its widths, so that a read that
// stops a level early or late, or counts the end bits of the wrong word half, gives a wrong value.
struct DepthCase {
  const char* name;
  uint length;
  uint (*draw)(std::mt19937&);
  uint minLevels, maxLevels;
  uint widthSum;  // of the chosen widths
  friend void PrintTo(const DepthCase& dc, std::ostream* os) { *os << dc.name; }
};

uint draw_below8(std::mt19937& g) { return g() % 8; }
uint draw_two_sizes(std::mt19937& g) { return g() % 20 == 0 ? g() % 4096 : g() % 4; }
uint draw_three_sizes(std::mt19937& g) {  // the shape of a band's differences
  const uint r = g() % 1000;
  return r < 10 ? g() % 65536 : r < 100 ? g() % 256 : g() % 16;
}
uint draw_any_size(std::mt19937& g) { return static_cast<uint>(g()) >> (g() % 32); }
uint draw_full_word(std::mt19937& g) { return static_cast<uint>(g()) | 0x80000000u; }

const DepthCase kDepths[] = {
    {"OneLevel", 2000, draw_below8, 1, 1, 3},
    {"OneLevelOf32Bits", 300, draw_full_word, 1, 1, 32},
    {"TwoLevels", 5000, draw_two_sizes, 2, 2, 12},
    {"ThreeLevels", 20000, draw_three_sizes, 3, 3, 16},
    {"ManyLevelsTo32Bits", 100000, draw_any_size, 5, 32, 32},
};

class DepthReads : public testing::TestWithParam<DepthCase> {};

TEST_P(DepthReads, AccessMatchesTheSequentialDecode) {
  const DepthCase& dc = GetParam();
  std::mt19937 gen(dc.length + 17);
  std::vector<uint> values(dc.length);
  for (uint& v : values) v = dc.draw(gen);
  // The planted values may move the widths, so plant again until they are the boundaries of the
  // list's own encoding.
  FTRep* rep = nullptr;
  std::vector<uint> planted;
  for (int attempt = 0; attempt < 10; ++attempt) {
    rep = createFT(values.data(), dc.length);
    std::vector<uint> want;
    for (uint j = 1; j < rep->nLevels; ++j) want.insert(want.end(), {rep->tablebase[j] - 1, rep->tablebase[j]});
    // The largest value the widths were chosen for: all of their bits set.
    uint bitsUsed = 0;
    for (uint j = 0; j < rep->nLevels; ++j) bitsUsed += rep->base_bits[j];
    want.push_back(static_cast<uint>((1ull << bitsUsed) - 1));
    if (want == planted) break;
    planted = want;
    destroyFT(rep);
    rep = nullptr;
    // Around the ends of bitmap words 0, 1 and 5, then spread over the list.
    const uint spots[] = {0, 1, 30, 31, 32, 33, 63, 64, 65, 191, 192};
    uint k = 0;
    for (uint v : planted) {
      for (uint s : spots) values[(s + 37 * k) % dc.length] = v;
      ++k;
    }
  }
  ASSERT_NE(rep, nullptr) << "the planted boundaries did not settle";
  EXPECT_GE(rep->nLevels, dc.minLevels);
  EXPECT_LE(rep->nLevels, dc.maxLevels);
  uint widthSum = 0;
  for (uint j = 0; j < rep->nLevels; ++j) widthSum += rep->base_bits[j];
  EXPECT_EQ(widthSum, dc.widthSum);
  uint* decoded = decompressFT(rep, dc.length);
  ASSERT_EQ(as_vector(decoded, dc.length), values);
  for (uint i = 0; i < dc.length; ++i) ASSERT_EQ(accessFT(rep, i), decoded[i]) << "index " << i;
  // And in a random order, as the timed reads run.
  for (uint n = 0; n < dc.length; ++n) {
    const uint i = static_cast<uint>(gen() % dc.length);
    ASSERT_EQ(accessFT(rep, i), decoded[i]) << "index " << i;
  }
  Free(decoded);
  destroyFT(rep);
}

INSTANTIATE_TEST_SUITE_P(Depths, DepthReads, testing::ValuesIn(kDepths),
                         [](const testing::TestParamInfo<DepthCase>& p) { return std::string(p.param.name); });

// reach[t]: the values with bits at position t or above (every value reaches bit 0).
std::vector<unsigned long long> reach_counts(const std::vector<uint>& values) {
  std::vector<unsigned long long> reach(33, 0);
  for (uint v : values)
    for (uint t = 0; t < 33; ++t) reach[t] += t == 0 || (t < 32 && (v >> t) != 0);
  return reach;
}

// Estimated size of a width sequence under the cost model of the width choice: a level of
// width w costs w bits per value reaching it, plus, unless it is the last, one bitmap bit per
// value and one directory unit per FACT_RANK values.
unsigned long long model_cost(const std::vector<unsigned long long>& reach, const std::vector<uint>& widths) {
  unsigned long long cost = 0;
  uint t = 0;
  for (size_t j = 0; j < widths.size(); ++j) {
    const unsigned long long r = reach[t];
    cost += j + 1 == widths.size() ? r * widths[j] : r * (widths[j] + 1) + r / FACT_RANK;
    t += widths[j];
  }
  return cost;
}

// Every way of cutting `total` bits into levels, appended to out.
void compositions(uint total, std::vector<uint>& current, std::vector<std::vector<uint>>& out) {
  if (total == 0) {
    out.push_back(current);
    return;
  }
  for (uint w = 1; w <= total; ++w) {
    current.push_back(w);
    compositions(total - w, current, out);
    current.pop_back();
  }
}

TEST(WidthChoice, IsTheCheapestOfAllCuts) {
  struct Case {
    uint length, largest, seed;
    bool skewed;  // most values tiny
  };
  const Case cases[] = {{8, 200, 1, false},    {500, 4095, 2, true}, {500, 4095, 3, false},
                        {2000, 1023, 4, true}, {64, 1, 5, false},    {300, 65535, 6, true}};
  for (const Case& c : cases) {
    std::mt19937 gen(c.seed);
    std::vector<uint> values(c.length);
    for (uint& v : values) v = c.skewed && gen() % 10 != 0 ? gen() % 4 : gen() % (c.largest + 1);
    values[0] = c.largest;
    uint nk = 0;
    ushort* k = optimizationk(values.data(), static_cast<int>(values.size()), &nk);
    const std::vector<uint> chosen(k, k + nk);
    Free(k);
    uint sum = 0;
    for (uint w : chosen) sum += w;
    EXPECT_EQ(sum, bits(c.largest)) << "length " << c.length;
    std::vector<std::vector<uint>> all;
    std::vector<uint> current;
    compositions(bits(c.largest), current, all);
    const std::vector<unsigned long long> reach = reach_counts(values);
    unsigned long long best = ~0ull;
    for (const auto& cut : all) best = std::min(best, model_cost(reach, cut));
    EXPECT_EQ(model_cost(reach, chosen), best) << "length " << c.length << " largest " << c.largest;
  }
}

// The save that does not end the program: the bytes of saveFT when it succeeds; 1 and nothing
// printed when the file cannot be opened, when a write comes up short (a list larger than the
// stream buffer under a file-size limit) and when only the final flush fails (a list that fits
// the buffer).
TEST(TrySave, ReportsAFileThatCannotBeWrittenAndReturns) {
  std::vector<uint> small = {1, 2, 3, 4, 5, 6, 7, 200};
  std::vector<uint> large(20000);
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<uint>(i * 7919 % 70000);
  const std::string saved = temp_path("trysave_saved");
  const std::string tried = temp_path("trysave_tried");
  for (std::vector<uint>* values : {&small, &large}) {
    FTRep* rep = createFT(values->data(), static_cast<uint>(values->size()));
    saveFT(rep, saved.c_str());
    const std::vector<unsigned char> expected = file_bytes(saved);
    testing::internal::CaptureStderr();
    EXPECT_EQ(trySaveFT(rep, tried.c_str()), 0);
    EXPECT_EQ(file_bytes(tried), expected);
    EXPECT_EQ(trySaveFT(rep, "/nonexistent-dir/list.dat"), 1);
    if (access("/dev/full", W_OK) == 0) {
      EXPECT_EQ(trySaveFT(rep, "/dev/full"), 1);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Under a limit of half the file, in a child so that the limit stays there.
    fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit = {expected.size() / 2, expected.size() / 2};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(99);
      _exit(trySaveFT(rep, tried.c_str()) == 1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << values->size() << " values";
    EXPECT_LE(file_bytes(tried).size(), expected.size() / 2);
    destroyFT(rep);
  }
  remove(saved.c_str());
  remove(tried.c_str());
}

TEST(SaveDeathTest, AFileThatCannotBeWrittenEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::vector<uint> values = {1, 2, 3, 4, 5, 6, 7, 200};
  FTRep* rep = createFT(values.data(), static_cast<uint>(values.size()));
  EXPECT_EXIT(saveFT(rep, "/nonexistent-dir/list.dat"), testing::ExitedWithCode(1),
              "^Could not write file /nonexistent-dir/list.dat\n$");
  if (access("/dev/full", W_OK) == 0) {  // opens fine; the data cannot be written
    EXPECT_EXIT(saveFT(rep, "/dev/full"), testing::ExitedWithCode(1), "^Could not write file /dev/full\n$");
  }
  destroyFT(rep);
}

}  // namespace

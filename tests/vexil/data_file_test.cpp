// The data file: what the writers put down the parser reads back, for both layouts, and every
// cut or extension of a file stops the parse at the record it damages.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "tree/data_file.h"
#include "tree/tree.h"

namespace {

struct Band {
  uint8_t snapshot;
  uint32_t t_bits;
  std::vector<uint32_t> T;
  std::vector<uint32_t> eqB;
};

// Three bands with T of 1, 33 and 64 bits (one, two and two words) and eqB of 0, 1 and 3 words.
std::vector<Band> sample_bands() {
  return {{1, 1, {1u}, {}}, {0, 33, {0xDEADBEEFu, 1u}, {7u}}, {1, 64, {5u, 0x80000000u}, {1u, 2u, 3u}}};
}

// The bytes the writers produce for `bands` in `layout` (regular: every band a snapshot record).
std::vector<uint8_t> written(data_layout layout, const std::vector<Band>& bands) {
  std::FILE* f = std::tmpfile();
  EXPECT_NE(f, nullptr);
  const uint32_t nz = static_cast<uint32_t>(bands.size());
  if (layout == DATA_LAYOUT_REGULAR) {
    EXPECT_TRUE(write_regular_data_header(f, nz, 1));
    for (const Band& b : bands) EXPECT_TRUE(write_regular_band_record(f, b.t_bits, b.T.data()));
  } else {
    std::vector<sB_data> sB(nz);
    for (uint32_t b = 0; b < nz; b++) sB[b].snapshot = bands[b].snapshot;
    EXPECT_TRUE(write_irregular_data_header(f, nz, IRREGULAR_TAU, sB.data()));
    for (const Band& b : bands) {
      EXPECT_TRUE(
          write_irregular_band_record(f, b.t_bits, b.T.data(), static_cast<uint32_t>(b.eqB.size()), b.eqB.data()));
    }
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(std::ftell(f)));
  std::rewind(f);
  EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
  return bytes;
}

class DataFile : public testing::TestWithParam<data_layout> {};

TEST_P(DataFile, WhatIsWrittenParsesBackWhole) {
  const data_layout layout = GetParam();
  const std::vector<Band> bands = sample_bands();
  const std::vector<uint8_t> bytes = written(layout, bands);
  data_file df;
  ASSERT_EQ(parse_data_file(bytes.data(), bytes.size(), layout, &df), DATA_FILE_COMPLETE);
  EXPECT_EQ(df.nz, 3u);
  EXPECT_EQ(df.tau, layout == DATA_LAYOUT_REGULAR ? 1u : IRREGULAR_TAU);
  ASSERT_EQ(df.records.size(), bands.size());
  for (size_t p = 0; p < bands.size(); p++) {
    EXPECT_EQ(df.records[p].t_bits, bands[p].t_bits);
    EXPECT_EQ(df.records[p].T, bands[p].T);
    if (layout == DATA_LAYOUT_IRREGULAR) {
      EXPECT_EQ(df.records[p].eqB, bands[p].eqB);
      EXPECT_EQ(data_file_snapshot(df, static_cast<uint32_t>(p)), bands[p].snapshot == 1);
    }
  }
}

// Every cut names the part it damages, and keeps exactly the records before it.
TEST_P(DataFile, EveryCutStopsAtTheRecordItDamages) {
  const data_layout layout = GetParam();
  const std::vector<uint8_t> bytes = written(layout, sample_bands());
  // Where each part ends, in bytes: header, flags (irregular only), then each record.
  std::vector<size_t> ends = {8};
  if (layout == DATA_LAYOUT_IRREGULAR) ends.push_back(12);
  for (const Band& b : sample_bands()) {
    ends.push_back(ends.back() + 4 + 4 * b.T.size() + (layout == DATA_LAYOUT_IRREGULAR ? 4 + 4 * b.eqB.size() : 0));
  }
  ASSERT_EQ(ends.back(), bytes.size());
  const size_t first_record = layout == DATA_LAYOUT_IRREGULAR ? 2 : 1;
  for (size_t cut = 0; cut < bytes.size(); cut++) {
    data_file df;
    const data_file_stop stop = parse_data_file(bytes.data(), cut, layout, &df);
    size_t complete = 0;
    while (complete + first_record < ends.size() && ends[complete + first_record] <= cut) complete++;
    // Three records need at least three (regular) or six (irregular) words after the header.
    const size_t least = 8 + (layout == DATA_LAYOUT_IRREGULAR ? 24 : 12);
    if (cut < 8) {
      EXPECT_EQ(stop, DATA_FILE_SHORT_HEADER) << cut;
    } else if (cut < least) {
      EXPECT_EQ(stop, DATA_FILE_TOO_MANY_BANDS) << cut;
    } else {
      EXPECT_EQ(stop, DATA_FILE_SHORT_RECORD) << cut;
      EXPECT_EQ(df.records.size(), complete) << cut;
    }
  }
  std::vector<uint8_t> longer = bytes;
  longer.push_back(0);
  data_file df;
  EXPECT_EQ(parse_data_file(longer.data(), longer.size(), layout, &df), DATA_FILE_TRAILING);
  EXPECT_EQ(df.records.size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Layouts, DataFile, testing::Values(DATA_LAYOUT_REGULAR, DATA_LAYOUT_IRREGULAR),
                         [](const testing::TestParamInfo<data_layout>& param_info) {
                           return param_info.param == DATA_LAYOUT_REGULAR ? "Regular" : "Irregular";
                         });

// Counts read from the file are bounded by the bytes present before anything is allocated: a
// record count or a T bit count near 2^32 is refused, not allocated.
TEST(DataFileCounts, HugeCountsAreRefusedBeforeAllocation) {
  const struct {
    data_layout layout;
    std::vector<uint32_t> words;
    data_file_stop stop;
  } table[] = {
      {DATA_LAYOUT_REGULAR, {0xFFFFFFFFu, 1}, DATA_FILE_TOO_MANY_BANDS},
      {DATA_LAYOUT_REGULAR, {1, 0}, DATA_FILE_BAD_TAU},
      {DATA_LAYOUT_REGULAR, {1, 1, 0xFFFFFFFFu}, DATA_FILE_SHORT_RECORD},
      {DATA_LAYOUT_REGULAR, {6, 3, 0, 0}, DATA_FILE_COMPLETE},  // bands 0 and 3 are the snapshots
      {DATA_LAYOUT_IRREGULAR, {0xFFFFFFFFu, 6}, DATA_FILE_TOO_MANY_BANDS},
      {DATA_LAYOUT_IRREGULAR, {1, 6, 1, 0, 0xFFFFFFFFu}, DATA_FILE_SHORT_RECORD},
      {DATA_LAYOUT_IRREGULAR, {0, 6}, DATA_FILE_COMPLETE},
  };
  for (const auto& row : table) {
    data_file df;
    const auto* bytes = reinterpret_cast<const uint8_t*>(row.words.data());
    EXPECT_EQ(parse_data_file(bytes, 4 * row.words.size(), row.layout, &df), row.stop) << row.words.size();
  }
}

}  // namespace

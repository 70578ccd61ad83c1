// Band reader: placement in the padded square, big-endian conversion, band offsets, tiles, and
// the failure cases (missing file, short file, band past the end, unknown sample type), and the builds
// that stop at a band they cannot read.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/tree_support.h"
#include "tree/band_reader.h"
#include "tree/build_stages.h"
#include "tree/working_state.h"

namespace {

using vexil_test::Band;
using vexil_test::ScopedKdata;
using vexil_test::ScopedWorkDir;

constexpr int32_t JUNK = -7;

struct Reader {
  ScopedKdata state;
  std::vector<uint16_t> old_buf;
  std::vector<int32_t> square;
  Reader(uint32_t nx, uint32_t ny, uint32_t nz, uint16_t k)
      : state(nx, ny, nz, k, 1),
        old_buf(static_cast<size_t>(nx) * ny + 1),
        square(static_cast<size_t>(state.kd.nx_new) * state.kd.nx_new, JUNK) {}
  int32_t read(int32_t band, const std::string& file, int16_t row_div = 1, int16_t col_div = 1) {
    return read_input(&state.kd, band, file.c_str(), old_buf.data(), square.data(), static_cast<int32_t>(state.kd.nx),
                      static_cast<int32_t>(state.kd.ny), row_div, col_div);
  }
  bool all_zero() const {
    for (int32_t v : square) {
      if (v != 0) return false;
    }
    return true;
  }
};

class BandReader : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    testing::internal::CaptureStdout();  // initialize's report
  }
  void TearDown() override { testing::internal::GetCapturedStdout(); }
  ScopedWorkDir dir_;
};

TEST_F(BandReader, PlacesRowsInTheTopLeftCornerAndZeroesTheRest) {
  // 3 x 2 band: td 3, nx_new 4.
  ASSERT_TRUE(vexil_test::write_raster_file("r.raw", {Band{1, 2, 3, 4, 5, 6}}));
  Reader rd(3, 2, 1, 2);
  ASSERT_EQ(rd.state.kd.nx_new, 4u);
  EXPECT_EQ(rd.read(0, "r.raw"), 0);
  const std::vector<int32_t> expected = {1, 2, 3, 0, 4, 5, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(rd.square, expected);
}

// The program's layout (band_stride nx): ny rows of nx cells, nothing written past them.
TEST_F(BandReader, DenseRowsWhenTheBandStrideIsSet) {
  ASSERT_TRUE(vexil_test::write_raster_file("r.raw", {Band{1, 2, 3, 4, 5, 6}, Band{7, 8, 9, 10, 11, 12}}));
  Reader rd(3, 2, 2, 2);
  rd.state.kd.band_stride = 3;
  EXPECT_EQ(rd.read(1, "r.raw"), 0);
  const std::vector<int32_t> expected = {7,    8,    9,    10,   11,   12,   JUNK, JUNK,
                                         JUNK, JUNK, JUNK, JUNK, JUNK, JUNK, JUNK, JUNK};
  EXPECT_EQ(rd.square, expected);
  for (uint32_t r = 0; r < 4; ++r) {
    for (uint32_t c = 0; c < 4; ++c) {
      EXPECT_EQ(band_cell(&rd.state.kd, rd.square.data(), r, c),
                r < 2 && c < 3 ? static_cast<int32_t>(7 + r * 3 + c) : 0);
    }
  }
}

TEST_F(BandReader, ReadsTheRequestedBandOfAFullSquare) {
  // nx = ny = nx_new: no padding; band 2 of 3 starts at byte 2 * 2 * 16.
  std::vector<Band> bands(3, Band(16));
  for (uint16_t b = 0; b < 3; ++b) {
    for (uint16_t i = 0; i < 16; ++i) bands[b][i] = static_cast<uint16_t>(1000 * b + i);
  }
  ASSERT_TRUE(vexil_test::write_raster_file("r.raw", bands));
  Reader rd(4, 4, 3, 2);
  EXPECT_EQ(rd.read(2, "r.raw"), 0);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(rd.square[i], 2000 + i);
}

struct ByteCase {
  uint8_t data_type;
  unsigned char hi;
  unsigned char lo;
  int32_t value;
};
void PrintTo(const ByteCase& c, std::ostream* os) {
  *os << "type " << static_cast<int>(c.data_type) << ", bytes " << static_cast<int>(c.hi) << " "
      << static_cast<int>(c.lo);
}

class BandReaderBytes : public BandReader, public testing::WithParamInterface<ByteCase> {};

TEST_P(BandReaderBytes, SamplesAreBigEndianAndNeverSignExtended) {
  const ByteCase& p = GetParam();
  const unsigned char bytes[2] = {p.hi, p.lo};
  std::FILE* fp = std::fopen("b.raw", "wb");
  ASSERT_NE(fp, nullptr);
  ASSERT_EQ(std::fwrite(bytes, 1, 2, fp), 2u);
  std::fclose(fp);
  Reader rd(1, 1, 1, 2);
  rd.state.kd.data_type = p.data_type;
  EXPECT_EQ(rd.read(0, "b.raw"), 0);
  EXPECT_EQ(rd.square[0], p.value);
}

INSTANTIATE_TEST_SUITE_P(Types, BandReaderBytes,
                         testing::Values(ByteCase{2, 0x01, 0x02, 258}, ByteCase{3, 0x01, 0x02, 258},
                                         ByteCase{2, 0xFF, 0xFE, 0xFFFE}, ByteCase{3, 0xFF, 0xFE, 0xFFFE},
                                         ByteCase{3, 0x80, 0x00, 0x8000},
                                         ByteCase{5, 0x01, 0x02, 0}));  // unknown type: all zero

TEST_F(BandReader, BandPastTheLastReadsNothingAndSucceeds) {
  ASSERT_TRUE(vexil_test::write_raster_file("r.raw", {Band{1, 2, 3, 4}, Band{5, 6, 7, 8}}));
  Reader rd(2, 2, 2, 2);
  testing::internal::CaptureStderr();
  EXPECT_EQ(rd.read(2, "r.raw"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(rd.all_zero());
}

TEST_F(BandReader, FileOneBandShortReportsAndLeavesTheSquareZero) {
  ASSERT_TRUE(vexil_test::write_raster_file("r.raw", {Band{1, 2, 3, 4}, Band{5, 6, 7, 8}}));
  Reader rd(2, 2, 3, 2);
  testing::internal::CaptureStderr();
  EXPECT_EQ(rd.read(2, "r.raw"), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "\nError reading data file.\n");
  EXPECT_TRUE(rd.all_zero());
}

TEST_F(BandReader, MissingFileReportsAndLeavesTheSquareAsItWas) {
  Reader rd(2, 2, 1, 2);
  testing::internal::CaptureStderr();
  EXPECT_EQ(rd.read(0, "no_such.raw"), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: Cannot open data file.\n");
  for (int32_t v : rd.square) EXPECT_EQ(v, JUNK);
}

TEST_F(BandReader, TilesArePlacedTopLeftTopRightBottomLeftBottomRight) {
  // A 4 x 4 band stored as four 2 x 2 tiles one after another.
  ASSERT_TRUE(vexil_test::write_raster_file("t.raw", {Band{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}}));
  Reader rd(4, 4, 4, 2);
  EXPECT_EQ(rd.read(0, "t.raw", 2, 2), 0);
  const std::vector<int32_t> expected = {1, 2, 5, 6, 3, 4, 7, 8, 9, 10, 13, 14, 11, 12, 15, 16};
  EXPECT_EQ(rd.square, expected);
}

// A raster that is shorter than announced when a build reads it (it passed the start-up check and
// shrank since): the build stops with status 1 at the first band it cannot read and names it, in
// both groupings, instead of storing (and checking) that band as zeros.
struct shrunk_raster_case {
  const char* name;
  int build_type;        // 0 regular grouping, 1 irregular grouping
  uint32_t delta;        // of the regular grouping
  uint32_t bands_kept;   // bands of the announced four left in the file
  uint32_t failed_band;  // the first band the build cannot read
};

void PrintTo(const shrunk_raster_case& c, std::ostream* os) { *os << c.name; }

class ShrunkRaster : public testing::TestWithParam<shrunk_raster_case> {};

TEST_P(ShrunkRaster, BuildStopsAtTheFirstBandItCannotRead) {
  const shrunk_raster_case& c = GetParam();
  constexpr uint32_t nx = 5, ny = 3, nz = 4;
  ScopedWorkDir dir;
  ASSERT_TRUE(dir.ok());
  std::vector<Band> bands;
  for (uint32_t b = 0; b < c.bands_kept; b++) bands.push_back(Band(nx * ny, static_cast<uint16_t>(7 + b)));
  ASSERT_TRUE(vexil_test::write_raster_file("scene.be16", bands));
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  ScopedKdata state(nx, ny, nz, 2, c.build_type == 0 ? c.delta : 6);
  ASSERT_EQ(state.status, 0);
  kdata* kd = &state.kd;
  std::vector<std::vector<uint16_t>> old_bufs(kd->tau, std::vector<uint16_t>(nx * ny));
  std::vector<std::vector<int32_t>> new_bufs(kd->tau, std::vector<int32_t>(size_t{kd->nx_new} * kd->nx_new));
  std::vector<uint16_t*> old_ptr;
  std::vector<int32_t*> new_ptr;
  for (uint32_t i = 0; i < kd->tau; i++) {
    old_ptr.push_back(old_bufs[i].data());
    new_ptr.push_back(new_bufs[i].data());
  }
  const std::vector<uint16_t> order{0, 1, 2, 3};
  const int status = c.build_type == 0
                         ? regular_grouping_build(kd, "scene.be16", old_ptr.data(), new_ptr.data(), 1)
                         : irregular_grouping_build(kd, "scene.be16", old_ptr.data(), new_ptr.data(), order);
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, 1);
  const std::string named = "\nError reading data file.\nError: cannot read band " + std::to_string(c.failed_band) +
                            " of the raster file "
                            "scene.be16.\n";
  EXPECT_NE(err.find(named), std::string::npos) << err;
  // Nothing of a later band is built, and the regular build prints no totals.
  EXPECT_EQ(out.find("k = " + std::to_string(c.failed_band + 1) + "\t"), std::string::npos);
  EXPECT_EQ(out.find("TOTAL:"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Table, ShrunkRaster,
                         testing::Values(shrunk_raster_case{"RegularEmptied", 0, 1, 0, 0},
                                         shrunk_raster_case{"RegularLastBandGone", 0, 1, 3, 3},
                                         shrunk_raster_case{"RegularGroupOfTwo", 0, 2, 3, 3},
                                         shrunk_raster_case{"IrregularEmptied", 1, 1, 0, 0},
                                         shrunk_raster_case{"IrregularLastBandGone", 1, 1, 3, 3}),
                         [](const testing::TestParamInfo<shrunk_raster_case>& p) { return std::string(p.param.name); });

}  // namespace

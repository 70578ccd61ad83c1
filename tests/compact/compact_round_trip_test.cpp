// Every cell of a compact structure against the raster it was built from, over rasters of every
// kind the coder treats apart (smooth, full-range noise, constant, sparse, mixed, signed), shapes
// that are not multiples of the unit (one band, one row, one column, odd sizes), the unit shapes
// in use, and the bundled Landsat sample; windows, spectra and searches on the same files.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "compact_fixture.h"

namespace {

using compact_test::content;
using compact_test::raster;

// Builds a compact file from every raster of one table with every unit shape of another, and
// compares what the reader returns with the raster still in memory. The fixture builds and opens
// the file before each test body and closes it afterwards. One test reads cells, windows and
// spectra; the other compares searches by value with a plain scan. The sample test stands apart:
// it loads its raster from disk, builds it with several thread counts, expects identical bytes and
// then reads back the last file written.
struct raster_case {
  const char* name;
  uint32_t nx, ny, nz;
  content kind;
};

struct unit_case {
  uint32_t ux, uy, uz;
};

const raster_case RASTERS[] = {
    {"Smooth37x23x7", 37, 23, 7, content::SMOOTH},     {"NoiseFull13x9x5", 13, 9, 5, content::NOISE_FULL},
    {"Constant17x11x4", 17, 11, 4, content::CONSTANT}, {"Zeros40x30x6", 40, 30, 6, content::ZEROS},
    {"Mixed29x19x10", 29, 19, 10, content::MIXED},     {"Signed21x18x5", 21, 18, 5, content::SIGNED},
    {"OneBand33x17x1", 33, 17, 1, content::SMOOTH},    {"OneRow50x1x4", 50, 1, 4, content::MIXED},
    {"OneColumn1x40x4", 1, 40, 4, content::SMOOTH},    {"OneCell1x1x3", 1, 1, 3, content::NOISE_FULL},
};

/* A window: columns x0 ... x1 - 1, rows y0 ... y1 - 1, bands z0 ... z1. */
struct window_case {
  uint32_t x0, y0, x1, y1, z0, z1;
};

// 64 x 64 x 1 is larger than every raster in the table, so there each band is a single clipped
// unit; 1 x 1 x 1 is the other end, with one cell to a unit.
const unit_case UNITS[] = {{4, 4, 3}, {8, 8, 3}, {4, 4, 6}, {1, 1, 1}, {5, 3, 2}, {64, 64, 1}};

class CompactRoundTrip : public ::testing::TestWithParam<std::tuple<raster_case, unit_case>> {
 protected:
  void SetUp() override {
    const raster_case& rc = std::get<0>(GetParam());
    const unit_case& uc = std::get<1>(GetParam());
    // The seed depends on the raster's shape alone, so a raster is the same under every unit
    // shape: 37 x 23 x 7 gives 37 * 7 + 7 = 266.
    r_ = compact_test::make_raster(rc.nx, rc.ny, rc.nz, rc.kind, rc.nx * 7 + rc.nz);
    const vexil_raster_view view = r_.view();
    const vexil_build_options o = compact_test::options_for(uc.ux, uc.uy, uc.uz, 3);
    vexil_error e;
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use f_
    // without checking it.
    ASSERT_EQ(compact_build(&view, scratch_.path().c_str(), &o, &e), VEXIL_OK) << e.message;
    ASSERT_EQ(compact_open(scratch_.path().c_str(), &f_, &e), VEXIL_OK) << e.message;
  }
  void TearDown() override { compact_close(f_); }

  compact_test::scratch_file scratch_;
  raster r_;
  compact_file* f_ = nullptr;
};

TEST_P(CompactRoundTrip, EveryCellWindowAndSpectrumEqualsTheRaster) {
  ASSERT_EQ(f_->nx, r_.nx);
  ASSERT_EQ(f_->nz, r_.nz);
  ASSERT_EQ(f_->is_signed, r_.is_signed ? 1 : 0);
  for (uint32_t z = 0; z < r_.nz; z++) {
    for (uint32_t y = 0; y < r_.ny; y++) {
      for (uint32_t x = 0; x < r_.nx; x++) {
        ASSERT_EQ(compact_read_cell(f_, x, y, z), r_.at(x, y, z)) << "x " << x << " y " << y << " z " << z;
      }
    }
  }
  // One element more than the raster has cells. Its value, -99999, lies outside both sample ranges
  // (-32768 ... 32767 and 0 ... 65535), so any sample written there shows.
  std::vector<vexil_value> whole(static_cast<size_t>(r_.nx) * r_.ny * r_.nz + 1, -99999);
  compact_read_window(f_, 0, 0, r_.nx, r_.ny, 0, r_.nz - 1, whole.data());
  EXPECT_EQ(whole.back(), -99999) << "written past the window";
  // Columns run fastest, then rows, then bands. With nx 37 and ny 23, i = 900 is x = 900 % 37 =
  // 12, y = 24 % 23 = 1, z = 24 / 23 = 1.
  for (size_t i = 0; i + 1 < whole.size(); i++) {
    ASSERT_EQ(whole[i], r_.at(static_cast<uint32_t>(i % r_.nx), static_cast<uint32_t>(i / r_.nx % r_.ny),
                              static_cast<uint32_t>(i / r_.nx / r_.ny)));
  }
  // Windows of some bands: off the unit grid on every side; from every band on (most start inside
  // a layer of bands), over whole units and clipped to a band's inside; one unit's own cells.
  const uint32_t nx = r_.nx, ny = r_.ny, nz = r_.nz;
  // A side of one or two cells is not trimmed, since taking a cell off each end would leave an
  // empty window.
  const uint32_t inner_x0 = nx > 2 ? 1 : 0, inner_y0 = ny > 2 ? 1 : 0;
  const uint32_t ux = f_->ux, uy = f_->uy;
  // For 37 x 23 x 7 the first window is columns 12 ... 29, rows 5 ... 21, bands 3 ... 6; std::max
  // keeps at least one column and row in thin rasters. The second is the unit at column 1, row 1
  // of the grid, through all bands; std::min falls back to the last column or row when the raster
  // has no such unit.
  std::vector<window_case> windows = {
      {nx / 3, ny / 4, std::max(nx / 3 + 1, nx - nx / 5), std::max(ny / 4 + 1, ny - 1), nz / 2, nz - 1},
      {std::min(ux, nx - 1), std::min(uy, ny - 1), std::min(2 * ux, nx), std::min(2 * uy, ny), 0, nz - 1}};
  // Up to four bands from each first band, cut off at the last one, and then that band alone.
  for (uint32_t z0 = 0; z0 < nz; z0++) {
    windows.push_back({0, 0, nx, ny, z0, std::min(z0 + 3, nz - 1)});
    windows.push_back({inner_x0, inner_y0, nx - inner_x0, ny - inner_y0, z0, z0});
  }
  for (const window_case& w : windows) {
    // Column and row ends are exclusive but the last band is inclusive, hence the + 1 on the
    // bands. The final + 1 is the guard element.
    std::vector<vexil_value> part(static_cast<size_t>(w.x1 - w.x0) * (w.y1 - w.y0) * (w.z1 - w.z0 + 1) + 1, -99999);
    compact_read_window(f_, w.x0, w.y0, w.x1, w.y1, w.z0, w.z1, part.data());
    EXPECT_EQ(part.back(), -99999) << "written past the window";
    size_t i = 0;
    for (uint32_t z = w.z0; z <= w.z1; z++) {
      for (uint32_t y = w.y0; y < w.y1; y++) {
        for (uint32_t x = w.x0; x < w.x1; x++) {
          ASSERT_EQ(part[i++], r_.at(x, y, z))
              << "cell " << x << " " << y << " " << z << " of the window " << w.x0 << " ... " << w.x1 - 1 << ", "
              << w.y0 << " ... " << w.y1 - 1 << ", bands " << w.z0 << " ... " << w.z1;
        }
      }
    }
  }
  std::vector<vexil_value> spectrum(r_.nz);
  // Two opposite corners, the far one in the last and often clipped unit of its row and column,
  // and a pixel between them.
  for (const auto& [x, y] : {std::pair<uint32_t, uint32_t>{0, 0}, {r_.nx - 1, r_.ny - 1}, {r_.nx / 2, r_.ny / 3}}) {
    compact_read_spectrum(f_, x, y, spectrum.data());
    for (uint32_t z = 0; z < r_.nz; z++) ASSERT_EQ(spectrum[z], r_.at(x, y, z)) << "band " << z;
  }
}

int collect(void* user, const vexil_position* cells, size_t count) {
  // Appends each batch, so the result does not depend on how the search divides the cells between
  // calls.
  auto* out = static_cast<std::vector<vexil_position>*>(user);
  out->insert(out->end(), cells, cells + count);
  return 0;
}

TEST_P(CompactRoundTrip, SearchesFindWhatAScanFinds) {
  // Taken from the raster itself, so the first two ranges have at least one match.
  const vexil_value v = r_.at(r_.nx / 2, r_.ny / 2, r_.nz / 2);
  // -40000 ... 70000 covers every signed and unsigned sample, so all cells must be found; 1 ... 0
  // is reversed and must find none.
  const vexil_value ranges[][2] = {{v, v}, {v - 50, v + 50}, {-40000, 70000}, {1, 0}, {0, 0}};
  for (const auto& range : ranges) {
    std::vector<vexil_position> found;
    uint64_t count = 0;
    ASSERT_EQ(compact_search_range(f_, 0, 0, r_.nx, r_.ny, 0, r_.nz - 1, range[0], range[1], collect, &found, &count),
              0);
    // Tuples compare by band, row, column, which is the order of the scan below. Only the search's
    // own list needs sorting, and a cell reported twice still makes the vectors differ.
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> got, expected;
    for (const vexil_position& p : found) got.emplace_back(p.z, p.y, p.x);
    for (uint32_t z = 0; z < r_.nz; z++) {
      for (uint32_t y = 0; y < r_.ny; y++) {
        for (uint32_t x = 0; x < r_.nx; x++) {
          if (r_.at(x, y, z) >= range[0] && r_.at(x, y, z) <= range[1]) expected.emplace_back(z, y, x);
        }
      }
    }
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected) << "range " << range[0] << " ... " << range[1];
    EXPECT_EQ(count, expected.size());
  }
}

INSTANTIATE_TEST_SUITE_P(Rasters, CompactRoundTrip,
                         ::testing::Combine(::testing::ValuesIn(RASTERS), ::testing::ValuesIn(UNITS)),
                         [](const ::testing::TestParamInfo<std::tuple<raster_case, unit_case>>& p) {
                           // GoogleTest needs names that are unique and free of spaces and
                           // punctuation, so both table entries go in: Smooth37x23x7Unit4x4x3.
                           const unit_case& u = std::get<1>(p.param);
                           return std::string(std::get<0>(p.param).name) + "Unit" + std::to_string(u.ux) + "x" +
                                  std::to_string(u.uy) + "x" + std::to_string(u.uz);
                         });

// The bundled Landsat sample, default units, every cell; and the same file from any number of
// threads (the units are coded apart and joined in order).
TEST(CompactSample, EveryCellOfTheSampleAndTheSameFileFromAnyThreads) {
  const std::vector<uint8_t> bytes =
      compact_test::read_bytes(std::string(VEXIL_SOURCE_DIR) + "/samples/landsat7_349x352x6.be16");
  raster r;
  r.nx = 349;
  r.ny = 352;
  r.nz = 6;
  // read_bytes returns an empty vector when the file cannot be opened, so a missing sample fails
  // here. The length also has to be right before the samples are paired up below.
  ASSERT_EQ(bytes.size(), size_t{349} * 352 * 6 * 2);
  r.samples.resize(bytes.size() / 2);
  // The high byte comes first: 0x01 0x2C gives 300.
  for (size_t i = 0; i < r.samples.size(); i++)
    r.samples[i] = static_cast<uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  compact_test::scratch_file scratch;
  const vexil_raster_view view = r.view();
  std::vector<uint8_t> first;
  // Each build writes to the same path, and the bytes from one thread are what the later ones are
  // held against. The file opened afterwards is that of the last count.
  for (uint32_t threads : {1u, 4u, 0u}) {
    const vexil_build_options o = compact_test::options_for(0, 0, 0, threads);
    ASSERT_EQ(compact_build(&view, scratch.path().c_str(), &o, nullptr), VEXIL_OK);
    const std::vector<uint8_t> file = compact_test::read_bytes(scratch.path());
    if (first.empty()) first = file;
    EXPECT_EQ(file, first) << threads << " threads";
  }
  compact_file* f = nullptr;
  ASSERT_EQ(compact_open(scratch.path().c_str(), &f, nullptr), VEXIL_OK);
  for (uint32_t z = 0; z < r.nz; z++) {
    for (uint32_t y = 0; y < r.ny; y++) {
      for (uint32_t x = 0; x < r.nx; x++) ASSERT_EQ(compact_read_cell(f, x, y, z), r.at(x, y, z));
    }
  }
  // Smaller than the raw 16 bits a sample by far: about 5 bits.
  EXPECT_LT(f->file_bytes * 8.0 / r.samples.size(), 6.0);
  compact_close(f);
}

}  // namespace

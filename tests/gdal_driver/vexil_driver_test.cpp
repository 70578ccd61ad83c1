// The driver in-process (and so under the sanitizers too): CreateCopy of an in-memory raster in
// either layout, then every kind of read the driver answers itself checked against GDAL's own
// in-memory driver answering the same request; damaged and virtual files; refused copies.
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gdal_driver/vexil_dataset.h"
#include "vexil/build.h"

namespace {

namespace fs = std::filesystem;

// The sides are prime, so no block or unit side above 1 and below the full length divides them: a
// unit of 8,8,2 leaves 5 columns, 5 rows and 1 band over at the far edges. READS holds literal
// windows that end exactly at 37 and 29, so a new size here means new windows there.
constexpr int NX = 37, NY = 29, NZ = 5;

// Lets dataset_ptr end each dataset with GDALClose. A unique_ptr skips its deleter for null, so a
// refused open or copy can be held in one and compared with nullptr.
struct dataset_closer {
  void operator()(GDALDataset* d) const { GDALClose(d); }
};
using dataset_ptr = std::unique_ptr<GDALDataset, dataset_closer>;

// Names no driver, so GDAL offers the path to the registered drivers in turn. A null result
// therefore means that none of them took the file, which the tests of damaged files rely on.
dataset_ptr open_raster(const std::string& path) {
  return dataset_ptr(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
}

// Signed samples over the whole range, both extremes included, different in every band.
dataset_ptr make_source() {
  dataset_ptr ds(GetGDALDriverManager()->GetDriverByName("MEM")->Create("", NX, NY, NZ, GDT_Int16, nullptr));
  std::vector<int16_t> band(static_cast<size_t>(NX) * NY);
  for (int z = 0; z < NZ; z++) {
    // The factor 7919 spreads neighbouring cells and 104729 shifts each band: cell 1 is 7919 -
    // 32768 = -24849 in the first band and 112648 % 65536 - 32768 = 14344 in the second. The
    // largest sum stays below 9 million, well inside an int.
    for (int i = 0; i < NX * NY; i++)
      band[static_cast<size_t>(i)] = static_cast<int16_t>((i * 7919 + z * 104729) % 65536 - 32768);
    // Set over the formula's values, so that each band holds both ends of the Int16 range whatever
    // the formula gives.
    band[0] = -32768;
    band[1] = 32767;
    EXPECT_EQ(ds->GetRasterBand(z + 1)->RasterIO(GF_Write, 0, 0, NX, NY, band.data(), NX, NY, GDT_Int16, 0, 0, nullptr),
              CE_None);
    ds->GetRasterBand(z + 1)->SetNoDataValue(-1);
  }
  // In GDAL's order: cell (column, row) has its corner at x = 100 + 2 * column, y = 900 - 2 * row,
  // so the raster's far corner is at 174, 842.
  double gt[6] = {100.0, 2.0, 0.0, 900.0, 0.0, -2.0};
  ds->SetGeoTransform(gt);
  return ds;
}

// The parameter is a string of creation options separated by spaces. The directory is static,
// shared by the tests of a suite, so each test has to pick file names that do not collide with
// another's.
class VexilDriver : public testing::TestWithParam<const char*> {
 protected:
  static void SetUpTestSuite() {
    // GDAL's own drivers are needed for the MEM sources, and the VEXIL driver has to be registered
    // before build() looks it up by name. This runs once per suite, so again for VexilFiles in the
    // same process.
    GDALAllRegister();
    vexil_register_gdal_driver();
    char pattern[] = "/tmp/vexil_driver_test_XXXXXX";
    // mkdtemp writes the final name over the six X's in place, which is why the pattern is a local
    // array and not a pointer to a literal.
    dir_ = mkdtemp(pattern);
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  // The structure of the source written with the case's creation options ("LAYOUT=TREE", ...).
  std::string build(const dataset_ptr& source, const std::string& name, const CPLStringList& options) {
    const std::string path = dir_ + "/" + name;
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("VEXIL");
    dataset_ptr out(driver->CreateCopy(path.c_str(), source.get(), FALSE, options.List(), nullptr, nullptr));
    // An ASSERT would return without a value, which a function returning a string cannot do, so a
    // failed copy is only recorded here and the caller's check of the opened dataset ends the
    // test. The copy is closed when this function returns, before the caller opens the path.
    EXPECT_NE(out, nullptr) << CPLGetLastErrorMsg();
    return path;
  }

  static std::string dir_;
};
std::string VexilDriver::dir_;

// One request: window, buffer size, bands (1-based), and whether the buffer is pixel-interleaved.
struct read_case {
  int x, y, width, height, buffer_x, buffer_y;
  std::vector<int> bands;
  bool interleaved;
};

// Two cases put sample points exactly on a cell edge, where the rounding has to agree with GDAL's.
// With 18 rows read into 5, buffer row 2 has its centre at 2.5 * 18 / 5 = 9; with 28 rows into 14,
// each centre falls on an edge, at 2 * row + 1.
const read_case READS[] = {
    {0, 0, NX, NY, NX, NY, {1, 2, 3, 4, 5}, false},  // everything
    {5, 3, 9, 11, 9, 11, {2}, false},                // a window across unit edges, one band
    {0, 0, NX, NY, NX, NY, {5, 1, 3}, true},         // bands out of order, pixel-interleaved
    {2, 1, 33, 27, 7, 5, {1, 4}, false},             // decimated to a few cells: read cell by cell
    {0, 0, NX, NY, 30, 25, {3}, false},              // mildly decimated: from the window
    {30, 20, 7, 9, 15, 20, {2, 3}, false},           // enlarged, at the far corner
    // Buffer cells whose centres fall on a cell edge in the window, cell by cell and from it.
    {1, 2, 35, 18, 9, 5, {1}, false},
    {0, 0, NX, 28, 30, 14, {2}, false},
    {36, 28, 1, 1, 1, 1, {1, 2, 3, 4, 5}, false},  // the last cell
};

// Each case reads through the VEXIL dataset and through the in-memory source the same way.
TEST_P(VexilDriver, EveryReadIsTheSourcesRead) {
  const dataset_ptr source = make_source();
  // The options hold spaces, commas and equal signs, so their hash names the file; it also keeps
  // the cases apart in the shared directory.
  const std::string name = std::string("s_") + std::to_string(std::hash<std::string>()(GetParam()));
  // The string is split at spaces only, so the commas in UNIT=8,8,2 stay within one option.
  // CPLStringList takes over the array that the split allocates and frees it.
  const dataset_ptr ds = open_raster(build(source, name, CPLStringList(CSLTokenizeString(GetParam()))));
  ASSERT_NE(ds, nullptr);
  ASSERT_EQ(ds->GetRasterCount(), NZ);
  EXPECT_EQ(ds->GetRasterBand(1)->GetRasterDataType(), GDT_Int16);
  for (const read_case& r : READS) {
    const int nb = static_cast<int>(r.bands.size());
    const size_t count = static_cast<size_t>(r.buffer_x) * r.buffer_y * nb;
    const GSpacing pixel = r.interleaved ? 4 * nb : 4;
    const GSpacing line = pixel * r.buffer_x;
    const GSpacing band = r.interleaved ? 4 : line * r.buffer_y;
    // The two buffers start with different values, so a cell that one of the reads leaves
    // unwritten shows up as a difference.
    std::vector<int32_t> want(count, 12345), got(count, 54321);
    // RasterIO takes the band list through a non-const pointer, while the cases are const, hence
    // the copy.
    std::vector<int> map = r.bands;
    ASSERT_EQ(source->RasterIO(GF_Read, r.x, r.y, r.width, r.height, want.data(), r.buffer_x, r.buffer_y, GDT_Int32, nb,
                               map.data(), pixel, line, band, nullptr),
              CE_None);
    ASSERT_EQ(ds->RasterIO(GF_Read, r.x, r.y, r.width, r.height, got.data(), r.buffer_x, r.buffer_y, GDT_Int32, nb,
                           map.data(), pixel, line, band, nullptr),
              CE_None)
        << CPLGetLastErrorMsg();
    EXPECT_EQ(got, want) << "window " << r.x << "," << r.y << " " << r.width << "x" << r.height << " into "
                         << r.buffer_x << "x" << r.buffer_y;
    // The same through one band at a time.
    std::vector<int16_t> one(static_cast<size_t>(r.buffer_x) * r.buffer_y), oracle(one.size());
    // This asks for the bands' own Int16, where the read above has the samples widened to Int32.
    // Spacings of 0 mean a packed buffer. Only the first band of the case's list is read this way.
    ASSERT_EQ(ds->GetRasterBand(r.bands[0])
                  ->RasterIO(GF_Read, r.x, r.y, r.width, r.height, one.data(), r.buffer_x, r.buffer_y, GDT_Int16, 0, 0,
                             nullptr),
              CE_None);
    ASSERT_EQ(source->GetRasterBand(r.bands[0])
                  ->RasterIO(GF_Read, r.x, r.y, r.width, r.height, oracle.data(), r.buffer_x, r.buffer_y, GDT_Int16, 0,
                             0, nullptr),
              CE_None);
    EXPECT_EQ(one, oracle);
  }
  // Blocks, the edge ones included: the cells inside the raster, zero outside.
  GDALRasterBand* b = ds->GetRasterBand(4);
  int bx = 0, by = 0;
  b->GetBlockSize(&bx, &by);
  // Rounded up, so a partly filled last block counts: blocks 8 cells wide would give (37 + 7) / 8
  // = 5 across, the last with 5 columns inside the raster.
  const int blocks_x = (NX + bx - 1) / bx, blocks_y = (NY + by - 1) / by;
  std::vector<int16_t> block(static_cast<size_t>(bx) * by), cells(static_cast<size_t>(NX) * NY);
  ASSERT_EQ(source->GetRasterBand(4)->RasterIO(GF_Read, 0, 0, NX, NY, cells.data(), NX, NY, GDT_Int16, 0, 0, nullptr),
            CE_None);
  for (int j = 0; j < blocks_y; j++) {
    for (int i = 0; i < blocks_x; i++) {
      // A block comes in the band's own type and at its full size, so the buffer holds Int16 and
      // bx * by cells even at the edges. It is reused from block to block: cells past the raster
      // that the driver left alone would still show the previous block's samples.
      ASSERT_EQ(b->ReadBlock(i, j, block.data()), CE_None);
      for (int y = 0; y < by; y++) {
        for (int x = 0; x < bx; x++) {
          const int cx = i * bx + x, cy = j * by + y;
          const int16_t want = cx < NX && cy < NY ? cells[static_cast<size_t>(cy) * NX + cx] : 0;
          ASSERT_EQ(block[static_cast<size_t>(y) * bx + x], want) << "block " << i << "," << j;
        }
      }
    }
  }
  double gt[6];
  ASSERT_EQ(ds->GetGeoTransform(gt), CE_None);
  EXPECT_EQ(gt[0], 100.0);
  EXPECT_EQ(gt[5], -2.0);
  // Starts at 0 so that the check below passes only if the band itself reports a nodata value.
  int has = 0;
  EXPECT_EQ(ds->GetRasterBand(3)->GetNoDataValue(&has), -1);
  EXPECT_TRUE(has);
  EXPECT_EQ(ds->GetRasterBand(3)->GetMetadataItem("PIXELTYPE", "IMAGE_STRUCTURE"), nullptr);
}

// Each string is one run of the whole test, so the reads of READS and the block checks are
// repeated for both layouts and for units from a single cell up to 8,8,2.
INSTANTIATE_TEST_SUITE_P(Layouts, VexilDriver,
                         testing::Values("LAYOUT=COMPACT", "LAYOUT=COMPACT UNIT=8,8,2 THREADS=2",
                                         "LAYOUT=COMPACT UNIT=1,1,1", "LAYOUT=TREE", "LAYOUT=TREE K=3"));

// Reuses the directory and build() under a suite name of its own, since a gtest suite cannot mix
// TEST_P and TEST_F. Its tests have no parameter and must not call GetParam().
class VexilFiles : public VexilDriver {};

TEST_F(VexilFiles, ACompactFileOpensFromAVirtualFileAndDamageIsRefused) {
  const dataset_ptr source = make_source();
  const std::string path = build(source, "whole.vxc", CPLStringList());
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The cut lengths up to 64 and the changed bytes 12 and 40 further down are fixed offsets, which
  // have to lie within the file.
  ASSERT_GT(bytes.size(), 64u);
  // FALSE leaves the buffer with the vector, which therefore has to outlive the virtual file.
  // Closing the handle does not remove the file; it stays under its name until VSIUnlink.
  VSIFCloseL(VSIFileFromMemBuffer("/vsimem/whole.vxc", reinterpret_cast<GByte*>(const_cast<char*>(bytes.data())),
                                  static_cast<vsi_l_offset>(bytes.size()), FALSE));
  {
    const dataset_ptr ds = open_raster("/vsimem/whole.vxc");
    ASSERT_NE(ds, nullptr) << CPLGetLastErrorMsg();
    std::vector<int32_t> got(static_cast<size_t>(NX) * NY * NZ), want(got.size());
    // A null band list means bands 1 to NZ in order, and zero spacings lay them out packed, one
    // whole band after another.
    ASSERT_EQ(ds->RasterIO(GF_Read, 0, 0, NX, NY, got.data(), NX, NY, GDT_Int32, NZ, nullptr, 0, 0, 0, nullptr),
              CE_None);
    ASSERT_EQ(source->RasterIO(GF_Read, 0, 0, NX, NY, want.data(), NX, NY, GDT_Int32, NZ, nullptr, 0, 0, 0, nullptr),
              CE_None);
    EXPECT_EQ(got, want);
  }
  // The scope above has already closed the dataset, so nothing is reading the virtual file when
  // its name goes.
  VSIUnlink("/vsimem/whole.vxc");

  // The library's entry underneath: its own refusals, and the bytes copied (the caller's freed).
  vexil_structure* s = nullptr;
  vexil_error error{};
  EXPECT_EQ(vexil_open_memory(nullptr, 10, nullptr, &s, &error), VEXIL_ERROR_ARGUMENT);
  EXPECT_EQ(vexil_open_memory(bytes.data(), 0, nullptr, &s, &error), VEXIL_ERROR_ARGUMENT);
  EXPECT_EQ(s, nullptr);
  vexil_open_options sized;
  vexil_open_options_init(&sized);
  // The options can state the size the caller expects. Here 38 columns are asked of a file that
  // holds 37, which counts as a failed load and not as a bad argument.
  sized.nx = NX + 1;
  sized.ny = NY;
  EXPECT_EQ(vexil_open_memory(bytes.data(), bytes.size(), &sized, &s, &error), VEXIL_ERROR_LOAD);
  EXPECT_EQ(s, nullptr);
  {
    // The buffer is zeroed and then freed at the end of this scope while the structure stays open,
    // so the cell read below is right only if the structure kept its own bytes.
    std::vector<char> copy = bytes;
    ASSERT_EQ(vexil_open_memory(copy.data(), copy.size(), nullptr, &s, &error), VEXIL_OK) << error.message;
    std::fill(copy.begin(), copy.end(), '\0');
  }
  vexil_value last = 0, want = 0;
  ASSERT_EQ(vexil_read_cell(s, NX - 1, NY - 1, NZ - 1, &last, nullptr), VEXIL_OK);
  // GDAL counts bands from 1 and vexil_read_cell counts layers from 0, so band NZ is layer NZ - 1.
  // The value is stored as GDT_Int32, which needs vexil_value to be 32 bits wide.
  ASSERT_EQ(source->GetRasterBand(NZ)->RasterIO(GF_Read, NX - 1, NY - 1, 1, 1, &want, 1, 1, GDT_Int32, 0, 0, nullptr),
            CE_None);
  EXPECT_EQ(last, want);
  vexil_close(s);

  // Cut short anywhere, or a byte changed in the header, the directory or a unit: refused,
  // whether the file is local or virtual.
  CPLPushErrorHandler(CPLQuietErrorHandler);
  const size_t size = bytes.size();
  // The lengths run from a few bytes, through both sides of offset 64, to a file that lacks only
  // its last byte.
  const std::vector<size_t> lengths = {8, 16, 63, 64, 65, size / 2, size - 1};
  for (size_t length : lengths) {
    for (const std::string& where : {dir_ + "/cut.vxc", std::string("/vsimem/cut.vxc")}) {
      VSILFILE* f = VSIFOpenL(where.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      VSIFWriteL(bytes.data(), 1, length, f);
      VSIFCloseL(f);
      EXPECT_EQ(open_raster(where), nullptr) << where << " cut to " << length;
      VSIUnlink(where.c_str());
    }
  }
  for (size_t at : {size_t{12}, size_t{40}, size / 3, size - 2}) {
    std::vector<char> damaged = bytes;
    // An exclusive or with a nonzero constant changes the byte whatever it held, so no case can
    // leave the file as it was.
    damaged[at] = static_cast<char>(damaged[at] ^ 0x5a);
    const std::string where = dir_ + "/flipped.vxc";
    // The temporary stream is closed at the end of this statement, so the file is complete on disk
    // before it is opened.
    std::ofstream(where, std::ios::binary).write(damaged.data(), static_cast<std::streamsize>(damaged.size()));
    EXPECT_EQ(open_raster(where), nullptr) << "byte " << at << " changed";
  }
  CPLPopErrorHandler();
}

// A structure built without a record (a numpy array through Python, say) shows its samples as
// they are stored and nothing made up: no geotransform, CRS or nodata.
TEST_F(VexilFiles, AStructureWithoutARecordShowsItsSamplesOnly) {
  // Two bands of three cells. The first three samples have a different value in each type: 0x8000
  // is -32768 signed and 32768 unsigned, 0xffff is -1 or 65535, while 0x7fff is 32767 in both and
  // marks the border.
  const std::vector<uint16_t> samples = {0x8000, 0x7fff, 0xffff, 0, 1, 2};
  for (int is_signed : {0, 1}) {
    for (int layout : {VEXIL_LAYOUT_COMPACT, VEXIL_LAYOUT_TREE}) {
      const vexil_raster_view raster = {3, 1, 2, is_signed, samples.data()};
      vexil_build_options options;
      vexil_build_options_init(&options);
      options.layout = layout;
      const std::string path = dir_ + "/bare" + std::to_string(is_signed) + std::to_string(layout);
      ASSERT_EQ(vexil_build(&raster, path.c_str(), &options, nullptr), VEXIL_OK);
      const dataset_ptr ds = open_raster(path);
      ASSERT_NE(ds, nullptr) << CPLGetLastErrorMsg();
      EXPECT_EQ(ds->GetRasterBand(1)->GetRasterDataType(), is_signed ? GDT_Int16 : GDT_UInt16);
      double gt[6];
      CPLPushErrorHandler(CPLQuietErrorHandler);
      EXPECT_NE(ds->GetGeoTransform(gt), CE_None);
      CPLPopErrorHandler();
      EXPECT_EQ(ds->GetSpatialRef(), nullptr);
      // Starts at 1, the opposite of the expected answer, so the band has to clear it.
      int has = 1;
      ds->GetRasterBand(2)->GetNoDataValue(&has);
      EXPECT_FALSE(has);
      std::vector<int32_t> got(6);
      ASSERT_EQ(ds->RasterIO(GF_Read, 0, 0, 3, 1, got.data(), 3, 1, GDT_Int32, 2, nullptr, 0, 0, 0, nullptr), CE_None);
      const std::vector<int32_t> want = is_signed ? std::vector<int32_t>{-32768, 32767, -1, 0, 1, 2}
                                                  : std::vector<int32_t>{32768, 32767, 65535, 0, 1, 2};
      EXPECT_EQ(got, want);
    }
  }
}

// Float32 and Int32 sources (NaN with a payload, -0, infinities, both Int32 extremes) copy to a
// compact file whose bands keep the type and answer every read of READS, resampled ones too, as
// the source does, bit for bit.
TEST_F(VexilFiles, WideTypesKeepTheirTypeAndAnswerAsTheSource) {
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("VEXIL");
  for (const GDALDataType type : {GDT_Float32, GDT_Int32}) {
    SCOPED_TRACE(GDALGetDataTypeName(type));
    dataset_ptr source(GetGDALDriverManager()->GetDriverByName("MEM")->Create("", NX, NY, NZ, type, nullptr));
    std::vector<uint32_t> band(static_cast<size_t>(NX) * NY);
    for (int z = 0; z < NZ; z++) {
      // Both types are filled as raw 32-bit patterns. The Int32 product wraps modulo 2^32 in
      // unsigned arithmetic, so cell 1 of the first band, 2654435761, reads as -1640531535.
      for (int i = 0; i < NX * NY; i++) {
        const float f = static_cast<float>(std::sin(i * 0.05 + z) * 1000.0);
        uint32_t bits = 0;
        std::memcpy(&bits, &f, 4);
        band[static_cast<size_t>(i)] = type == GDT_Float32 ? bits : static_cast<uint32_t>(i * 2654435761u + z);
      }
      const uint32_t specials[] = {0x7FC0BEEFu, 0x80000000u, 0x7F800000u, 0xFF800000u, 0x7FFFFFFFu, 0};
      // Lands on cells 0, 31, 62, 93, 124 and 155 of each band. The same patterns serve both
      // types: 0x80000000 is -0 as a float and the lowest Int32, 0x7FFFFFFF a NaN and the highest.
      for (size_t k = 0; k < sizeof specials / sizeof specials[0]; k++) band[k * 31] = specials[k];
      ASSERT_EQ(
          source->GetRasterBand(z + 1)->RasterIO(GF_Write, 0, 0, NX, NY, band.data(), NX, NY, type, 0, 0, nullptr),
          CE_None);
    }
    const std::string path = dir_ + "/wide_" + GDALGetDataTypeName(type) + ".vxc";
    dataset_ptr out(driver->CreateCopy(path.c_str(), source.get(), FALSE, nullptr, nullptr, nullptr));
    ASSERT_NE(out, nullptr) << CPLGetLastErrorMsg();
    // Closes the written copy first, so what is read below comes from a fresh open of the file.
    out.reset();
    const dataset_ptr ds = open_raster(path);
    ASSERT_NE(ds, nullptr);
    EXPECT_EQ(ds->GetRasterBand(1)->GetRasterDataType(), type);
    for (const read_case& r : READS) {
      const size_t n = static_cast<size_t>(r.buffer_x) * r.buffer_y * r.bands.size();
      // Held as integers so that the comparison is by bits: as floats a NaN would differ from
      // itself, and -0 would equal 0.
      std::vector<uint32_t> got(n), want(n);
      std::vector<int> bands = r.bands;
      for (auto* d : {ds.get(), source.get()}) {
        ASSERT_EQ(
            d->RasterIO(GF_Read, r.x, r.y, r.width, r.height, d == ds.get() ? got.data() : want.data(), r.buffer_x,
                        r.buffer_y, type, static_cast<int>(bands.size()), bands.data(), 0, 0, 0, nullptr),
            CE_None);
      }
      EXPECT_EQ(got, want) << r.x << "," << r.y << " " << r.width << "x" << r.height << " into " << r.buffer_x << "x"
                           << r.buffer_y;
    }
    // Converted by GDAL to another type on the way, as the source converts.
    std::vector<double> got(static_cast<size_t>(NX) * NY), want(got.size());
    ASSERT_EQ(ds->GetRasterBand(2)->RasterIO(GF_Read, 0, 0, NX, NY, got.data(), NX, NY, GDT_Float64, 0, 0, nullptr),
              CE_None);
    ASSERT_EQ(
        source->GetRasterBand(2)->RasterIO(GF_Read, 0, 0, NX, NY, want.data(), NX, NY, GDT_Float64, 0, 0, nullptr),
        CE_None);
    // Compared as bytes for the same reason: the NaN cells would make equal vectors of doubles
    // compare as different.
    EXPECT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(double)), 0);
  }
}

TEST_F(VexilFiles, WhatCannotBeWrittenIsRefusedAndLeavesNothing) {
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("VEXIL");
  dataset_ptr floats(GetGDALDriverManager()->GetDriverByName("MEM")->Create("", 4, 4, 1, GDT_Float32, nullptr));
  dataset_ptr complex(GetGDALDriverManager()->GetDriverByName("MEM")->Create("", 4, 4, 1, GDT_CFloat32, nullptr));
  dataset_ptr mixed(GetGDALDriverManager()->GetDriverByName("MEM")->Create("", 4, 4, 1, GDT_Int16, nullptr));
  mixed->AddBand(GDT_UInt16, nullptr);
  const dataset_ptr source = make_source();
  // Each row has one reason to be refused. Float32 alone is no such reason, since the test above
  // copies it with the default options; here it is combined with the tree layout. The pointers are
  // borrowed from the datasets above.
  struct refusal {
    GDALDataset* source;
    const char* options;
  } const cases[] = {
      {floats.get(), "LAYOUT=TREE"},
      {complex.get(), ""},
      {mixed.get(), ""},
      {source.get(), "LAYOUT=ROWS"},
      {source.get(), "UNIT=4,4"},
      {source.get(), "UNIT=0,4,4"},
      {source.get(), "UNIT=65,1,1"},
      {source.get(), "LAYOUT=TREE K=9"},
  };
  CPLPushErrorHandler(CPLQuietErrorHandler);
  for (const refusal& r : cases) {
    const std::string path = dir_ + "/refused.vxc";
    const CPLStringList options(CSLTokenizeString(r.options));
    dataset_ptr out(driver->CreateCopy(path.c_str(), r.source, FALSE, options.List(), nullptr, nullptr));
    EXPECT_EQ(out, nullptr) << r.options;
    // The path is the same for each case, so a file left by one refusal would also fail the cases
    // after it.
    EXPECT_FALSE(fs::exists(path)) << r.options;
  }
  // Stopped by its progress callback half-way through the build.
  const std::string path = dir_ + "/stopped.vxc";
  // A progress function that returns FALSE asks for a stop: 0.5 done goes on, and the first report
  // of 0.75 or more ends the copy.
  auto stop_late = [](double done, const char*, void*) -> int { return done < 0.75 ? TRUE : FALSE; };
  dataset_ptr out(driver->CreateCopy(path.c_str(), source.get(), FALSE, nullptr, stop_late, nullptr));
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(open_raster(path), nullptr);
  CPLPopErrorHandler();
}

}  // namespace

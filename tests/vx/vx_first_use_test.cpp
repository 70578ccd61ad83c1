// What a new user meets first: the layout vx build picks, the sizes it reports (shares of the
// source's own samples and file, checked against the bytes on disk and against GDAL writing the
// source's own type), the progress bar's numbers on a terminal, the version, the man page and
// floating-point rasters, kept or scaled to integers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>

#include "cli/output_match.h"
#include "vx/vx_fixture.h"

namespace {

namespace fs = std::filesystem;
using vx_test::run_vx;
using vx_test::scratch_dir;

// The numbers of the summary line "OUT: ...; BYTES bytes, B bits per sample, P% of the raw N-bit
// samples, F% of the source file; built in S s".
struct summary {
  bool parsed = false;
  std::string layout;
  double bytes = 0, percent_raw = 0, percent_file = 0, seconds = 0;
  int raw_bits = 0;
};

summary parse_summary(const std::string& line) {
  static const std::regex form(
      R"(^[^:]+: (tree|compact) layout[^;]*; [^;]+; (\d+) bytes, [0-9.]+ bits per sample, ([0-9.]+)% of the raw )"
      R"((8|16)-bit samples, ([0-9.]+)% of the source file; built in ([0-9.]+) s\n$)");
  std::smatch m;
  summary s;
  if (!std::regex_match(line, m, form)) return s;
  s.parsed = true;
  s.layout = m[1];
  s.bytes = std::stod(m[2]);
  s.percent_raw = std::stod(m[3]);
  s.raw_bits = std::stoi(m[4]);
  s.percent_file = std::stod(m[5]);
  s.seconds = std::stod(m[6]);
  return s;
}

// A number as gdal_translate should get it: every digit a double holds.
std::string exact(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

uint64_t bytes_on_disk(const std::string& path) {
  if (!fs::is_directory(path)) return fs::file_size(path);
  uint64_t total = 0;
  for (const auto& entry : fs::directory_iterator(path)) total += entry.file_size();
  return total;
}

class FirstUse : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<scratch_dir>();
    fs::copy_file(vx_test::kSampleTif, *dir_ / "in.tif");
    // A signed grid the size of a small scene, its values smooth enough to compress.
    vx_test::write_geotiff(*dir_ / "signed.tif", 300, 200, 4, GDT_Int16,
                           [](int x, int y, int z) { return (x * 7 + y * 3) % 500 - 250 + z; });
  }
  static void TearDownTestSuite() { dir_.reset(); }
  static const std::string& dir() { return dir_->path(); }
  static std::unique_ptr<scratch_dir> dir_;
};

std::unique_ptr<scratch_dir> FirstUse::dir_;

// Which layout each command line gets: a file unless the name ends in / or a tree option is given.
TEST_F(FirstUse, TheLayoutComesFromTheOptionOrTheName) {
  const struct {
    std::vector<std::string> args;
    bool directory;
  } cases[] = {
      {{"-o", "plain"}, false},           {{"-o", "named.vxc"}, false},
      {{"-o", "slash/"}, true},           {{"-o", "asked", "--layout", "tree"}, true},
      {{"-o", "by_k", "--k", "3"}, true}, {{"-o", "units", "--unit", "8", "8", "3"}, false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"build", "in.tif", "-q"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const process_result r = run_vx(dir(), args);
    ASSERT_EQ(r.status, 0) << c.args[1] << ": " << r.err;
    EXPECT_EQ(fs::is_directory(dir() + "/" + c.args[1]), c.directory) << c.args[1];
    EXPECT_EQ(run_vx(dir(), {"verify", c.args[1]}).status, 0) << c.args[1];
  }
}

// The sizes a build prints are what lies on disk, as shares of the source's samples at their own
// width (8 bits for the Byte sample) and of the source file.
TEST_F(FirstUse, SizesAreSharesOfTheSourcesOwnSamplesAndFile) {
  const struct {
    const char* input;
    const char* out;
    const char* layout;
    int bits;
    double samples;
  } cases[] = {
      {"in.tif", "byte.vxc", "compact", 8, 349.0 * 352 * 6},
      {"in.tif", "byte_tree", "tree", 8, 349.0 * 352 * 6},
      {"signed.tif", "int16.vxc", "compact", 16, 300.0 * 200 * 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    const auto start = std::chrono::steady_clock::now();
    const process_result r = run_vx(dir(), {"build", c.input, "-o", c.out, "--layout", c.layout});
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(r.status, 0) << r.err;
    const summary s = parse_summary(r.out);
    ASSERT_TRUE(s.parsed) << r.out;
    EXPECT_EQ(s.layout, c.layout);
    EXPECT_EQ(s.raw_bits, c.bits);
    const double on_disk = static_cast<double>(bytes_on_disk(dir() + "/" + c.out));
    EXPECT_EQ(s.bytes, on_disk);
    EXPECT_NEAR(s.percent_raw, 100.0 * on_disk / (c.samples * c.bits / 8), 0.06);
    EXPECT_NEAR(s.percent_file, 100.0 * on_disk / static_cast<double>(fs::file_size(dir() + "/" + c.input)), 0.06);
    // The time is the build's, inside the process's own: the summary does not open the result again.
    EXPECT_LE(s.seconds, wall);
  }
}

// vx compare's GeoTIFF row is what GDAL writes from the source's own type with the same options,
// so the table matches a user's own file.
TEST_F(FirstUse, CompareFeedsThePeersTheSourcesOwnType) {
  const process_result r = run_vx(dir(), {"compare", "in.tif"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(cli_test::has_lines(
      r.out, "6 bands of 349 x 352 Byte samples, raw 8-bit samples 737088 bytes, the source file 798453 bytes\n"))
      << r.out;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex(R"(GeoTIFF \(256 x 256 tiles, PREDICTOR=2, ZSTD 19\) +(\d+))")))
      << r.out;
  const double ours = std::stod(m[1]);
  ASSERT_EQ(run_process(dir(), {"/usr/bin/gdal_translate", "-q", "-co", "TILED=YES", "-co", "BLOCKXSIZE=256", "-co",
                                "BLOCKYSIZE=256", "-co", "PREDICTOR=2", "-co", "COMPRESS=ZSTD", "-co", "ZSTD_LEVEL=19",
                                "-co", "INTERLEAVE=BAND", "in.tif", "own_type.tif"})
                .status,
            0);
  const double theirs = static_cast<double>(fs::file_size(dir() + "/own_type.tif"));
  // Only the georeferencing tags differ.
  EXPECT_NEAR(ours, theirs, 0.01 * theirs);
  // Every structure's row counts its metadata: the compact row is the size vx build writes. Like
  // the GeoTIFF rows, it stores the samples alone, without the source's overview levels.
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex(R"(vx compact +(\d+))")));
  ASSERT_EQ(run_vx(dir(), {"build", "in.tif", "-o", "compared.vxc", "-q", "--no-overviews"}).status, 0);
  EXPECT_EQ(std::stod(m[1]), static_cast<double>(fs::file_size(dir() + "/compared.vxc")));
}

// On a terminal the bar counts bands for a tree and units for a compact file, and its rate is
// the source's bytes over the time taken, not the count of steps times a band.
TEST_F(FirstUse, TheProgressBarCountsWhatItSays) {
  const struct {
    const char* layout;
    const char* last_step;
  } cases[] = {{"tree", "6/6 bands"}, {"compact", "15488/15488 units"}};  // 88 x 88 x 2 units of 4 x 4 x 3
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layout);
    const std::string command =
        vx_test::kVx + " build in.tif -o bar_" + c.layout + " --layout " + c.layout + " 2>&1 >/dev/null";
    const process_result tty = run_process(dir(), {"/usr/bin/script", "-qec", command, "/dev/null"});
    ASSERT_EQ(tty.status, 0) << tty.err;
    const std::regex step(std::string(R"(\] )") + c.last_step + R"(  ([0-9.]+) MB/s)");
    std::sregex_iterator found(tty.out.begin(), tty.out.end(), step), end;
    ASSERT_NE(found, end) << tty.out;
    // 737088 source bytes in at least a millisecond: never more than 737 MB/s.
    for (; found != end; ++found) EXPECT_LT(std::stod((*found)[1]), 737.1) << tty.out;
  }
}

TEST_F(FirstUse, TheVersionAndTheManualPage) {
  const process_result version = run_vx(dir(), {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(std::regex_match(version.out, std::regex(R"(vx \d+\.\d+\.\d+\n)"))) << version.out;
  const process_result page = run_process(dir(), {"/usr/bin/man", "-l", VX_MANUAL});
  ASSERT_EQ(page.status, 0) << page.err;
  for (const char* expected : {"EXAMPLES", "vx build landsat7_349x352x6.tif -o scene.vxc", "--format ENVI",
                               "EXIT STATUS", "an option or value was refused"}) {
    EXPECT_NE(page.out.find(expected), std::string::npos) << expected;
  }
}

// Rasters of one cell per band, or of one column, are stored in the compact layout; the tree
// layout needs two cells and says so.
TEST_F(FirstUse, TinyRastersInTheCompactLayout) {
  const struct { int nx, ny, nz; } shapes[] = {{1, 1, 1}, {1, 1, 5}, {1, 9, 2}, {7, 1, 4}};
  for (const auto& shape : shapes) {
    const std::string name =
        "tiny_" + std::to_string(shape.nx) + "x" + std::to_string(shape.ny) + "x" + std::to_string(shape.nz);
    SCOPED_TRACE(name);
    const auto value = [](int x, int y, int z) { return 1000 + 37 * x + 11 * y - 5 * z; };
    ASSERT_TRUE(vx_test::write_geotiff(dir() + "/" + name + ".tif", shape.nx, shape.ny, shape.nz, GDT_Int16, value));
    const process_result built = run_vx(dir(), {"build", name + ".tif", "-o", name + ".vxc", "-q"});
    ASSERT_EQ(built.status, 0) << built.err;
    const process_result spectrum = run_vx(dir(), {"spectrum", name + ".vxc", std::to_string(shape.nx - 1), "0"});
    std::string expected;
    for (int z = 0; z < shape.nz; z++) {
      expected += std::to_string(z + 1) + " " + std::to_string(value(shape.nx - 1, 0, z)) + "\n";
    }
    EXPECT_EQ(spectrum.out, expected);
  }
  const process_result tree = run_vx(dir(), {"build", "tiny_1x1x1.tif", "-o", "tiny_tree", "--layout", "tree"});
  EXPECT_EQ(tree.status, 1);
  EXPECT_EQ(tree.err,
            "vx: error: a raster of one cell per band cannot be stored as a tree: it needs 2 cells at least (the "
            "compact layout stores it)\n");
}

// A floating-point raster is kept as it is, a fill value far from the others included; scaling it
// to integers first (with the scale and offset kept) still works too, the fill staying nodata.
TEST_F(FirstUse, FloatsAreKeptAndTheirScaledIntegersKeepScaleOffsetAndNodata) {
  const double fill = 1e20;
  ASSERT_TRUE(vx_test::write_geotiff(dir() + "/float.tif", 20, 10, 1, GDT_Float32, [&](int x, int y, int) {
    return x == 3 && y == 4 ? fill : -12.5 + 2.75 * x - 0.5 * y;
  }));
  {
    GDALDataset* ds = GDALDataset::Open((dir() + "/float.tif").c_str(), GDAL_OF_RASTER | GDAL_OF_UPDATE);
    ASSERT_NE(ds, nullptr);
    ds->GetRasterBand(1)->SetNoDataValue(fill);
    GDALClose(ds);
  }
  const process_result built = run_vx(dir(), {"build", "float.tif", "-o", "f.vxc", "-q"});
  ASSERT_EQ(built.status, 0) << built.err;
  EXPECT_EQ(run_vx(dir(), {"cell", "f.vxc", "3", "4", "1"}).out, "1.00000002e+20\n");
  EXPECT_EQ(run_vx(dir(), {"cell", "f.vxc", "2", "1", "1"}).out, "-7.5\n");
  // Scaled to integers with MIN -17 and MAX 40.75, the range of the values.
  const double lo = -17.0, hi = 40.75, scale = (hi - lo) / 65534, offset = (hi + lo) / 2;
  ASSERT_EQ(run_process(dir(), {"/usr/bin/gdal_translate", "-q", "-ot", "Int16", "-scale", exact(lo), exact(hi),
                                "-32767", "32767", "-a_scale", exact(scale), "-a_offset", exact(offset), "-a_nodata",
                                "-32768", "float.tif", "scaled.tif"})
                .status,
            0);
  ASSERT_EQ(run_vx(dir(), {"build", "scaled.tif", "-o", "scaled.vxc", "-q"}).status, 0);
  ASSERT_EQ(run_vx(dir(), {"export", "scaled.vxc", "back.tif"}).status, 0);
  GDALDataset* back = GDALDataset::Open((dir() + "/back.tif").c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
  ASSERT_NE(back, nullptr);
  GDALRasterBand* band = back->GetRasterBand(1);
  int has = 0;
  EXPECT_EQ(band->GetNoDataValue(&has), -32768);
  EXPECT_TRUE(has);
  EXPECT_NEAR(band->GetScale(), scale, 1e-9);
  EXPECT_NEAR(band->GetOffset(), offset, 1e-6);
  std::vector<int16_t> stored(200);
  ASSERT_EQ(band->RasterIO(GF_Read, 0, 0, 20, 10, stored.data(), 20, 10, GDT_Int16, 0, 0, nullptr), CE_None);
  for (int y = 0; y < 10; y++) {
    for (int x = 0; x < 20; x++) {
      const int16_t v = stored[static_cast<size_t>(y) * 20 + x];
      if (x == 3 && y == 4) {
        EXPECT_EQ(v, -32768);
      } else {
        EXPECT_NEAR(v * band->GetScale() + band->GetOffset(), -12.5 + 2.75 * x - 0.5 * y, scale) << x << "," << y;
      }
    }
  }
  GDALClose(back);
}

// vx info shows every field of the record a build kept (scale, offset, unit, nodata, description,
// palette, metadata), and a tree that does not load is named as damaged, pointing at vx verify.
TEST_F(FirstUse, InfoShowsTheWholeRecordAndNamesADamagedTree) {
  ASSERT_TRUE(
      vx_test::write_geotiff(dir() + "/kelvin.tif", 8, 6, 1, GDT_Int16, [](int x, int y, int) { return x + y; }));
  {
    GDALDataset* ds = GDALDataset::Open((dir() + "/kelvin.tif").c_str(), GDAL_OF_RASTER | GDAL_OF_UPDATE);
    ASSERT_NE(ds, nullptr);
    ds->GetRasterBand(1)->SetScale(0.01);
    ds->GetRasterBand(1)->SetOffset(273.15);
    ds->GetRasterBand(1)->SetUnitType("K");
    ds->SetMetadataItem("SENSOR", "thermal");
    GDALClose(ds);
  }
  ASSERT_EQ(run_vx(dir(), {"build", "kelvin.tif", "-o", "kelvin", "--layout", "tree", "-q"}).status, 0);
  const process_result info = run_vx(dir(), {"info", "kelvin"});
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_TRUE(cli_test::has_lines(info.out, "metadata:     SENSOR=thermal\n")) << info.out;
  EXPECT_NE(info.out.find(", \"channel 1\", nodata -9999, scale 0.01, offset 273.15, unit K\n"), std::string::npos)
      << info.out;
  // A list file cut short: the structure is damaged, and the message says where to look.
  fs::resize_file(dir() + "/kelvin/k2_Max_0000.dat", 3);
  const process_result damaged = run_vx(dir(), {"info", "kelvin"});
  EXPECT_EQ(damaged.status, 1);
  EXPECT_NE(damaged.err.find("is damaged or cannot be read back"), std::string::npos) << damaged.err;
  EXPECT_NE(damaged.err.find("(vx verify kelvin names what does not match)"), std::string::npos) << damaged.err;
  EXPECT_EQ(damaged.err.find(" 0 x 0 "), std::string::npos) << damaged.err;
}

}  // namespace

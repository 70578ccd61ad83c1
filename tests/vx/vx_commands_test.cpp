// Every subcommand of vx as a process on the sample GeoTIFF (and small rasters made with GDAL),
// checked against the pixels GDAL reads from the input.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "cli/output_match.h"
#include "vx/vx_fixture.h"

namespace {

namespace fs = std::filesystem;
using vx_test::pixels;
using vx_test::run_vx;
using vx_test::scratch_dir;

// Reads in binary so that no byte is translated. A file that cannot be opened gives an empty
// vector, not an error.
std::vector<unsigned char> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One directory with the sample GeoTIFF as in.tif and its structure "scene" (k 2, regular),
// built once for the whole suite.
class VxOnTheSample : public testing::Test {
 protected:
  // The copy comes first because the build reads in.tif by its relative name. The result of the
  // build is kept, not judged here: the first test asserts its status and output. input_ holds the
  // pixels as GDAL reads them, the reference for the queries and exports below.
  static void SetUpTestSuite() {
    dir_ = std::make_unique<scratch_dir>();
    fs::copy_file(vx_test::kSampleTif, *dir_ / "in.tif");
    build_ = run_vx(dir_->path(), {"build", "in.tif", "-o", "scene", "--layout", "tree"});
    input_ = vx_test::read_pixels(*dir_ / "in.tif");
  }
  // Lets go of the directory when the suite ends, instead of leaving it to the destruction of
  // statics at program exit.
  static void TearDownTestSuite() { dir_.reset(); }
  static const std::string& dir() { return dir_->path(); }

  // Static because googletest makes a new fixture object for every test. The tests therefore share
  // one directory: each writes under names of its own and leaves in.tif and "scene" unchanged, or
  // tests that run later would see the difference.
  static std::unique_ptr<scratch_dir> dir_;
  static process_result build_;
  static pixels input_;
};

std::unique_ptr<scratch_dir> VxOnTheSample::dir_;
process_result VxOnTheSample::build_;
pixels VxOnTheSample::input_;

// {number} stands for figures that may vary, such as the build time and the sizes; the rest of the
// line must match literally. Standard error must be empty because the child writes to a pipe here,
// not a terminal.
TEST_F(VxOnTheSample, BuildPrintsOneSummaryLineAndNoProgressInAPipe) {
  ASSERT_EQ(build_.status, 0) << build_.err;
  EXPECT_EQ(build_.err, "");
  EXPECT_TRUE(cli_test::matches_text(
      build_.out,
      "scene: tree layout, k 2, regular grouping; 6 bands of 349 x 352 Byte samples; {number} bytes, {number} bits "
      "per sample, {number}% of the raw 8-bit samples, {number}% of the source file; built in {number} s\n"));
  ASSERT_EQ(input_.nz, 6);
}

// The stored sizes are left open, the geometry is not. The overview sizes follow from halving with
// rounding up: 349 columns give 175, 88, 44 and 22, and 352 rows give 176, 88, 44 and 22.
TEST_F(VxOnTheSample, InfoDescribesGeometryParametersSizesAndGeoreferencing) {
  const process_result r = run_vx(dir(), {"info", "scene"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(cli_test::matches_text(
      r.out,
      "structure:    scene\n"
      "layout:       tree (a directory): a search by value skips every block outside its range; the compact "
      "layout is smaller and opens at once\n"
      "raster:       349 columns, 352 rows, 6 bands of Byte samples (kept as unsigned 16-bit samples)\n"
      "parameters:   k 2, regular grouping (delta 1)\n"
      "trees:        10 levels, bands padded to 512 x 512, 6 of 6 bands stored whole\n"
      "stored:       {number} bytes in 19 files, {number} bits per sample, {number}% of the raw 8-bit samples\n"
      "overviews:    4 levels: 175 x 176 ({number} bytes), 88 x 88 ({number} bytes), 44 x 44 ({number} bytes), "
      "22 x 22 ({number} bytes); {number}% of the stored bytes\n"
      "source:       GTiff file, Byte samples, bands 1, 2, 3, 4, 5, 6\n"
      "geotransform: 288776.250000803 28.4999999992745 0 9120760.75002874 0 -28.4999999992745\n"
      "projection:   SIRGAS 2000 / UTM zone 25S (EPSG:31985)\n"
      "source file:  strips of 349 x 3, DEFLATE, PIXEL interleave, overviews 2 4 8 16 (vx export writes a GeoTIFF "
      "so)\n"
      "metadata:     AREA_OR_POINT=Area\n"
      "band 1:       Gray\n"
      "band 2:       Undefined\n"
      "band 3:       Undefined\n"
      "band 4:       Undefined\n"
      "band 5:       Undefined\n"
      "band 6:       Undefined\n"));
  EXPECT_EQ(r.err, "");
}

TEST_F(VxOnTheSample, CellAndSpectrumGiveTheInputsPixels) {
  // Corners, the middle and an odd place, every band.
  const int places[][2] = {{0, 0}, {348, 351}, {348, 0}, {101, 37}};
  // A place is column, then row, both from 0. The lines expected of spectrum are gathered while
  // the single cells are checked, so both commands are held to the same pixels.
  for (const auto& p : places) {
    std::string spectrum;
    for (int z = 0; z < input_.nz; z++) {
      // Bands are counted from 1 on the command line and from 0 in input_, hence z + 1 here and in
      // the spectrum lines.
      const process_result cell =
          run_vx(dir(), {"cell", "scene", std::to_string(p[0]), std::to_string(p[1]), std::to_string(z + 1)});
      ASSERT_EQ(cell.status, 0) << cell.err;
      EXPECT_EQ(cell.out, std::to_string(input_.at(p[0], p[1], z)) + "\n") << p[0] << " " << p[1] << " " << z;
      spectrum += std::to_string(z + 1) + " " + std::to_string(input_.at(p[0], p[1], z)) + "\n";
    }
    const process_result s = run_vx(dir(), {"spectrum", "scene", std::to_string(p[0]), std::to_string(p[1])});
    ASSERT_EQ(s.status, 0) << s.err;
    EXPECT_EQ(s.out, spectrum);
  }
}

TEST_F(VxOnTheSample, WindowPrintsTheChosenBandsRowByRow) {
  // Columns 346 to 348 are the last three of 349, so the window touches the right edge. The bands
  // are asked for in falling order.
  const process_result r =
      run_vx(dir(), {"window", "scene", "--x", "346", "--y", "10", "--width", "3", "--height", "2", "--bands", "6,2"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string expected;
  // Bands 6 and 2 as 0-based indices, in the order of the request: sorting them would change the
  // output.
  for (int z : {5, 1}) {
    expected += "band " + std::to_string(z + 1) + "\n";
    for (int y = 10; y < 12; y++) {
      // The space goes before every value but the first of a row, so a row ends without a trailing
      // space.
      for (int x = 346; x < 349; x++) expected += (x == 346 ? "" : " ") + std::to_string(input_.at(x, y, z));
      expected += "\n";
    }
  }
  EXPECT_EQ(r.out, expected);
}

TEST_F(VxOnTheSample, WindowToAFileKeepsItsPlaceOnTheGround) {
  const process_result r = run_vx(dir(), {"window", "scene", "--x", "100", "--y", "50", "--width", "40", "--height",
                                          "30", "--bands", "3-4", "-o", "part.tif"});
  ASSERT_EQ(r.status, 0) << r.err;
  const pixels part = vx_test::read_pixels(dir() + "/part.tif");
  ASSERT_EQ(part.nz, 2);
  ASSERT_EQ(part.nx, 40);
  ASSERT_EQ(part.ny, 30);
  // Differing samples are counted, so a bad window gives one failure with a number instead of up
  // to 2 * 30 * 40 = 2400 messages.
  size_t wrong = 0;
  for (int z = 0; z < 2; z++) {
    for (int y = 0; y < 30; y++) {
      // Band 0 of the file is band 3 of the input, index 2, hence z + 2; columns and rows are
      // shifted by the window's corner.
      for (int x = 0; x < 40; x++) wrong += part.at(x, y, z) != input_.at(100 + x, 50 + y, z + 2);
    }
  }
  EXPECT_EQ(wrong, 0u);
  const nlohmann::json whole = vx_test::gdalinfo_without_names(dir(), "in.tif");
  const nlohmann::json window = vx_test::gdalinfo_without_names(dir(), "part.tif");
  // The origin moves by 100 columns and 50 rows of the pixel size; the projection stays.
  const double pixel = whole["geoTransform"][1].get<double>();
  // One pixel width serves both axes because the sample's pixels are square: 28.4999999992745
  // across and the same, negated, down. The x origin grows by about 2850 and the y origin falls by
  // about 1425.
  EXPECT_DOUBLE_EQ(window["geoTransform"][0].get<double>(), whole["geoTransform"][0].get<double>() + 100 * pixel);
  EXPECT_DOUBLE_EQ(window["geoTransform"][3].get<double>(), whole["geoTransform"][3].get<double>() - 50 * pixel);
  EXPECT_EQ(window["coordinateSystem"], whole["coordinateSystem"]);
}

TEST_F(VxOnTheSample, ExportGivesTheSameGeoTiffBack) {
  const process_result r = run_vx(dir(), {"export", "scene", "back.tif"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  const pixels back = vx_test::read_pixels(dir() + "/back.tif");
  EXPECT_EQ(back.nx, input_.nx);
  EXPECT_EQ(back.nz, input_.nz);
  // Compared inside EXPECT_TRUE, so a failure does not print the contents of two vectors of 737088
  // samples.
  EXPECT_TRUE(back.values == input_.values);
  // Georeferencing, metadata, band types, blocks, compression, overviews and checksums.
  const nlohmann::json theirs = vx_test::gdalinfo_without_names(dir(), "in.tif");
  // Without this check two failed readings, both null, would compare as equal and the test would
  // pass.
  ASSERT_FALSE(theirs.is_null());
  EXPECT_EQ(vx_test::gdalinfo_without_names(dir(), "back.tif"), theirs);
}

// The compact layout through every step a user takes: one file that describes itself, answers
// like the input, verifies, and exports the same GeoTIFF back.
TEST_F(VxOnTheSample, TheCompactLayoutBuildsInfoQueriesVerifiesAndExports) {
  // With -q the build prints no summary. The file keeps its own name beside the tree "scene", so
  // the same queries can be put to both layouts.
  const process_result built = run_vx(dir(), {"build", "in.tif", "-o", "scene.vxc", "--layout", "compact", "-q"});
  ASSERT_EQ(built.status, 0) << built.err;
  ASSERT_TRUE(fs::is_regular_file(dir() + "/scene.vxc"));
  const process_result info = run_vx(dir(), {"info", "scene.vxc"});
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_TRUE(cli_test::has_lines(info.out,
                                  "layout:       compact (one file): the smallest, opens at once, reads a cell "
                                  "on its own; the tree layout (--layout tree) skips whole blocks in searches by "
                                  "value\n"
                                  "raster:       349 columns, 352 rows, 6 bands of Byte samples (kept as unsigned "
                                  "16-bit samples)\n"
                                  "parameters:   units of 4 x 4 cells x 3 bands\n"))
      << info.out;
  EXPECT_NE(info.out.find(" in 1 file, "), std::string::npos) << info.out;
  // The last column, row and band: the raster's far corner, where 349 columns do not fill the last
  // unit of 4 x 4 cells.
  const process_result cell = run_vx(dir(), {"cell", "scene.vxc", "348", "351", "6"});
  ASSERT_EQ(cell.status, 0) << cell.err;
  EXPECT_EQ(cell.out, std::to_string(input_.at(348, 351, 5)) + "\n");
  // A compact file finds a search's cells unit by unit, bands interleaved: vx prints them band
  // by band and row by row all the same, as for the tree.
  for (const std::vector<std::string>& query : {std::vector<std::string>{"search", "200", "255"},
                                                std::vector<std::string>{"search", "60", "61", "--bands", "2-5"}}) {
    std::vector<std::string> on_tree = query, on_compact = query;
    // The structure's name goes right after the command word: search 200 255 becomes search scene
    // 200 255, and the same with scene.vxc. Options at the end stay where they are.
    on_tree.insert(on_tree.begin() + 1, "scene");
    on_compact.insert(on_compact.begin() + 1, "scene.vxc");
    const process_result tree = run_vx(dir(), on_tree);
    // The tree's output becomes the expected text, so its run must have succeeded; the tree's own
    // search is checked against the input's pixels in another test.
    ASSERT_EQ(tree.status, 0) << tree.err;
    EXPECT_EQ(run_vx(dir(), on_compact).out, tree.out) << query[1];
  }
  EXPECT_EQ(run_vx(dir(), {"verify", "scene.vxc"}).status, 0);
  ASSERT_EQ(run_vx(dir(), {"export", "scene.vxc", "compact_back.tif"}).status, 0);
  EXPECT_TRUE(vx_test::read_pixels(dir() + "/compact_back.tif").values == input_.values);
  EXPECT_EQ(vx_test::gdalinfo_without_names(dir(), "compact_back.tif"),
            vx_test::gdalinfo_without_names(dir(), "in.tif"));
}

// What the driver ignores is said: an unknown creation option value still writes the file, with
// GDAL's warnings as vx's own lines.
TEST_F(VxOnTheSample, ExportSaysWhatTheDriverIgnored) {
  const process_result r = run_vx(dir(), {"export", "scene", "ignored.tif", "--co", "COMPRESS=NOPE"});
  ASSERT_EQ(r.status, 0) << r.err;
  // rfind with position 0 can match at the very start only, so this asks whether the text begins
  // with the warning prefix, without scanning the rest.
  EXPECT_EQ(r.err.rfind("vx: warning: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("COMPRESS"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Warning "), std::string::npos) << "GDAL's own printing stays off: " << r.err;
  EXPECT_EQ(vx_test::read_pixels(dir() + "/ignored.tif").values, input_.values);
}

TEST_F(VxOnTheSample, ExportAsRawIsTheBigEndianSample) {
  const process_result r = run_vx(dir(), {"export", "scene", "back.be16", "--format", "raw"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Comparing whole files covers the order of the samples, the byte order and the length at once.
  // The sample is of Byte type, yet the raw form has two bytes per sample, the high one first.
  EXPECT_TRUE(file_bytes(dir() + "/back.be16") == file_bytes(vx_test::kSampleRaw));
}

TEST_F(VxOnTheSample, ExportToEnviKeepsPixelsAndGeotransform) {
  const process_result r = run_vx(dir(), {"export", "scene", "back.envi", "--format", "ENVI", "--bands", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  const pixels back = vx_test::read_pixels(dir() + "/back.envi");
  ASSERT_EQ(back.nz, 1);
  // input_.values holds one band after another, so band 2 starts one plane in, at 349 * 352 =
  // 122848.
  const size_t plane = static_cast<size_t>(input_.nx) * input_.ny;
  EXPECT_TRUE(std::equal(back.values.begin(), back.values.end(), input_.values.begin() + plane));
  // ENVI's header keeps the geotransform as text, to 15 significant digits.
  const nlohmann::json envi = vx_test::gdalinfo_without_names(dir(), "back.envi")["geoTransform"];
  const nlohmann::json tif = vx_test::gdalinfo_without_names(dir(), "in.tif")["geoTransform"];
  ASSERT_EQ(envi.size(), 6u);
  // The largest term, 9120760.75002874, has seven digits before the point, so 15 significant
  // digits leave eight after it. The tolerance of 1e-6 is well above that rounding, and far below
  // a pixel.
  for (size_t i = 0; i < 6; i++) EXPECT_NEAR(envi[i].get<double>(), tif[i].get<double>(), 1e-6) << i;
}

TEST_F(VxOnTheSample, SearchAndCountFindWhatTheInputHolds) {
  struct range_case {
    int lo, hi;
    std::vector<int> window;  // x y width height, empty: all
    int z0, z1;               // bands, 0-based inclusive
  };
  // The cases in turn: the top of the Byte range, one single value, a range within a window and
  // two bands, a range above any Byte value, and a range with its ends reversed. The last two must
  // give empty output and a count of 0 with status 0, not an error.
  const range_case cases[] = {{250, 255, {}, 0, 5},
                              {0, 0, {}, 0, 5},
                              {60, 61, {17, 3, 50, 40}, 2, 3},
                              {300, 400, {}, 0, 5},
                              {70, 60, {}, 0, 0}};
  for (const range_case& c : cases) {
    const int x0 = c.window.empty() ? 0 : c.window[0], y0 = c.window.empty() ? 0 : c.window[1];
    const int w = c.window.empty() ? input_.nx : c.window[2], h = c.window.empty() ? input_.ny : c.window[3];
    std::string expected;
    uint64_t count = 0;
    // The loops run by band, then row, then column, because the order of the printed cells is
    // checked too, not just which cells are found.
    for (int z = c.z0; z <= c.z1; z++) {
      for (int y = y0; y < y0 + h; y++) {
        for (int x = x0; x < x0 + w; x++) {
          const int v = input_.at(x, y, z);
          if (v < c.lo || v > c.hi) continue;
          count++;
          expected += std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(z + 1) + " " +
                      std::to_string(v) + "\n";
        }
      }
    }
    // Indices from 0 become the inclusive range the option takes: z0 = 2 and z1 = 3 give "3-4".
    std::vector<std::string> scope = {"--bands", std::to_string(c.z0 + 1) + "-" + std::to_string(c.z1 + 1)};
    // Without a window the option is left out, not filled with the full size, so the command's
    // default of the whole raster is tested as well.
    if (!c.window.empty()) {
      scope.push_back("--window");
      for (int v : c.window) scope.push_back(std::to_string(v));
    }
    std::vector<std::string> search = {"search", "scene", std::to_string(c.lo), std::to_string(c.hi)};
    search.insert(search.end(), scope.begin(), scope.end());
    const process_result found = run_vx(dir(), search);
    ASSERT_EQ(found.status, 0) << found.err;
    EXPECT_EQ(found.out, expected) << c.lo << " " << c.hi;
    std::vector<std::string> counting = search;
    // Count takes the same arguments as search, so replacing the command word is enough, and its
    // number must equal the cells listed above.
    counting[0] = "count";
    const process_result counted = run_vx(dir(), counting);
    ASSERT_EQ(counted.status, 0) << counted.err;
    EXPECT_EQ(counted.out, std::to_string(count) + "\n") << c.lo << " " << c.hi;
  }
}

TEST_F(VxOnTheSample, SearchLimitPrintsTheFirstCellsAndSaysSo) {
  const process_result r = run_vx(dir(), {"search", "scene", "250", "255", "--limit", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The notice about the limit goes to standard error, so standard output holds two cell lines and
  // nothing else for a program that reads it.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2);
  EXPECT_TRUE(cli_test::matches_text(r.err, "vx: 2 of {number} cells printed (--limit)\n"));
}

TEST_F(VxOnTheSample, VerifyPassesAndThenNamesTheDamagedFile) {
  const process_result ok = run_vx(dir(), {"verify", "scene"});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out, "scene: all 14 files match the manifest (sizes and checksums)\n");

  // The damage is done to a copy because the other tests still read "scene". Without options
  // fs::copy takes the files directly inside the directory.
  fs::copy(dir() + "/scene", dir() + "/damaged");
  {
    // Opening for both reading and writing keeps the content; writing alone would truncate the
    // file. One byte at offset 40 is overwritten, so the size stays right and the checksum has to
    // catch it. The enclosing block closes the stream, so the byte is on file before vx reads it.
    std::fstream f(dir() + "/damaged/k2_Max_0003.dat", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(40);
    f.put('\x5a');
  }
  // Cutting the file to 10 bytes makes the other kind of damage, which is to be reported by size.
  fs::resize_file(dir() + "/damaged/k2_Min_0001.dat", 10);
  const process_result bad = run_vx(dir(), {"verify", "damaged"});
  // Both files must be named in one run, so verify may not stop at the first mismatch. The line
  // for a good structure must not appear on standard output.
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_NE(bad.err.find("vx: error: damaged/k2_Max_0003.dat has another checksum (xxh64 "), std::string::npos)
      << bad.err;
  EXPECT_NE(bad.err.find("vx: error: damaged/k2_Min_0001.dat has another size (10 bytes, the manifest says "),
            std::string::npos)
      << bad.err;
  EXPECT_TRUE(cli_test::has_lines(bad.err, "vx: error: damaged: 2 of 14 files do not match the manifest\n")) << bad.err;
}

TEST_F(VxOnTheSample, CompareMarksTheSmallestOfATable) {
  const process_result r = run_vx(dir(), {"compare", "in.tif"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The raw size is fixed by the raster: 349 * 352 * 6 = 737088 samples of one byte.
  EXPECT_TRUE(cli_test::has_lines(
      r.out, "6 bands of 349 x 352 Byte samples, raw 8-bit samples 737088 bytes, the source file {number} bytes\n"));
  int marked = 0;
  for (const char* method : {"vx tree (k 2, regular)", "vx tree (k 2, irregular)", "vx compact", "gzip -9", "bzip2 -9",
                             "xz -9", "zstd -19", "GeoTIFF (256 x 256 tiles, PREDICTOR=2, ZSTD 19)"}) {
    // The spaces on both sides tie the match to a whole name in the table's method column.
    const size_t at = r.out.find(std::string(" ") + method + " ");
    ASSERT_NE(at, std::string::npos) << method << "\n" << r.out;
    // Goes back from the name to the start of its line, where the mark stands. If no newline comes
    // before it, npos + 1 wraps to 0, the start of the output.
    const size_t line = r.out.rfind('\n', at) + 1;
    marked += r.out[line] == '*';
  }
  // Which method wins is left open; what matters is that exactly one of these rows carries the
  // star.
  EXPECT_EQ(marked, 1) << r.out;
}

TEST_F(VxOnTheSample, ForceReplacesOnlyTheStructure) {
  ASSERT_EQ(run_vx(dir(), {"build", "in.tif", "-o", "again", "--layout", "tree", "-q"}).status, 0);
  // A file that does not belong to the structure, put into its directory to see whether --force
  // spares it.
  std::ofstream(dir() + "/again/notes.txt") << "mine\n";
  const process_result r = run_vx(dir(), {"build", "in.tif", "-o", "again", "--force", "--k", "3", "-q"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(fs::exists(dir() + "/again/notes.txt"));
  // The new structure has k 3, so a k 2 manifest still lying there would mean that the old files
  // were left beside the new ones.
  EXPECT_FALSE(fs::exists(dir() + "/again/k2_manifest.json"));
  const process_result info = run_vx(dir(), {"info", "again"});
  EXPECT_TRUE(cli_test::has_lines(info.out, "parameters:   k 3, regular grouping (delta 1)\n")) << info.out;
}

// A build that is refused or fails after --force leaves the structure it was to replace as it was
// (it is built beside OUT and moved into place only when complete), in both layouts.
TEST_F(VxOnTheSample, AFailedForcedBuildKeepsTheOldStructure) {
  std::ofstream(dir() + "/notes.txt") << "not a raster\n";
  const struct {
    const char* out;
    std::vector<std::string> extra;
    // Options that make the second build fail. An empty list means that the options are fine and
    // the input is at fault: the build then reads notes.txt, which is no raster.
    std::vector<std::string> failing;
  } cases[] = {
      {"kept_tree", {"--layout", "tree"}, {"--layout", "tree", "--unit", "4", "4", "3"}},
      {"kept_tree_input", {"--layout", "tree"}, {}},
      {"kept.vxc", {"--layout", "compact"}, {"--layout", "compact", "--unit", "64", "64", "2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    std::vector<std::string> build = {"build", "in.tif", "-o", c.out, "-q"};
    build.insert(build.end(), c.extra.begin(), c.extra.end());
    ASSERT_EQ(run_vx(dir(), build).status, 0);
    // The output of verify before the failed build is kept, to be compared with the one after it.
    const process_result before = run_vx(dir(), {"verify", c.out});
    std::vector<std::string> again = {"build", c.failing.empty() ? "notes.txt" : "in.tif", "-o", c.out, "--force"};
    again.insert(again.end(), c.failing.begin(), c.failing.end());
    const process_result failed = run_vx(dir(), again);
    EXPECT_NE(failed.status, 0);
    EXPECT_NE(failed.err.find("vx: error: "), std::string::npos) << failed.err;
    EXPECT_EQ(failed.err.find(".vx-"), std::string::npos) << "messages name OUT, not the staging place: " << failed.err;
    const process_result after = run_vx(dir(), {"verify", c.out});
    EXPECT_EQ(after.status, 0) << after.out << after.err;
    // Status 0 shows that the files still match their manifest; equal output shows that it reports
    // the same structure as before.
    EXPECT_EQ(after.out, before.out);
  }
  // Runs after the last case, over the shared directory: a staging place that a failed build did
  // not remove would show up here by its name.
  for (const auto& entry : fs::directory_iterator(dir())) {
    EXPECT_EQ(entry.path().filename().string().find(".vx-"), std::string::npos) << "left behind: " << entry.path();
  }
}

TEST_F(VxOnTheSample, TheProgressBarIsDrawnOnATerminalOnly) {
  // A pseudo-terminal as standard error: script runs the command in one.
  const std::string command = vx_test::kVx + " build in.tif -o on_terminal --layout tree -q";
  // With -e, script returns the status of the command it ran, so the check below is about vx and
  // not about script. What the command writes to the terminal arrives on script's standard output,
  // hence tty.out although vx draws the bar on standard error; the typescript goes to /dev/null.
  const process_result tty = run_process(dir(), {"/usr/bin/script", "-qec", command, "/dev/null"});
  ASSERT_EQ(tty.status, 0) << tty.err;
  EXPECT_NE(tty.out.find("\r[##############################] 6/6 bands"), std::string::npos) << tty.out;
  EXPECT_NE(tty.out.find(" left"), std::string::npos);
  // In a pipe: nothing unless asked.
  const process_result piped = run_vx(dir(), {"build", "in.tif", "-o", "in_pipe", "-q"});
  EXPECT_EQ(piped.err, "");
  const process_result asked =
      run_vx(dir(), {"build", "in.tif", "-o", "asked", "--layout", "tree", "-q", "--progress"});
  // Each redraw starts with a carriage return, so the text from the last one on is the final state
  // of the bar. Earlier states depend on timing and are not compared. The escape sequence at the
  // end clears what a longer, older line left behind.
  EXPECT_TRUE(cli_test::matches_text(asked.err.substr(asked.err.rfind('\r')),
                                     "\r[##############################] 6/6 bands  {number} MB/s  0:00 left\033[K\n"))
      << asked.err;
}

TEST_F(VxOnTheSample, HelpOfTheProgramAndOfEverySubcommandEndsWithStatus0) {
  const process_result top = run_vx(dir(), {"--help"});
  EXPECT_EQ(top.status, 0);
  EXPECT_NE(top.out.find("Usage: vx [OPTIONS] SUBCOMMAND"), std::string::npos);
  // The subcommands are listed by hand: a new one has to be added here to have its help checked.
  for (const char* command :
       {"build", "info", "verify", "export", "cell", "window", "spectrum", "search", "count", "compare"}) {
    const process_result r = run_vx(dir(), {command, "--help"});
    EXPECT_EQ(r.status, 0) << command;
    EXPECT_NE(r.out.find(std::string("Usage: vx ") + command + " [OPTIONS]"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
  }
}

// A signed raster with nodata and band descriptions, built irregularly, and headerless input.
TEST(VxOtherRasters, SignedGeoTiffRoundTripsWithItsNodataAndDescriptions) {
  scratch_dir dir;
  // The other values run from -3000 - 41 * 46 = -4886 to -3000 + 97 * 60 + 500 * 2 = 3820. They
  // fit Int16 and cannot be -9999 by accident, so those cells are exactly the ones where x + y is
  // a multiple of 13.
  ASSERT_TRUE(vx_test::write_geotiff(dir / "signed.tif", 61, 47, 3, GDT_Int16, [](int x, int y, int z) {
    return (x + y) % 13 == 0 ? -9999.0 : -3000.0 + 97.0 * x - 41.0 * y + 500.0 * z;
  }));
  ASSERT_EQ(run_vx(dir.path(), {"build", "signed.tif", "-o", "s", "--grouping", "irregular", "--k", "3"}).status, 0);
  // The last row of the first column: 46 is not a multiple of 13, so the cell holds a real value,
  // the lowest of the raster.
  const process_result cell = run_vx(dir.path(), {"cell", "s", "0", "46", "1"});
  EXPECT_EQ(cell.out, std::to_string(-3000 - 41 * 46) + "\n");
  // The nodata cells are kept: a count finds them when asked to (by default it leaves them out).
  const process_result count = run_vx(dir.path(), {"count", "s", "-9999", "-9999", "--with-nodata"});
  const pixels input = vx_test::read_pixels(dir / "signed.tif");
  // The reference counts over the samples of all three bands, and the command, given no --bands,
  // must do the same.
  EXPECT_EQ(count.out, std::to_string(std::count(input.values.begin(), input.values.end(), -9999)) + "\n");
  ASSERT_EQ(run_vx(dir.path(), {"export", "s", "back.tif"}).status, 0);
  EXPECT_TRUE(vx_test::read_pixels(dir / "back.tif").values == input.values);
  EXPECT_EQ(vx_test::gdalinfo_without_names(dir.path(), "back.tif"),
            vx_test::gdalinfo_without_names(dir.path(), "signed.tif"));
}

TEST(VxOtherRasters, ANetCdfSubdatasetAndAVirtualRasterOfChosenBands) {
  scratch_dir dir;
  fs::copy_file(vx_test::kSampleTif, dir / "in.tif");
  ASSERT_EQ(run_process(dir.path(), {"/usr/bin/gdal_translate", "-q", "-of", "netCDF", "in.tif", "scene.nc"}).status,
            0);
  // The virtual raster numbers its bands by the order of the -b options: its band 1 is band 5 of
  // the input, its band 2 is band 2.
  ASSERT_EQ(run_process(dir.path(), {"/usr/bin/gdalbuildvrt", "-q", "-b", "5", "-b", "2", "pick.vrt", "in.tif"}).status,
            0);
  // The subdataset holds a single band, so the third band of the input is asked for as band 1 of
  // the structure below, and compared with index 2.
  ASSERT_EQ(run_vx(dir.path(), {"build", "NETCDF:\"scene.nc\":Band3", "-o", "nc", "-q"}).status, 0);
  ASSERT_EQ(run_vx(dir.path(), {"build", "pick.vrt", "-o", "vrt", "-q"}).status, 0);
  const pixels input = vx_test::read_pixels(dir / "in.tif");
  EXPECT_EQ(run_vx(dir.path(), {"cell", "nc", "7", "300", "1"}).out, std::to_string(input.at(7, 300, 2)) + "\n");
  EXPECT_EQ(run_vx(dir.path(), {"spectrum", "vrt", "7", "300"}).out,
            "1 " + std::to_string(input.at(7, 300, 4)) + "\n2 " + std::to_string(input.at(7, 300, 1)) + "\n");
}

TEST(VxOtherRasters, HeaderlessFilesInEitherByteOrder) {
  scratch_dir dir;
  const std::vector<unsigned char> big = file_bytes(vx_test::kSampleRaw);
  std::vector<unsigned char> little(big.size());
  // Steps by whole samples of two bytes; the test on i + 1 keeps the read of the low byte inside
  // the vector.
  for (size_t i = 0; i + 1 < big.size(); i += 2) {
    // Every sample less 100, as int16, little-endian.
    const int v = (big[i] << 8 | big[i + 1]) - 100;
    // The low byte goes first. A sample of 7 becomes -93, which is FFA3 in 16 bits and is stored
    // as A3 FF.
    little[i] = static_cast<unsigned char>(v & 0xFF);
    little[i + 1] = static_cast<unsigned char>((v >> 8) & 0xFF);
  }
  // The unnamed stream is closed at the end of the statement, so the file is complete before vx
  // opens it.
  std::ofstream(dir / "scene.le16", std::ios::binary)
      .write(reinterpret_cast<const char*>(little.data()), static_cast<std::streamsize>(little.size()));
  fs::copy_file(vx_test::kSampleRaw, dir / "scene.be16");
  ASSERT_EQ(run_vx(dir.path(), {"build", "scene.be16", "-o", "b", "--raw", "349", "352", "6", "--endian", "big",
                                "--layout", "tree", "-q"})
                .status,
            0);
  // A headerless file does not tell its sample type: without --signed the bytes A3 FF would mean
  // 65443 instead of -93. The size counts all six bands of the file even though two are kept.
  ASSERT_EQ(run_vx(dir.path(), {"build", "scene.le16", "-o", "l", "--raw", "349", "352", "6", "--endian", "little",
                                "--signed", "--bands", "4-5", "--layout", "tree", "-q"})
                .status,
            0);
  const pixels input = vx_test::read_pixels(vx_test::kSampleTif);
  for (const auto& p : {std::pair<int, int>{0, 0}, {348, 351}, {200, 100}}) {
    const std::string x = std::to_string(p.first), y = std::to_string(p.second);
    EXPECT_EQ(run_vx(dir.path(), {"cell", "b", x, y, "5"}).out, std::to_string(input.at(p.first, p.second, 4)) + "\n");
    // Bands 4 and 5 were kept, so band 2 of this structure is band 5 of the file, the same index 4
    // as in the line above, less the 100 taken off.
    EXPECT_EQ(run_vx(dir.path(), {"cell", "l", x, y, "2"}).out,
              std::to_string(input.at(p.first, p.second, 4) - 100) + "\n");
  }
  // The numbers of the chosen bands must survive as the source's own, 4 and 5, and a file without
  // a header must be described as having no georeferencing.
  const process_result info = run_vx(dir.path(), {"info", "l"});
  EXPECT_TRUE(cli_test::has_lines(info.out,
                                  "raster:       349 columns, 352 rows, 2 bands of signed 16-bit samples\n"
                                  "parameters:   k 2, regular grouping (delta 1)\n"));
  EXPECT_TRUE(cli_test::has_lines(info.out,
                                  "source:       raw file, Int16 samples, bands 4, 5\n"
                                  "geotransform: none\n"
                                  "projection:   none\n"));
}

}  // namespace

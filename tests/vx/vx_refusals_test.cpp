// Command lines vx refuses: the status (2 for an option or value that cannot be right, 1 for
// what cannot be done), the one line that says why, and nothing written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "vx/vx_fixture.h"

namespace {

namespace fs = std::filesystem;
using vx_test::run_vx;
using vx_test::scratch_dir;

// Runs vx once for each row of a table of bad command lines and compares its status, standard
// error and standard output with the row. The fixture fills one scratch directory before the first
// case with a raster, a structure built from it and inputs of unsuitable kinds, and the rows name
// these by relative path. The cases share that directory and none of them cleans up, so the rows
// rely on refusals leaving it as it was. A row's expected text also picks the comparison: the
// whole output if it ends in a line end, otherwise just its start.
struct refusal {
  // The arguments after the program name, so the empty list of the first row is vx run bare.
  std::vector<std::string> args;
  // Status 2 can depend on the raster as well as on the syntax: band 7 of a raster with 6 bands is
  // 2, while an input file that does not exist is 1.
  int status;
  // Must not be empty, as the test looks at its last character. Leave the line end off only where
  // the rest of the line is not vx's own wording.
  std::string err;
};

// The numbers in the rows follow from the sample of 349 x 352 cells and 6 bands. The window at x =
// 300 with width 50 would end at 350, one column past 349; a unit of 64 x 64 x 2 is 8192 cells,
// over 4096 although each side is allowed; 349 x 352 x 5 samples of 2 bytes are 1228480 bytes,
// more than in.tif holds. A new build row should write to new, the one output name the test looks
// for afterwards.
const refusal REFUSALS[] = {
    {{}, 2, "vx: error: A subcommand is required (see vx --help)\n"},
    {{"bogus"}, 2, "vx: error: unknown command bogus (see vx --help)\n"},
    {{"build"}, 2, "vx: error: INPUT is required (see vx build --help)\n"},
    {{"build", "in.tif"}, 2, "vx: error: --output is required (see vx build --help)\n"},
    {{"build", "in.tif", "-o", "new", "--frob"},
     2,
     "vx: error: The following argument was not expected: --frob (see vx build --help)\n"},
    {{"build", "in.tif", "-o"}, 2, "vx: error: --output: 1 required TEXT missing (see vx build --help)\n"},
    {{"build", "in.tif", "-o", "new", "--k", "9"},
     2,
     "vx: error: --k: Value 9 not in range 2 to 8 (see vx build --help)\n"},
    {{"build", "in.tif", "-o", "new", "--k", "two"},
     2,
     "vx: error: --k: Value two not in range 2 to 8 (see vx build --help)\n"},
    {{"build", "in.tif", "-o", "new", "--grouping", "odd"},
     2,
     "vx: error: --grouping: odd not in {regular,irregular} (see vx build --help)\n"},
    {{"build", "in.tif", "-o", "new", "--delta", "0"},
     2,
     "vx: error: --delta: only 1 is accepted (got 0): with a larger delta the bands between two stored whole cannot "
     "be read back; --grouping irregular stores bands against others and can be queried (see vx build --help)\n"},
    {{"build", "in.tif", "-o", "new", "--delta", "2"},
     2,
     "vx: error: --delta: only 1 is accepted (got 2): with a larger delta the bands between two stored whole cannot "
     "be read back; --grouping irregular stores bands against others and can be queried (see vx build --help)\n"},
    {{"build", "in.tif", "-o", "new", "--unit", "4", "4"},
     2,
     "vx: error: --unit: At least 3 required but received 2 (see vx build --help)\n"},
    {{"build", "in.tif", "-o", "new", "--layout", "compact", "--unit", "0", "4", "3"},
     2,
     "vx: error: --unit: Value 0 not in range 1 to 64 (see vx build --help)\n"},
    {{"build", "in.tif", "-o", "new", "--layout", "tree", "--unit", "4", "4", "3"},
     2,
     "vx: error: --unit is an option of the compact layout (drop --layout tree)\n"},
    {{"build", "in.tif", "-o", "new", "--layout", "compact", "--k", "3"},
     2,
     "vx: error: --k, --grouping and --delta are options of the tree layout (drop --layout compact)\n"},
    {{"build", "in.tif", "-o", "new", "--k", "3", "--unit", "4", "4", "3"},
     2,
     "vx: error: --unit is an option of the compact layout, --k, --grouping and --delta of the tree layout: give the "
     "options of one\n"},
    {{"build", "in.tif", "-o", "new.vxc", "--layout", "tree"},
     2,
     "vx: error: -o new.vxc names a compact file (.vxc), but the tree layout writes a directory; use another name or "
     "--layout compact\n"},
    {{"build", "in.tif", "-o", "new.vxc", "--grouping", "irregular"},
     2,
     "vx: error: -o new.vxc names a compact file (.vxc), but the tree layout writes a directory; use another name or "
     "--layout compact\n"},
    {{"build", "in.tif", "-o", "new/", "--layout", "compact"},
     2,
     "vx: error: -o new/ names a directory (it ends in /), but the compact layout writes one file; drop the / or use "
     "--layout tree\n"},
    {{"build", "in.tif", "-o", "new", "--layuot", "tree"},
     2,
     "vx: error: The following arguments were not expected: tree --layuot; did you mean --layout? (see vx build "
     "--help)\n"},
    {{"biuld", "in.tif"}, 2, "vx: error: unknown command biuld; did you mean build? (see vx --help)\n"},
    {{"build", "in.tif", "-o", "new", "--layout", "compact", "--unit", "64", "64", "2"},
     2,
     "vx: error: cannot build new: a unit of 64 x 64 x 2 cells is too large (each side at most 64, at most 4096 "
     "cells)\n"},
    {{"build", "in.tif", "-o", "new", "--threads", "-1"},
     2,
     "vx: error: --threads: Value -1 not in range 0 to 1024 (see vx build --help)\n"},
    {{"build", "in.tif", "-o", "new", "--bands", "7"},
     2,
     "vx: error: --bands: band 7 does not exist: the raster has 6 bands\n"},
    {{"build", "in.tif", "-o", "new", "--bands", "3-1"}, 2, "vx: error: --bands: the range 3-1 runs backwards\n"},
    {{"build", "in.tif", "-o", "new", "--raw", "349", "352"},
     2,
     "vx: error: --raw: At least 3 required but received 2 (see vx build --help)\n"},
    {{"build", "in.tif", "-o", "new", "--raw", "0", "352", "6", "--endian", "big"},
     2,
     "vx: error: --raw: Value 0 not in range 1 to 65535 (see vx build --help)\n"},
    {{"build", "in.tif", "-o", "new", "--endian", "big"},
     2,
     "vx: error: --endian requires --raw (see vx build --help)\n"},
    {{"build", "in.tif", "-o", "new", "--raw", "349", "352", "6"},
     2,
     "vx: error: --raw requires --endian (see vx build --help)\n"},
    {{"build", "in.tif", "-o", "new", "--raw", "349", "352", "6", "--endian", "middle"},
     2,
     "vx: error: --endian: middle not in {big,little} (see vx build --help)\n"},
    {{"build", "missing.tif", "-o", "new"}, 1, "vx: error: cannot read missing.tif: no such file\n"},
    {{"build", "notes.txt", "-o", "new"}, 1, "vx: error: cannot read notes.txt as a raster"},
    {{"build", "float.tif", "-o", "new/"},
     1,
     "vx: error: the tree layout holds 8- and 16-bit integers, not Float32 values: build them with the compact "
     "layout (--layout compact)\n"},
    {{"build", "wide.tif", "-o", "new", "--layout", "tree"},
     1,
     "vx: error: the tree layout holds 8- and 16-bit integers, not UInt32 values: build them with the compact "
     "layout (--layout compact)\n"},
    {{"build", "complex.tif", "-o", "new"},
     1,
     "vx: error: complex.tif: band 1 holds CFloat32 samples; vx stores integers of 8, 16 and 32 bits and floats of "
     "32 and 64 bits (convert complex values to their real and imaginary components, 64-bit integers with "
     "gdal_translate -ot Float64 or -ot Int32 if they fit)\n"},
    {{"build", "broken.vrt", "-o", "new"},
     1,
     "vx: error: cannot read band 1 of broken.vrt (missing.tif: No such file or directory)\n"},
    {{"build", "two.nc", "-o", "new"},
     1,
     "vx: error: two.nc holds no raster bands of its own but 2 subdatasets: give one as INPUT, e.g. "
     "NETCDF:\"two.nc\":Band1 (gdalinfo two.nc lists them)\n"},
    {{"build", "in.tif", "-o", "new", "--raw", "349", "352", "5", "--endian", "big"},
     1,
     "vx: error: in.tif holds 798453 bytes, but 5 bands of 352 rows of 349 16-bit samples are 1228480 bytes; check "
     "--raw NX NY NZ\n"},
    {{"build", "in.tif", "-o", "scene"}, 1, "vx: error: scene exists; add --force to replace it\n"},
    {{"build", "in.tif", "-o", "notes.txt/new"},
     1,
     "vx: error: cannot build notes.txt/new: cannot create a file beside notes.txt/new (Not a directory)\n"},
    {{"info", "nowhere"}, 1, "vx: error: nowhere does not exist\n"},
    {{"info", "empty"}, 1, "vx: error: empty holds no structure (no k<k>_manifest.json): build one with vx build\n"},
    {{"verify"}, 2, "vx: error: STRUCTURE is required (see vx verify --help)\n"},
    {{"cell", "scene", "349", "0", "1"},
     2,
     "vx: error: the cell (349, 0) lies outside the raster of 349 columns and 352 rows (X and Y count from 0)\n"},
    {{"cell", "scene", "0", "0", "7"},
     2,
     "vx: error: band 7 does not exist: the raster has 6 bands (counted from 1)\n"},
    {{"cell", "scene", "0", "0", "0"}, 2, "vx: error: BAND: Value 0 not in range 1 to 65535 (see vx cell --help)\n"},
    {{"cell", "scene", "-1", "0", "1"}, 2, "vx: error: Could not convert: X = -1 (see vx cell --help)\n"},
    {{"cell", "scene", "0", "0"}, 2, "vx: error: BAND is required (see vx cell --help)\n"},
    {{"window", "scene", "--x", "300", "--y", "0", "--width", "50", "--height", "1"},
     2,
     "vx: error: the window of 50 x 1 cells at (300, 0) does not fit the raster of 349 x 352 cells\n"},
    {{"window", "scene", "--x", "0", "--y", "0", "--width", "0", "--height", "1"},
     2,
     "vx: error: --width: Value 0 not in range 1 to 65535 (see vx window --help)\n"},
    {{"spectrum", "scene", "0", "352"},
     2,
     "vx: error: the cell (0, 352) lies outside the raster of 349 columns and 352 rows (X and Y count from 0)\n"},
    {{"search", "scene", "1", "2", "--bands", "1,3"},
     2,
     "vx: error: --bands: a search covers one range of bands, e.g. 2-4 (got 1,3)\n"},
    {{"count", "scene", "1", "2", "--window", "0", "0", "3"},
     2,
     "vx: error: --window: At least 4 required but received 3 (see vx count --help)\n"},
    {{"count", "scene", "low", "2"}, 2, "vx: error: Could not convert: LO = low (see vx count --help)\n"},
    {{"export", "scene", "notes.txt"}, 1, "vx: error: notes.txt exists; add --force to replace it\n"},
    {{"export", "scene", "out.x", "--format", "NOPE"},
     2,
     "vx: error: --format NOPE: not a GDAL driver that writes rasters (see gdalinfo --formats), nor raw\n"},
    {{"export", "scene", "notes.txt/out.tif"}, 1, "vx: error: cannot write notes.txt/out.tif"},
    {{"compare", "float.tif"}, 1, "vx: error: float.tif: band 1 holds Float32 samples"},
};

// The set-up is static and runs before any case has its parameter, so it cannot depend on the row:
// whatever file a row needs has to be made here for all of them.
class Refusals : public testing::TestWithParam<refusal> {
 protected:
  // One directory for every case: the sample, a structure of it, rasters vx does not take.
  static void SetUpTestSuite() {
    // Made here and not where the pointer is defined, so that merely loading the program or
    // listing its tests makes no directory.
    dir_ = std::make_unique<scratch_dir>();
    // The rows quote this file's columns, rows, bands and even its size of 798453 bytes, so
    // another sample means new expected texts.
    fs::copy_file(vx_test::kSampleTif, *dir_ / "in.tif");
    // The stream is a temporary: it is flushed and closed at the end of the statement, before vx
    // reads the file. The rows use notes.txt in three ways: as an input that is no raster, as an
    // export target that already exists, and as a plain file where a path needs a directory
    // (notes.txt/new).
    std::ofstream(*dir_ / "notes.txt") << "not a raster\n";
    // A virtual raster whose source file is missing: GDAL opens it and fails at the first read.
    std::ofstream(*dir_ / "broken.vrt")
        << "<VRTDataset rasterXSize=\"10\" rasterYSize=\"10\"><VRTRasterBand dataType=\"Byte\" band=\"1\">"
           "<SimpleSource><SourceFilename>missing.tif</SourceFilename><SourceBand>1</SourceBand>"
           "</SimpleSource></VRTRasterBand></VRTDataset>\n";
    // An existing directory without a manifest gets a different message from a name that does not
    // exist, which the row with nowhere covers.
    fs::create_directory(*dir_ / "empty");
    // Two rows use this raster. The build gives no --layout, and the slash that ends new/ is what
    // brings it to the tree layout's refusal; compare refuses the Float32 samples by themselves.
    vx_test::write_geotiff(*dir_ / "float.tif", 5, 4, 1, GDT_Float32, [](int x, int, int) { return x + 0.5; });
    // The values 0 to 4 would fit in 8 bits: the tree layout's refusal expected here goes by the
    // band's type, not by what it holds.
    vx_test::write_geotiff(*dir_ / "wide.tif", 5, 4, 1, GDT_UInt32, [](int x, int, int) { return x; });
    // Plain real values are enough, since the refusal names the sample type CFloat32.
    vx_test::write_geotiff(*dir_ / "complex.tif", 5, 4, 1, GDT_CFloat32, [](int x, int, int) { return x; });
    // Needs in.tif, copied above. The cell, window, spectrum, search, count and export rows query
    // this structure, and the build row with -o scene needs it to exist already so that the
    // missing --force is what stops it.
    run_vx(dir_->path(), {"build", "in.tif", "-o", "scene", "-q"});
    // A NetCDF file of two bands holds them as two variables, each a subdataset.
    run_process(dir_->path(),
                {"/usr/bin/gdal_translate", "-q", "-of", "netCDF", "-b", "1", "-b", "2", "in.tif", "two.nc"});
  }
  // Lets go of the directory when the suite ends instead of leaving it to the destruction of
  // static objects at exit.
  static void TearDownTestSuite() { dir_.reset(); }
  // Shared by the cases, so a file that one row wrongly left behind would still be there for the
  // next ones.
  static std::unique_ptr<scratch_dir> dir_;
};

std::unique_ptr<scratch_dir> Refusals::dir_;

// The checks are EXPECT, not ASSERT, so a row with the wrong status still shows how its message
// and its files differ.
TEST_P(Refusals, OneLineTheStatusAndNothingWritten) {
  const refusal& c = GetParam();
  const process_result r = run_vx(dir_->path(), c.args);
  EXPECT_EQ(r.status, c.status);
  // A message that ends without its line end is the start of the line (GDAL adds its own reason).
  if (c.err.back() == '\n') {
    // Equality also rules out a second line, such as a library's own message printed before or
    // after vx's.
    EXPECT_EQ(r.err, c.err);
  } else {
    // rfind with position 0 can match only at the start: it gives 0 if the output begins with the
    // text and npos otherwise, without searching further.
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    // With only the start compared, the count of line ends is what keeps the output to one line:
    // the reason after "cannot read notes.txt as a raster" may vary, but may not spill onto
    // another line.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  // Errors belong on standard error alone, so that a caller reading the results from standard
  // output gets nothing from a refused command.
  EXPECT_EQ(r.out, "");
  // Matters most for builds refused late: broken.vrt opens and fails at its first read, and even
  // then no output may remain. The name new also covers the rows that write it as new/.
  EXPECT_FALSE(fs::exists(*dir_ / "new"));
}

// Without a name generator the cases are numbered from 0 in table order, so
// CommandLines/Refusals.OneLineTheStatusAndNothingWritten/0 is the bare vx. A row put in the
// middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(CommandLines, Refusals, testing::ValuesIn(REFUSALS));

}  // namespace

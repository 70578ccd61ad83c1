// Messages that say what happened: a write that fails (here at a file size limit, as on a full
// disk) is reported with its reason, by vx and by the build library beneath it, not as a bare
// "cannot write"; a nodata value that the georeferencing record cannot hold (NaN) is not dropped
// without a word.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "vx/vx_fixture.h"

namespace {

using vx_test::scratch_dir;

struct write_case {
  const char* name;
  std::vector<std::string> args;
  std::string line;  // the start of a line of standard error
};

const write_case CASES[] = {
    {"tree build",
     {"build", "in.tif", "-o", "s", "--layout", "tree", "-q"},
     "vx: error: cannot build s: cannot write the structure files in s (File too large)"},
    {"compact build",
     {"build", "in.tif", "-o", "c.vxc", "--layout", "compact", "-q"},
     "vx: error: cannot build c.vxc: cannot write c.vxc (File too large)"},
    {"raw export",
     {"export", "scene", "out.be16", "--format", "raw"},
     "vx: error: cannot write out.be16 (File too large)"},
    {"compare's raw copy", {"compare", "in.tif"}, "vx: error: cannot write "},
};

class WriteErrors : public testing::TestWithParam<write_case> {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<scratch_dir>();
    std::filesystem::copy_file(vx_test::kSampleTif, *dir_ / "in.tif");
    const process_result built = vx_test::run_vx(dir_->path(), {"build", "in.tif", "-o", "scene", "-q"});
    ASSERT_EQ(built.status, 0) << built.err;
  }
  static void TearDownTestSuite() { dir_.reset(); }
  static std::unique_ptr<scratch_dir> dir_;
};

std::unique_ptr<scratch_dir> WriteErrors::dir_;

TEST_P(WriteErrors, TheReasonIsSaid) {
  const write_case& c = GetParam();
  std::vector<std::string> argv = c.args;
  argv.insert(argv.begin(), vx_test::kVx);
  process_options options;
  options.file_size_limit = 20 << 10;
  options.timeout_seconds = 120;
  const process_result r = run_process(dir_->path(), argv, options);
  EXPECT_EQ(r.status, 1) << r.err;
  const size_t at = r.err.find(c.line);
  ASSERT_NE(at, std::string::npos) << r.err;
  EXPECT_TRUE(at == 0 || r.err[at - 1] == '\n') << r.err;
  if (std::string(c.name) == "compare's raw copy") {
    EXPECT_NE(r.err.find("samples.raw (File too large)\n", at), std::string::npos) << r.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Commands, WriteErrors, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<write_case>& param) {
                           std::string name = param.param.name;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

// A VRT over the sample, so that a Byte band can carry a NaN nodata (a GeoTIFF rounds it to 0).
TEST(NodataWarning, ANanNodataIsNamedOnceAndTheOtherBandsKeepTheirs) {
  scratch_dir dir;
  std::filesystem::copy_file(vx_test::kSampleTif, dir / "in.tif");
  std::ofstream vrt(dir / "nan.vrt");
  vrt << "<VRTDataset rasterXSize=\"349\" rasterYSize=\"352\">";
  for (const char* band : {"1", "2", "3"}) {
    vrt << "<VRTRasterBand dataType=\"Byte\" band=\"" << band << "\"><NoDataValue>"
        << (std::string(band) == "2" ? "7" : "nan") << "</NoDataValue><SimpleSource><SourceFilename "
        << "relativeToVRT=\"1\">in.tif</SourceFilename><SourceBand>" << band << "</SourceBand></SimpleSource>"
        << "</VRTRasterBand>";
  }
  vrt << "</VRTDataset>\n";
  vrt.close();
  const process_result built = vx_test::run_vx(dir.path(), {"build", "nan.vrt", "-o", "s", "-q"});
  EXPECT_EQ(built.status, 0) << built.err;
  EXPECT_EQ(built.err,
            "vx: warning: the nodata value of bands 1, 3 is not a finite number (NaN or infinite): it is not kept with "
            "the structure, and an export has no nodata there\n");
  const process_result exported = vx_test::run_vx(dir.path(), {"export", "s", "back.tif"});
  ASSERT_EQ(exported.status, 0) << exported.err;
  GDALAllRegister();
  GDALDataset* back = static_cast<GDALDataset*>(GDALOpen((dir / "back.tif").c_str(), GA_ReadOnly));
  ASSERT_NE(back, nullptr);
  int has = 0;
  EXPECT_EQ(back->GetRasterBand(2)->GetNoDataValue(&has), 7.0);
  EXPECT_EQ(has, 1);
  GDALClose(back);
}

}  // namespace

// vexil_build for the tree layout: the files of a build from memory are those vexil writes into
// ./data5/ for the same raster and parameters, and they open and answer like the raster.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cli/process_runner.h"
#include "vexil/build.h"
#include "programs/vexil_program/program.h"
#include "tree/manifest.h"
#include "vexil/query.h"
#include "support/tree_support.h"

namespace {

namespace fs = std::filesystem;
using vexil_test::ScopedWorkDir;

// A raster in memory, band after band, row after row.
struct raster {
  // The size in columns, rows and bands. `samples` must hold nx * ny * nz entries, as the
  // accessors below do not check it.
  uint32_t nx, ny, nz;
  bool is_signed;
  // Raw 16-bit patterns for both kinds of raster; is_signed only decides how value() and the
  // library read them.
  std::vector<uint16_t> samples;
  // The view borrows the samples: it is good only while this raster lives and its vector is not
  // resized.
  vexil_raster_view view() const { return {nx, ny, nz, is_signed ? 1 : 0, samples.data()}; }
  // The value a query should return for a cell. The pattern 64636 is -900 in a signed raster and
  // 64636 in an unsigned one.
  int32_t value(uint32_t x, uint32_t y, uint32_t z) const {
    const uint16_t s = samples[(static_cast<size_t>(z) * ny + y) * nx + x];
    return is_signed ? static_cast<int16_t>(s) : s;
  }
};

// Smooth fields with noise, bands that repeat another plus a constant (the grouping stores them
// against a snapshot), a band of zeros, and signed rasters that cross zero.
raster make_raster(uint32_t nx, uint32_t ny, uint32_t nz, bool is_signed, unsigned seed) {
  raster r{nx, ny, nz, is_signed, {}};
  std::mt19937 rng(seed);
  r.samples.resize(static_cast<size_t>(nx) * ny * nz);
  // Bands must be filled in rising order, because bands 1, 4, 7 and so on are computed from the
  // band before. With 7 bands, 1 and 4 are shifted copies, 2 is zero, and 0, 3, 5 and 6 are noisy
  // fields.
  for (uint32_t z = 0; z < nz; z++) {
    for (uint32_t y = 0; y < ny; y++) {
      for (uint32_t x = 0; x < nx; x++) {
        int32_t v;
        if (z % 3 == 1) {
          // In a signed raster the band before already has its 900 taken off and this one loses
          // another 900 below, so the shift between the two is 7 - 900 = -893 and not 7. It is
          // constant either way.
          v = static_cast<int32_t>(r.value(x, y, z - 1)) + 7;  // the band before, shifted
        } else if (z == 2) {
          v = 0;  // all-zero lists: empty Max and Min files
        } else {
          // Cell (2, 1) of band 0 gets 80 + 25 = 105 plus noise from 0 to 15.
          v = static_cast<int32_t>(40 * x + 25 * y + 100 * z) + static_cast<int32_t>(rng() % 16);
        }
        // Cell (0, 0) of band 0 then lies from -900 to -885, while the far corner of a 29 x 31
        // band is at least 1120 + 750 - 900 = 970. Band 2 is left out to stay all zero.
        if (is_signed && z != 2) v -= 900;
        // A negative value wraps into 16 bits, so -900 is stored as 64636; value() turns it back
        // for signed rasters.
        r.samples[(static_cast<size_t>(z) * ny + y) * nx + x] = static_cast<uint16_t>(v);
      }
    }
  }
  return r;
}

// The sample raster of the repository, read from its big-endian file.
raster sample_raster() {
  // The size is fixed here and not read from the file, which has no header to tell it.
  raster r{349, 352, 6, false, {}};
  const std::vector<unsigned char> bytes =
      vexil_test::read_file(std::string(VEXIL_SOURCE_DIR) + "/samples/landsat7_349x352x6.be16");
  // The count follows the length of the file: 349 * 352 * 6 = 737088 samples need 1474176 bytes. A
  // file of another length would not fit the size above.
  r.samples.resize(bytes.size() / 2);
  // The high byte comes first: the bytes 1 and 2 make 1 * 256 + 2 = 258.
  for (size_t i = 0; i < r.samples.size(); i++)
    r.samples[i] = static_cast<uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  return r;
}

// Runs vexil on the raster in wd (scene.be16 and its positions file) and returns its status.
process_result run_vexil(const ScopedWorkDir& wd, const raster& r, uint32_t k, bool irregular) {
  // write_raster_file takes one vector per band, so the samples are cut into slices of nx * ny.
  std::vector<vexil_test::Band> bands;
  for (uint32_t z = 0; z < r.nz; z++) {
    const auto first = r.samples.begin() + static_cast<std::ptrdiff_t>(z) * r.nx * r.ny;
    bands.emplace_back(first, first + static_cast<std::ptrdiff_t>(r.nx) * r.ny);
  }
  // EXPECT and not ASSERT, since ASSERT returns without a value and this function has to return a
  // result. A failure here is recorded and the run goes on.
  EXPECT_TRUE(vexil_test::write_raster_file(wd.path() + "/scene.be16", bands));
  std::vector<uint32_t> x(NUM_OF_ITERATIONS), y(NUM_OF_ITERATIONS), z(NUM_OF_ITERATIONS);
  // Keeps what the next call prints out of the output of the test; the captured text is dropped.
  testing::internal::CaptureStdout();
  EXPECT_EQ(create_random_locations_seeded(x.data(), y.data(), z.data(), r.nx, r.ny, r.nz, "scene.be16", 3), 0);
  testing::internal::GetCapturedStdout();
  // The program takes the size as bands, rows, columns, the reverse of the order in `raster`. The
  // argument after them is 3 for signed samples and 2 for unsigned ones.
  return run_process(wd.path(),
                     {VEXIL_BIN, "scene.be16", std::to_string(r.nz), std::to_string(r.ny), std::to_string(r.nx),
                      r.is_signed ? "3" : "2", std::to_string(k), "1", "0", irregular ? "1" : "0"});
}

// The files of a structure directory, by name (the lock file aside: it belongs to no build).
std::vector<std::string> structure_files(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name != "vexil.lock") names.push_back(name);
  }
  // A directory is listed in no fixed order; sorting lets two listings be compared with ==.
  std::sort(names.begin(), names.end());
  return names;
}

// A manifest that cannot be read is recorded as a failure with its reason, but the function still
// returns, so the caller goes on with whatever was filled in.
structure_manifest read_back_manifest(const std::string& dir, uint32_t k) {
  structure_manifest m{};
  std::string why;
  EXPECT_EQ(read_manifest(dir.c_str(), k, &m, &why), 0) << why;
  return m;
}

// Builds a tree with defaults except for k, grouping and metadata, and returns the status for the
// caller to check. `error` may be null, as in the threaded test; metadata left null means none is
// stored.
int build(const raster& r, const std::string& dir, uint32_t k, bool irregular, vexil_error* error,
          const char* metadata = nullptr) {
  vexil_build_options options;
  vexil_build_options_init(&options);
  options.k_val = k;
  options.grouping = irregular ? VEXIL_GROUPING_IRREGULAR : VEXIL_GROUPING_REGULAR;
  options.metadata = metadata;
  const vexil_raster_view view = r.view();
  return vexil_build(&view, dir.c_str(), &options, error);
}

// Every cell of every band through one window per band, against the raster.
void expect_answers_like(const std::string& dir, const raster& r, uint32_t k) {
  vexil_open_options open_options;
  vexil_open_options_init(&open_options);
  // Selects the structure by its k, which has to be the one it was built with. The compact test
  // passes 0 here.
  open_options.k_val = k;
  vexil_structure* s = nullptr;
  vexil_error error{};
  // A failed ASSERT leaves only this helper; the test that called it records the failure and
  // carries on with its next statement.
  ASSERT_EQ(vexil_open(dir.c_str(), &open_options, &s, &error), VEXIL_OK) << error.message;
  vexil_info info;
  vexil_describe(s, &info);
  EXPECT_EQ(info.nx, r.nx);
  EXPECT_EQ(info.ny, r.ny);
  EXPECT_EQ(info.nz, r.nz);
  EXPECT_EQ(info.is_signed, r.is_signed ? 1 : 0);
  std::vector<vexil_value> out(static_cast<size_t>(r.nx) * r.ny * r.nz);
  // One call reads everything: the window spans the full band and the band range 0 to nz - 1
  // includes both ends.
  const vexil_window whole{0, 0, r.nx, r.ny};
  ASSERT_EQ(vexil_read_window(s, &whole, 0, r.nz - 1, out.data(), out.size(), &error), VEXIL_OK) << error.message;
  // Wrong cells are counted and checked once, so a broken build gives one failure with a number
  // instead of one for every cell.
  size_t wrong = 0;
  for (uint32_t z = 0; z < r.nz; z++) {
    for (uint32_t y = 0; y < r.ny; y++) {
      for (uint32_t x = 0; x < r.nx; x++) {
        if (out[(static_cast<size_t>(z) * r.ny + y) * r.nx + x] != r.value(x, y, z)) wrong++;
      }
    }
  }
  EXPECT_EQ(wrong, 0u);
  vexil_close(s);
}

// One raster with the parameters of its build. When `sample` is set, the size and the sign are not
// used, which is why those cases leave them at 0.
struct same_files_case {
  const char* name;
  uint32_t nx, ny, nz;
  bool is_signed;
  uint32_t k;
  bool irregular;
  bool sample;  // the repository's sample raster instead of a synthetic one
};

class SameFilesAsVexil : public testing::TestWithParam<same_files_case> {};

// Runs the vexil program and the library on the same raster, compares the two directories by file
// names, by bytes and by manifest, and then reads the library's structure back. Names come first,
// so a missing or extra file stops the test before any bytes are compared.
TEST_P(SameFilesAsVexil, FileForFileAndAnswersLikeTheRaster) {
  const same_files_case& c = GetParam();
  const raster r = c.sample ? sample_raster() : make_raster(c.nx, c.ny, c.nz, c.is_signed, 11);
  ScopedWorkDir wd;
  ASSERT_TRUE(wd.ok());
  const process_result ran = run_vexil(wd, r, c.k, c.irregular);
  ASSERT_EQ(ran.status, 0) << ran.err;

  // Several levels below the working directory, none of which exists yet: the build has to create
  // the parents too.
  const std::string out = wd.path() + "/built/from/memory";
  vexil_error error{};
  // A library build prints none of vexil's trace (its all-zero lists included).
  testing::internal::CaptureStdout();
  // Both captures are ended before the status is asserted; an early return would leave the output
  // of later tests captured.
  testing::internal::CaptureStderr();
  const int built = build(r, out, c.k, c.irregular, &error);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(built, VEXIL_OK) << error.message;

  const std::string data5 = wd.path() + "/data5";
  const std::vector<std::string> names = structure_files(data5);
  ASSERT_EQ(structure_files(out), names);
  const std::string manifest = "k" + std::to_string(c.k) + "_manifest.json";
  for (const std::string& name : names) {
    // The manifest names its raster and so cannot match byte for byte; it is compared by its
    // fields after the loop.
    if (name == manifest) continue;
    EXPECT_TRUE(vexil_test::read_file(data5 + "/" + name) == vexil_test::read_file(out + "/" + name)) << name;
  }
  // The manifests differ only in the raster they name: a file for vexil, memory here.
  structure_manifest theirs = read_back_manifest(data5, c.k);
  structure_manifest ours = read_back_manifest(out, c.k);
  EXPECT_EQ(ours.raster_size, theirs.raster_size);
  // With the one expected difference evened out, comparing the JSON text covers every other field
  // that manifest_to_json writes.
  ours.raster_name = theirs.raster_name;
  EXPECT_EQ(manifest_to_json(ours), manifest_to_json(theirs));
  // Nothing lands in the working directory besides what vexil wrote there.
  EXPECT_FALSE(vexil_test::file_exists(out + "/len.txt"));

  expect_answers_like(out, r, c.k);
}

// The synthetic sizes are mostly no power of their k, such as 37 x 23 with k 3, so the bands must
// be padded. A single row and a single band are the smallest shapes tried, and both groupings
// appear among the cases. The last argument turns the name of each case into the name of its test.
INSTANTIATE_TEST_SUITE_P(Rasters, SameFilesAsVexil,
                         testing::Values(same_files_case{"sample_k2_regular", 0, 0, 0, false, 2, false, true},
                                         same_files_case{"sample_k4_irregular", 0, 0, 0, false, 4, true, true},
                                         same_files_case{"odd_k3_regular", 37, 23, 7, false, 3, false, false},
                                         same_files_case{"odd_k2_irregular", 37, 23, 7, false, 2, true, false},
                                         same_files_case{"signed_k5_irregular", 29, 31, 5, true, 5, true, false},
                                         same_files_case{"signed_k8_regular", 70, 9, 4, true, 8, false, false},
                                         same_files_case{"one_row_k2_regular", 17, 1, 3, false, 2, false, false},
                                         same_files_case{"one_band_k3_irregular", 10, 12, 1, false, 3, true, false}),
                         [](const testing::TestParamInfo<same_files_case>& p) { return std::string(p.param.name); });

// The options and rasters that are refused, with the reason in the message.
struct refusal_case {
  const char* name;
  // Applied to a view and options that are otherwise valid, so the change is the only cause of the
  // refusal. The lambdas capture nothing, which is what lets them convert to a plain function
  // pointer.
  void (*change)(vexil_raster_view* view, vexil_build_options* options);
  int status;
  const char* message;  // a part of the message
};

// Limits are tried just outside their range where there is one: k 1 and 9 around 2 to 8, and a
// width of 65536. The expected text holds the offending number in many cases, so the message has
// to report the value it was given.
const refusal_case REFUSALS[] = {
    {"k_below_2", [](vexil_raster_view*, vexil_build_options* o) { o->k_val = 1; }, VEXIL_ERROR_ARGUMENT,
     "k must be from 2 to 8 (got 1)"},
    {"k_above_8", [](vexil_raster_view*, vexil_build_options* o) { o->k_val = 9; }, VEXIL_ERROR_ARGUMENT,
     "k must be from 2 to 8 (got 9)"},
    {"delta_2", [](vexil_raster_view*, vexil_build_options* o) { o->delta = 2; }, VEXIL_ERROR_ARGUMENT,
     "only delta 1 (or one band) is read back"},
    {"delta_0", [](vexil_raster_view*, vexil_build_options* o) { o->delta = 0; }, VEXIL_ERROR_ARGUMENT,
     "delta must be from 1"},
    {"unknown_grouping", [](vexil_raster_view*, vexil_build_options* o) { o->grouping = 2; }, VEXIL_ERROR_ARGUMENT,
     "unknown grouping 2"},
    {"unknown_layout", [](vexil_raster_view*, vexil_build_options* o) { o->layout = 5; }, VEXIL_ERROR_ARGUMENT,
     "unknown layout 5"},
    {"compact_unit_too_large",
     [](vexil_raster_view*, vexil_build_options* o) {
       o->layout = VEXIL_LAYOUT_COMPACT;
       o->unit_x = 65;
     },
     VEXIL_ERROR_ARGUMENT, "is too large"},
    {"options_not_initialised", [](vexil_raster_view*, vexil_build_options* o) { o->size = 0; }, VEXIL_ERROR_ARGUMENT,
     "vexil_build_options_init"},
    {"no_samples", [](vexil_raster_view* v, vexil_build_options*) { v->samples = nullptr; }, VEXIL_ERROR_ARGUMENT,
     "no samples"},
    {"no_bands", [](vexil_raster_view* v, vexil_build_options*) { v->nz = 0; }, VEXIL_ERROR_ARGUMENT,
     "the raster is empty"},
    {"one_cell", [](vexil_raster_view* v, vexil_build_options*) { v->nx = v->ny = 1; }, VEXIL_ERROR_ARGUMENT,
     "1 x 1 cells"},
    {"too_wide", [](vexil_raster_view* v, vexil_build_options*) { v->nx = 65536; }, VEXIL_ERROR_ARGUMENT, "too large"},
    {"sign_flag", [](vexil_raster_view* v, vexil_build_options*) { v->is_signed = 2; }, VEXIL_ERROR_ARGUMENT,
     "is_signed must be 0 or 1"},
    // Refused for the depth of its padded square before any sample is read, not as memory.
    {"narrow_and_deep",
     [](vexil_raster_view* v, vexil_build_options*) {
       // The view now claims 2 * 65535 * 3 = 393210 samples while the raster behind it has 192, so
       // a build that touched them before refusing would read past the end. The side is padded to
       // the next power of 2, from 65535 to 65536.
       v->nx = 2;
       v->ny = 65535;
     },
     VEXIL_ERROR_ARGUMENT,
     "a 2 x 65535 band is too deep for a tree with k 2: it is padded to a square of 65536 x 65536"},
    {"narrow_and_deep_k8",
     [](vexil_raster_view* v, vexil_build_options* o) {
       // The side is padded to a power of k: 8^5 = 32768 is below 40000, so it becomes 8^6 =
       // 262144.
       v->nx = 40000;
       v->ny = 3;
       o->k_val = 8;
     },
     VEXIL_ERROR_ARGUMENT, "a 40000 x 3 band is too deep for a tree with k 8: it is padded to a square of 262144"},
};

class Refusals : public testing::TestWithParam<refusal_case> {};

// Every case starts from an 8 x 8 x 3 raster with default options, applies its one change, and
// expects the status both returned and recorded, with a message that gives the reason.
TEST_P(Refusals, ReturnTheStatusAndSayWhyWritingNothing) {
  const refusal_case& c = GetParam();
  const raster r = make_raster(8, 8, 3, false, 1);
  vexil_raster_view view = r.view();
  vexil_build_options options;
  vexil_build_options_init(&options);
  c.change(&view, &options);
  ScopedWorkDir wd;
  ASSERT_TRUE(wd.ok());
  const std::string out = wd.path() + "/out";
  vexil_error error{};
  EXPECT_EQ(vexil_build(&view, out.c_str(), &options, &error), c.status);
  EXPECT_EQ(error.status, c.status);
  EXPECT_NE(std::string(error.message).find(c.message), std::string::npos) << error.message;
  // The refusal has to come before the output directory is created.
  EXPECT_FALSE(vexil_test::file_exists(out));
}

INSTANTIATE_TEST_SUITE_P(Options, Refusals, testing::ValuesIn(REFUSALS),
                         [](const testing::TestParamInfo<refusal_case>& p) { return std::string(p.param.name); });

// The error record is null as well in these calls, so the refusal must show in the return value
// and the library must not write a message.
TEST(TreeBuild, NullArgumentsAreRefused) {
  const raster r = make_raster(8, 8, 2, false, 1);
  const vexil_raster_view view = r.view();
  vexil_build_options options;
  vexil_build_options_init(&options);
  EXPECT_EQ(vexil_build(nullptr, "x", &options, nullptr), VEXIL_ERROR_ARGUMENT);
  EXPECT_EQ(vexil_build(&view, nullptr, &options, nullptr), VEXIL_ERROR_ARGUMENT);
  EXPECT_EQ(vexil_build(&view, "x", nullptr, nullptr), VEXIL_ERROR_ARGUMENT);
}

// The arguments are valid, but a plain file stands where the directory should go. That is reported
// as a failure to write and not as a bad argument.
TEST(TreeBuild, AnOutputThatIsAFileIsAWriteError) {
  ScopedWorkDir wd;
  ASSERT_TRUE(wd.ok());
  const std::string out = wd.path() + "/plain";
  ASSERT_TRUE(vexil_test::write_file(out, {1, 2, 3}));
  vexil_error error{};
  EXPECT_EQ(build(make_raster(8, 8, 2, false, 1), out, 2, false, &error), VEXIL_ERROR_WRITE);
  EXPECT_NE(std::string(error.message).find("cannot create the directory"), std::string::npos) << error.message;
}

// Progress comes after each band; a callback that stops the build leaves nothing that opens.
struct progress_log {
  // The value of `done` at each call, in order, the call that stops the build included.
  std::vector<uint64_t> done;
  uint64_t total = 0;
  uint64_t stop_at = 0;  // 0: never stop
};

// A plain function with the signature the options expect; the log reaches it through the user
// pointer. A return other than 0 stops the build: with stop_at 3 it gives 0, 0, 1, and no fourth
// call follows.
int log_progress(void* user, uint64_t done, uint64_t total) {
  progress_log* log = static_cast<progress_log*>(user);
  log->done.push_back(done);
  log->total = total;
  return log->stop_at != 0 && done == log->stop_at ? 1 : 0;
}

class Progress : public testing::TestWithParam<bool> {};

// First lets a build finish, then stops one over the finished structure. The second run must
// remove the old files as well as its own, so that no mix of two builds is left to open.
TEST_P(Progress, AfterEachBandAndAStopLeavesNoStructure) {
  const bool irregular = GetParam();
  const raster r = make_raster(20, 18, 5, false, 4);
  ScopedWorkDir wd;
  ASSERT_TRUE(wd.ok());
  const std::string out = wd.path() + "/out";
  vexil_build_options options;
  vexil_build_options_init(&options);
  options.grouping = irregular ? VEXIL_GROUPING_IRREGULAR : VEXIL_GROUPING_REGULAR;
  // Metadata is given so that its file, too, has to be gone after the stopped build.
  options.metadata = "{}";
  progress_log log;
  options.progress = log_progress;
  // The build writes through this pointer. Resetting the log below assigns to the same object, so
  // the address stays valid for the second build.
  options.progress_user = &log;
  const vexil_raster_view view = r.view();
  vexil_error error{};
  ASSERT_EQ(vexil_build(&view, out.c_str(), &options, &error), VEXIL_OK) << error.message;
  EXPECT_EQ(log.done, (std::vector<uint64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(log.total, 5u);

  // Built again over the complete structure, stopped after band 3 of 5.
  log = progress_log{};
  // Set after the reset, which puts it back to 0.
  log.stop_at = 3;
  EXPECT_EQ(vexil_build(&view, out.c_str(), &options, &error), VEXIL_ERROR_STOPPED);
  EXPECT_EQ(log.done, (std::vector<uint64_t>{1, 2, 3}));
  // The directory itself remains but is empty, apart from a lock file that structure_files leaves
  // out.
  EXPECT_EQ(structure_files(out), std::vector<std::string>{});
  vexil_open_options open_options;
  vexil_open_options_init(&open_options);
  open_options.k_val = 2;
  vexil_structure* s = nullptr;
  // Any failure will do here, so the exact status is not pinned; what matters is that no structure
  // is handed out.
  EXPECT_NE(vexil_open(out.c_str(), &open_options, &s, nullptr), VEXIL_OK);
  EXPECT_EQ(s, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Groupings, Progress, testing::Bool());

TEST(TreeBuild, MetadataIsKeptBesideTheStructureAndRecordedInItsManifest) {
  const raster r = make_raster(9, 7, 2, true, 2);
  ScopedWorkDir wd;
  ASSERT_TRUE(wd.ok());
  const std::string out = wd.path() + "/out";
  // The text contains two-byte UTF-8 characters, a newline and a backslash-free slash, and must
  // come back byte for byte. Each hex escape ends where it should because neither the backslash
  // nor the t after it is a hex digit.
  const std::string text = "{\"projection\": \"WGS 84 / \xc3\xa9t\xc3\xa9\", \"nodata\": -9999}\n";
  vexil_error error{};
  ASSERT_EQ(build(r, out, 3, true, &error, text.c_str()), VEXIL_OK) << error.message;
  const std::vector<unsigned char> kept = vexil_test::read_file(out + "/k3_metadata.json");
  EXPECT_EQ(std::string(kept.begin(), kept.end()), text);
  const structure_manifest m = read_back_manifest(out, 3);
  ASSERT_FALSE(m.files.empty());
  // The metadata is the last entry of the manifest, after the files of the tree.
  EXPECT_EQ(m.files.back().name, "k3_metadata.json");
  // The size is in bytes, so each accented letter counts as two.
  EXPECT_EQ(m.files.back().size, text.size());
  EXPECT_EQ(verify_files(out.c_str(), m, stderr, true), 0u);

  // A build of the same k without metadata leaves none from the build before.
  ASSERT_EQ(build(r, out, 3, true, &error), VEXIL_OK) << error.message;
  // Had the old file stayed, it would describe a raster that is no longer there.
  EXPECT_FALSE(vexil_test::file_exists(out + "/k3_metadata.json"));
  expect_answers_like(out, r, 3);
}

// Builds on several threads at once, each into its own directory, all as the raster.
TEST(TreeBuild, ThreadsBuildSideBySide) {
  ScopedWorkDir wd;
  ASSERT_TRUE(wd.ok());
  std::vector<raster> rasters;
  // Widths run from 30 to 33 and every second raster is signed, so a mix-up between threads would
  // show in the size or in the values.
  for (unsigned i = 0; i < 4; i++) rasters.push_back(make_raster(30 + i, 25, 4, i % 2 == 1, i));
  // Sized before the threads start: each writes its own element and the vector does not move, so
  // no lock is needed.
  std::vector<int> status(rasters.size(), -1);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < rasters.size(); i++) {
    // i is captured by value because the loop changes it while the threads run. Everything else is
    // captured by reference and outlives them, since all are joined below.
    threads.emplace_back([&, i] {
      // Thread i builds with k from 2 to 5 and with irregular grouping when i is even. The check
      // below has to open each with the same k.
      status[i] =
          build(rasters[i], wd.path() + "/t" + std::to_string(i), 2 + static_cast<uint32_t>(i), i % 2 == 0, nullptr);
    });
  }
  // Only after the joins may the statuses be read; the checks then run on the main thread alone.
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < rasters.size(); i++) {
    ASSERT_EQ(status[i], VEXIL_OK) << i;
    expect_answers_like(wd.path() + "/t" + std::to_string(i), rasters[i], 2 + static_cast<uint32_t>(i));
  }
  // Nothing of vexil's text dumps (len.txt, lmax_*.txt) in the working directory.
  EXPECT_EQ(structure_files(wd.path()), (std::vector<std::string>{"data5", "t0", "t1", "t2", "t3"}));
}

}  // namespace

// The compact layout takes the same call: one file that opens, describes itself as compact,
// keeps the metadata and answers like the raster, signed samples included.
TEST(Build, TheCompactLayoutGoesThroughTheSameCall) {
  const raster r = make_raster(13, 11, 4, true, 5);
  ScopedWorkDir wd;
  ASSERT_TRUE(wd.ok());
  const std::string out = wd.path() + "/scene.vxc";
  const std::string text = "{\"nodata\": -9999}";
  vexil_build_options options;
  vexil_build_options_init(&options);
  options.layout = VEXIL_LAYOUT_COMPACT;
  options.metadata = text.c_str();
  const vexil_raster_view view = r.view();
  vexil_error error{};
  ASSERT_EQ(vexil_build(&view, out.c_str(), &options, &error), VEXIL_OK) << error.message;
  // The path is a file this time, and k is given as 0.
  expect_answers_like(out, r, 0);

  vexil_open_options open_options;
  vexil_open_options_init(&open_options);
  vexil_structure* s = nullptr;
  ASSERT_EQ(vexil_open(out.c_str(), &open_options, &s, &error), VEXIL_OK) << error.message;
  vexil_info info;
  vexil_describe(s, &info);
  EXPECT_EQ(info.layout, VEXIL_LAYOUT_COMPACT);
  const char* kept = nullptr;
  size_t length = 0;
  vexil_read_metadata(s, &kept, &length);
  // The text is built from pointer and length, so it does not depend on a closing zero. It is
  // copied before the structure is closed, while the pointer received from the library is still in
  // use.
  EXPECT_EQ(std::string(kept, length), text);
  vexil_close(s);
}

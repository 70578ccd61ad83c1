// The layout-neutral parts of the query library, over both layouts: what vexil_describe tells
// in each layout's record, vexil_verify on a whole structure and on damaged ones, what
// vexil_find_layout finds at a path, the status texts, the version and the exception boundary.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <filesystem>
#include <new>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "library/boundary.h"
#include "tree/tree_files.h"
#include "library_fixture.h"
#include "vexil/query.h"
#include "vexil/query.hpp"
#include "vexil/version.h"

namespace {

namespace fs = std::filesystem;
using library_test::build_options;
using library_test::built_structure;

// One parameter of the LayoutApi tests: the name becomes the suffix of the test's name, and the
// options say how its structure is built.
struct layout_case {
  const char* name;
  build_options options;
};

// Everything not set here keeps its default, so a regular build (type 0) has a delta of 1, which
// makes each band its own snapshot. An irregular build (type 1) does not read delta at all.
build_options tree(uint16_t k, int build_type) {
  build_options o;
  o.k_val = k;
  o.build_type = build_type;
  return o;
}

// Sizes of 0 ask the build for its default units. The k_val left in these options plays no part in
// a compact build, which is why the tests expect 0 for it.
build_options compact(uint32_t ux, uint32_t uy, uint32_t uz) {
  build_options o;
  o.layout = 1;
  o.unit_x = ux;
  o.unit_y = uy;
  o.unit_z = uz;
  return o;
}

// googletest accepts only letters, digits and underscores in these names, and each has to be
// unique within the suite.
const layout_case LAYOUT_CASES[] = {
    {"tree_k2_regular", tree(2, 0)},
    {"tree_k3_irregular", tree(3, 1)},
    {"compact_8x8x2", compact(8, 8, 2)},
    {"compact_16x4x1", compact(16, 4, 1)},
};

// Rounds the quotient up: 37 cells in units of 8 give (37 + 7) / 8 = 5, the last unit being partly
// filled. b must not be 0.
uint64_t ceil_div(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// Looks at the directory's own entries only, without descending, and leaves out anything that is
// not a regular file.
uint32_t files_in(const std::string& dir) {
  uint32_t n = 0;
  for (const auto& e : fs::directory_iterator(dir)) n += e.is_regular_file() ? 1 : 0;
  return n;
}

/* Flips one byte in the middle of a file. */
void damage(const std::string& path) {
  // The file must not be empty: with size 0 there is no middle byte to read, and the put would add
  // a byte instead of changing one. Callers assert this first.
  const uint64_t size = fs::file_size(path);
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekg(static_cast<std::streamoff>(size / 2));
  const char c = static_cast<char>(f.get());
  // Reading moved the position past the byte. Seeking back puts the write on the same byte, and a
  // file stream needs a seek between a read and a write anyway.
  f.seekp(static_cast<std::streamoff>(size / 2));
  // XOR with a nonzero mask changes the byte whatever it held, while the length stays as it was.
  // Only a check of the content can notice the damage, not one of the size.
  f.put(static_cast<char>(c ^ 0x5a));
}

// Keeps the refusals written on standard error out of the test log. googletest allows one such
// capture at a time, so this must not be called while another is open.
int verify_quietly(const std::string& path, vexil_error* e) {
  testing::internal::CaptureStderr();
  const int status = vexil_verify(path.c_str(), e);
  testing::internal::GetCapturedStderr();
  return status;
}

// googletest constructs the fixture anew for each test, so each one gets a freshly built structure
// and may damage it without affecting the others.
class LayoutApi : public testing::TestWithParam<layout_case> {
 protected:
  // 37 x 23 cells in 13 bands: no side a multiple of a unit's or a power of k.
  LayoutApi() : raster_(library_test::mixed_raster(37, 23, 5)), built_(raster_, GetParam().options) {}
  bool is_compact() const { return GetParam().options.layout == 1; }

  // Declared before built_, because members are initialised in declaration order and built_ is
  // constructed from this raster.
  library_test::raster raster_;
  built_structure built_;
};

TEST_P(LayoutApi, DescribeFillsTheRecordOfItsLayoutAndZerosTheOther) {
  ASSERT_TRUE(built_.ok());
  vexil_structure* s = nullptr;
  vexil_error e;
  ASSERT_EQ(built_.open(&s, &e), VEXIL_OK) << e.message;
  vexil_info info;
  memset(&info, 0xa5, sizeof info);  // every field must be written
  vexil_describe(s, &info);
  EXPECT_EQ(info.nx, 37u);
  EXPECT_EQ(info.ny, 23u);
  EXPECT_EQ(info.nz, raster_.nz());
  // All-zero records to compare with the one that does not apply: a field that vexil_describe
  // skipped would still hold the 0xa5 fill and fail the memcmp.
  const vexil_tree_info no_tree{};
  const vexil_compact_info no_compact{};
  const build_options& o = GetParam().options;
  if (is_compact()) {
    EXPECT_EQ(info.layout, VEXIL_LAYOUT_COMPACT);
    EXPECT_EQ(info.compact.unit_x, o.unit_x);
    EXPECT_EQ(info.compact.unit_y, o.unit_y);
    EXPECT_EQ(info.compact.unit_z, o.unit_z);
    EXPECT_EQ(info.compact.format_version, 1u);
    // Units at the edges count whole. For 8 x 8 x 2 that is 5 * 3 * 7 = 105 units, for 16 x 4 x 1
    // it is 3 * 6 * 13 = 234.
    EXPECT_EQ(info.compact.units, ceil_div(37, o.unit_x) * ceil_div(23, o.unit_y) * ceil_div(raster_.nz(), o.unit_z));
    EXPECT_EQ(memcmp(&info.tree, &no_tree, sizeof no_tree), 0);
    // The fields of 0.1 keep what a compact file gave there.
    EXPECT_EQ(info.k_val, 0u);
    EXPECT_EQ(info.levels, 0u);
    EXPECT_EQ(info.padded_side, 0u);
    // A compact file reports each band as a snapshot, since the old field has to hold something
    // meaningful for it.
    EXPECT_EQ(info.snapshots, raster_.nz());
    EXPECT_EQ(info.has_minima, 1);
  } else {
    const vexil_tree_info& t = info.tree;
    EXPECT_EQ(info.layout, VEXIL_LAYOUT_TREE);
    EXPECT_EQ(t.k_val, o.k_val);
    // The root is a level too, so the side is k to the power levels - 1. For k = 2 the side is 64,
    // with 7 levels; for k = 3 it is 81, with 5.
    uint64_t side = 1;
    for (uint32_t l = 1; l < t.levels; l++) side *= t.k_val;
    EXPECT_EQ(t.padded_side, side);
    EXPECT_GE(t.padded_side, 37u);
    // The longer side, 37, decides: 64 / 2 = 32 and 81 / 3 = 27 are both too small for it.
    EXPECT_LT(t.padded_side / t.k_val, 37u) << "the smallest power of k that holds the raster";
    EXPECT_EQ(t.irregular, o.build_type);
    // Irregular groups have no fixed length, which the record expresses as a delta of 0.
    EXPECT_EQ(t.delta, o.build_type == 0 ? 1u : 0u);
    if (o.build_type == 0) {
      EXPECT_EQ(t.snapshots, raster_.nz());
    }
    // How many snapshots an irregular build picks depends on the data, so only the bounds are
    // checked: at least one, and no more than there are bands.
    EXPECT_GE(t.snapshots, 1u);
    EXPECT_LE(t.snapshots, raster_.nz());
    EXPECT_EQ(t.files, files_in(built_.dir())) << "every file of the directory, the manifest included";
    EXPECT_EQ(t.has_minima, 1);
    EXPECT_EQ(memcmp(&info.compact, &no_compact, sizeof no_compact), 0);
    // The fields of 0.1 repeat the record.
    EXPECT_EQ(info.k_val, t.k_val);
    EXPECT_EQ(info.levels, t.levels);
    EXPECT_EQ(info.padded_side, t.padded_side);
    EXPECT_EQ(info.snapshots, t.snapshots);
    EXPECT_EQ(info.irregular, t.irregular);
  }
  vexil_close(s);
}

TEST_P(LayoutApi, VerifyPassesAWholeStructureAndNamesADamagedOne) {
  ASSERT_TRUE(built_.ok());
  vexil_error e;
  ASSERT_EQ(verify_quietly(built_.dir(), &e), VEXIL_OK) << e.message;
  EXPECT_STREQ(e.message, "");
  // A compact structure is a single file, so its path is the victim itself. For a tree the list of
  // maxima is taken, one of several files, so that the message has to name the right one.
  const std::string victim =
      is_compact() ? built_.dir() : built_.file("k" + std::to_string(GetParam().options.k_val) + "_Max_0000.dat");
  ASSERT_GT(fs::file_size(victim), 0u) << "an all-zero list is an empty file";
  damage(victim);
  EXPECT_EQ(verify_quietly(built_.dir(), &e), VEXIL_ERROR_LOAD);
  EXPECT_EQ(e.status, VEXIL_ERROR_LOAD);
  if (!is_compact()) {
    EXPECT_NE(std::string(e.message).find(victim + " has another checksum"), std::string::npos) << e.message;
  }
  // A file cut short is refused too.
  fs::resize_file(victim, fs::file_size(victim) / 3);
  EXPECT_EQ(verify_quietly(built_.dir(), &e), VEXIL_ERROR_LOAD);
  if (!is_compact()) {
    EXPECT_NE(std::string(e.message).find(victim + " has another size"), std::string::npos) << e.message;
  }
}

INSTANTIATE_TEST_SUITE_P(BothLayouts, LayoutApi, testing::ValuesIn(LAYOUT_CASES),
                         [](const testing::TestParamInfo<layout_case>& p) { return std::string(p.param.name); });

// Callback for vexil_verify_report: user must point to a vector of strings. The line is copied, so
// it need not outlive the call.
void collect_line(void* user, const char* line) { static_cast<std::vector<std::string>*>(user)->push_back(line); }

TEST(LayoutVerify, ReportsEveryDamagedFileOfATreeAndHowManyTheManifestLists) {
  const built_structure b(library_test::mixed_raster(20, 20, 3), tree(2, 0));
  ASSERT_TRUE(b.ok());
  std::vector<std::string> lines;
  uint32_t checked = 0;
  vexil_error e;
  ASSERT_EQ(vexil_verify_report(b.dir().c_str(), collect_line, &lines, &checked, &e), VEXIL_OK) << e.message;
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(checked + 1, files_in(b.dir())) << "the files besides the manifest";
  ASSERT_GT(fs::file_size(b.file("k2_Min_0000.dat")), 0u);
  // Two different kinds of damage in two files: the report has to carry on after the first
  // mismatch to list both.
  damage(b.file("k2_Min_0000.dat"));
  fs::remove(b.file("k2_data.dat"));
  EXPECT_EQ(vexil_verify_report(b.dir().c_str(), collect_line, &lines, &checked, &e), VEXIL_ERROR_LOAD);
  ASSERT_EQ(lines.size(), 2u);
  // A set lets the two lines be looked up without relying on the order in which the files are
  // checked.
  std::set<std::string> got(lines.begin(), lines.end());
  EXPECT_EQ(got.count(b.file("k2_data.dat") + " is missing"), 1u) << lines[0] << " / " << lines[1];
  // The lookup matches whole lines, so a count of 0 shows that the line for this file does not end
  // at the word checksum.
  EXPECT_EQ(got.count(b.file("k2_Min_0000.dat") + " has another checksum"), 0u) << "with its detail in brackets";
  EXPECT_EQ(lines[0].find(b.file(lines[0].find("data") != std::string::npos ? "k2_data.dat" : "k2_Min_0000.dat")), 0u);
  EXPECT_EQ(std::string(e.message), b.dir() + ": 2 of " + std::to_string(checked) + " files do not match the manifest");
}

TEST(LayoutVerify, RefusesWhatIsNoStructure) {
  const library_test::scratch_dir d;
  ASSERT_TRUE(d.ok());
  vexil_error e;
  EXPECT_EQ(vexil_verify((d.path() + "/data5").c_str(), &e), VEXIL_ERROR_LOAD);
  EXPECT_EQ(vexil_verify((d.path() + "/nothing").c_str(), &e), VEXIL_ERROR_LOAD);
  EXPECT_EQ(vexil_verify(nullptr, &e), VEXIL_ERROR_ARGUMENT);
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is verified.
  std::ofstream(d.path() + "/notes.vxc") << "not a structure";
  EXPECT_EQ(vexil_verify((d.path() + "/notes.vxc").c_str(), &e), VEXIL_ERROR_LOAD);
  vexil::error err;
  EXPECT_EQ(vexil::verify(d.path() + "/nothing", &err), VEXIL_ERROR_LOAD);
  EXPECT_EQ(err.message, d.path() + "/nothing does not exist");
}

/* ---- vexil_find_layout ------------------------------------------------------------------- */

struct probe_case {
  const char* name;
  std::vector<std::string> manifests; /* manifest file names made in an empty directory */
  int status;
  // Expected to be 0 whenever the probe fails, also when several manifests were found and no
  // single arity can be given.
  uint32_t k_val;
  // Can be nonzero on failure: the case with two manifests expects 2, which lets a caller tell an
  // ambiguous directory from an empty one.
  uint32_t manifests_found;
};

class FindLayoutInDirectory : public testing::TestWithParam<probe_case> {};

TEST_P(FindLayoutInDirectory, CountsTheManifestsOfAcceptedArity) {
  const library_test::scratch_dir d;
  ASSERT_TRUE(d.ok());
  const std::string dir = d.path() + "/data5";
  // The body is an empty object that states no arity, so the k expected below can only come from
  // the file name.
  for (const std::string& name : GetParam().manifests) std::ofstream(dir + "/" + name) << "{}";
  int layout = -1;
  // Start values that no case expects, so an output the probe left unwritten shows up, on failure
  // as well.
  uint32_t k = 99, manifests = 99;
  vexil_error e;
  EXPECT_EQ(vexil_find_layout(dir.c_str(), &layout, &k, &manifests, &e), GetParam().status) << e.message;
  EXPECT_EQ(layout, VEXIL_LAYOUT_TREE);
  EXPECT_EQ(k, GetParam().k_val);
  EXPECT_EQ(manifests, GetParam().manifests_found);
  if (GetParam().status != VEXIL_OK) {
    EXPECT_NE(std::string(e.message).find(dir), std::string::npos) << e.message;
  }
}

const probe_case PROBE_CASES[] = {
    {"one", {"k2_manifest.json", "k2_data.dat"}, VEXIL_OK, 2, 1},
    {"largest_k", {"k65535_manifest.json"}, VEXIL_OK, 65535, 1},
    {"empty", {}, VEXIL_ERROR_LOAD, 0, 0},
    {"two", {"k2_manifest.json", "k4_manifest.json"}, VEXIL_ERROR_LOAD, 0, 2},
    // Names no build writes: no k below 2 or above 65535, no leading zero, nothing after .json.
    {"not_manifests",
     {"k1_manifest.json", "k65536_manifest.json", "k02_manifest.json", "k_manifest.json", "k2_manifest.json.tmp",
      "kx_manifest.json"},
     VEXIL_ERROR_LOAD,
     0,
     0},
    {"one_among_lookalikes", {"k0_manifest.json", "k3_manifest.json", "k3_manifest.jsonx"}, VEXIL_OK, 3, 1},
};

INSTANTIATE_TEST_SUITE_P(Manifests, FindLayoutInDirectory, testing::ValuesIn(PROBE_CASES),
                         [](const testing::TestParamInfo<probe_case>& p) { return std::string(p.param.name); });

TEST(FindLayout, TellsACompactFileFromATreeAndRefusesTheRest) {
  const built_structure b(library_test::mixed_raster(9, 9, 2), compact(0, 0, 0));
  ASSERT_TRUE(b.ok());
  int layout = -1;
  uint32_t k = 99, manifests = 99;
  vexil_error e;
  EXPECT_EQ(vexil_find_layout(b.dir().c_str(), &layout, &k, &manifests, &e), VEXIL_OK) << e.message;
  EXPECT_EQ(layout, VEXIL_LAYOUT_COMPACT);
  EXPECT_EQ(k, 0u);
  EXPECT_EQ(manifests, 0u);

  const library_test::scratch_dir d;
  ASSERT_TRUE(d.ok());
  const std::string fifo = d.path() + "/fifo";
  // A FIFO exists but is neither a directory nor a regular file. Opening it for reading in the
  // ordinary way would block until a writer came, so a probe that tried would hang this test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, d.path() + "/nothing"}) {
    SCOPED_TRACE(path);
    // The count of manifests is optional: passing NULL for it still gives the load error, not the
    // argument error.
    EXPECT_EQ(vexil_find_layout(path.c_str(), &layout, &k, nullptr, &e), VEXIL_ERROR_LOAD);
    EXPECT_NE(std::string(e.message).find(path), std::string::npos) << e.message;
  }
  EXPECT_EQ(vexil_find_layout(nullptr, &layout, &k, nullptr, &e), VEXIL_ERROR_ARGUMENT);
  // The layout output is required. The path would fail as well, but the missing pointer decides
  // the status.
  EXPECT_EQ(vexil_find_layout(fifo.c_str(), nullptr, &k, nullptr, &e), VEXIL_ERROR_ARGUMENT);
}

TEST(TreeFileNames, AreThoseABuildWrites) {
  // The accepted names have an arity from 2 to 65535 without leading zeros and, for the lists, a
  // number of at least four digits. A temporary name is a valid name followed by a number and
  // .tmp, so k2_data.dat.tmp does not qualify.
  const struct {
    const char* name;
    bool tree;
  } cases[] = {
      {"k2_data.dat", true},      {"k8_order.dat", true},         {"k3_manifest.json", true},
      {"k3_metadata.json", true}, {"k2_Max_0000.dat", true},      {"k2_Min_12345.dat", true},
      {"vexil.lock", true},       {"k2_data.dat.4711.tmp", true}, {"k2_Max_0001.dat.1.tmp", true},
      {"k2_Max_001.dat", false},  {"k2_Max_00x1.dat", false},     {"k1_data.dat", false},
      {"k02_data.dat", false},    {"k2_data.dat.tmp", false},     {"k2_data.dat.x.tmp", false},
      {"k2_notes.txt", false},    {"scene.be16", false},          {"k65536_data.dat", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_tree_file_name(c.name), c.tree) << c.name;
}

/* ---- what the library says about itself -------------------------------------------------- */

TEST(LibraryAbout, EveryStatusHasItsOwnOneLineText) {
  std::set<std::string> texts;
  // Relies on the statuses running without gaps from VEXIL_OK to VEXIL_ERROR_WRITE. A status added
  // after the last one needs this bound, and the ones below, moved.
  for (int status = VEXIL_OK; status <= VEXIL_ERROR_WRITE; status++) {
    const std::string text = vexil_status_string(status);
    EXPECT_FALSE(text.empty()) << status;
    EXPECT_EQ(text.find('\n'), std::string::npos) << status;
    EXPECT_NE(text, "unknown status") << status;
    texts.insert(text);
  }
  EXPECT_EQ(texts.size(), static_cast<size_t>(VEXIL_ERROR_WRITE + 1)) << "two statuses share a text";
  // The values just outside both ends, and one far away, get the fallback text.
  for (int status : {-1, VEXIL_ERROR_WRITE + 1, 1000}) EXPECT_STREQ(vexil_status_string(status), "unknown status");
}

TEST(LibraryAbout, VersionIsTheProjectsEverywhere) {
  EXPECT_STREQ(vexil_version(), VEXIL_PROJECT_VERSION);
  EXPECT_STREQ(VEXIL_VERSION_STRING, VEXIL_PROJECT_VERSION);
  // The Python package takes its version from the same header (setup.py reads it): it declares
  // none of its own that could drift.
  std::ifstream in(std::string(VEXIL_SOURCE_DIR) + "/python/pyproject.toml");
  ASSERT_TRUE(in.good());
  std::string line;
  bool dynamic = false;
  while (std::getline(in, line)) {
    // rfind with position 0 tests only the start of the line, so a version key elsewhere in a line
    // does not count.
    EXPECT_NE(line.rfind("version = \"", 0), 0u) << line;
    dynamic = dynamic || (line.rfind("dynamic = ", 0) == 0 && line.find("\"version\"") != std::string::npos);
  }
  EXPECT_TRUE(dynamic);
}

TEST(LibraryBoundary, TurnsAllocationAndThreadFailuresIntoTheMemoryStatus) {
  vexil_error e;
  EXPECT_EQ(guard_call(&e, []() -> int { throw std::bad_alloc(); }), VEXIL_ERROR_MEMORY);
  EXPECT_EQ(e.status, VEXIL_ERROR_MEMORY);
  EXPECT_STREQ(e.message, "out of memory");
  EXPECT_EQ(guard_call(&e,
                       []() -> int {
                         // The error std::thread throws when the system cannot start another
                         // thread.
                         throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
                       }),
            VEXIL_ERROR_MEMORY);
  EXPECT_NE(std::string(e.message).find("out of system resources"), std::string::npos) << e.message;
  // With no exception thrown, the status returned by the callable must come through unchanged.
  EXPECT_EQ(guard_call(&e, [] { return VEXIL_ERROR_RANGE; }), VEXIL_ERROR_RANGE);
}

}  // namespace

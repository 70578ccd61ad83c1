/*
 * Overview levels through the build and query libraries: levels given to vexil_build come back
 * exactly from vexil_open_overview in both layouts, signed or not (a compact file's also through
 * the reference decoder); the options that cannot make levels are refused; a compact file whose
 * list of levels or a level inside it is damaged (and resealed) is refused without a crash; a
 * tree rebuilt with fewer levels keeps no stale one. The levels computed by factors are held
 * against numpy in python/tests/test_overviews.py.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "compact/bit_stream.h"
#include "compact/compact_format.h"
#include "compact_reference/reference_decoder.h"
#include "vexil/build.h"
#include "vexil/query.h"
#include "vexil/query.hpp"
#include "../../fuzz/compact_reseal.h"

namespace fs = std::filesystem;

namespace {

// The samples are raw 16-bit patterns, band after band and row after row, so cell (x, y) of band z
// sits at (z * ny + y) * nx + x. The number of bands is not kept here: it is samples.size() / (nx
// * ny), and code that needs it passes it along.
struct level_samples {
  uint32_t nx, ny;
  std::vector<uint16_t> samples;
};

// nz bands of nx x ny random samples (the full range of 16 bits, so that signed ones go negative).
level_samples random_level(uint32_t nx, uint32_t ny, uint32_t nz, uint32_t seed) {
  // The sequence of mt19937 for a seed is fixed by the C++ standard, so a test sees the same
  // samples in every run and on every platform.
  std::mt19937 rng(seed);
  // The first factor is widened before the product is taken, so nx * ny * nz is computed in size_t
  // and not in 32 bits.
  level_samples l{nx, ny, std::vector<uint16_t>(static_cast<size_t>(nx) * ny * nz)};
  for (uint16_t& v : l.samples) v = static_cast<uint16_t>(rng() % 65536);
  return l;
}

// Owns a temporary directory: the constructor makes it and the destructor removes it with
// everything built inside. Declare it before whatever uses its paths, since the directory goes at
// the end of the scope.
class scratch {
 public:
  scratch() {
    // mkdtemp writes the chosen name over the six X's, so the template has to be a writable array
    // and not a pointer to a literal.
    char name[] = "/tmp/vexil_overviews_XXXXXX";
    path_ = mkdtemp(name) != nullptr ? name : "";
  }
  ~scratch() {
    // With an error_code a failed removal is reported in ec instead of thrown; an exception
    // leaving a destructor would end the whole test program.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A file that cannot be opened gives an empty vector, with no failure reported here; the checks on
// the bytes have to notice it.
std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the whole content of the file. The stream is a temporary, closed at the end of the
// statement, so the bytes are written out before the caller opens the path again.
void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Reads a stored pattern as the library should report it: 0xFFFF is -1 in a signed raster and
// 65535 in an unsigned one.
vexil_value as_value(uint16_t s, bool is_signed) {
  return is_signed ? static_cast<int16_t>(s) : static_cast<vexil_value>(s);
}

// The raster of 13 x 9 x 4 and three given levels, the last of one cell.
struct built {
  // Raster and levels come from different seeds, so no level can be derived from the raster: a
  // level that compares equal must have been stored from the samples given.
  level_samples raster = random_level(13, 9, 4, 1);
  // Each level is smaller than the one before, from 13 x 9 down through 7 x 5 and 4 x 3 to 1 x 1,
  // as the build demands.
  std::vector<level_samples> levels = {random_level(7, 5, 4, 2), random_level(4, 3, 4, 3), random_level(1, 1, 4, 4)};
  // Refilled by build_with_levels. The views only point into the samples of `levels`, so those
  // vectors must not be resized while a build uses them.
  std::vector<vexil_raster_view> views;
};

// Builds the raster with the first use_levels of the levels, which may be 3 at most because
// b->levels is not checked for length. An existing structure at `out` is replaced, so a test may
// call this again on the same path. Signedness changes only the flag in the views; the bits are
// the same either way.
int build_with_levels(built* b, const std::string& out, int layout, bool is_signed, uint32_t use_levels) {
  // Without this a second call would append behind the views of the first, and the build would
  // read the old ones, with their old sign flag, from the front.
  b->views.clear();
  for (uint32_t i = 0; i < use_levels; i++) {
    // A reference and not a copy: the view made from it keeps the address of the samples after
    // this iteration.
    const level_samples& l = b->levels[i];
    b->views.push_back({l.nx, l.ny, 4, is_signed ? 1 : 0, l.samples.data()});
  }
  const vexil_raster_view raster = {b->raster.nx, b->raster.ny, 4, is_signed ? 1 : 0, b->raster.samples.data()};
  vexil_build_options options;
  vexil_build_options_init(&options);
  options.layout = layout;
  // Taken after the loop, as push_back may move the views to another address while they are being
  // added.
  options.overview_levels = b->views.data();
  options.overview_level_count = use_levels;
  vexil_error error{};
  return vexil_build_replace(&raster, out.c_str(), &options, nullptr, VEXIL_REPLACE_EXISTING, &error);
}

class GivenLevels : public ::testing::TestWithParam<std::tuple<int, bool>> {};

// Opens each level while the structure is open, closes the structure, and only then reads the
// levels, so a level that borrowed anything from its structure would fail here. Level sizes are
// checked before, the sample values after the close.
TEST_P(GivenLevels, ComeBackExactlyAndOutliveTheirStructure) {
  const int layout = std::get<0>(GetParam());
  const bool is_signed = std::get<1>(GetParam());
  scratch dir;
  // A tree is a directory of files and the compact layout a single file, but both are named by one
  // path.
  const std::string out = dir / (layout == VEXIL_LAYOUT_TREE ? "tree" : "file.vxc");
  built b;
  ASSERT_EQ(build_with_levels(&b, out, layout, is_signed, 3), VEXIL_OK);
  vexil_open_options options;
  vexil_open_options_init(&options);
  vexil_structure* s = nullptr;
  vexil_error error{};
  ASSERT_EQ(vexil_open(out.c_str(), &options, &s, &error), VEXIL_OK) << error.message;
  ASSERT_EQ(vexil_overview_count(s), 3u);
  // Holds the levels past the close of s; they are closed one by one after their samples are
  // compared.
  std::vector<vexil_structure*> opened;
  // Levels are numbered from 1 in the library and from 0 in b.levels, hence the level - 1 in this
  // loop and the later one.
  for (uint32_t level = 1; level <= 3; level++) {
    uint32_t nx = 0, ny = 0;
    ASSERT_EQ(vexil_overview_size(s, level, &nx, &ny, &error), VEXIL_OK);
    EXPECT_EQ(nx, b.levels[level - 1].nx);
    EXPECT_EQ(ny, b.levels[level - 1].ny);
    vexil_structure* l = nullptr;
    ASSERT_EQ(vexil_open_overview(s, level, &l, &error), VEXIL_OK) << error.message;
    opened.push_back(l);
  }
  // The numbers just outside the valid 1 to 3. Zero is refused too: it does not stand for the full
  // raster.
  for (uint32_t level : {0u, 4u}) {
    vexil_structure* l = reinterpret_cast<vexil_structure*>(&error);  // overwritten with NULL
    EXPECT_EQ(vexil_open_overview(s, level, &l, &error), VEXIL_ERROR_RANGE) << level;
    EXPECT_EQ(l, nullptr);
  }
  {
    // The C++ wrapper opens the same levels.
    vexil::structure whole, level;
    // The same path is opened a second time while s still holds it.
    ASSERT_EQ(whole.open(out, options), VEXIL_OK);
    EXPECT_EQ(whole.overview_count(), 3u);
    ASSERT_EQ(whole.open_overview(2, &level), VEXIL_OK);
    vexil_value v = 0;
    ASSERT_EQ(level.read_cell(3, 2, 1, &v), VEXIL_OK);
    // Column 3, row 2 of band 1 in the 4 x 3 level is sample (1 * 3 + 2) * 4 + 3 = 23, the last
    // cell of that band. The random samples make it unlikely that a swapped axis would give the
    // same value.
    EXPECT_EQ(v, as_value(b.levels[1].samples[(1 * 3 + 2) * 4 + 3], is_signed));
    EXPECT_EQ(whole.open_overview(4, &level), VEXIL_ERROR_RANGE);
    EXPECT_TRUE(level.is_open());  // kept what it held
  }
  vexil_close(s);  // the levels read on without it
  for (uint32_t level = 1; level <= 3; level++) {
    const level_samples& want = b.levels[level - 1];
    vexil_structure* l = opened[level - 1];
    vexil_info info;
    vexil_describe(l, &info);
    EXPECT_EQ(info.nz, 4u);
    EXPECT_EQ(info.is_signed, is_signed ? 1 : 0);
    // A level is opened as a structure of its own, but it has no levels below it.
    EXPECT_EQ(vexil_overview_count(l), 0u);
    std::vector<vexil_value> got(want.samples.size());
    // The window covers the whole level and bands 0 to 3 are both included, so `got` has as many
    // cells as the level has samples and in the same order; one index serves both.
    const vexil_window all = {0, 0, want.nx, want.ny};
    ASSERT_EQ(vexil_read_window(l, &all, 0, 3, got.data(), got.size(), &error), VEXIL_OK);
    for (size_t i = 0; i < got.size(); i++)
      ASSERT_EQ(got[i], as_value(want.samples[i], is_signed)) << level << " " << i;
    vexil_close(l);
  }
  // A tree has no single file to hand to the reference decoder, so its two runs end here.
  if (layout != VEXIL_LAYOUT_COMPACT) return;
  // The reference decoder finds the same levels in the file and decodes each to the same samples.
  const std::vector<uint8_t> file = read_bytes(out);
  // Pairs of offset and length in the file, one for each level.
  std::vector<std::pair<size_t, size_t>> found;
  std::string why;
  ASSERT_EQ(reference_overview_levels(file.data(), file.size(), &found, &why), 0) << why;
  ASSERT_EQ(found.size(), 3u);
  for (size_t i = 0; i < found.size(); i++) {
    reference_raster r;
    // The bytes of a level are passed on their own, without the file around them: a level is a
    // complete compact file inside the outer one.
    ASSERT_EQ(reference_decode_file(file.data() + found[i].first, found[i].second, 0, &r, &why), 0) << why;
    ASSERT_EQ(r.nx, b.levels[i].nx);
    for (size_t j = 0; j < b.levels[i].samples.size(); j++) {
      ASSERT_EQ(r.values[j], as_value(b.levels[i].samples[j], is_signed)) << i << " " << j;
    }
    // The decoder's raster is released in each round, as r is declared anew for the next level.
    reference_raster_release(&r);
  }
}

// Two layouts by two signs: the test runs four times.
INSTANTIATE_TEST_SUITE_P(Layouts, GivenLevels,
                         ::testing::Combine(::testing::Values(VEXIL_LAYOUT_TREE, VEXIL_LAYOUT_COMPACT),
                                            ::testing::Bool()));

// Twelve option records, each tried in both layouts, must be refused as an argument error and
// leave nothing at the output path. The last part checks the opposite, that a shorter options
// record is still accepted.
TEST(OverviewOptions, RefusedBeforeAnythingIsWritten) {
  scratch dir;
  const level_samples raster = random_level(8, 8, 2, 5);
  const level_samples half = random_level(4, 4, 2, 6), other_bands = random_level(4, 4, 3, 7);
  const level_samples larger = random_level(9, 8, 2, 8);
  const vexil_raster_view half_view = {4, 4, 2, 0, half.samples.data()};
  const vexil_raster_view levels_wrong_bands[] = {{4, 4, 3, 0, other_bands.samples.data()}};
  // One column wider than the 8 x 8 raster and equally high: exceeding it in one direction is
  // enough for the refusal.
  const vexil_raster_view levels_larger[] = {{9, 8, 2, 0, larger.samples.data()}};
  const vexil_raster_view levels_same_size_twice[] = {half_view, half_view};
  // The samples of the valid level with only the sign flag changed, so the flag is the sole reason
  // to refuse it.
  const vexil_raster_view levels_other_sign[] = {{4, 4, 2, 1, half.samples.data()}};
  // `good` is a valid list, for the cases that must be refused for another reason.
  const uint32_t three[] = {3}, decreasing[] = {4, 2}, repeated[] = {2, 2}, one[] = {1}, good[] = {2, 4};
  const struct {
    const char* what;
    const vexil_raster_view* levels;
    // One case counts 17 levels behind a pointer to a single view, so the count has to be refused
    // before the list is walked.
    uint32_t level_count;
    const uint32_t* factors;
    uint32_t factor_count;
    int resampling;
  } cases[] = {
      {"levels and factors", &half_view, 1, good, 2, VEXIL_RESAMPLE_AUTO},
      {"factor 3", nullptr, 0, three, 1, VEXIL_RESAMPLE_AUTO},
      {"decreasing factors", nullptr, 0, decreasing, 2, VEXIL_RESAMPLE_AUTO},
      {"a factor twice", nullptr, 0, repeated, 2, VEXIL_RESAMPLE_AUTO},
      {"factor 1", nullptr, 0, one, 1, VEXIL_RESAMPLE_AUTO},
      {"factors counted, not given", nullptr, 0, nullptr, 1, VEXIL_RESAMPLE_AUTO},
      {"17 levels", &half_view, VEXIL_MAX_OVERVIEWS + 1, nullptr, 0, VEXIL_RESAMPLE_AUTO},
      {"a level of other bands", levels_wrong_bands, 1, nullptr, 0, VEXIL_RESAMPLE_AUTO},
      {"a level larger than the raster", levels_larger, 1, nullptr, 0, VEXIL_RESAMPLE_AUTO},
      {"a level as large as the one before", levels_same_size_twice, 2, nullptr, 0, VEXIL_RESAMPLE_AUTO},
      {"a level of the other sign", levels_other_sign, 1, nullptr, 0, VEXIL_RESAMPLE_AUTO},
      {"an unknown resampling", nullptr, 0, good, 2, 3},
  };
  const vexil_raster_view view = {8, 8, 2, 0, raster.samples.data()};
  for (int layout : {VEXIL_LAYOUT_TREE, VEXIL_LAYOUT_COMPACT}) {
    for (const auto& c : cases) {
      vexil_build_options options;
      // Every case starts from fresh defaults, so no field of the case before stays set.
      vexil_build_options_init(&options);
      options.layout = layout;
      options.overview_levels = c.levels;
      options.overview_level_count = c.level_count;
      options.overview_factors = c.factors;
      options.overview_factor_count = c.factor_count;
      options.overview_resampling = c.resampling;
      // All cases of a layout share this path: whatever one of them left behind would also fail
      // the cases after it.
      const std::string out = dir / (layout == VEXIL_LAYOUT_TREE ? "tree" : "file.vxc");
      vexil_error error{};
      EXPECT_EQ(vexil_build(&view, out.c_str(), &options, &error), VEXIL_ERROR_ARGUMENT) << c.what;
      EXPECT_FALSE(fs::exists(out)) << c.what;
    }
  }
  // A program built before the overview fields passes the shorter record, which still builds.
  vexil_build_options options;
  vexil_build_options_init(&options);
  options.layout = VEXIL_LAYOUT_COMPACT;
  // `size` tells the library how much of the record the caller knows. The offset of the first
  // overview field is the length of a record that ends right before it.
  options.size = static_cast<uint32_t>(offsetof(vexil_build_options, overview_levels));
  // If it were read, this count with no factors behind it would be refused, as in the table's case
  // of factors counted and not given.
  options.overview_factor_count = 99;  // beyond the old record: never read
  vexil_error error{};
  EXPECT_EQ(vexil_build(&view, (dir / "old.vxc").c_str(), &options, &error), VEXIL_OK) << error.message;
}

// Where the overviews section of a compact file starts (its only extra section).
size_t overviews_at(const std::vector<uint8_t>& file) {
  // The little-endian offset stored 8 bytes into the first entry of the extra table. It is the
  // overviews section only if that is the first entry, so the file must be built with levels and
  // without other extra sections.
  return static_cast<size_t>(compact::load_le64(file.data() + compact::EXTRA_TABLE_AT + 8));
}

// Damage to the list must stop the whole file from opening, while damage inside one level must
// stop only that level. Both need resealing after the change, or the outer checks would refuse the
// file first.
TEST(OverviewDamage, ADamagedListIsRefusedAndADamagedLevelDoesNotOpen) {
  scratch dir;
  built b;
  const std::string out = dir / "file.vxc";
  ASSERT_EQ(build_with_levels(&b, out, VEXIL_LAYOUT_COMPACT, false, 2), VEXIL_OK);
  const std::vector<uint8_t> whole = read_bytes(out);
  const size_t at = overviews_at(whole);
  // Offsets in the list count from the start of the section, so level 1 begins at at + first. As
  // the cases below show, the count is at 0, a pad at 4, and the offset and length of level 1 at 8
  // and 16.
  const uint64_t first = compact::load_le64(whole.data() + at + 8);
  // Each change to the list, resealed so that only the list's own checks can see it.
  const struct {
    const char* what;
    size_t offset;  // in the section
    // The low `bytes` bytes of it are written, the lowest first.
    uint64_t value;
    int bytes;
  } lists[] = {
      {"no level", 0, 0, 4},
      {"17 levels", 0, 17, 4},
      {"a count past the section", 0, 1000000, 4},
      {"a non-zero pad", 4, 1, 4},
      {"a level inside the list", 8, 8, 8},
      {"a level past the section", 8, 1u << 30, 8},
      {"a level too long", 16, uint64_t{1} << 40, 8},
      {"a level shorter than a header", 16, 100, 8},
      {"a level without the magic", first, 0, 8},
  };
  for (const auto& c : lists) {
    // Each case damages a fresh copy, so one change is the only thing wrong.
    std::vector<uint8_t> file = whole;
    // For the count of 17 the four bytes become 17, 0, 0, 0.
    for (int i = 0; i < c.bytes; i++) file[at + c.offset + i] = static_cast<uint8_t>(c.value >> (8 * i));
    reseal_compact(&file);
    vexil_structure* s = nullptr;
    vexil_error error{};
    // Opening alone must fail here, though no level has been asked for yet.
    EXPECT_EQ(vexil_open_memory(file.data(), file.size(), nullptr, &s, &error), VEXIL_ERROR_LOAD) << c.what;
    EXPECT_EQ(s, nullptr);
    std::vector<std::pair<size_t, size_t>> found;
    // The reference decoder has its own reading of the list and has to refuse the same files.
    EXPECT_EQ(reference_overview_levels(file.data(), file.size(), &found, nullptr), VEXIL_ERROR_LOAD) << c.what;
  }
  // A byte of level 1 past its header: the structure and level 2 open, level 1 does not.
  std::vector<uint8_t> file = whole;
  // XOR with a non-zero value is sure to change the byte, whatever the build put there.
  file[at + first + compact::HEADER_BYTES + 3] ^= 0x5A;
  reseal_compact(&file);
  vexil_structure* s = nullptr;
  vexil_error error{};
  ASSERT_EQ(vexil_open_memory(file.data(), file.size(), nullptr, &s, &error), VEXIL_OK) << error.message;
  vexil_structure* l = nullptr;
  // The list is intact, so the fault shows only when this level is opened; the next call proves
  // that its neighbour is not affected.
  EXPECT_EQ(vexil_open_overview(s, 1, &l, &error), VEXIL_ERROR_LOAD);
  EXPECT_EQ(vexil_open_overview(s, 2, &l, &error), VEXIL_OK) << error.message;
  vexil_close(l);
  vexil_close(s);
  // vexil_verify takes a path, so the damaged bytes replace the file that was built.
  write_bytes(out, file);
  // Verifying looks inside the levels as well, unlike opening, and its message names the level at
  // fault.
  EXPECT_EQ(vexil_verify(out.c_str(), &error), VEXIL_ERROR_LOAD);
  EXPECT_NE(std::string(error.message).find("overview level 1"), std::string::npos) << error.message;
}

// Level n of a tree is the file overview_n.vxc in its directory, and the levels are counted from
// those files. The test rebuilds with fewer levels, then cuts a file short in two ways: without a
// whole header it ends the list, with one it is counted but does not open.
TEST(TreeLevels, ARebuildKeepsNoStaleLevelAndADamagedFileEndsTheList) {
  scratch dir;
  built b;
  const std::string out = dir / "tree";
  ASSERT_EQ(build_with_levels(&b, out, VEXIL_LAYOUT_TREE, false, 3), VEXIL_OK);
  ASSERT_EQ(build_with_levels(&b, out, VEXIL_LAYOUT_TREE, false, 1), VEXIL_OK);
  EXPECT_TRUE(fs::exists(out + "/overview_1.vxc"));
  EXPECT_FALSE(fs::exists(out + "/overview_2.vxc"));
  // All three levels are needed again, as the build before left only the first.
  ASSERT_EQ(build_with_levels(&b, out, VEXIL_LAYOUT_TREE, false, 3), VEXIL_OK);
  fs::resize_file(out + "/overview_2.vxc", 20);  // no whole header: the list ends before it
  // Read while intact; its first 200 bytes serve below as a valid header with too little behind
  // it.
  std::vector<uint8_t> level3 = read_bytes(out + "/overview_3.vxc");
  vexil_open_options options;
  vexil_open_options_init(&options);
  vexil_structure* s = nullptr;
  vexil_error error{};
  ASSERT_EQ(vexil_open(out.c_str(), &options, &s, &error), VEXIL_OK) << error.message;
  // The file of level 3 is still whole, but it lies behind the broken one and is not counted.
  EXPECT_EQ(vexil_overview_count(s), 1u);
  vexil_close(s);
  // A header that promises more than the file holds: the level is refused when opened.
  fs::resize_file(out + "/overview_2.vxc", 0);
  write_bytes(out + "/overview_2.vxc", std::vector<uint8_t>(level3.begin(), level3.begin() + 200));
  ASSERT_EQ(vexil_open(out.c_str(), &options, &s, &error), VEXIL_OK) << error.message;
  // The header at the front of the cut file is enough for counting, so level 3 is reached again.
  ASSERT_EQ(vexil_overview_count(s), 3u);
  vexil_structure* l = nullptr;
  EXPECT_EQ(vexil_open_overview(s, 2, &l, &error), VEXIL_ERROR_LOAD);
  EXPECT_EQ(l, nullptr);
  vexil_close(s);
  // The structure opened without complaint, but verifying it reports the cut level by its file
  // name.
  EXPECT_EQ(vexil_verify(out.c_str(), &error), VEXIL_ERROR_LOAD);
  EXPECT_NE(std::string(error.message).find("overview_2.vxc is damaged"), std::string::npos) << error.message;
}

}  // namespace

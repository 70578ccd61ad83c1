// Every refusal of the library is a status with a message, never an exit or a crash: structures
// that cannot be opened (missing, damaged or unreadable files, another geometry, a build with
// delta above 1, bad options), and queries outside the raster, with empty windows, reversed band
// ranges, short buffers or NULL pointers; a search whose callback stops it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "library_fixture.h"
#include "vexil/query.h"

namespace {

using library_test::build_options;
using library_test::built_structure;

// Fixes k at 2, so the files of these builds are named k2_*, the names that the cases below cut,
// overwrite and remove. Of the two groupings, build_type 1 is the irregular one.
build_options opts(int build_type, uint32_t delta = 1) {
  build_options o;
  o.k_val = 2;
  o.build_type = build_type;
  o.delta = delta;
  return o;
}

// Reads the whole file, drops its last bytes and writes it back. The size is compared first
// because the subtraction is unsigned: removing 9 bytes from a file of 5 would wrap to a huge
// size, so such a file becomes empty instead.
void cut_file(const std::string& path, size_t remove) {
  std::vector<unsigned char> b = vexil_test::read_file(path);
  b.resize(b.size() > remove ? b.size() - remove : 0);
  vexil_test::write_file(path, b);
}

// How a case spoils a fresh structure of the mixed 37 x 23 raster, and how it opens it.
struct open_case {
  // Serves as the test's name as well as its printed form, so it has to be unique in the table and
  // made of letters, digits and underscores.
  const char* name;
  build_options build;
  // Runs after the build has succeeded and before the open, so it changes files on disk and never
  // an open handle.
  std::function<void(const built_structure&)> spoil;
  // Wraps the open in one signature, so that a case can use open_plain or a lambda that passes its
  // own flags, k, geometry or options.
  std::function<int(const built_structure&, vexil_structure**, vexil_error*)> open;
  // VEXIL_OK is allowed too: the test then reads a cell through the handle and ignores the
  // message.
  int status;
  const char* message;  // part of the message
};

// Opens with the structure's own settings. The remaining parameters of b.open have defaults, which
// a std::function cannot carry, so this function supplies the three-argument form that the table
// needs.
int open_plain(const built_structure& b, vexil_structure** s, vexil_error* e) { return b.open(s, e); }

// Calls vexil_open directly, so that the options reach it exactly as the case wrote them, invalid
// ones included. Without a dir it opens the built structure.
int open_with(const built_structure& b, vexil_structure** s, vexil_error* e, const vexil_open_options& o,
              const char* dir = nullptr) {
  // Keeps what the library prints on a refusal out of the test output. GoogleTest allows one
  // stderr capture at a time, so it has to be ended before the function returns; the captured text
  // is dropped.
  testing::internal::CaptureStderr();
  const int status = vexil_open(dir != nullptr ? dir : b.dir().c_str(), &o, s, e);
  testing::internal::GetCapturedStderr();
  return status;
}

// Initialises first and then sets four fields, so every other field keeps the value that
// vexil_open_options_init gave it.
vexil_open_options options_of(uint32_t k, uint32_t nx, uint32_t ny, uint32_t flags = 0) {
  vexil_open_options o;
  vexil_open_options_init(&o);
  o.k_val = k;
  o.nx = nx;
  o.ny = ny;
  o.flags = flags;
  return o;
}

// For the cases whose refusal comes from the open options or from the build itself, with the files
// left as they were built.
void no_change(const built_structure&) {}

// A damaged list is found by the manifest first; without it (a structure written before
// manifests) the list readers' own checks must find it.
void drop_manifest(const built_structure& b) { std::remove(b.file("k2_manifest.json").c_str()); }

class OpenRefusal : public ::testing::TestWithParam<open_case> {};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// open_case. Without it a failing case would be printed as raw bytes.
void PrintTo(const open_case& c, std::ostream* os) { *os << c.name; }

// Builds, spoils and opens one structure for each row of the table. A refusal has to show in three
// places that agree: the returned status, the status in the error, and a handle set to null.
TEST_P(OpenRefusal, GivesAStatusAndAMessageAndNoHandle) {
  const open_case& c = GetParam();
  // Built anew for each case, because spoil damages the files and a shared structure would carry
  // the damage into the next case.
  const built_structure b(library_test::mixed_raster(37, 23, 7), c.build);
  ASSERT_TRUE(b.ok());
  c.spoil(b);
  // Lends its address to the handle as a value that is not null. Had the handle started as null,
  // an open that failed without touching it would pass the check below.
  int garbage = 0;
  vexil_structure* s = reinterpret_cast<vexil_structure*>(&garbage);  // must be replaced
  vexil_error error;
  const int status = c.open(b, &s, &error);
  EXPECT_EQ(status, c.status);
  if (c.status == VEXIL_OK) {
    ASSERT_NE(s, nullptr);
    // No 16-bit cell value is negative, so -1 would show that the read wrote nothing.
    vexil_value v = -1;
    EXPECT_EQ(vexil_read_cell(s, 3, 4, 5, &v, nullptr), VEXIL_OK);
    EXPECT_EQ(v, b.source().at(3, 4, 5));
    vexil_close(s);
    return;
  }
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(error.status, c.status);
  // Looks for a part of the message only, so the wording around it may change. An empty part would
  // match anything, which is why only the VEXIL_OK case has one, and that case has already
  // returned.
  EXPECT_NE(std::string(error.message).find(c.message), std::string::npos) << error.message;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenRefusal,
    ::testing::Values(
        open_case{"NoDirectory", opts(0), no_change,
                  [](const built_structure& b, vexil_structure** s, vexil_error* e) {
                    // Geometry and k match the build, which leaves the path as the only thing
                    // wrong.
                    return open_with(b, s, e, options_of(2, 37, 23), "/no/such/structure");
                  },
                  VEXIL_ERROR_LOAD, "/no/such/structure"},
        open_case{"NoDataFile", opts(1), [](const built_structure& b) { std::remove(b.file("k2_data.dat").c_str()); },
                  open_plain, VEXIL_ERROR_LOAD, "is damaged or cannot be read back"},
        open_case{"TruncatedDataFile", opts(1), [](const built_structure& b) { cut_file(b.file("k2_data.dat"), 9); },
                  open_plain, VEXIL_ERROR_LOAD, "is damaged or cannot be read back"},
        open_case{"TruncatedMaxFile", opts(0),
                  [](const built_structure& b) {
                    // Without this step the same cut is reported as VEXIL_ERROR_LOAD, as the next
                    // case shows, and the list reader's own check would not be reached.
                    drop_manifest(b);
                    cut_file(b.file("k2_Max_0003.dat"), 5);
                  },
                  open_plain, VEXIL_ERROR_LIST, "Max list"},
        open_case{"TruncatedMaxFileWithManifest", opts(0),
                  [](const built_structure& b) { cut_file(b.file("k2_Max_0003.dat"), 5); }, open_plain,
                  VEXIL_ERROR_LOAD, "is damaged or cannot be read back"},
        open_case{"TruncatedMinFile", opts(1),
                  [](const built_structure& b) {
                    drop_manifest(b);
                    cut_file(b.file("k2_Min_0000.dat"), 5);
                  },
                  open_plain, VEXIL_ERROR_LIST, "k2_Min_0000.dat (Reading error"},
        open_case{"GarbageMinFile", opts(0),
                  [](const built_structure& b) {
                    drop_manifest(b);
                    // The file is present and readable, but its 40 equal bytes do not form a list,
                    // so the reader has to refuse the content rather than the access.
                    vexil_test::write_file(b.file("k2_Min_0007.dat"), std::vector<unsigned char>(40, 0xAB));
                  },
                  open_plain, VEXIL_ERROR_LIST, "k2_Min_0007.dat (Reading error"},
        open_case{"NoMinFile", opts(0),
                  [](const built_structure& b) {
                    drop_manifest(b);
                    // A missing list has its own wording, "it is missing", where a damaged one
                    // gives "Reading error".
                    std::remove(b.file("k2_Min_0002.dat").c_str());
                  },
                  open_plain, VEXIL_ERROR_LIST, "k2_Min_0002.dat: it is missing"},
        open_case{"TruncatedMinFileWithoutMinima", opts(0),
                  [](const built_structure& b) {
                    drop_manifest(b);
                    cut_file(b.file("k2_Min_0000.dat"), 5);
                  },
                  [](const built_structure& b, vexil_structure** s, vexil_error* e) {
                    // The flag leaves the minima out, so a cut Min file must not stop the open.
                    // This is the one row that expects VEXIL_OK.
                    return b.open(s, e, VEXIL_OPEN_WITHOUT_MINIMA);
                  },
                  VEXIL_OK, ""},
        open_case{"OtherGeometry", opts(1), no_change,
                  [](const built_structure& b, vexil_structure** s, vexil_error* e) { return b.open(s, e, 0, 2, 100); },
                  VEXIL_ERROR_LOAD, "100 x 23"},
        open_case{"OtherKVal", opts(0), no_change,
                  [](const built_structure& b, vexil_structure** s, vexil_error* e) { return b.open(s, e, 0, 3); },
                  VEXIL_ERROR_LOAD, "the structure of k 3 in"},
        open_case{"RegularDelta2", opts(0, 2), no_change, open_plain, VEXIL_ERROR_LOAD,
                  "is damaged or cannot be read back"},
        open_case{"KValOne", opts(0), no_change,
                  [](const built_structure& b, vexil_structure** s, vexil_error* e) {
                    return open_with(b, s, e, options_of(1, 37, 23));
                  },
                  VEXIL_ERROR_ARGUMENT, "k_val must be"},
        open_case{"NxZero", opts(0), no_change,
                  [](const built_structure& b, vexil_structure** s, vexil_error* e) {
                    // One dimension of 0 beside a real one is refused, whereas
                    // query_layouts_test.cpp opens structures with both nx and ny at 0.
                    return open_with(b, s, e, options_of(2, 0, 23));
                  },
                  VEXIL_ERROR_ARGUMENT, "nx 0"},
        open_case{"UnknownFlag", opts(0), no_change,
                  [](const built_structure& b, vexil_structure** s,
                     vexil_error* e) { return open_with(b, s, e, options_of(2, 37, 23, 6)); },
                  VEXIL_ERROR_ARGUMENT, "flags"},
        open_case{"OptionsNotInitialised", opts(0), no_change,
                  [](const built_structure& b, vexil_structure** s, vexil_error* e) {
                    // Starts from valid options, so that the size cleared on the next line is the
                    // only difference from an open that works.
                    vexil_open_options o = options_of(2, 37, 23);
                    o.size = 0;
                    return open_with(b, s, e, o);
                  },
                  VEXIL_ERROR_ARGUMENT, "vexil_open_options_init"},
        open_case{"NoOptions", opts(0), no_change,
                  [](const built_structure& b, vexil_structure** s,
                     vexil_error* e) { return vexil_open(b.dir().c_str(), nullptr, s, e); },
                  VEXIL_ERROR_ARGUMENT, "options"}),
    [](const ::testing::TestParamInfo<open_case>& p) { return std::string(p.param.name); });

// Plain TEST, so it runs without the fixture and its parameter. GoogleTest lists it under
// OpenRefusal, apart from the table's Cases/OpenRefusal.
TEST(OpenRefusal, NoPlaceForTheHandle) {
  const vexil_open_options o = options_of(2, 37, 23);
  vexil_error error;
  // /tmp holds no structure, yet the expected status is the argument error and not
  // VEXIL_ERROR_LOAD: the missing handle has to be noticed before the directory is judged.
  EXPECT_EQ(vexil_open("/tmp", &o, nullptr, &error), VEXIL_ERROR_ARGUMENT);
  EXPECT_EQ(vexil_open(nullptr, &o, nullptr, nullptr), VEXIL_ERROR_ARGUMENT) << "a NULL error is allowed";
}

// Query refusals on one structure (37 x 23 x 13, k 2, delta 1).
class QueryRefusal : public ::testing::Test {
 protected:
  // Built once for the suite, since the tests only query the structure and leave its files alone.
  static void SetUpTestSuite() {
    built_ = new built_structure(library_test::mixed_raster(37, 23, 7), opts(0));
    ASSERT_TRUE(built_->ok());
    ASSERT_EQ(built_->open(&s_, nullptr), VEXIL_OK);
  }
  static void TearDownTestSuite() {
    // The handle goes before the build it was opened from. If the build failed, s_ is still null,
    // which vexil_close accepts.
    vexil_close(s_);
    delete built_;
  }
  // Static because GoogleTest makes a new fixture object for each test, while the structure has to
  // outlive them all.
  static built_structure* built_;
  static vexil_structure* s_;
};
built_structure* QueryRefusal::built_ = nullptr;
vexil_structure* QueryRefusal::s_ = nullptr;

// Records a failure without ending the test, then returns 1 to stop the search, so that a search
// that wrongly starts reports one batch and not all of them.
int never_called(void*, const vexil_position*, size_t) {
  ADD_FAILURE() << "a refused search found cells";
  return 1;
}

TEST_F(QueryRefusal, WindowsAndBandRangesOutsideTheRasterOrEmpty) {
  // Windows are x0, y0, width, height, and both band ends are included. Columns run to 36, so x0
  // 30 with width 8 ends at 37, one too far; rows run to 22, so y0 20 with height 4 ends at 23.
  // 0xFFFFFFFF + 2 is 1 in 32 bits and would look inside if the sum were not guarded.
  const struct {
    vexil_window w;
    uint32_t z0, z1;
    int status;
    const char* message;
  } cases[] = {
      {{30, 0, 8, 1}, 0, 0, VEXIL_ERROR_RANGE, "columns 30 ... 37"},  // one column into the padding
      {{0, 20, 5, 4}, 0, 0, VEXIL_ERROR_RANGE, "rows 20 ... 23"},
      {{37, 0, 1, 1}, 0, 0, VEXIL_ERROR_RANGE, "reaches outside"},
      {{0xFFFFFFFFu, 0, 2, 1}, 0, 0, VEXIL_ERROR_RANGE, "reaches outside"},  // x0 + width wraps 32 bits
      {{0, 0, 0, 5}, 0, 0, VEXIL_ERROR_RANGE, "empty"},
      {{0, 0, 5, 0}, 0, 0, VEXIL_ERROR_RANGE, "empty"},
      {{0, 0, 5, 5}, 3, 2, VEXIL_ERROR_RANGE, "first band 3 comes after the last band 2"},
      {{0, 0, 5, 5}, 0, 13, VEXIL_ERROR_RANGE, "band 13 lies outside the 13 bands"},
  };
  // Holds the whole raster, 37 * 23 * 13 = 11063 values, so no case can be refused for its buffer
  // instead of its range.
  std::vector<vexil_value> out(37 * 23 * 13, -3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // One error for each call, so that a message left by an earlier call cannot pass for that of a
    // later one.
    vexil_error e1, e2, e3;
    EXPECT_EQ(vexil_read_window(s_, &c.w, c.z0, c.z1, out.data(), out.size(), &e1), c.status);
    // Must still be 99 after the refusal: a refused count leaves the caller's variable alone.
    uint64_t count = 99;
    EXPECT_EQ(vexil_count_range(s_, &c.w, c.z0, c.z1, 0, 65535, &count, &e2), c.status);
    EXPECT_EQ(count, 99u);
    EXPECT_EQ(vexil_search_range(s_, &c.w, c.z0, c.z1, 0, 65535, never_called, nullptr, &e3), c.status);
    for (const vexil_error* e : {&e1, &e2, &e3}) {
      EXPECT_EQ(e->status, c.status);
      EXPECT_NE(std::string(e->message).find(c.message), std::string::npos) << e->message;
    }
  }
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](vexil_value v) { return v == -3; })) << "nothing written";
}

TEST_F(QueryRefusal, CellsAndSpectraOutsideTheRaster) {
  vexil_value v = -3;
  vexil_error e;
  // The first three each put one coordinate just past its end, the others being 0; the last one
  // tries the largest 32-bit column.
  const uint32_t cells[][3] = {{37, 0, 0}, {0, 23, 0}, {0, 0, 13}, {0xFFFFFFFFu, 0, 0}};
  for (const auto& c : cells) {
    EXPECT_EQ(vexil_read_cell(s_, c[0], c[1], c[2], &v, &e), VEXIL_ERROR_RANGE);
    EXPECT_NE(std::string(e.message).find("lies outside the raster of 37 columns, 23 rows and 13 bands"),
              std::string::npos)
        << e.message;
  }
  // A list is checked whole before any value is read: the first cell outside is named.
  const vexil_position list[] = {{0, 0, 0}, {36, 22, 12}, {0, 23, 0}, {37, 0, 0}};
  // Cells 0 and 1 of the list are valid, (36, 22, 12) being the last cell of the raster, but their
  // places must keep -3 as well. Cells 2 and 3 are both outside, and the message names cell 2.
  std::vector<vexil_value> values(4, -3);
  EXPECT_EQ(vexil_read_cells(s_, list, 4, values.data(), &e), VEXIL_ERROR_RANGE);
  EXPECT_NE(std::string(e.message).find("cell 2 (x 0, y 23, z 0) lies outside"), std::string::npos) << e.message;
  EXPECT_EQ(values, std::vector<vexil_value>(4, -3));
  // Exactly one value for each of the 13 bands, so only the position can be at fault in the two
  // calls below.
  std::vector<vexil_value> spectrum(13);
  EXPECT_EQ(vexil_read_spectrum(s_, 37, 0, spectrum.data(), spectrum.size(), &e), VEXIL_ERROR_RANGE);
  EXPECT_EQ(vexil_read_spectrum(s_, 0, 23, spectrum.data(), spectrum.size(), &e), VEXIL_ERROR_RANGE);
  EXPECT_EQ(v, -3);
}

TEST_F(QueryRefusal, BuffersTooSmallAreNotWritten) {
  // 5 columns, 4 rows and bands 2 to 4 make 5 * 4 * 3 = 60 values, so a stated size of 59 is one
  // short.
  const vexil_window w{1, 2, 5, 4};
  std::vector<vexil_value> out(5 * 4 * 3, -3);
  vexil_error e;
  EXPECT_EQ(vexil_read_window(s_, &w, 2, 4, out.data(), out.size() - 1, &e), VEXIL_ERROR_BUFFER);
  EXPECT_NE(std::string(e.message).find("holds 59 values, the window needs 60"), std::string::npos) << e.message;
  // The buffer really has 60 places, but the stated size of 12 is what counts against the 13
  // bands.
  EXPECT_EQ(vexil_read_spectrum(s_, 0, 0, out.data(), 12, &e), VEXIL_ERROR_BUFFER);
  EXPECT_NE(std::string(e.message).find("the spectrum needs 13"), std::string::npos) << e.message;
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](vexil_value v) { return v == -3; }));
  // Has to follow the check for -3 above, because this call succeeds and fills the buffer.
  EXPECT_EQ(vexil_read_window(s_, &w, 2, 4, out.data(), out.size(), &e), VEXIL_OK) << "exactly enough";
}

// Each refused call has one required pointer missing and is valid otherwise, so the argument error
// can only come from that pointer.
TEST_F(QueryRefusal, NullPointers) {
  const vexil_window w{0, 0, 2, 2};
  vexil_value v = 0;
  uint64_t count = 0;
  // Large enough for the 4 values of the window and the 13 of a spectrum, which rules out a buffer
  // error.
  std::vector<vexil_value> out(48);
  vexil_error e;
  EXPECT_EQ(vexil_read_cell(nullptr, 0, 0, 0, &v, &e), VEXIL_ERROR_ARGUMENT);
  EXPECT_EQ(vexil_read_cell(s_, 0, 0, 0, nullptr, &e), VEXIL_ERROR_ARGUMENT);
  EXPECT_EQ(vexil_read_window(nullptr, &w, 0, 0, out.data(), out.size(), &e), VEXIL_ERROR_ARGUMENT);
  EXPECT_EQ(vexil_read_window(s_, nullptr, 0, 0, out.data(), out.size(), &e), VEXIL_ERROR_ARGUMENT);
  EXPECT_EQ(vexil_read_window(s_, &w, 0, 0, nullptr, out.size(), &e), VEXIL_ERROR_ARGUMENT);
  EXPECT_EQ(vexil_read_spectrum(s_, 0, 0, nullptr, 13, &e), VEXIL_ERROR_ARGUMENT);
  const vexil_position cell{0, 0, 0};
  EXPECT_EQ(vexil_read_cells(nullptr, &cell, 1, out.data(), &e), VEXIL_ERROR_ARGUMENT);
  EXPECT_EQ(vexil_read_cells(s_, nullptr, 1, out.data(), &e), VEXIL_ERROR_ARGUMENT);
  EXPECT_EQ(vexil_read_cells(s_, &cell, 1, nullptr, &e), VEXIL_ERROR_ARGUMENT);
  // With a count of 0, the two null pointers refused just above are accepted.
  EXPECT_EQ(vexil_read_cells(s_, nullptr, 0, nullptr, &e), VEXIL_OK) << "an empty list reads nothing";
  EXPECT_EQ(vexil_search_range(s_, &w, 0, 0, 0, 9, nullptr, nullptr, &e), VEXIL_ERROR_ARGUMENT);
  EXPECT_EQ(vexil_count_range(s_, &w, 0, 0, 0, 9, nullptr, &e), VEXIL_ERROR_ARGUMENT);
  EXPECT_EQ(vexil_count_range(nullptr, &w, 0, 0, 0, 9, &count, nullptr), VEXIL_ERROR_ARGUMENT) << "NULL error";
  // Closing a null handle must do nothing.
  vexil_close(nullptr);
}

// The callback stops the search after its second batch: nothing more is handed over, and what
// was handed over is part of the answer.
TEST_F(QueryRefusal, CallbackStopsTheSearch) {
  // Reaches the callback through the user pointer: a callback passed as a plain function pointer
  // cannot capture anything.
  struct stopper {
    int calls = 0;
    std::vector<vexil_position> seen;
  } st;
  auto stop_after_two = [](void* user, const vexil_position* cells, size_t count) {
    stopper* s = static_cast<stopper*>(user);
    // Copies the batch before deciding whether to stop, so the cells of the second batch are kept
    // too.
    s->seen.insert(s->seen.end(), cells, cells + count);
    // 0 continues and 1 stops: the first call compares 1 with 2 and returns 0, the second returns
    // 1.
    return ++s->calls == 2 ? 1 : 0;
  };
  const vexil_window whole{0, 0, 37, 23};
  vexil_error e;
  EXPECT_EQ(vexil_search_range(s_, &whole, 0, 12, 0, 65535, stop_after_two, &st, &e), VEXIL_ERROR_STOPPED);
  EXPECT_EQ(e.status, VEXIL_ERROR_STOPPED);
  EXPECT_EQ(st.calls, 2);
  std::vector<vexil_position> all = library_test::search_of(built_->source(), whole, 0, 12, 0, 65535);
  // If two batches already held the full answer, the search would have ended by itself and the
  // test would prove nothing about stopping.
  ASSERT_LT(st.seen.size(), all.size());
  // std::includes needs both sequences sorted by the key it compares with. The batches are sorted
  // here; the list from search_of is used as it comes, so it must already be in that order.
  library_test::sort_positions(&st.seen);
  EXPECT_TRUE(std::includes(
      all.begin(), all.end(), st.seen.begin(), st.seen.end(),
      [](const vexil_position& a, const vexil_position& b) { return library_test::key(a) < library_test::key(b); }));
}

}  // namespace

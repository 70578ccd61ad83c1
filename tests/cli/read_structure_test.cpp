// The reader of saved structures as a process: structures built by vexil are written back byte
// for byte, answer cell queries like the raster, and every structure that cannot be read back
// (a build with gaps, damaged or missing files, a wrong geometry, bad arguments) is refused
// with a message and a non-zero status.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cli/output_match.h"
#include "cli/process_runner.h"
#include "programs/vexil_program/program.h"
#include "tree/geometry.h"
#include "tree/tree.h"
#include "support/tree_support.h"

namespace {

using vexil_test::Band;
using vexil_test::ScopedWorkDir;

// The build system supplies the three paths as macros, so the tests run the built programs as
// separate processes and see what a user sees: exit status, stdout, stderr and files.
const std::string kVexil = VEXIL_BIN;
const std::string kReader = READER_BIN;
const std::string kSample = std::string(VEXIL_SOURCE_DIR) + "/samples/landsat7_349x352x6.be16";

// A raster in memory, kept in the file's own byte order so that an exported file can be compared
// with bytes directly. Samples lie band after band and row by row within a band, x running
// fastest.
struct raster {
  uint32_t nx, ny, nz;
  std::vector<unsigned char> bytes;  // big-endian samples, as the programs read them
  uint16_t at(uint32_t x, uint32_t y, uint32_t z) const {
    // In a 37 x 23 raster, cell (1, 2, 3) is sample (3 * 23 + 2) * 37 + 1 = 2628, so its high byte
    // is at 5256. The cast widens z first, so the rest of the sum is done in size_t. Nothing
    // checks the range: x, y and z must lie inside the raster.
    const size_t i = 2 * ((static_cast<size_t>(z) * ny + y) * nx + x);
    return static_cast<uint16_t>(bytes[i] << 8 | bytes[i + 1]);
  }
};

// Eight 37 x 23 bands that give the irregular grouping something to choose: smooth blocks,
// copies, copies plus a constant, a noisy copy, an all-zero band and an unrelated band.
raster drift_raster() {
  // Neither side is a power of 2, 3 or 4, so each k used on this raster has to pad it.
  const uint32_t nx = 37, ny = 23;
  Band a(nx * ny);
  // Blocks of 4 rows by 3 columns share one value: rows 4 to 7 with columns 3 to 5 hold 1 * 11 + 1
  // * 7 = 18. The modulus keeps the band within 0 to 96, so adding 300 below cannot wrap.
  for (uint32_t i = 0; i < a.size(); i++) a[i] = static_cast<uint16_t>(((i / nx) / 4 * 11 + (i % nx) / 3 * 7) % 97);
  Band plus(a), noisy(a), other(a.size());
  for (uint16_t& v : plus) v = static_cast<uint16_t>(v + 300);
  // One generator with a fixed seed feeds both noisy and other, so the order of the next two loops
  // is part of the data. The sequence of std::mt19937 is set by the C++ standard, and the exact
  // sizes expected by ReaderSummary depend on it.
  std::mt19937 rng(5);
  // The second draw happens only when the first is a multiple of 4, so about a quarter of the
  // cells get 0, 1 or 2 added and the number of draws varies from cell to cell.
  for (uint16_t& v : noisy) v = static_cast<uint16_t>(v + (rng() % 4 == 0 ? rng() % 3 : 0));
  for (uint16_t& v : other) v = static_cast<uint16_t>(rng() % 65536);
  // Position is the band number: 1 and 7 repeat band 0, 5 repeats band 2, 4 is all zero and 6 is
  // the unrelated one. Reordering this list changes the table that ReaderSummary expects and which
  // list files are empty in ReaderDamage.
  const std::vector<Band> bands = {a, a, plus, noisy, Band(a.size(), 0), plus, other, a};
  raster r{nx, ny, static_cast<uint32_t>(bands.size()), {}};
  for (const Band& b : bands) {
    for (uint16_t v : b) {
      r.bytes.push_back(static_cast<unsigned char>(v >> 8));
      r.bytes.push_back(static_cast<unsigned char>(v & 0xFF));
    }
  }
  return r;
}

// The dimensions are written out because the sample file is headerless; they must agree with the
// numbers in its name.
raster sample_raster() { return raster{349, 352, 6, vexil_test::read_file(kSample)}; }

raster tiny_raster() {
  // Band 0 holds 1 to 6; band 1 holds 256 five times and then 263. ReaderSigned overwrites the
  // first sample of band 1, at bytes 12 and 13.
  return raster{3, 2, 2, {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 7}};
}

// Two bands of 2 x 2 cells, one tree level below the root: a varied band and a constant one.
raster two_by_two_raster() { return raster{2, 2, 2, {0, 9, 0, 1, 0, 4, 1, 0, 0, 7, 0, 7, 0, 7, 0, 7}}; }

// A working directory with the raster as "scene.be16" and its positions file.
class ReaderDir {
 public:
  // Only the input files are prepared here; no structure exists until build() is called. The
  // raster is copied into r_, so build() and read() keep using its sizes even if the caller
  // changes its own raster later.
  explicit ReaderDir(const raster& r) : r_(r) {
    // The stream is a temporary that closes at the end of this statement, so the whole file is on
    // disk before anything below or any child process reads it.
    std::ofstream(wd_.path() + "/scene.be16", std::ios::binary)
        .write(reinterpret_cast<const char*>(r.bytes.data()), static_cast<std::streamsize>(r.bytes.size()));
    std::vector<uint32_t> x(NUM_OF_ITERATIONS), y(NUM_OF_ITERATIONS), z(NUM_OF_ITERATIONS);
    // The helper runs inside the test process, so its stdout is captured and dropped to keep it
    // out of the test log. The fixed seed 9 asks for the same positions in each run.
    testing::internal::CaptureStdout();
    create_random_locations_seeded(x.data(), y.data(), z.data(), r.nx, r.ny, r.nz, "scene.be16", 9);
    testing::internal::GetCapturedStdout();
  }
  // vexil with the given k, delta, build type and reorder type, without the cell check.
  process_result build(int k, int delta, int build_type, int reorder = 0) const {
    // vexil takes the sizes as bands, rows, columns, the reverse of the columns and rows that the
    // reader takes. The literal "2" is the place where ReaderSigned passes 3, and the "0" after
    // delta turns the cell check off.
    return run_process(wd_.path(), {kVexil, "scene.be16", std::to_string(r_.nz), std::to_string(r_.ny),
                                    std::to_string(r_.nx), "2", std::to_string(k), std::to_string(delta), "0",
                                    std::to_string(build_type), std::to_string(reorder)});
  }
  // This form gives nx and ny explicitly, so it works with or without a manifest. Tests that rely
  // on the sizes recorded in the manifest call run_process themselves.
  process_result read(int k, const std::vector<std::string>& command, const std::string& stdin_text = "") const {
    std::vector<std::string> argv = {kReader, std::to_string(k), std::to_string(r_.nx), std::to_string(r_.ny)};
    argv.insert(argv.end(), command.begin(), command.end());
    process_options options;
    // An empty text leaves stdin at the default of process_options; otherwise the queries go
    // through a file, which the temporary stream has closed before the reader starts.
    if (!stdin_text.empty()) {
      options.stdin_path = wd_.path() + "/queries.txt";
      std::ofstream(options.stdin_path) << stdin_text;
    }
    return run_process(wd_.path(), argv, options);
  }
  std::string path(const std::string& name) const { return wd_.path() + "/" + name; }

 private:
  ScopedWorkDir wd_;
  raster r_;
};

// One build to read back. The raster is given as a function, so it is made when the test runs and
// not while the cases are listed.
struct round_trip_case {
  const char* name;
  raster (*make)();
  int k, delta, build_type, reorder;
};

class ReaderRoundTrip : public ::testing::TestWithParam<round_trip_case> {};

TEST_P(ReaderRoundTrip, WritesTheRasterBackAndAnswersQueriesLikeIt) {
  const round_trip_case& c = GetParam();
  const raster r = c.make();
  ReaderDir dir(r);
  const process_result built = dir.build(c.k, c.delta, c.build_type, c.reorder);
  // Without a complete build the later checks would mean nothing, so this is fatal and shows
  // vexil's own message.
  ASSERT_EQ(built.status, 0) << built.err;

  const process_result exported = dir.read(c.k, {"export", "back.be16"});
  ASSERT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(exported.out, "");
  EXPECT_EQ(exported.err, "");
  EXPECT_TRUE(vexil_test::read_file(dir.path("back.be16")) == r.bytes) << "the raster differs from the input";

  // The expected answers come from the raster in memory and not from the exported file, so query
  // is checked independently of export.
  std::mt19937 rng(17);
  std::ostringstream queries, expected;
  queries << "\n";  // blank lines are skipped
  for (int i = 0; i < 3000; i++) {
    // The three initialisers are evaluated in order, so the fixed seed gives the same cells with
    // every compiler.
    const uint32_t x = rng() % r.nx, y = rng() % r.ny, z = rng() % r.nz;
    // The separators are mixed on purpose: a space, then a tab, and a trailing space on every
    // second line. All of them must parse as the same three numbers.
    queries << x << ' ' << y << "\t" << z << (i % 2 ? " \n" : "\n");
    expected << r.at(x, y, z) << "\n";
  }
  const process_result answered = dir.read(c.k, {"query"}, queries.str());
  ASSERT_EQ(answered.status, 0) << answered.err;
  EXPECT_EQ(answered.out, expected.str());
  EXPECT_EQ(answered.err, "");

  const process_result summary = dir.read(c.k, {"summary"});
  ASSERT_EQ(summary.status, 0) << summary.err;
  EXPECT_EQ(summary.err, "");
  // The regular label names delta 1 outright, which holds because every case in the list with
  // build type 0 uses delta 1. A case with a larger delta would be refused by the reader before it
  // got here.
  const std::string grouping = c.build_type == 1 ? "grouping:      irregular (bands chosen one by one)\n"
                                                 : "grouping:      regular, delta 1 (every band a snapshot)\n";
  // Only the first line is compared, newline included. If the output has no newline, find gives
  // npos, npos + 1 wraps to 0 and the substring is empty, so the check fails and prints the whole
  // output.
  EXPECT_EQ(summary.out.substr(0, summary.out.find('\n') + 1), grouping) << summary.out;
}

// Which bands end up stored against a snapshot is the heuristic's business; the drift raster
// with k 2 has some, so that both descents are read back.
TEST(ReaderSummary, CountsEveryPartOnDiskAndListsBandsStoredAgainstSnapshots) {
  ReaderDir dir(drift_raster());
  // The expected table belongs to exactly this build: k 2, delta 6, irregular, bands not
  // reordered.
  ASSERT_EQ(dir.build(2, 6, 1).status, 0);
  const process_result summary = dir.read(2, {"summary"});
  ASSERT_EQ(summary.status, 0) << summary.err;
  EXPECT_EQ(summary.err, "");
  // The figures check one another. The raw size is 37 * 23 * 8 * 2 = 13616, the T column adds up
  // to 1768, and 344 + 4416 + 1403 + 16 + 1472 = 7651. That is 61208 bits over 6808 samples, or
  // 8.991 each. Band 1, an exact copy of band 0, costs one T bit, one eqB word and no list bytes.
  // A change in the stored format or in the grouping changes this text.
  EXPECT_EQ(summary.out,
            "grouping:      irregular (bands chosen one by one)\n"
            "raster:        37 columns x 23 rows x 8 bands, padded to 64 x 64, k_val 2, 7 tree levels\n"
            "snapshots:     5 of 8 bands\n"
            "raw size:      13616 bytes\n"
            "data file:     344 bytes (T 1768 bits, eqB 7 words)\n"
            "Max lists:     4416 bytes\n"
            "Min lists:     1403 bytes\n"
            "band order:    16 bytes\n"
            "manifest:      1472 bytes\n"
            "total:         7651 bytes, 8.991 bits per sample, 0.562 of the raw size\n"
            "band\tkind\treference\tT bits\teqB words\tMax bytes\tMin bytes\n"
            "0\tsnapshot\t-\t337\t0\t507\t231\n"
            "1\tagainst\t0\t1\t1\t0\t0\n"
            "2\tagainst\t0\t117\t2\t317\t0\n"
            "3\tagainst\t0\t301\t4\t389\t163\n"
            "4\tsnapshot\t-\t1\t0\t0\t0\n"
            "5\tsnapshot\t-\t337\t0\t535\t215\n"
            "6\tsnapshot\t-\t337\t0\t2161\t563\n"
            "7\tsnapshot\t-\t337\t0\t507\t231\n");
  // The total is checked against the directory itself, so a part that summary leaves out, or a
  // stray non-empty file in data5/, makes the two differ.
  uint64_t on_disk = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path("data5"))) on_disk += entry.file_size();
  EXPECT_EQ(on_disk, 7651u) << "the total is every file of data5/";
}

// The cases cross both build types with k 2, 3 and 4 and with rasters down to a single tree level.
// The last argument turns the name field into the test's name, so each name must be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Builds, ReaderRoundTrip,
                         ::testing::Values(round_trip_case{"SampleK2Delta1", sample_raster, 2, 1, 0, 0},
                                           round_trip_case{"SampleK2Irregular", sample_raster, 2, 6, 1, 0},
                                           round_trip_case{"SampleK3IrregularShuffled", sample_raster, 3, 6, 1, 1},
                                           round_trip_case{"DriftK2Delta1", drift_raster, 2, 1, 0, 0},
                                           round_trip_case{"DriftK3Delta1", drift_raster, 3, 1, 0, 0},
                                           round_trip_case{"DriftK2Irregular", drift_raster, 2, 6, 1, 0},
                                           round_trip_case{"DriftK3IrregularShuffled", drift_raster, 3, 6, 1, 1},
                                           round_trip_case{"DriftK4IrregularShuffled", drift_raster, 4, 6, 1, 1},
                                           round_trip_case{"TinyK2Irregular", tiny_raster, 2, 6, 1, 0},
                                           round_trip_case{"TinyK2Delta1", tiny_raster, 2, 1, 0, 0},
                                           round_trip_case{"TwoByTwoK2Delta1", two_by_two_raster, 2, 1, 0, 0},
                                           round_trip_case{"TwoByTwoK2Irregular", two_by_two_raster, 2, 6, 1, 0}),
                         [](const ::testing::TestParamInfo<round_trip_case>& p) { return std::string(p.param.name); });

// How a case spoils the structure that the drift raster gives (build type 1, k 2, unless it
// builds its own).
struct refusal_case {
  const char* name;
  // A plain function pointer: a case may use a lambda only if it captures nothing.
  void (*spoil)(const ReaderDir&);
  // Everything after the program name, k_val and sizes included, so a case can also get those
  // arguments wrong or leave them out. ReaderDir::read could not express that.
  std::vector<std::string> command;
  int status;
  std::string err;  // the whole of stderr
};

// googletest finds this by argument-dependent lookup when it prints a parameter, so it must stay
// in the namespace of refusal_case. Without it the report would show the raw bytes of the struct.
void PrintTo(const refusal_case& c, std::ostream* os) { *os << c.name; }

// For cases where the structure is intact and only the arguments are at fault.
void no_change(const ReaderDir&) {}
// Damage to the files themselves is found by the manifest first; without it (a structure written
// before manifests) the loader's own checks must find it.
void drop_manifest(const ReaderDir& d) { std::filesystem::remove(d.path("data5/k2_manifest.json")); }
// The files stay intact and only the manifest goes, as opposed to the helpers below, which also
// damage a file.
void legacy(const ReaderDir& d) { drop_manifest(d); }
// The rebuild runs over the irregular structure already in data5/ with the same k_val, so the
// reader must see the new regular one. A failed ASSERT_EQ leaves only this helper; the test is
// marked as failed but its body goes on.
void rebuild_delta2(const ReaderDir& d) { ASSERT_EQ(d.build(2, 2, 0).status, 0); }
void rebuild_delta6(const ReaderDir& d) { ASSERT_EQ(d.build(2, 6, 0).status, 0); }
// The expected message for this case has no manifest warning although the manifest is gone too:
// failing to open the data file is reported alone.
void remove_data_file(const ReaderDir& d) {
  drop_manifest(d);
  std::filesystem::remove(d.path("data5/k2_data.dat"));
}
// Half of the 344 bytes is 172, so the counts near the start are still readable and a later one
// reaches past the end.
void cut_data_file(const ReaderDir& d) {
  drop_manifest(d);
  std::vector<unsigned char> b = vexil_test::read_file(d.path("data5/k2_data.dat"));
  b.resize(b.size() / 2);
  vexil_test::write_file(d.path("data5/k2_data.dat"), b);
}
void extend_data_file(const ReaderDir& d) {
  drop_manifest(d);
  std::vector<unsigned char> b = vexil_test::read_file(d.path("data5/k2_data.dat"));
  // One whole zero word, so every record still decodes and only the leftover shows the damage.
  b.insert(b.end(), 4, 0);
  vexil_test::write_file(d.path("data5/k2_data.dat"), b);
}
// The order file holds one 16-bit number per band. Copying entry 0 over entry 1 keeps the size at
// 16 bytes and each number below 8, but band 0 appears twice and band 1 not at all, so only a
// check for distinct numbers can find it.
void repeat_band_in_order(const ReaderDir& d) {
  drop_manifest(d);
  std::vector<unsigned char> b = vexil_test::read_file(d.path("data5/k2_order.dat"));
  b[2] = b[0];
  b[3] = b[1];
  vexil_test::write_file(d.path("data5/k2_order.dat"), b);
}
// The irregular data file holds nz, 6, one word of snapshot flags (8 bands), then the records in
// processing order (the natural order here), band 0's first: its T bit count at byte 12.
void clear_first_snapshot_flag(const ReaderDir& d) {
  drop_manifest(d);
  std::vector<unsigned char> b = vexil_test::read_file(d.path("data5/k2_data.dat"));
  // Byte 8 is the low byte of the flags word, and its lowest bit belongs to band 0. Once it is
  // cleared, the first band claims to depend on an earlier snapshot, and there is none.
  b[8] &= static_cast<unsigned char>(~1u);
  vexil_test::write_file(d.path("data5/k2_data.dat"), b);
}
// Band 0's T count one bit longer than its tree (a zero word added when the count needs one more).
void lengthen_first_t(const ReaderDir& d) {
  drop_manifest(d);
  std::vector<unsigned char> b = vexil_test::read_file(d.path("data5/k2_data.dat"));
  uint32_t bits = 0;
  std::memcpy(&bits, b.data() + 12, 4);
  const uint32_t longer = bits + 1;
  std::memcpy(b.data() + 12, &longer, 4);
  // With the 337 bits of this build, 337 and 338 both need 11 words and nothing is inserted. With
  // 352 bits the words would go from 11 to 12, and the zero word would go in at byte 16 + 44 = 60,
  // right after band 0's T. Later records then still start where the reader expects them, so the
  // extra bit is the only damage.
  const size_t words = (bits + 31) / 32;
  if ((longer + 31) / 32 > words) b.insert(b.begin() + static_cast<std::ptrdiff_t>(16 + 4 * words), 4, 0);
  vexil_test::write_file(d.path("data5/k2_data.dat"), b);
}
// Losing 5 bytes also cuts through a 4-byte word. The failure appears while a list is loaded,
// which the reader reports with status 3 and not 1.
void cut_max_file(const ReaderDir& d) {
  drop_manifest(d);
  std::vector<unsigned char> b = vexil_test::read_file(d.path("data5/k2_Max_0000.dat"));
  b.resize(b.size() - 5);
  vexil_test::write_file(d.path("data5/k2_Max_0000.dat"), b);
}

class ReaderRefusal : public ::testing::TestWithParam<refusal_case> {};

TEST_P(ReaderRefusal, SaysWhatIsWrongAndEndsWithItsStatus) {
  const refusal_case& c = GetParam();
  ReaderDir dir(drift_raster());
  // The build runs for every case, even those that fail on their arguments, so a refusal can't
  // come from an absent structure by accident.
  ASSERT_EQ(dir.build(2, 6, 1).status, 0);
  c.spoil(dir);
  std::vector<std::string> argv = {kReader};
  argv.insert(argv.end(), c.command.begin(), c.command.end());
  const process_result r = run_process(dir.path("."), argv);
  EXPECT_EQ(r.status, c.status) << r.err;
  // The whole of stderr is compared, so an extra warning or a second error also fails the case.
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(std::filesystem::exists(dir.path("back.be16"))) << "no partial raster is left behind";
}

const std::vector<std::string> kExport = {"2", "37", "23", "export", "back.be16"};
// Expected before the error whenever the manifest is gone but the data file opens, nx and ny are
// given and no unfinished build is found.
const std::string kNoManifest =
    "Warning: ./data5/k2_manifest.json is missing (a structure written before manifests): its files cannot be "
    "checked.\n";

// Compared word for word in UnknownCommand and ExportWithoutFile, so any change to the reader's
// help text has to be made here as well.
const std::string kUsage =
    "Usage: read_structure <k_val> [<nx> <ny>] export <output file>\n"
    "       read_structure <k_val> [<nx> <ny>] query\n"
    "       read_structure <k_val> [<nx> <ny>] summary\n"
    "       read_structure <k_val> verify\n"
    "       read_structure <k_val> [<nx> <ny>] window <x0> <y0> <width> <height> <z0> <z1> [--raw]\n"
    "       read_structure <k_val> [<nx> <ny>] spectrum <x> <y> [--raw]\n"
    "       read_structure <k_val> [<nx> <ny>] search <x0> <y0> <width> <height> <z0> <z1> <lo> <hi> [--raw]\n"
    "       read_structure <k_val> [<nx> <ny>] count <x0> <y0> <width> <height> <z0> <z1> <lo> <hi>\n"
    "Reads the structure that vexil saved in ./data5/ for k_val (a regular build with delta 1, or an\n"
    "irregular build) from the working directory:\n"
    "  export   writes the raster back as vexil read it: headerless big-endian 16-bit samples,\n"
    "           band after band, row-major\n"
    "  query    answers lines \"x y z\" (column, row, band) from standard input, one value per line\n"
    "  summary  prints the grouping, the size of every part on disk and one line per band\n"
    "  verify   checks every file of the structure against the size and checksum in its manifest\n"
    "  window   writes the cells of columns x0 ... x0 + width - 1, rows y0 ... y0 + height - 1 and\n"
    "           bands z0 ... z1: one line of width values per row, band after band\n"
    "  spectrum writes the value of cell (x, y) in every band, one per line\n"
    "  search   writes \"x y z\" for every cell of that window and those bands whose value v has\n"
    "           lo <= v <= hi (band after band, in the order of the band's tree)\n"
    "  count    writes the number of those cells\n"
    "  --raw    writes window and spectrum values as big-endian 16-bit samples, and every cell\n"
    "           that search finds as x, y and z, three big-endian 16-bit numbers\n"
    "nx and ny are the columns and rows of the raster that was built; the manifest k<k>_manifest.json\n"
    "records them, so they are needed only for a structure written before manifests. Exit status:\n"
    "0 success, 1 bad arguments or a structure, query or output that fails, 3 a list file that\n"
    "cannot be read.\n";

// The delta appears twice in the message: as the build's setting and as the distance between bands
// stored in full.
std::string regular_with_gaps(int delta) {
  const std::string d = std::to_string(delta);
  return "Error: ./data5/k2_data.dat holds a regular build with delta " + d + ": only one band in " + d +
         " is stored in full, so the raster cannot be read back. Build with delta 1 or with the irregular grouping "
         "(build type 1).\n";
}

// The order of the reader's checks shows in the pairs. A width of 100 is refused by comparing it
// with the manifest when there is one; without it, the tree of band 0 has to give it away, since
// 100 columns pad to 128 and 37 to 64.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderRefusal,
    ::testing::Values(
        refusal_case{"RegularDelta2", rebuild_delta2, kExport, 1, regular_with_gaps(2)},
        refusal_case{"RegularDelta6", rebuild_delta6, kExport, 1, regular_with_gaps(6)},
        refusal_case{"NoDataFile", remove_data_file, kExport, 1,
                     "Error: cannot open ./data5/k2_data.dat: No such file or directory.\n"},
        refusal_case{"OtherKVal",
                     no_change,
                     {"3", "37", "23", "export", "back.be16"},
                     1,
                     "Error: cannot open ./data5/k3_data.dat: No such file or directory.\n"},
        refusal_case{
            "TruncatedDataFile", cut_data_file, kExport, 1,
            kNoManifest + "Error: ./data5/k2_data.dat is short or damaged: a count runs past the end of the file.\n"},
        refusal_case{"BytesAfterTheRecords", extend_data_file, kExport, 1,
                     kNoManifest + "Error: ./data5/k2_data.dat has bytes after its last band record: it is damaged.\n"},
        refusal_case{
            "NoSnapshotBeforeTheFirstBand", clear_first_snapshot_flag, kExport, 1,
            kNoManifest +
                "Error: band 0 of ./data5/k2_data.dat is stored against a snapshot, but no snapshot comes before "
                "it.\n"},
        refusal_case{
            "TLongerThanItsTree", lengthen_first_t, kExport, 1,
            kNoManifest +
                "Error: band 0 of ./data5/k2_data.dat is not a tree of a 37 x 23 raster with k_val 2: the file "
                "is damaged, or nx and ny are not those of the build.\n"},
        refusal_case{"BandTwiceInTheOrder", repeat_band_in_order, kExport, 1,
                     kNoManifest +
                         "Error: the band order file ./data5/k2_order.dat is damaged: it must hold 8 distinct band "
                         "numbers below 8.\n"},
        refusal_case{"TruncatedMaxFile", cut_max_file, kExport, 3,
                     kNoManifest + "Error: cannot read the list file ./data5/k2_Max_0000.dat (Reading error12).\n"},
        refusal_case{
            "OtherGeometryWithoutManifest",
            legacy,
            {"2", "100", "23", "summary"},
            1,
            kNoManifest +
                "Error: band 0 of ./data5/k2_data.dat is not a tree of a 100 x 23 raster with k_val 2: the file "
                "is damaged, or nx and ny are not those of the build.\n"},
        refusal_case{"OtherGeometry",
                     no_change,
                     {"2", "100", "23", "summary"},
                     1,
                     "Error: nx and ny (100, 23) are not those of the structure in ./data5 (37, 23).\n"},
        refusal_case{"NoSizesWithoutManifest",
                     legacy,
                     {"2", "summary"},
                     1,
                     "Error: ./data5/k2_manifest.json is missing, so the raster's size is unknown: give nx and ny "
                     "(read_structure 2 <nx> <ny> ...).\n"},
        refusal_case{"UnfinishedBuild",
                     [](const ReaderDir& d) {
                       // The lock file with this text is the only difference from legacy(). It
                       // turns the warning about an old structure into a refusal, because the
                       // files may be half written.
                       drop_manifest(d);
                       std::ofstream(d.path("data5/vexil.lock")) << "building k2\n";
                     },
                     kExport, 1,
                     "Error: ./data5/k2_manifest.json is missing: a build of k_val 2 in ./data5 is running or "
                     "stopped before it completed, so its files are not a structure. Build it again.\n"},
        refusal_case{"KValOne",
                     no_change,
                     {"1", "37", "23", "summary"},
                     1,
                     "Error: k_val must be a whole number from 2 to 65535, not \"1\".\n"},
        refusal_case{"WordForNx",
                     no_change,
                     {"2", "wide", "23", "summary"},
                     1,
                     "Error: nx must be a whole number from 1 to 65535, not \"wide\".\n"},
        refusal_case{"NegativeNy",
                     no_change,
                     {"2", "37", "-23", "summary"},
                     1,
                     "Error: ny must be a whole number from 1 to 65535, not \"-23\".\n"},
        refusal_case{
            "UnknownCommand", no_change, {"2", "37", "23", "dump"}, 1, "Error: unknown command \"dump\".\n" + kUsage},
        refusal_case{"ExportWithoutFile", no_change, {"2", "37", "23", "export"}, 1, kUsage},
        refusal_case{"UnwritableOutput",
                     no_change,
                     {"2", "37", "23", "export", "no/such/dir/back.be16"},
                     1,
                     "Error: cannot create no/such/dir/back.be16: No such file or directory.\n"}),
    [](const ::testing::TestParamInfo<refusal_case>& p) { return std::string(p.param.name); });

TEST(ReaderQueries, StopsAtTheFirstBadLineAfterAnsweringTheLinesBeforeIt) {
  const raster r = drift_raster();
  ReaderDir dir(r);
  ASSERT_EQ(dir.build(2, 1, 0).status, 0);
  // The answer to the good first line that starts each input below. It must still reach stdout
  // although the run ends with status 1.
  const std::string first = std::to_string(r.at(1, 2, 3)) + "\n";
  const std::string not_xyz = "Error: line 2 is not \"x y z\" (column, row and band, three numbers): ";
  // From here on this name hides the type raster within the function, so r has to be declared
  // above it.
  const std::string raster = " lies outside the raster of 37 columns, 23 rows and 8 bands.\n";
  // The coordinates 37, 23 and 8 are each the first value past the end, which pins the bounds
  // exactly. 99999999999 does not fit in 32 bits; it must be refused as no number and not wrapped
  // into some other coordinate.
  const struct {
    const char* input;
    std::string err;
  } cases[] = {
      {"1 2 3\n4 5\n", not_xyz + "4 5\n"},
      {"1 2 3\n4 5 6 7\n", not_xyz + "4 5 6 7\n"},
      {"1 2 3\nx 1 1\n", not_xyz + "x 1 1\n"},
      {"1 2 3\n37 0 0\n", "Error: line 2: cell x 37, y 0, z 0" + raster},
      {"1 2 3\n0 23 0\n", "Error: line 2: cell x 0, y 23, z 0" + raster},
      {"1 2 3\n0 0 8\n", "Error: line 2: cell x 0, y 0, z 8" + raster},
      {"1 2 3\n99999999999 0 0\n", not_xyz + "99999999999 0 0\n"},
  };
  for (const auto& c : cases) {
    const process_result q = dir.read(2, {"query"}, c.input);
    EXPECT_EQ(q.status, 1) << c.input;
    EXPECT_EQ(q.out, first) << c.input;
    EXPECT_EQ(q.err, c.err) << c.input;
  }
}

}  // namespace

namespace {

// Every file of a structure damaged in every way a disk, a tool or a person can: the reader
// refuses the structure on open, naming the file, and verify names it too. A damage that leaves
// the bytes as they were (zeroing an empty file) must change nothing.
TEST(ReaderDamage, EveryFileDamagedInEveryWayIsNamedAndRefused) {
  const raster r = drift_raster();
  ReaderDir dir(r);
  ASSERT_EQ(dir.build(2, 6, 1).status, 0);
  // A second complete build of a slightly different raster, whose files can be swapped in.
  raster shifted = r;
  // In big-endian samples the odd bytes are the low ones, so each sample changes by exactly one:
  // 18 becomes 19 and 1 becomes 0.
  for (size_t i = 1; i < shifted.bytes.size(); i += 2) shifted.bytes[i] ^= 1;
  ReaderDir other(shifted);
  ASSERT_EQ(other.build(2, 6, 1).status, 0);
  const std::string data5 = dir.path("data5/");
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(data5)) {
    const std::string name = entry.path().filename().string();
    // The manifest is what the others are checked against and the lock is not part of the
    // structure, so neither is damaged here.
    if (name != "k2_manifest.json" && name != "vexil.lock") files.push_back(name);
  }
  std::sort(files.begin(), files.end());
  // The data file, the order file, and one Max and one Min list for each of the 8 bands: 18 files.
  // This guards the loop below against running over too few.
  ASSERT_EQ(files.size(), 2u + 2u * r.nz);
  using bytes = std::vector<unsigned char>;
  // Each damage gets the file to spoil, a saved file of the same kind from another band, and the
  // same file from the other build. The text in says is matched as a prefix after the file name,
  // so "has another" accepts a wrong size as well as a wrong checksum.
  const struct {
    const char* name;
    void (*damage)(const std::string& path, const std::string& other_band, const std::string& other_build);
    const char* says;
  } damages[] = {
      {"truncated",
       [](const std::string& p, const std::string&, const std::string&) {
         bytes b = vexil_test::read_file(p);
         b.resize(b.size() / 2);
         vexil_test::write_file(p, b);
       },
       "has another size"},
      {"extended",
       [](const std::string& p, const std::string&, const std::string&) {
         bytes b = vexil_test::read_file(p);
         b.push_back(0);
         vexil_test::write_file(p, b);
       },
       "has another size"},
      {"zeroed",
       [](const std::string& p, const std::string&, const std::string&) {
         // The size is kept, so only the checksum can tell.
         vexil_test::write_file(p, bytes(vexil_test::read_file(p).size(), 0));
       },
       "has another checksum"},
      {"bit flipped",
       [](const std::string& p, const std::string&, const std::string&) {
         bytes b = vexil_test::read_file(p);
         // Lists may be empty, as for band 1, and then there is no byte to flip.
         if (!b.empty()) b[b.size() / 2] ^= 0x10;
         vexil_test::write_file(p, b);
       },
       "has another checksum"},
      {"swapped with another band's",
       [](const std::string& p, const std::string& band, const std::string&) {
         std::filesystem::copy_file(band, p, std::filesystem::copy_options::overwrite_existing);
       },
       "has another"},
      {"swapped with another build's",
       [](const std::string& p, const std::string&, const std::string& build) {
         std::filesystem::copy_file(build, p, std::filesystem::copy_options::overwrite_existing);
       },
       "has another"},
      {"a link to another band's",
       [](const std::string& p, const std::string& band, const std::string&) {
         std::filesystem::remove(p);
         // The link leads to a regular file, so its kind raises no objection and its contents have
         // to decide.
         std::filesystem::create_symlink(band, p);
       },
       "has another"},
      {"a FIFO",
       [](const std::string& p, const std::string&, const std::string&) {
         std::filesystem::remove(p);
         // Opening a FIFO for reading blocks until a writer comes, so the reader has to look at
         // the kind of file before it opens it, or this round would hang.
         ASSERT_EQ(mkfifo(p.c_str(), 0644), 0);
       },
       "is not a regular file"},
      {"a directory",
       [](const std::string& p, const std::string&, const std::string&) {
         std::filesystem::remove(p);
         std::filesystem::create_directory(p);
       },
       "is not a regular file"},
      {"deleted", [](const std::string& p, const std::string&, const std::string&) { std::filesystem::remove(p); },
       "is missing"},
  };
  const std::string saved = dir.path("saved");
  // The pristine copy lies outside data5/, so it survives the wipe at the start of each round and
  // serves as the source for the swaps.
  std::filesystem::copy(data5, saved);
  for (const std::string& file : files) {
    // The same kind of file of another band (Max for Max, Min for Min), or of the other build.
    std::string band_file = file;
    const size_t digits = band_file.find("_000");
    // The offset 4 reaches the last of the four digits: k2_Max_0000.dat becomes k2_Max_0001.dat
    // and band 1 becomes band 2. This works for band numbers below 10. The data and order files
    // have no such digits, so they are swapped with their own saved copy, which counts as no
    // change.
    if (digits != std::string::npos) band_file[digits + 4] = band_file[digits + 4] == '1' ? '2' : '1';
    for (const auto& d : damages) {
      // Every round starts from a fresh copy, so damages do not add up. The directory is removed
      // first because the last round may have left a FIFO, a link or a directory under a file's
      // name.
      std::filesystem::remove_all(data5);
      // A round without real damage exports successfully; its raster must be gone before the next
      // refusal is checked.
      std::filesystem::remove(dir.path("back.be16"));
      std::filesystem::copy(saved, data5);
      const bytes before = vexil_test::read_file(data5 + file);
      d.damage(data5 + file, saved + "/" + band_file, other.path("data5/") + file);
      // A link to a file of the same bytes (two all-zero bands) is no damage.
      const bool changed =
          !std::filesystem::is_regular_file(data5 + file) || vexil_test::read_file(data5 + file) != before;
      // No sizes are given, so the reader depends on the manifest for them.
      const process_result opened = run_process(dir.path("."), {kReader, "2", "export", "back.be16"});
      const process_result verified = run_process(dir.path("."), {kReader, "2", "verify"});
      const std::string line = "./data5/" + file + " " + d.says;
      if (!changed) {
        EXPECT_EQ(opened.status, 0) << file << " " << d.name << ": " << opened.err;
        EXPECT_EQ(verified.status, 0) << file << " " << d.name;
        continue;
      }
      EXPECT_EQ(opened.status, 1) << file << " " << d.name;
      // rfind with position 0 can match only at the start, so this asks whether the output begins
      // with the line. export complains on stderr, while verify reports its findings on stdout.
      EXPECT_EQ(opened.err.rfind(line, 0), 0u) << file << " " << d.name << ": " << opened.err;
      EXPECT_NE(opened.err.find("Error: the files in ./data5 do not match the manifest ./data5/k2_manifest.json"),
                std::string::npos)
          << opened.err;
      EXPECT_EQ(verified.status, 1) << file << " " << d.name;
      EXPECT_EQ(verified.out.rfind(line, 0), 0u) << file << " " << d.name << ": " << verified.out;
      EXPECT_FALSE(std::filesystem::exists(dir.path("back.be16")));
    }
  }
  // With the files copied back, verify must succeed: it judges contents, not times or inodes, and
  // none of the damage reached the saved copy.
  std::filesystem::remove_all(data5);
  std::filesystem::copy(saved, data5);
  const process_result intact = run_process(dir.path("."), {kReader, "2", "verify"});
  EXPECT_EQ(intact.status, 0);
  EXPECT_EQ(intact.out, std::to_string(files.size()) + " files match ./data5/k2_manifest.json.\n");
}

}  // namespace

namespace {

// Starts vexil in dir with the given arguments, its output discarded. @return its pid.
pid_t start_process(const std::string& dir, const std::vector<std::string>& argv) {
  // On failure fork returns -1, which goes back to the caller to check. On success the caller owns
  // the child and must wait for it.
  const pid_t pid = fork();
  if (pid == 0) {
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, STDOUT_FILENO);
    dup2(null_fd, STDERR_FILENO);
    // _exit and not exit: the child holds a copy of the test process's stdio buffers and exit
    // handlers, and must not flush or run them.
    if (chdir(dir.c_str()) != 0) _exit(127);
    std::vector<char*> args;
    // execv takes pointers to non-const char but does not write to the strings. argv outlives the
    // call, so the pointers stay valid, and the list must end with a null pointer.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    // Reached only if execv failed, since it does not return on success.
    _exit(127);
  }
  return pid;
}

// A build killed at any moment leaves either the last complete structure, read back exactly, or
// leftovers that every reader refuses with a message; never a structure that reads as another
// raster. Two rasters take turns, so a structure read back shows which build it belongs to.
TEST(ReaderAfterKilledBuild, ReadsTheLastCompleteStructureOrRefusesTheLeftovers) {
  const raster a = drift_raster();
  raster b = a;
  // Every sample of b differs from a by one, so a mixture of the two builds cannot equal either
  // raster.
  for (size_t i = 1; i < b.bytes.size(); i += 2) b.bytes[i] ^= 1;
  ReaderDir dir(a);
  const auto use = [&](const raster& r) { vexil_test::write_file(dir.path("scene.be16"), r.bytes); };
  // Compared with ReaderDir::build, the cell check is on (1) and the reorder argument is left out.
  // The sizes are those of drift_raster and have to change along with it.
  const std::vector<std::string> build = {kVexil, "scene.be16", "8", "23", "37", "2", "2", "6", "1", "1"};
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(run_process(dir.path("."), build).status, 0);
  // The length of one undisturbed build, used as the upper limit for the random moment of the
  // kill.
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  // Points to the raster of the newest structure known to be complete; it is moved on only after
  // an export or a full build confirms it.
  const raster* last_complete = &a;
  std::mt19937 rng(42);
  int refused = 0, read_back = 0;
  for (int round = 0; round < 30; round++) {
    // Round 0 builds b over the finished a, round 1 builds a, and so on.
    const raster& next = round % 2 ? a : b;
    use(next);
    const pid_t pid = start_process(dir.path("."), build);
    ASSERT_GT(pid, 0);
    // The delay runs from 0 to whole, both included; the + 1 also keeps the divisor from being
    // zero.
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % (whole.count() + 1)));
    // SIGKILL cannot be caught, so vexil gets no chance to clean up. If the build has already
    // ended, the pid still belongs to it until waitpid collects it, so no other process can be
    // hit.
    kill(pid, SIGKILL);
    int wait_status = 0;
    waitpid(pid, &wait_status, 0);
    // A raster exported in an earlier round would otherwise pass for this round's output or fail
    // the check that nothing was left behind.
    std::filesystem::remove(dir.path("back.be16"));
    const process_result r = run_process(dir.path("."), {kReader, "2", "export", "back.be16"});
    if (r.status == 0) {
      const auto back = vexil_test::read_file(dir.path("back.be16"));
      // Both results are right: the old structure if the kill came early, the new one if the build
      // had completed.
      ASSERT_TRUE(back == last_complete->bytes || back == next.bytes) << "round " << round << ": another raster";
      if (back == next.bytes) last_complete = &next;
      read_back++;
    } else {
      EXPECT_FALSE(r.err.empty()) << "round " << round;
      EXPECT_FALSE(std::filesystem::exists(dir.path("back.be16"))) << "round " << round;
      refused++;
      // The next round starts from a complete structure again.
      ASSERT_EQ(run_process(dir.path("."), build).status, 0);
      last_complete = &next;
    }
  }
  // How many rounds end each way depends on timing, so the counts go into the test report and are
  // not asserted.
  RecordProperty("refused", refused);
  RecordProperty("read_back", read_back);
}

}  // namespace

namespace {

// Structures written by hand, without a manifest, whose files hold what no build writes: one
// 4 x 4 band with k 2, whose T (5 bits: the root, then the first quadrant internal and the other
// three leaves) gives a tree of 9 nodes.
class HandWrittenStructure : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(wd_.ok()); }
  void write(const std::string& name, const std::vector<unsigned char>& bytes) {
    vexil_test::write_file(wd_.path() + "/data5/" + name, bytes);
  }
  // Packs the words in the byte order of the machine running the test.
  static std::vector<unsigned char> words(const std::vector<uint32_t>& w) {
    std::vector<unsigned char> b(4 * w.size());
    std::memcpy(b.data(), w.data(), b.size());
    return b;
  }
  process_result read(const std::vector<std::string>& command, const std::string& stdin_text = "") {
    // k_val and the 4 x 4 size are fixed for every test here and must be given, as there is no
    // manifest to supply them.
    std::vector<std::string> argv = {kReader, "2", "4", "4"};
    argv.insert(argv.end(), command.begin(), command.end());
    process_options options;
    if (!stdin_text.empty()) {
      options.stdin_path = wd_.path() + "/queries.txt";
      // Writing a std::string sends its full length, so a NUL inside the text reaches the file,
      // which the test with a NUL byte depends on.
      std::ofstream(options.stdin_path, std::ios::binary) << stdin_text;
    }
    return run_process(wd_.path(), argv, options);
  }
  ScopedWorkDir wd_;
};

const std::string kHandWarning =
    "Warning: ./data5/k2_manifest.json is missing (a structure written before manifests): its files cannot be "
    "checked.\n";

// One band, delta 1, then 5 T bits in the word 0x3, whose two lowest bits mark the root and the
// first quadrant as internal. The root, 4 quadrants and the 4 cells of the first quadrant make 9
// nodes; the cells have no T bit of their own.
const std::vector<uint32_t> kHandDataFile = {1, 1, 5, 0x3};

// The root maximum is 10 and the first cell lies 50 below it: -40.
TEST_F(HandWrittenStructure, CellsOutsideTheSamplesAreRefusedByQueryAndExport) {
  write("k2_data.dat", words(kHandDataFile));
  // One entry per node: the root, the four quadrants, then the four cells of the first quadrant.
  // An entry after the root is subtracted from its parent, so cell (0, 0) is 10 - 0 - 50 = -40 and
  // cell (1, 0) is 10 - 0 - 0 = 10.
  write("k2_Max_0000.dat", vexil_test::dacs_file_bytes({10, 0, 0, 0, 0, 50, 0, 0, 0}));
  write("k2_Min_0000.dat", {});
  const std::string damaged =
      "Error: band 0, row 0, column 0 decodes to -40, which is no 16-bit sample: the lists are damaged.\n";
  const process_result q = read({"query"}, "1 0 0\n0 0 0\n");
  EXPECT_EQ(q.status, 1);
  // The cell with a valid value is answered before the damaged one ends the run.
  EXPECT_EQ(q.out, "10\n");
  EXPECT_EQ(q.err, kHandWarning + damaged);
  const process_result e = read({"export", "back.be16"});
  EXPECT_EQ(e.status, 1);
  EXPECT_EQ(e.err, kHandWarning + damaged);
  EXPECT_FALSE(vexil_test::file_exists(wd_.path() + "/back.be16"));
}

// A snapshot band with internal nodes reads as a constant band when its Max list is empty, and a
// list that does not hold one entry per node would send queries past it: both are refused.
TEST_F(HandWrittenStructure, ListsThatDoNotFitTheirTreeAreRefused) {
  write("k2_data.dat", words(kHandDataFile));
  write("k2_Min_0000.dat", {});
  const std::string refused =
      "Error: the list file ./data5/k2_Max_0000.dat does not hold one entry per node of band 0's tree: it is "
      "damaged.\n";
  // An empty list, one of 8 entries and one of 10, around the 9 that the tree needs.
  for (const std::vector<unsigned char>& list :
       {std::vector<unsigned char>{}, vexil_test::dacs_file_bytes({10, 5, 0, 0, 0, 0, 0, 0}),
        vexil_test::dacs_file_bytes({10, 5, 0, 0, 0, 0, 0, 0, 0, 1})}) {
    write("k2_Max_0000.dat", list);
    const process_result r = read({"summary"});
    EXPECT_EQ(r.status, 1) << list.size();
    EXPECT_EQ(r.err, kHandWarning + refused) << list.size();
  }
}

TEST_F(HandWrittenStructure, ADataFileOfNoBandsIsRefused) {
  // A header with a band count of 0, delta 1 and no records after it.
  write("k2_data.dat", words({0, 1}));
  const process_result r = read({"export", "back.be16"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kHandWarning + "Error: ./data5/k2_data.dat holds no bands: it is damaged.\n");
  EXPECT_FALSE(vexil_test::file_exists(wd_.path() + "/back.be16"));
}

// A NUL byte would cut a line short for the parser; the line is refused whole.
TEST_F(HandWrittenStructure, AQueryLineWithANulByteIsRefused) {
  write("k2_data.dat", words(kHandDataFile));
  // Entry 4 is the last quadrant, so cell (2, 2) is 10 - 3 = 7, the answer expected for the first
  // line.
  write("k2_Max_0000.dat", vexil_test::dacs_file_bytes({10, 0, 0, 0, 3, 0, 0, 0, 0}));
  write("k2_Min_0000.dat", {});
  // The length 9 covers "2 2 0", the newline and "0 0". The NUL is added separately because "\01"
  // inside a literal would be read as a single octal escape. The expected message has a space
  // where the NUL was.
  const process_result r = read({"query"}, std::string("2 2 0\n0 0", 9) + std::string(1, '\0') + "1\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "7\n");
  EXPECT_EQ(r.err, kHandWarning + "Error: line 2 is not \"x y z\" (column, row and band, three numbers): 0 0 1\n");
}

// A single band is a snapshot whatever the delta, so such a build is read back whole.
TEST(ReaderOneBand, ABuildOfOneBandWithDeltaAboveOneReadsBack) {
  raster r = drift_raster();
  r.nz = 1;
  // Keeps band 0 alone: 2 * 37 * 23 = 1702 bytes. The byte count has to follow nz, since the
  // export is compared with the whole vector.
  r.bytes.resize(2 * static_cast<size_t>(r.nx) * r.ny);
  ReaderDir dir(r);
  ASSERT_EQ(dir.build(2, 4, 0).status, 0);
  const process_result exported = dir.read(2, {"export", "back.be16"});
  ASSERT_EQ(exported.status, 0) << exported.err;
  EXPECT_TRUE(vexil_test::read_file(dir.path("back.be16")) == r.bytes);
}

// A signed raster answers with the values of its samples; its export is the input's bytes.
TEST(ReaderSigned, ASignedRasterAnswersSignedValues) {
  raster r = tiny_raster();  // its second band holds 0x0100 ... 0x0107: make some negative
  // Bytes 12 and 13 are the first sample of band 1, after six samples of two bytes. 0xFFD8 is
  // 65496 unsigned and 65496 - 65536 = -40 as a signed 16-bit number.
  r.bytes[12] = 0xFF;
  r.bytes[13] = 0xD8;  // -40
  ReaderDir dir(r);
  // Written out because ReaderDir::build has a fixed 2 where this raster needs 3. The rest is 2
  // bands, 2 rows, 3 columns, k 2, delta 1, no cell check and a regular build.
  ASSERT_EQ(run_process(dir.path("."), {kVexil, "scene.be16", "2", "2", "3", "3", "2", "1", "0", "0"}).status, 0);
  const process_result q = run_process(dir.path("."), {kReader, "2", "export", "back.be16"});
  ASSERT_EQ(q.status, 0) << q.err;
  EXPECT_TRUE(vexil_test::read_file(dir.path("back.be16")) == r.bytes);
  process_options options;
  options.stdin_path = dir.path("q.txt");
  std::ofstream(options.stdin_path) << "0 0 1\n1 0 1\n0 0 0\n";
  // Nothing in the query command says that the samples are signed, so the reader has to learn it
  // from the saved structure. An unsigned reading would answer 65496 to the first line.
  const process_result a = run_process(dir.path("."), {kReader, "2", "query"}, options);
  ASSERT_EQ(a.status, 0) << a.err;
  EXPECT_EQ(a.out, "-40\n256\n1\n");
}

}  // namespace

// What vx says of the files beside a tree's data: a manifest edited by hand (refused as damaged
// by every command, vx verify included), an older manifest without its own checksum (used, with
// one warning line), a metadata file that the manifest does not list (ignored with a warning,
// refused by vx verify), and FIFOs where a file or a structure is expected (named, never read).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "tree/manifest.h"
#include "vx/vx_fixture.h"

namespace {

namespace fs = std::filesystem;
using vx_test::run_vx;
using vx_test::scratch_dir;

// Opened in binary so the bytes come back exactly as stored. A file that cannot be opened gives an
// empty string, which the callers below then catch because the text they search for is not found.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The temporary stream closes at the end of its statement, so the new text is in the file before a
// following vx run starts.
void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Same as run_vx, but with process options, which the test needs for its time limit.
process_result run_vx_with(const std::string& dir, std::vector<std::string> args, const process_options& options) {
  args.insert(args.begin(), vx_test::kVx);
  return run_process(dir, args, options);
}

// Changes the first occurrence only. The assertion keeps a case from running on an unchanged
// manifest, and keeps npos away from replace, which would throw. When it fails it leaves this
// helper alone: the caller goes on, with the test already marked as failed.
void replace_in(const std::string& path, const std::string& from, const std::string& to) {
  std::string text = read_text(path);
  const size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  write_text(path, text.replace(at, from.size(), to));
}

// Counts overlapping matches too, as each search starts one character after the last hit: "aa" is
// found twice in "aaa".
size_t count_of(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) n++;
  return n;
}

struct beside_case {
  const char* name;
  /* Changes the copy "s" in dir of a structure of the raw sample built without metadata. */
  std::function<void(const std::string& dir)> change;
  std::vector<std::string> args;  // "s" is the changed structure
  int status;
  std::string line;  // a line of standard error, found exactly once
};

// Cuts from the comma before the key up to the closing brace, which stays. With a value of ab and
// the comma at 10, the 19 characters of the key piece put the closing quote at 31, so 31 + 1 - 10
// = 22 characters go and the text still ends in a brace and a newline.
void strip_checksum(const std::string& dir) {
  std::string text = read_text(dir + "/s/k2_manifest.json");
  const size_t at = text.find(",\"manifest_xxh64\":\"");
  ASSERT_NE(at, std::string::npos);
  write_text(dir + "/s/k2_manifest.json", text.erase(at, text.find("\"}\n") + 1 - at));
}

void plant_metadata(const std::string& dir) {
  write_text(dir + "/s/k2_metadata.json", R"({"crs": "EPSG:4326", "transform": [1, 0, 0, 0, -1, 0]})");
}

// Nothing ever opens the writing end, so a plain blocking open for reading would hang.
void plant_fifo(const std::string& dir) { ASSERT_EQ(mkfifo((dir + "/s/k2_metadata.json").c_str(), 0600), 0); }

// Stops before the hash, which depends on the edit, so it matches as the beginning of a line. The
// cases put "vx: error: " in front.
const std::string kDamaged = "s/k2_manifest.json is damaged: its text hashes to xxh64 ";
const std::string kUnsealed =
    "vx: warning: s/k2_manifest.json has no checksum of its own (a structure built before manifests had one): "
    "damage to it cannot be found; build the structure again to add one\n";
const std::string kUnlisted =
    "vx: warning: s/k2_metadata.json is not in the manifest (the structure was built without metadata): it is "
    "ignored\n";

// The two grouping cases make the same edit. With the checksum in place it is reported as damage;
// with the checksum stripped the file checks pass, and the error comes from opening the structure.
const beside_case CASES[] = {
    {"nx edited, verify",
     [](const std::string& d) { replace_in(d + "/s/k2_manifest.json", "\"nx\":349", "\"nx\":351"); },
     {"verify", "s"},
     1,
     "vx: error: " + kDamaged},
    {"nx edited, info",
     [](const std::string& d) { replace_in(d + "/s/k2_manifest.json", "\"nx\":349", "\"nx\":347"); },
     {"info", "s"},
     1,
     "vx: error: cannot open s: k2_manifest.json is damaged: its text hashes to xxh64 "},
    {"sample type edited, cell",
     [](const std::string& d) {
       replace_in(d + "/s/k2_manifest.json", "\"sample_type\":\"unsigned\"", "\"sample_type\":\"signed\"");
     },
     {"cell", "s", "1", "1", "1"},
     1,
     "vx: error: cannot open s: k2_manifest.json is damaged: its text hashes to "},
    {"grouping edited, verify",
     [](const std::string& d) {
       replace_in(d + "/s/k2_manifest.json", "\"grouping\":\"regular\"", "\"grouping\":\"irregular\"");
     },
     {"verify", "s"},
     1,
     "vx: error: " + kDamaged},
    {"no checksum, grouping edited, verify",
     [](const std::string& d) {
       strip_checksum(d);
       replace_in(d + "/s/k2_manifest.json", "\"grouping\":\"regular\"", "\"grouping\":\"irregular\"");
     },
     {"verify", "s"},
     1,
     "vx: error: every file matches the manifest, but cannot open s: "},
    {"no checksum, info", strip_checksum, {"info", "s"}, 0, kUnsealed},
    {"no checksum, verify", strip_checksum, {"verify", "s"}, 0, kUnsealed},
    {"no checksum, cell", strip_checksum, {"cell", "s", "3", "4", "5"}, 0, kUnsealed},
    {"unlisted metadata, info", plant_metadata, {"info", "s"}, 0, kUnlisted},
    {"unlisted metadata, verify",
     plant_metadata,
     {"verify", "s"},
     1,
     "vx: error: s/k2_metadata.json is not in the manifest: the structure was built without metadata\n"},
    {"FIFO as metadata, info", plant_fifo, {"info", "s"}, 0, kUnlisted},
    {"FIFO as metadata, export", plant_fifo, {"export", "s", "out.tif"}, 0, kUnlisted},
    {"FIFO as the structure",
     [](const std::string& d) {
       // mkfifo fails on a path that exists, so the copied directory has to go first.
       fs::remove_all(d + "/s");
       ASSERT_EQ(mkfifo((d + "/s").c_str(), 0600), 0);
     },
     {"info", "s"},
     1,
     "vx: error: cannot open s: s is a FIFO, not a structure (a directory or a compact file)\n"},
};

// The structure is built once for the whole suite and kept as "built"; each test changes only its
// own copy "s", so no case sees the edits of another.
class BesideTheData : public testing::TestWithParam<beside_case> {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<scratch_dir>();
    const process_result built = run_vx(dir_->path(), {"build", vx_test::kSampleRaw, "--raw", "349", "352", "6",
                                                       "--endian", "big", "-o", "built", "--layout", "tree", "-q"});
    ASSERT_EQ(built.status, 0) << built.err;
    // vx keeps a georeferencing record with every build; the library and vexil build without one.
    const std::string built_dir = dir_->path() + "/built";
    structure_manifest m{};
    std::string why;
    ASSERT_EQ(read_manifest(built_dir.c_str(), 2, &m, &why), 0) << why;
    // The entry leaves the list before the manifest is written again, so the manifest agrees with
    // the directory once the file is removed too. strip_checksum relies on this rewritten manifest
    // carrying its own checksum.
    m.files.erase(std::remove_if(m.files.begin(), m.files.end(),
                                 [](const manifest_file& f) { return f.name == "k2_metadata.json"; }),
                  m.files.end());
    ASSERT_EQ(write_manifest(built_dir.c_str(), 2, m), 0);
    // Left in place, the file would be an unlisted one in every case, and mkfifo in plant_fifo
    // would fail on the existing name.
    fs::remove(built_dir + "/k2_metadata.json");
  }
  static void TearDownTestSuite() { dir_.reset(); }
  // A pointer, so that the directory is created when the suite starts and removed when it ends,
  // not with the program's static objects.
  static std::unique_ptr<scratch_dir> dir_;
};

std::unique_ptr<scratch_dir> BesideTheData::dir_;

TEST_P(BesideTheData, EachCommandSaysItOnceAndNeverWaits) {
  const beside_case& c = GetParam();
  const std::string& d = dir_->path();
  std::error_code ec;
  // Clears what an earlier case may have left, such as the out.tif of the export case. The error
  // code makes a missing path harmless.
  fs::remove_all(d + "/s", ec);
  fs::remove(d + "/out.tif", ec);
  fs::copy(d + "/built", d + "/s");
  c.change(d);
  process_options options;
  options.timeout_seconds = 60;  // a FIFO that is opened holds vx until then
  const process_result r = run_vx_with(d, c.args, options);
  EXPECT_EQ(r.status, c.status) << r.err;
  // Exactly one match: a missing line fails, and so does a warning printed twice.
  EXPECT_EQ(count_of(r.err, c.line), 1u) << r.err;
  fs::remove_all(d + "/s", ec);
}

INSTANTIATE_TEST_SUITE_P(Files, BesideTheData, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<beside_case>& param) {
                           std::string name = param.param.name;
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so "nx edited, info" becomes "nx_edited__info". Names must
                           // still differ after this, as duplicates are rejected.
                           std::replace_if(
                               name.begin(), name.end(), [](char ch) { return !std::isalnum(ch); }, '_');
                           return name;
                         });

}  // namespace

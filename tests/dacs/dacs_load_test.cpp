// Tests of loading list files that are truncated or corrupted: tryLoadFT refuses every cut and
// every damage with the number of the field at fault, and loadFT turns each number into one clean
// message and status 3. A file that does load never leads accessFT or decompressFT out of their
// arrays.
#include "dacs/dacs.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using Image = std::vector<unsigned char>;

// One file per test: a death-test child re-runs the test body and rewrites the same bytes.
std::string test_path(const char* tag) {
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string("dacs_load_") + info->test_suite_name() + "_" + info->name() + "_" + tag;
  for (char& c : name)
    if (c == '/') c = '_';
  // The process id keeps test runs of different builds that share the temporary folder apart.
  return testing::TempDir() + name + "_" + std::to_string(getpid());
}

void write_file(const std::string& path, const Image& bytes, size_t length) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  if (length) {
    ASSERT_EQ(fwrite(bytes.data(), 1, length, f), length);
  }
  fclose(f);
}

Image saved_image(const std::vector<uint>& values) {
  std::vector<uint> copy = values;
  FTRep* rep = createFT(copy.data(), static_cast<uint>(copy.size()));
  const std::string path = testing::TempDir() + "dacs_load_image_" + std::to_string(getpid());
  saveFT(rep, path.c_str());
  destroyFT(rep);
  std::ifstream in(path, std::ios::binary);
  Image bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  remove(path.c_str());
  return bytes;
}

uint get32(const Image& b, size_t at) {
  uint v;
  memcpy(&v, b.data() + at, 4);
  return v;
}
void put32(Image& b, size_t at, uint v) { memcpy(b.data() + at, &v, 4); }

// Byte offsets of the fields of a list file, read from its header.
struct Layout {
  size_t nLevels, tamCode, tamtablebase, tablebase, baseBits, base, levelsIndex, iniLevel, rankLevels, levels, bitmap,
      bitmapWords, bitmapDirectory, end;
  uint levelCount, bitmapBits;

  explicit Layout(const Image& b) {
    levelCount = b[4];
    nLevels = 4;
    tamCode = 5;
    tamtablebase = 9;
    tablebase = 13;
    baseBits = tablebase + 4 * get32(b, tamtablebase);
    base = baseBits + 2 * levelCount;
    levelsIndex = base + 4 * levelCount;
    iniLevel = levelsIndex + 4 * (levelCount + 1);
    rankLevels = iniLevel + 4 * levelCount;
    levels = rankLevels + 4 * levelCount;
    bitmap = levels + 4 * (get32(b, tamCode) / 32 + 1);
    bitmapBits = get32(b, bitmap);
    bitmapWords = bitmap + 8;
    bitmapDirectory = bitmapWords + 4 * (bitmapBits / 32 + 1);
    end = bitmapDirectory + 4 * (bitmapBits / 640 + 1);
  }

  // The message number of a file cut to length bytes: that of the first field not read in full.
  int error_of_cut(size_t length) const {
    const size_t ends[] = {4,           5,        tamtablebase, tablebase, baseBits, base,
                           levelsIndex, iniLevel, rankLevels,   levels,    bitmap};
    for (int field = 0; field < 11; ++field)
      if (length < ends[field]) return field + 1;
    return 12;
  }
};

std::string message(int code) { return "^Reading error" + std::to_string(code) + "$"; }

// A list of three levels whose bitmap spans several 640-bit directory blocks.
std::vector<uint> multi_level_values() {
  std::mt19937 gen(4);
  std::vector<uint> v(2000);
  for (uint& x : v) {
    const uint r = gen() % 100;
    x = r < 80 ? gen() % 8 : r < 97 ? gen() % 512 : gen() % 65536;
  }
  return v;
}

// tryLoadFT on a file: the error number it gives (0 when the file loads, which is freed again),
// and nothing printed on the way.
int load_error(const std::string& path) {
  int error = -1;
  testing::internal::CaptureStderr();
  FTRep* rep = tryLoadFT(path.c_str(), &error);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << path;
  EXPECT_EQ(rep == nullptr, error != 0) << path;
  if (rep != nullptr) destroyFT(rep);
  return error;
}

// Lists of three, two and one level.
class Truncation : public testing::TestWithParam<std::vector<uint>> {};

TEST_P(Truncation, EveryCutNamesTheFieldThatCameUpShort) {
  const Image image = saved_image(GetParam());
  const Layout layout(image);
  ASSERT_EQ(layout.end, image.size());
  const std::string path = test_path("cut");
  for (size_t length = 0; length < image.size(); ++length) {
    write_file(path, image, length);
    EXPECT_EQ(load_error(path), layout.error_of_cut(length)) << "cut to " << length << " bytes";
  }
  write_file(path, image, image.size());
  EXPECT_EQ(load_error(path), 0) << "the whole file";
  remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(WorkedLists, Truncation,
                         testing::Values(std::vector<uint>{3, 0, 0, 0, 300},
                                         std::vector<uint>{1, 2, 3, 4, 5, 6, 7, 200}, std::vector<uint>(10, 5)),
                         [](const testing::TestParamInfo<std::vector<uint>>& p) {
                           return "levels" + std::to_string(3 - p.index);
                         });

TEST(LoadErrors, MissingFileIsAShortFirstField) { EXPECT_EQ(load_error("/nonexistent-dir/list.dat"), 1); }

// A corruption of a valid file: what it changes and the message it must produce.
struct Corruption {
  const char* what;
  void (*apply)(Image&, const Layout&);
  int code;
  friend void PrintTo(const Corruption& c, std::ostream* os) { *os << c.what; }
};

const Corruption kCorruptions[] = {
    {"no levels", [](Image& b, const Layout& l) { b[l.nLevels] = 0; }, 13},
    {"33 levels", [](Image& b, const Layout& l) { b[l.nLevels] = 33; }, 13},
    {"255 levels", [](Image& b, const Layout& l) { b[l.nLevels] = 255; }, 13},
    {"empty tablebase", [](Image& b, const Layout& l) { put32(b, l.tamtablebase, 0); }, 14},
    {"tablebase shorter than the levels", [](Image& b, const Layout& l) { put32(b, l.tamtablebase, l.levelCount - 1); },
     14},
    {"giant tablebase", [](Image& b, const Layout& l) { put32(b, l.tamtablebase, 0xFFFFFFFFu); }, 14},
    {"one value more", [](Image& b, const Layout&) { put32(b, 0, get32(b, 0) + 1); }, 15},
    {"tablebase not starting at 0", [](Image& b, const Layout& l) { put32(b, l.tablebase, 1); }, 15},
    {"first level not at chunk 0", [](Image& b, const Layout& l) { put32(b, l.levelsIndex, 1); }, 15},
    {"levelsIndex decreasing",
     [](Image& b, const Layout& l) { put32(b, l.levelsIndex + 8, get32(b, l.levelsIndex + 4) - 1); }, 15},
    {"iniLevel off by one", [](Image& b, const Layout& l) { put32(b, l.iniLevel + 4, get32(b, l.iniLevel + 4) + 1); },
     15},
    {"tamCode one bit short", [](Image& b, const Layout& l) { put32(b, l.tamCode, get32(b, l.tamCode) - 1); }, 15},
    {"width 0", [](Image& b, const Layout& l) { b[l.baseBits] = 0; }, 15},
    {"width 33", [](Image& b, const Layout& l) { b[l.baseBits] = 33; }, 15},
    {"widths adding up to more than 32", [](Image& b, const Layout& l) { b[l.baseBits + 2 * (l.levelCount - 1)] = 32; },
     15},
    {"bitmap one bit longer", [](Image& b, const Layout& l) { put32(b, l.bitmap, l.bitmapBits + 1); }, 12},
    {"giant bitmap", [](Image& b, const Layout& l) { put32(b, l.bitmap, 0xFFFFFFF0u); }, 12},
    {"bitmap factor 0", [](Image& b, const Layout& l) { put32(b, l.bitmap + 4, 0); }, 12},
    {"bitmap factor overflowing its block", [](Image& b, const Layout& l) { put32(b, l.bitmap + 4, 0x80000000u); }, 12},
    {"directory entry off by one",
     [](Image& b, const Layout& l) { put32(b, l.bitmapDirectory + 4, get32(b, l.bitmapDirectory + 4) + 1); }, 12},
    {"bit set past the bitmap's end", [](Image& b, const Layout& l) { b[l.bitmapDirectory - 1] |= 0x80; }, 12},
    {"closing bit cleared",
     [](Image& b, const Layout& l) {
       const uint last = l.bitmapBits - 1;
       b[l.bitmapWords + last / 8] &= static_cast<unsigned char>(~(1u << (last % 8)));
     },
     16},
    {"a level-0 value marked as ending in the last directory block",
     [](Image& b, const Layout& l) {
       // Bit q lies in level 0 and after the last directory sample, so only the level check sees it.
       const uint q = get32(b, l.levelsIndex + 4) - 1;
       b[l.bitmapWords + q / 8] ^= static_cast<unsigned char>(1u << (q % 8));
     },
     16},
    {"rankLevels off by one",
     [](Image& b, const Layout& l) { put32(b, l.rankLevels + 4, get32(b, l.rankLevels + 4) + 1); }, 16},
};

// The three-level list of multi_level_values, saved, with the properties the corruptions need.
Image checked_multi_level_image() {
  const Image image = saved_image(multi_level_values());
  const Layout layout(image);
  EXPECT_EQ(layout.levelCount, 3u);
  EXPECT_GT(layout.bitmapBits, 1280u);
  EXPECT_NE(layout.bitmapBits % 640, 0u);  // the closing bit lies after the last sample
  EXPECT_GT(get32(image, layout.levelsIndex + 4), layout.bitmapBits / 640 * 640);
  return image;
}

class CorruptCounts : public testing::TestWithParam<Corruption> {};

TEST_P(CorruptCounts, IsRefusedWithItsMessage) {
  const Image image = checked_multi_level_image();
  Image bad = image;
  GetParam().apply(bad, Layout(image));
  const std::string path = test_path("bad");
  write_file(path, bad, bad.size());
  EXPECT_EQ(load_error(path), GetParam().code) << GetParam().what;
  remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Fields, CorruptCounts, testing::ValuesIn(kCorruptions),
                         [](const testing::TestParamInfo<Corruption>& p) { return "case" + std::to_string(p.index); });

// The load that does not end the program: the same number for every cut and every corruption,
// nothing printed, and nothing of a refused file kept (a leak there fails the sanitizer run).
TEST(TryLoad, RefusesWithTheSameNumbersAndReturns) {
  const std::string path = test_path("try");
  testing::internal::CaptureStderr();
  for (const std::vector<uint>& values :
       {std::vector<uint>{3, 0, 0, 0, 300}, std::vector<uint>{1, 2, 3, 4, 5, 6, 7, 200}, multi_level_values()}) {
    const Image image = saved_image(values);
    const Layout layout(image);
    for (size_t length = 0; length < image.size(); ++length) {
      write_file(path, image, length);
      int error = -1;
      EXPECT_EQ(tryLoadFT(path.c_str(), &error), nullptr) << "cut to " << length << " bytes";
      EXPECT_EQ(error, layout.error_of_cut(length)) << "cut to " << length << " bytes";
    }
    write_file(path, image, image.size());
    int error = -1;
    FTRep* rep = tryLoadFT(path.c_str(), &error);
    ASSERT_NE(rep, nullptr);
    EXPECT_EQ(error, 0);
    uint* all = decompressFT(rep, rep->listLength);
    EXPECT_EQ(std::vector<uint>(all, all + rep->listLength), values);
    Free(all);
    destroyFT(rep);
  }
  const Image image = saved_image(multi_level_values());
  const Layout layout(image);
  for (const Corruption& c : kCorruptions) {
    Image bad = image;
    c.apply(bad, layout);
    write_file(path, bad, bad.size());
    int error = -1;
    EXPECT_EQ(tryLoadFT(path.c_str(), &error), nullptr) << c.what;
    EXPECT_EQ(error, c.code) << c.what;
  }
  int error = -1;
  EXPECT_EQ(tryLoadFT("/nonexistent-dir/list.dat", &error), nullptr);
  EXPECT_EQ(error, 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  remove(path.c_str());
}

// Consistent tables that promise far more levels data than the file holds: refused before the
// levels array is allocated.
TEST(LoadErrors, CountsBeyondTheFileAreRefusedBeforeAllocating) {
  Image image = saved_image(std::vector<uint>(10, 5));  // one level of 3 bits
  const Layout layout(image);
  const uint values = 1u << 28;
  put32(image, 0, values);
  put32(image, layout.tamCode, 3 * values);
  put32(image, layout.levelsIndex + 4, values);
  const std::string path = test_path("huge");
  write_file(path, image, image.size());
  EXPECT_EQ(load_error(path), 11);
  remove(path.c_str());
}

// loadFT ends the program on each of its messages: "Reading error<n>" alone on stderr and status
// 3. One file per message: the three-level list cut inside the field of that number (1 ... 12),
// or the first corruption above that gives it (13 ... 16).
class LoadFTDeathTest : public testing::TestWithParam<int> {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_P(LoadFTDeathTest, EndsTheProgramWithItsMessageAndStatusThree) {
  const int code = GetParam();
  const Image image = checked_multi_level_image();
  const Layout layout(image);
  Image bad = image;
  size_t length = 0;
  while (length < image.size() && layout.error_of_cut(length) != code) length++;
  if (length < image.size()) {
    bad.resize(length);
  } else {
    const Corruption* corruption = std::find_if(std::begin(kCorruptions), std::end(kCorruptions),
                                                [code](const Corruption& c) { return c.code == code; });
    ASSERT_NE(corruption, std::end(kCorruptions)) << "no file gives message " << code;
    corruption->apply(bad, layout);
  }
  const std::string path = test_path("message");
  write_file(path, bad, bad.size());
  EXPECT_EXIT(loadFT(path.c_str()), testing::ExitedWithCode(3), message(code));
  remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Messages, LoadFTDeathTest, testing::Range(1, 17),
                         [](const testing::TestParamInfo<int>& p) { return "ReadingError" + std::to_string(p.param); });

// Random damage: each damaged file either is refused with the number of one of loadFT's messages
// or loads into a record that can be read at every index and decoded whole. The loads run in this
// process, so a crash or a sanitizer report (a leak included) ends the whole program; the seed is
// fixed, so the failing round comes back on every run.
TEST(LoadRobustness, RandomDamageNeverCrashes) {
  const std::vector<Image> images = {saved_image(multi_level_values()), saved_image({3, 0, 0, 0, 300})};
  std::mt19937 gen(2024);
  const std::string path = test_path("fuzz");
  int loaded = 0, refused = 0;
  for (int round = 0; round < 400; ++round) {
    Image bad = images[round % images.size()];
    const int edits = 1 + static_cast<int>(gen() % 3);
    for (int e = 0; e < edits; ++e) {
      const size_t at = gen() % bad.size();
      if (gen() % 4 == 0 && at + 4 <= bad.size()) {
        const uint choices[] = {0u, 1u, 0xFFFFFFFFu, static_cast<uint>(bad.size()), static_cast<uint>(gen())};
        put32(bad, at, choices[gen() % 5]);
      } else {
        bad[at] = static_cast<unsigned char>(gen());
      }
    }
    write_file(path, bad, bad.size());
    int error = -1;
    FTRep* rep = tryLoadFT(path.c_str(), &error);
    if (rep == nullptr) {
      ASSERT_TRUE(error >= 1 && error <= 16) << "round " << round << " error " << error;
      refused++;
      continue;
    }
    ASSERT_EQ(error, 0) << "round " << round;
    static volatile uint sink;  // keeps the reads from being optimised away
    for (uint i = 0; i < rep->listLength; ++i) sink = sink + accessFT(rep, i);
    uint* all = decompressFT(rep, rep->listLength);
    Free(all);
    destroyFT(rep);
    loaded++;
  }
  remove(path.c_str());
  // Both outcomes must be exercised, or the damage is not hitting what it should.
  EXPECT_GT(loaded, 20);
  EXPECT_GT(refused, 20);
}

}  // namespace

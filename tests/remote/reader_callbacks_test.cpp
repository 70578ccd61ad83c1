// vexil_open_reader: a compact file read through the caller's callbacks, from memory here.
// Queries answer as the local file does, also when the block cache is smaller than the file
// (blocks dropped and read again) and while threads query at once; the reader is closed exactly
// once whatever happens; a failing read is an error with the reader's message, never a value.
// The local file's range reader serves the same handle.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "compact/compact_fixture.h"
#include "vexil/query.h"
#include "compact/compact_build.h"
#include "compact/compact_reader.h"
#include "library/layout.h"
#include "remote/range_reader.h"
#include "vexil/remote.h"

namespace {

using compact_test::content;

/* A file in memory behind the callbacks, with what was asked of it. */
struct memory_file {
  std::vector<uint8_t> bytes;
  std::atomic<int> reads{0};
  std::atomic<int> closes{0};
  std::atomic<int> fail_after{-1};  // reads that succeed before every next one fails; -1: none fails
  bool size_fails = false;
};

vexil_reader reader_of(memory_file* m) {
  vexil_reader r;
  memset(&r, 0, sizeof r);
  r.size = sizeof r;
  r.user = m;
  r.read = [](void* user, uint64_t offset, size_t length, void* buffer, char* message) {
    memory_file* f = static_cast<memory_file*>(user);
    const int done = f->reads++;
    if ((f->fail_after >= 0 && done >= f->fail_after) || offset + length > f->bytes.size()) {
      snprintf(message, VEXIL_READER_MESSAGE_SIZE, "the disk went away");
      return 1;
    }
    memcpy(buffer, f->bytes.data() + offset, length);
    return 0;
  };
  r.file_size = [](void* user, uint64_t* bytes) {
    memory_file* f = static_cast<memory_file*>(user);
    *bytes = f->bytes.size();
    return f->size_fails ? 1 : 0;
  };
  r.close = [](void* user) { static_cast<memory_file*>(user)->closes++; };
  return r;
}

class ReaderCallbacks : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Noise of 256 x 256 x 12: about 1.6 MB, more than the cache holds once its budget is cut to
    // 1 MiB below (VEXIL_REMOTE_CACHE_MB applies to handles opened afterwards).
    raster_ = new compact_test::raster(compact_test::make_raster(256, 256, 12, content::NOISE_FULL, 7));
    compact_test::scratch_file scratch;
    const vexil_raster_view view = raster_->view();
    const vexil_build_options o = compact_test::options_for(16, 16, 2);
    ASSERT_EQ(compact_build(&view, scratch.path().c_str(), &o, nullptr), VEXIL_OK);
    bytes_ = new std::vector<uint8_t>(compact_test::read_bytes(scratch.path()));
  }
  static void TearDownTestSuite() {
    delete raster_;
    delete bytes_;
  }

  static compact_test::raster* raster_;
  static std::vector<uint8_t>* bytes_;
};

compact_test::raster* ReaderCallbacks::raster_ = nullptr;
std::vector<uint8_t>* ReaderCallbacks::bytes_ = nullptr;

/* Whether window w of bands z0 ... z1 of s holds the raster's values. */
bool window_matches(const vexil_structure* s, const compact_test::raster& r, const vexil_window& w, uint32_t z0,
                    uint32_t z1) {
  std::vector<vexil_value> out(size_t{w.width} * w.height * (z1 - z0 + 1));
  if (vexil_read_window(s, &w, z0, z1, out.data(), out.size(), nullptr) != VEXIL_OK) return false;
  size_t i = 0;
  for (uint32_t z = z0; z <= z1; z++)
    for (uint32_t y = w.y0; y < w.y0 + w.height; y++)
      for (uint32_t x = w.x0; x < w.x0 + w.width; x++)
        if (out[i++] != r.at(x, y, z)) return false;
  return true;
}

TEST_F(ReaderCallbacks, AnswersAsTheRasterWithACacheSmallerThanTheFile) {
  setenv("VEXIL_REMOTE_CACHE_MB", "1", 1);
  memory_file m;
  m.bytes = *bytes_;
  vexil_reader r = reader_of(&m);
  vexil_structure* s = nullptr;
  vexil_error e{};
  ASSERT_EQ(vexil_open_reader(&r, nullptr, &s, &e), VEXIL_OK) << e.message;
  unsetenv("VEXIL_REMOTE_CACHE_MB");
  EXPECT_LE(m.reads.load(), 2) << "open reads the header, then the rest of the front";
  // Every band's whole raster twice over, then windows here and there: blocks go and come back.
  int reads[2];
  for (int pass = 0; pass < 2; pass++) {
    const int before = m.reads.load();
    for (uint32_t z = 0; z < 12; z += 2) {
      EXPECT_TRUE(window_matches(s, *raster_, vexil_window{0, 0, 256, 256}, z, z + 1));
    }
    reads[pass] = m.reads.load() - before;
  }
  EXPECT_GT(reads[1], 0) << "the first pass's first bands were dropped, so the second reads them again";
  EXPECT_TRUE(window_matches(s, *raster_, vexil_window{100, 40, 30, 30}, 4, 5));
  const int reads_before = m.reads.load();
  EXPECT_TRUE(window_matches(s, *raster_, vexil_window{100, 40, 30, 30}, 4, 5));
  EXPECT_EQ(m.reads.load(), reads_before) << "a window read again comes from the cache";
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(t);
      for (int i = 0; i < 300; i++) {
        const uint32_t x = rng() % 256, y = rng() % 256, z = rng() % 12;
        vexil_value v = -1;
        if (vexil_read_cell(s, x, y, z, &v, nullptr) != VEXIL_OK || v != raster_->at(x, y, z)) wrong++;
        if (i % 50 == 0 && !window_matches(s, *raster_, vexil_window{x / 2, y / 2, 64, 64}, 0, 11)) wrong++;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  vexil_close(s);
  EXPECT_EQ(m.closes.load(), 1);
}

TEST_F(ReaderCallbacks, AFailingReaderGivesItsMessageAndIsClosedOnce) {
  struct failure_case {
    int fail_after;
    bool size_fails;
    bool opens;
    const char* message;
  };
  const failure_case cases[] = {
      {-1, true, false, "does not know the size"},
      {0, false, false, "the disk went away"},
      {2, false, true, "the disk went away"},  // the front comes, the units do not
  };
  for (const failure_case& c : cases) {
    memory_file m;
    m.bytes = *bytes_;
    m.fail_after = c.fail_after;
    m.size_fails = c.size_fails;
    vexil_reader r = reader_of(&m);
    vexil_structure* s = nullptr;
    vexil_error e{};
    const int opened = vexil_open_reader(&r, nullptr, &s, &e);
    ASSERT_EQ(opened == VEXIL_OK, c.opens) << e.message;
    if (opened == VEXIL_OK) {
      vexil_value v = -1;
      EXPECT_EQ(vexil_read_cell(s, 3, 4, 5, &v, &e), VEXIL_ERROR_LOAD);
      std::vector<vexil_value> spectrum(12);
      EXPECT_EQ(vexil_read_spectrum(s, 3, 4, spectrum.data(), spectrum.size(), &e), VEXIL_ERROR_LOAD);
      // Once the reader answers again, so does the handle: a failed read leaves nothing behind.
      m.fail_after = -1;
      EXPECT_EQ(vexil_read_cell(s, 3, 4, 5, &v, nullptr), VEXIL_OK);
      EXPECT_EQ(v, raster_->at(3, 4, 5));
      vexil_close(s);
    } else {
      EXPECT_EQ(opened, VEXIL_ERROR_LOAD);
    }
    EXPECT_NE(std::string(e.message).find(c.message), std::string::npos) << e.message;
    EXPECT_EQ(m.closes.load(), 1);
  }
}

TEST_F(ReaderCallbacks, RefusesAnIncompleteReaderAndStillClosesIt) {
  memory_file m;
  m.bytes = *bytes_;
  vexil_reader r = reader_of(&m);
  r.file_size = nullptr;
  vexil_structure* s = nullptr;
  EXPECT_EQ(vexil_open_reader(&r, nullptr, &s, nullptr), VEXIL_ERROR_ARGUMENT);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(m.closes.load(), 1);
  memory_file garbage;
  garbage.bytes.assign(4096, 0x5A);
  vexil_reader g = reader_of(&garbage);
  vexil_error e{};
  EXPECT_EQ(vexil_open_reader(&g, nullptr, &s, &e), VEXIL_ERROR_LOAD);
  EXPECT_NE(std::string(e.message).find("not a compact structure"), std::string::npos) << e.message;
  EXPECT_EQ(garbage.closes.load(), 1);
}

}  // namespace

namespace {

// The local file's range reader under the same handle: answers as the raster, and a file cut
// short under it makes the next read of its missing part a refusal, not a crash or a value.
TEST_F(ReaderCallbacks, TheFileReaderRefusesAFileCutShortUnderIt) {
  compact_test::scratch_file scratch;
  FILE* out = fopen(scratch.path().c_str(), "wb");
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(fwrite(bytes_->data(), 1, bytes_->size(), out), bytes_->size());
  fclose(out);
  range_reader* reader = nullptr;
  vexil_error e{};
  ASSERT_EQ(open_file_reader(scratch.path().c_str(), &reader, &e), VEXIL_OK) << e.message;
  vexil_structure* s = nullptr;
  ASSERT_EQ(open_remote_structure(reader, nullptr, &s, &e), VEXIL_OK) << e.message;
  EXPECT_TRUE(window_matches(s, *raster_, vexil_window{0, 0, 16, 16}, 0, 1));
  ASSERT_EQ(truncate(scratch.path().c_str(), 4096), 0);
  vexil_value v = -1;
  EXPECT_EQ(vexil_read_cell(s, 255, 255, 11, &v, &e), VEXIL_ERROR_LOAD);
  EXPECT_NE(std::string(e.message).find("ended early"), std::string::npos) << e.message;
  EXPECT_EQ(vexil_read_cell(s, 3, 3, 0, &v, &e), VEXIL_OK) << "what was read before stays";
  EXPECT_EQ(v, raster_->at(3, 3, 0));
  vexil_close(s);
}

}  // namespace

namespace {

// A version 2 file keeps its extra sections after the unit stream: open reads them where they
// lie (not the stream between), checks them, and the handle finds them and answers as the raster.
TEST_F(ReaderCallbacks, AnExtendedFileOpensWithoutItsStreamInBetween) {
  compact_test::scratch_file scratch;
  const vexil_raster_view view = raster_->view();
  const vexil_build_options o = compact_test::options_for(16, 16, 2);
  const uint8_t payload[] = {7, 7, 7, 1, 2, 3};
  const compact_section_data extra{0x51A7E001u, 0, payload, sizeof payload};
  ASSERT_EQ(compact_build_with_sections(&view, scratch.path().c_str(), &o, &extra, 1, nullptr), VEXIL_OK);
  memory_file m;
  m.bytes = compact_test::read_bytes(scratch.path());
  vexil_reader r = reader_of(&m);
  vexil_structure* s = nullptr;
  vexil_error e{};
  ASSERT_EQ(vexil_open_reader(&r, nullptr, &s, &e), VEXIL_OK) << e.message;
  EXPECT_LE(m.reads.load(), 3) << "the header, the rest of the front, the extra section";
  const compact_file* f = static_cast<const compact_file*>(s->record);
  const uint8_t* bytes = nullptr;
  uint64_t length = 0;
  ASSERT_EQ(compact_section(f, 0x51A7E001u, &bytes, &length), 1);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + length), std::vector<uint8_t>(payload, payload + sizeof payload));
  EXPECT_TRUE(window_matches(s, *raster_, vexil_window{200, 30, 40, 20}, 3, 9));
  vexil_close(s);
  EXPECT_EQ(m.closes.load(), 1);
}

}  // namespace

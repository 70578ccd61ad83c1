// A compact file changed under an open handle: cut short, emptied, or another valid structure
// copied over it, while other threads query it. The handle keeps answering with the raster it
// opened (the queries never see the file again), and an open that races with the change either
// fails with a status or reads one of the two rasters whole. Before the handle kept its own
// copy, the cut raised SIGBUS and the copy SIGSEGV.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "compact_fixture.h"

namespace {

using compact_test::content;
using compact_test::raster;

/* Replaces the contents of path in place (same inode, as cp does): truncated to `keep` bytes,
 * then `bytes` written from the start when it is not empty. */
void rewrite_in_place(const std::string& path, size_t keep, const std::vector<uint8_t>& bytes) {
  const int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(keep)), 0);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    ASSERT_GT(put, 0);
    done += static_cast<size_t>(put);
  }
  close(fd);
}

/* Whether every probed cell and a window of f hold r's values. */
bool answers_like(const compact_file* f, const raster& r, std::mt19937* rng) {
  if (f->nx != r.nx || f->ny != r.ny || f->nz != r.nz) return false;
  for (int i = 0; i < 64; i++) {
    const uint32_t x = (*rng)() % r.nx, y = (*rng)() % r.ny, z = (*rng)() % r.nz;
    if (compact_read_cell(f, x, y, z) != r.at(x, y, z)) return false;
  }
  const uint32_t x0 = (*rng)() % (r.nx - 8), y0 = (*rng)() % (r.ny - 8), z0 = (*rng)() % (r.nz - 2);
  std::vector<vexil_value> window(8 * 8 * 3);
  compact_read_window(f, x0, y0, x0 + 8, y0 + 8, z0, z0 + 2, window.data());
  for (uint32_t z = 0; z < 3; z++)
    for (uint32_t y = 0; y < 8; y++)
      for (uint32_t x = 0; x < 8; x++)
        if (window[(z * 8 + y) * 8 + x] != r.at(x0 + x, y0 + y, z0 + z)) return false;
  return true;
}

class CompactChange : public ::testing::Test {
 protected:
  void SetUp() override {
    // Noise, so that the file spans many pages and cells are spread over all of them.
    first_ = compact_test::make_raster(96, 80, 12, content::NOISE_FULL, 5);
    second_ = compact_test::make_raster(96, 80, 12, content::MIXED, 9);
    const vexil_build_options o = compact_test::options_for(4, 4, 3);
    const vexil_raster_view a = first_.view(), b = second_.view();
    ASSERT_EQ(compact_build(&a, scratch_.path().c_str(), &o, nullptr), VEXIL_OK);
    ASSERT_EQ(compact_build(&b, scratch_.path("second.vxc").c_str(), &o, nullptr), VEXIL_OK);
    first_bytes_ = compact_test::read_bytes(scratch_.path());
    second_bytes_ = compact_test::read_bytes(scratch_.path("second.vxc"));
    ASSERT_GT(first_bytes_.size(), size_t{64} << 10);
  }

  compact_test::scratch_file scratch_;
  raster first_, second_;
  std::vector<uint8_t> first_bytes_, second_bytes_;
};

TEST_F(CompactChange, OpenHandleKeepsAnsweringWhileTheFileIsCutAndOverwritten) {
  compact_file* f = nullptr;
  vexil_error e;
  ASSERT_EQ(compact_open(scratch_.path().c_str(), &f, &e), VEXIL_OK) << e.message;
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 2; t++) {
    readers.emplace_back([&, t] {
      std::mt19937 rng(static_cast<uint32_t>(11 + t));
      while (!done.load()) {
        if (!answers_like(f, first_, &rng)) wrong++;
      }
    });
  }
  // Each round: cut to a page, empty it, put the other raster there, put the first one back.
  const std::string path = scratch_.path();
  for (int round = 0; round < 40; round++) {
    rewrite_in_place(path, 4096, {});
    rewrite_in_place(path, 0, {});
    rewrite_in_place(path, 0, second_bytes_);
    rewrite_in_place(path, 0, first_bytes_);
  }
  done = true;
  for (std::thread& r : readers) r.join();
  EXPECT_EQ(wrong.load(), 0);
  compact_close(f);
}

TEST_F(CompactChange, OpenRacingWithTheChangeFailsOrReadsOneRasterWhole) {
  std::atomic<bool> done{false};
  const std::string path = scratch_.path();
  std::thread writer([&] {
    for (int round = 0; round < 60 && !done.load(); round++) {
      rewrite_in_place(path, first_bytes_.size() / 3, {});
      rewrite_in_place(path, 0, second_bytes_);
      rewrite_in_place(path, 0, first_bytes_);
    }
  });
  std::mt19937 rng(21);
  int opened = 0, refused = 0, wrong = 0;
  for (int i = 0; i < 200; i++) {
    compact_file* f = nullptr;
    vexil_error e;
    const int status = compact_open(path.c_str(), &f, &e);
    if (status != VEXIL_OK) {
      EXPECT_EQ(f, nullptr);
      EXPECT_EQ(status, VEXIL_ERROR_LOAD) << e.message;
      refused++;
      continue;
    }
    opened++;
    if (!answers_like(f, first_, &rng) && !answers_like(f, second_, &rng)) wrong++;
    compact_close(f);
  }
  done = true;
  writer.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(opened + refused, 200);
}

TEST(CompactOpenKind, FifoInTheFilesPlaceIsRefusedAtOnce) {
  compact_test::scratch_file scratch;
  const std::string path = scratch.path("fifo.vxc");
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  compact_file* f = nullptr;
  vexil_error e;
  EXPECT_EQ(compact_open(path.c_str(), &f, &e), VEXIL_ERROR_LOAD);
  EXPECT_NE(std::string(e.message).find("not a regular file"), std::string::npos) << e.message;
}

}  // namespace

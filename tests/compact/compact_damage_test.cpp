// A compact file that is cut short or has a byte changed is refused at open, or reads exactly as
// before: never a crash, never a wrong value; a file of version 1 and one of version 2 whose header
// lists extra sections (one optional, one empty). The bytes are handed over in a buffer of their exact
// size, so that the sanitizer build catches any read past them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "compact_fixture.h"

namespace {

using compact_test::content;

const uint8_t EXTRA_BYTES[] = {7, 0, 7, 0, 7, 0, 7, 0, 1, 2, 3};

class CompactDamage : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    raster_ = compact_test::make_raster(13, 9, 5, content::MIXED, 3);
    const vexil_raster_view view = raster_.view();
    const vexil_build_options o = compact_test::options_for(4, 4, 3, 1, "{\"note\": \"small\"}");
    const compact_section_data extras[] = {
        {compact::section_kind('D', 'M', 'G', 'A'), 0, EXTRA_BYTES, sizeof EXTRA_BYTES},
        {compact::section_kind('D', 'M', 'G', 'B'), 0, EXTRA_BYTES, 0}};
    ASSERT_EQ(compact_build_with_sections(&view, scratch_.path().c_str(), &o, extras, GetParam() ? 2 : 0, nullptr),
              VEXIL_OK);
    bytes_ = compact_test::read_bytes(scratch_.path());
    ASSERT_GT(bytes_.size(), compact::HEADER_BYTES);
  }

  /* Opens a copy of the first `size` bytes of `bytes`. @return the status; on success every cell
   * is compared with the raster. */
  int open_and_compare(const std::vector<uint8_t>& bytes, size_t size) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[size == 0 ? 1 : size]);
    std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size), exact.get());
    compact_file* f = nullptr;
    vexil_error e;
    const int status = compact_open_bytes(exact.get(), size, &f, &e);
    if (status != VEXIL_OK) {
      EXPECT_EQ(f, nullptr);
      EXPECT_EQ(e.status, status);
      EXPECT_NE(e.message[0], '\0');
      return status;
    }
    for (uint32_t z = 0; z < raster_.nz; z++) {
      for (uint32_t y = 0; y < raster_.ny; y++) {
        for (uint32_t x = 0; x < raster_.nx; x++) EXPECT_EQ(compact_read_cell(f, x, y, z), raster_.at(x, y, z));
      }
    }
    compact_close(f);
    return status;
  }

  compact_test::scratch_file scratch_;
  compact_test::raster raster_;
  std::vector<uint8_t> bytes_;
};

TEST_P(CompactDamage, EveryTruncationIsRefused) {
  EXPECT_EQ(open_and_compare(bytes_, bytes_.size()), VEXIL_OK);
  for (size_t size = 0; size < bytes_.size(); size++) {
    ASSERT_EQ(open_and_compare(bytes_, size), VEXIL_ERROR_LOAD) << "cut at " << size << " of " << bytes_.size();
  }
  // The same through the file reader, for a few lengths.
  for (size_t size : {size_t{0}, size_t{7}, compact::HEADER_BYTES, bytes_.size() - 1}) {
    FILE* f = fopen(scratch_.path("cut.vxc").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(bytes_.data(), 1, size, f);
    fclose(f);
    compact_file* opened = nullptr;
    EXPECT_EQ(compact_open(scratch_.path("cut.vxc").c_str(), &opened, nullptr), VEXIL_ERROR_LOAD) << size;
  }
}

TEST_P(CompactDamage, EveryFlippedByteIsRefusedOrReadsTheSame) {
  for (size_t at = 0; at < bytes_.size(); at++) {
    for (const uint8_t mask : {0x01, 0x80, 0xFF}) {
      std::vector<uint8_t> damaged = bytes_;
      damaged[at] ^= mask;
      const int status = open_and_compare(damaged, damaged.size());
      ASSERT_TRUE(status == VEXIL_ERROR_LOAD || status == VEXIL_OK) << "byte " << at;
      if (testing::Test::HasFailure()) FAIL() << "byte " << at << " mask " << int{mask} << " read wrong values";
    }
  }
}

TEST_P(CompactDamage, MissingFileAndDirectoryAreRefused) {
  compact_file* f = nullptr;
  vexil_error e;
  EXPECT_EQ(compact_open(scratch_.path("absent.vxc").c_str(), &f, &e), VEXIL_ERROR_LOAD);
  EXPECT_EQ(compact_open(scratch_.dir().c_str(), &f, &e), VEXIL_ERROR_LOAD);
  EXPECT_EQ(f, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Versions, CompactDamage, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& i) {
  return i.param ? "ExtraSections" : "Version1";
});

}  // namespace

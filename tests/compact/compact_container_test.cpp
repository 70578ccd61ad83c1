// The compact file's container across its versions: files of version 1 written before version 2
// existed still open with their values, and today's writer still writes them byte for byte; extra
// sections of version 2 are found by kind, skipped when optional and unknown, refused when required
// and unknown; a header whose extra entries are impossible is refused. The fast reader and the
// reference decoder must agree on every file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../fuzz/compact_reseal.h"
#include "compact_fixture.h"
#include "compact_reference/reference_decoder.h"

namespace {

/* The samples the version 1 fixtures in tests/compact/fixtures/ were built from. */
uint16_t fixture_sample(uint32_t x, uint32_t y, uint32_t z, bool is_signed) {
  // The stored fixture files hold the results of this formula, so changing any constant breaks the
  // comparison with them. The remainder lies in 0 to 4098. Signed samples shift it to -2050 to
  // 2048; in unsigned rasters band 1 is mirrored to the top of the 16-bit range. Cell (1, 1, 1)
  // gives 8070 % 4099 = 3971, stored as 1921 when signed and as 61564 when unsigned.
  const uint32_t v = (x * 37u + y * 101u + z * 7919u + x * y * 13u + (x ^ y) * z * 3u) % 4099u;
  return static_cast<uint16_t>(is_signed ? static_cast<int>(v) - 2050 : (z == 1 ? 65535u - v : v));
}

// What it takes to rebuild one stored file exactly: the raster's shape and signedness, the unit
// sizes passed to the writer and the metadata text.
struct fixture_case {
  const char* file;
  uint32_t nx, ny, nz;
  bool is_signed;
  uint32_t ux, uy, uz; /* as built (all 0: the layout's choice) */
  const char* metadata;
};

const fixture_case VERSION1_FILES[] = {
    {"v1_unsigned_7x5x3.vxc", 7, 5, 3, false, 4, 4, 3, "{\"note\": \"version 1\"}"},
    {"v1_signed_6x6x4_units_3x2x2.vxc", 6, 6, 4, true, 3, 2, 2, ""},
    {"v1_one_cell.vxc", 1, 1, 1, false, 0, 0, 0, ""},
};

compact_test::raster fixture_raster(const fixture_case& c) {
  compact_test::raster r;
  r.nx = c.nx;
  r.ny = c.ny;
  r.nz = c.nz;
  r.is_signed = c.is_signed;
  for (uint32_t z = 0; z < c.nz; z++) {
    for (uint32_t y = 0; y < c.ny; y++) {
      // Columns vary fastest, then rows, then bands, the order that the index into the reference
      // decoder's values in open_both also assumes.
      for (uint32_t x = 0; x < c.nx; x++) r.samples.push_back(fixture_sample(x, y, z, c.is_signed));
    }
  }
  return r;
}

/* Opens bytes with both readers; on success both must give every cell of r. @return the fast
 * reader's status (the reference's must be the same). */
int open_both(const std::vector<uint8_t>& bytes, const compact_test::raster& r, compact_file** kept = nullptr) {
  reference_raster ref;
  std::string why;
  const int reference_status = reference_decode_file(bytes.data(), bytes.size(), 0, &ref, &why);
  compact_file* f = nullptr;
  vexil_error e;
  const int status = compact_open_bytes(bytes.data(), bytes.size(), &f, &e);
  // EXPECT is needed here, since ASSERT returns without a value and this function returns an int.
  // The text shown is the fast reader's message when that reader failed, otherwise the reference's
  // reason.
  EXPECT_EQ(status, reference_status) << (status != VEXIL_OK ? e.message : why);
  // Cells are compared only when both readers accepted the bytes; if one refused them, the check
  // above has already failed the test.
  if (status == VEXIL_OK && reference_status == VEXIL_OK) {
    uint64_t wrong = 0;
    for (uint32_t z = 0; z < r.nz; z++) {
      for (uint32_t y = 0; y < r.ny; y++) {
        for (uint32_t x = 0; x < r.nx; x++) {
          // Each comparison adds 0 or 1, so a bad file gives one failure with a count instead of
          // one for every cell.
          wrong += compact_read_cell(f, x, y, z) != r.at(x, y, z);
          wrong += ref.values[(uint64_t{z} * r.ny + y) * r.nx + x] != r.at(x, y, z);
        }
      }
    }
    EXPECT_EQ(wrong, 0u) << "cells read wrong by either reader";
  }
  reference_raster_release(&ref);
  // On success with kept given, the handle passes to the caller, who must close it. In the other
  // cases it is closed here.
  if (kept != nullptr && status == VEXIL_OK) {
    *kept = f;
  } else {
    compact_close(f);
  }
  return status;
}

TEST(CompactContainer, Version1FilesStillReadAndAreStillWrittenTheSame) {
  compact_test::scratch_file scratch;
  for (const fixture_case& c : VERSION1_FILES) {
    SCOPED_TRACE(c.file);
    const std::vector<uint8_t> kept =
        compact_test::read_bytes(std::string(VEXIL_SOURCE_DIR) + "/tests/compact/fixtures/" + c.file);
    ASSERT_FALSE(kept.empty());
    const compact_test::raster r = fixture_raster(c);
    compact_file* f = nullptr;
    ASSERT_EQ(open_both(kept, r, &f), VEXIL_OK);
    // A file without extra sections stays at the base version; the extra sections test below
    // expects the extended one.
    EXPECT_EQ(f->version, compact::VERSION);
    EXPECT_EQ(f->extra_count, 0u);
    EXPECT_EQ(std::string(f->metadata, f->metadata_length), c.metadata);
    compact_close(f);
    const vexil_raster_view view = r.view();
    // The options have to repeat the ones the fixture was built with, metadata and unit sizes
    // included, or the bytes compared below would differ for reasons that have nothing to do with
    // the writer.
    const vexil_build_options o = compact_test::options_for(c.ux, c.uy, c.uz, 2, c.metadata);
    ASSERT_EQ(compact_build(&view, scratch.path().c_str(), &o, nullptr), VEXIL_OK);
    EXPECT_EQ(compact_test::read_bytes(scratch.path()), kept);
  }
}

constexpr uint32_t KIND_A = compact::section_kind('T', 'S', 'T', 'A');
constexpr uint32_t KIND_B = compact::section_kind('T', 'S', 'T', 'B');

class ExtraSections : public ::testing::Test {
 protected:
  void SetUp() override { raster_ = compact_test::make_raster(9, 6, 4, compact_test::content::MIXED, 5); }

  /* The bytes of raster_'s file with these extra sections. */
  std::vector<uint8_t> build(const std::vector<compact_section_data>& extras, int* status = nullptr) {
    // Each call rebuilds the same raster into the same scratch path, so the results of two calls
    // differ only through the extras. A refused build returns an empty vector, and callers that
    // expect the refusal read its code through status.
    const vexil_raster_view view = raster_.view();
    const vexil_build_options o = compact_test::options_for(4, 4, 3, 1, "meta");
    const int s = compact_build_with_sections(&view, scratch_.path().c_str(), &o, extras.data(),
                                              static_cast<uint32_t>(extras.size()), nullptr);
    if (status != nullptr) *status = s;
    return s == VEXIL_OK ? compact_test::read_bytes(scratch_.path()) : std::vector<uint8_t>{};
  }

  compact_test::scratch_file scratch_;
  compact_test::raster raster_;
};

const uint8_t PAYLOAD_A[] = {1, 2, 3, 4, 5};
const uint8_t PAYLOAD_B[] = {9};

TEST_F(ExtraSections, OptionalUnknownSectionsAreSkippedAndFoundByKind) {
  // The second section has length 0 on purpose: an empty section is valid and must still be found
  // by its kind, with length 0.
  const std::vector<uint8_t> bytes = build({{KIND_A, 0, PAYLOAD_A, sizeof PAYLOAD_A}, {KIND_B, 0, PAYLOAD_B, 0}});
  ASSERT_FALSE(bytes.empty());
  compact_file* f = nullptr;
  ASSERT_EQ(open_both(bytes, raster_, &f), VEXIL_OK);
  EXPECT_EQ(f->version, compact::VERSION_EXTENDED);
  // No length is given, so this also relies on a zero byte after the metadata.
  EXPECT_EQ(std::string(f->metadata), "meta");
  const uint8_t* at = nullptr;
  uint64_t length = 0;
  // This must be an ASSERT because the next line reads through the pointer.
  ASSERT_EQ(compact_section(f, KIND_A, &at, &length), 1);
  EXPECT_EQ(std::vector<uint8_t>(at, at + length), std::vector<uint8_t>(PAYLOAD_A, PAYLOAD_A + sizeof PAYLOAD_A));
  EXPECT_EQ(compact_section(f, KIND_B, &at, &length), 1);
  EXPECT_EQ(length, 0u);
  // A kind that is not in the file is reported by 0 and a null pointer.
  EXPECT_EQ(compact_section(f, compact::section_kind('N', 'O', 'N', 'E'), &at, &length), 0);
  EXPECT_EQ(at, nullptr);
  compact_close(f);
}

TEST_F(ExtraSections, RequiredUnknownSectionIsRefused) {
  // The writer accepts a required section of a kind unknown to the readers, so the bytes are
  // there; the refusal has to come from both readers.
  const std::vector<uint8_t> bytes =
      build({{KIND_A, 0, PAYLOAD_A, sizeof PAYLOAD_A}, {KIND_B, compact::SECTION_REQUIRED, PAYLOAD_B, 1}});
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(open_both(bytes, raster_), VEXIL_ERROR_LOAD);
}

TEST_F(ExtraSections, TheWriterRefusesTwoOfOneKindAndTooMany) {
  int status = VEXIL_OK;
  // The payloads differ, so it is the repeated kind alone that the writer refuses.
  build({{KIND_A, 0, PAYLOAD_A, 1}, {KIND_A, 0, PAYLOAD_B, 1}}, &status);
  EXPECT_EQ(status, VEXIL_ERROR_ARGUMENT);
  std::vector<compact_section_data> many;
  // The loop includes the bound and so makes one section too many. Shifting i into the top byte
  // gives each a kind of its own as long as i stays below 256, so the rule against repeated kinds
  // does not answer in place of the limit.
  for (uint32_t i = 0; i <= compact::MAX_EXTRA_SECTIONS; i++) many.push_back({KIND_A + (i << 24), 0, PAYLOAD_A, 1});
  build(many, &status);
  EXPECT_EQ(status, VEXIL_ERROR_ARGUMENT);
  // With one removed the count is exactly the maximum, which both the writer and the readers have
  // to accept.
  many.pop_back();
  EXPECT_EQ(open_both(build(many, &status), raster_), VEXIL_OK);
}

/* A header edit, resealed so that only the check behind the checksums can refuse it. */
struct header_edit {
  const char* name;
  void (*apply)(std::vector<uint8_t>* bytes);
};

// Stores the low byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
void store32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// Start of entry i in the extra table. The edits below use the kind at offset 0, flags at 4, the
// section's position at 8 and its length at 16.
uint8_t* extra_entry(std::vector<uint8_t>* b, uint32_t i) {
  return b->data() + compact::EXTRA_TABLE_AT + compact::EXTRA_ENTRY_BYTES * i;
}

// The edits assume the file built in the test that uses them, with KIND_A in entry 0 and KIND_B in
// entry 1.
const header_edit REFUSED_EDITS[] = {
    {"Version1WithACount", [](std::vector<uint8_t>* b) { store32(b->data() + 8, compact::VERSION); }},
    {"CountAboveTheBound",
     [](std::vector<uint8_t>* b) {
       // The count and the header size are raised together. With the count alone changed, the two
       // would disagree and the file could be refused for that instead of for passing the bound.
       store32(b->data() + compact::EXTRA_COUNT_AT, compact::MAX_EXTRA_SECTIONS + 1);
       store32(b->data() + 12, static_cast<uint32_t>(compact::header_bytes_for(compact::MAX_EXTRA_SECTIONS + 1)));
     }},
    {"HeaderBytesNotFollowingTheCount", [](std::vector<uint8_t>* b) { store32(b->data() + 12, 168); }},
    {"TwoOfOneKind", [](std::vector<uint8_t>* b) { store32(extra_entry(b, 1), KIND_A); }},
    {"SectionInsideTheHeader", [](std::vector<uint8_t>* b) { compact::store_le64(extra_entry(b, 0) + 8, 200); }},
    {"SectionPastTheEnd",
     [](std::vector<uint8_t>* b) { compact::store_le64(extra_entry(b, 1) + 16, uint64_t{b->size()}); }},
    {"BaseSectionInsideTheHeader",
     [](std::vector<uint8_t>* b) { compact::store_le64(b->data() + compact::SECTION_TABLE_AT, 168); }},
    {"RequiredFlagOnAnUnknownKind", [](std::vector<uint8_t>* b) { store32(extra_entry(b, 0) + 4, 1); }},
};

TEST_F(ExtraSections, ImpossibleExtraEntriesAreRefused) {
  // Both sections are optional and unknown, so this file opens as it stands, and a refusal below
  // is due to the edit.
  const std::vector<uint8_t> good = build({{KIND_A, 0, PAYLOAD_A, sizeof PAYLOAD_A}, {KIND_B, 0, PAYLOAD_B, 1}});
  ASSERT_FALSE(good.empty());
  for (const header_edit& edit : REFUSED_EDITS) {
    SCOPED_TRACE(edit.name);
    // Each edit starts from a fresh copy, so that an earlier one cannot cause the refusal.
    std::vector<uint8_t> bytes = good;
    edit.apply(&bytes);
    reseal_compact(&bytes);
    EXPECT_EQ(open_both(bytes, raster_), VEXIL_ERROR_LOAD);
  }
  // Unknown flag bits of an optional section are reserved, not a refusal.
  std::vector<uint8_t> bytes = good;
  // Only the top bit is set and the bit for required stays clear, so both readers still have to
  // open the file and give every cell.
  store32(extra_entry(&bytes, 1) + 4, 0x80000000u);
  reseal_compact(&bytes);
  EXPECT_EQ(open_both(bytes, raster_), VEXIL_OK);
}

}  // namespace

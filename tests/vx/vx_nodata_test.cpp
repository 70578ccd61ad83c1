// vx search and count leave the cells equal to a band's nodata value out unless --with-nodata:
// a signed GeoTIFF with nodata -9999 (write_geotiff gives every band one), built in both
// layouts, each row of the table against a scan of the GeoTIFF's pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "vx/vx_fixture.h"

namespace {

using vx_test::pixels;
using vx_test::run_vx;
using vx_test::scratch_dir;

constexpr int NX = 23, NY = 17, NZ = 2;

double value_at(int x, int y, int z) {
  if (x < 6 && y < 6) return -9999.0;  // a uniform block of nodata
  return (x * 7 + y * 3 + z) % 5 == 0 ? -9999.0 : static_cast<double>((x + 2 * y + z) % 9 - 4);
}

struct vx_case {
  const char* name;
  const char* command;  // search or count
  int lo, hi;
  bool with_nodata;
};
const vx_case CASES[] = {
    {"count_around", "count", -10000, 0, false},           {"count_around_with", "count", -10000, 0, true},
    {"count_only_nodata", "count", -9999, -9999, false},   {"count_only_nodata_with", "count", -9999, -9999, true},
    {"count_from_nodata", "count", -9999, 4, false},       {"search_around", "search", -32768, 32767, false},
    {"search_around_with", "search", -32768, 32767, true}, {"search_to_nodata", "search", -32768, -9999, true},
};

class vx_nodata : public ::testing::TestWithParam<const char*> {};

TEST_P(vx_nodata, SearchAndCountSkipNodataUnlessWithNodata) {
  scratch_dir dir;
  ASSERT_TRUE(vx_test::write_geotiff(dir / "in.tif", NX, NY, NZ, GDT_Int16, value_at));
  ASSERT_EQ(run_vx(dir.path(), {"build", "in.tif", "-o", "s", "--layout", GetParam(), "-q"}).status, 0);
  const pixels input = vx_test::read_pixels(dir / "in.tif");
  for (const vx_case& c : CASES) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {c.command, "s", std::to_string(c.lo), std::to_string(c.hi)};
    if (c.with_nodata) args.push_back("--with-nodata");
    const auto r = run_vx(dir.path(), args);
    ASSERT_EQ(r.status, 0) << r.err;
    // The scan: the lines vx should print, band after band, row by row.
    std::string lines;
    uint64_t n = 0;
    for (int z = 0; z < NZ; z++) {
      for (int y = 0; y < NY; y++) {
        for (int x = 0; x < NX; x++) {
          const int v = input.at(x, y, z);
          if (v < c.lo || v > c.hi || (!c.with_nodata && v == -9999)) continue;
          n++;
          lines += std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(z + 1) + " " + std::to_string(v) +
                   "\n";
        }
      }
    }
    EXPECT_EQ(r.out, std::string(c.command) == "count" ? std::to_string(n) + "\n" : lines);
  }
  // --limit's "of N cells" counts as the search does.
  const auto limited = run_vx(dir.path(), {"search", "s", "-9999", "0", "--limit", "1"});
  const auto all = run_vx(dir.path(), {"count", "s", "-9999", "0"});
  EXPECT_NE(limited.err.find("1 of " + all.out.substr(0, all.out.size() - 1) + " cells"), std::string::npos)
      << limited.err;
}

INSTANTIATE_TEST_SUITE_P(layouts, vx_nodata, ::testing::Values("tree", "compact"),
                         [](const ::testing::TestParamInfo<const char*>& p) { return std::string(p.param); });

}  // namespace

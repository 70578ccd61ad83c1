// Band lists as users write them on the command line.
#include <gtest/gtest.h>

#include "vx/band_list.h"

namespace {

// A row gives text and count to parse_band_list. An empty bands means the call must return false
// and why must occur somewhere in its message, so a row cannot ask for an accepted but empty list.
struct band_list_case {
  const char* text;
  uint32_t count;
  std::vector<uint32_t> bands;  // empty: refused
  const char* why;              // a part of the refusal
};

// The last row has count 0, so no upper bound refuses it; its number is above 4294967295, the
// largest uint32_t.
const band_list_case CASES[] = {
    {"1-4,7", 7, {1, 2, 3, 4, 7}, ""},
    {"3", 3, {3}, ""},
    {"5,2", 6, {5, 2}, ""},  // the order given is kept
    {"2-2", 2, {2}, ""},
    {"1-3", 0, {1, 2, 3}, ""},  // no upper bound
    {"4", 3, {}, "band 4 does not exist: the raster has 3 bands"},
    {"0", 3, {}, "\"0\" is not a band"},
    {"", 3, {}, "\"\" is not a band"},
    {"1,,2", 3, {}, "\"\" is not a band"},
    {"1,", 3, {}, "\"\" is not a band"},
    {"-2", 3, {}, "\"-2\" is not a band"},
    {"2-", 3, {}, "\"2-\" is not a band"},
    {"1-2-3", 3, {}, "\"1-2-3\" is not a band"},
    {"a", 3, {}, "\"a\" is not a band"},
    {" 1", 3, {}, "\" 1\" is not a band"},
    {"3-1", 3, {}, "the range 3-1 runs backwards"},
    {"1-3,2", 3, {}, "band 2 is listed twice"},
    {"99999999999", 0, {}, "is not a band"},
};

class BandList : public testing::TestWithParam<band_list_case> {};

TEST_P(BandList, ParsesOrSaysWhyNot) {
  const band_list_case& c = GetParam();
  // The vector starts with 99 so that an accepted row passes only if the parser replaces the old
  // content: "3" must give {3}, not {99, 3}.
  std::vector<uint32_t> bands{99};
  std::string why;
  const bool parsed = parse_band_list(c.text, c.count, &bands, &why);
  EXPECT_EQ(parsed, !c.bands.empty()) << c.text << ": " << why;
  if (parsed) {
    EXPECT_EQ(bands, c.bands) << c.text;
  } else {
    EXPECT_NE(why.find(c.why), std::string::npos) << c.text << ": " << why;
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, BandList, testing::ValuesIn(CASES));

}  // namespace

// Numeric command-line arguments: a whole decimal number that fits its field is taken (leading
// blanks, a sign, a negative number as its bit pattern), anything else is refused with one line
// that names the argument, instead of wrapping or stopping at the first other character.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "programs/vexil_program/program.h"

namespace {

struct argument_text_case {
  const char* text;
  int bits;
  bool taken;
  uint32_t value;  // when taken
};

void PrintTo(const argument_text_case& c, std::ostream* os) { *os << '"' << c.text << "\" in " << c.bits << " bits"; }

class ParseArgument : public testing::TestWithParam<argument_text_case> {};

TEST_P(ParseArgument, TakesWholeNumbersOfTheFieldsWidthOnly) {
  const argument_text_case& c = GetParam();
  uint32_t value = 12345;
  testing::internal::CaptureStderr();
  const int status = parse_argument(c.text, "[build_type]", c.bits, &value);
  const std::string err = testing::internal::GetCapturedStderr();
  if (c.taken) {
    EXPECT_EQ(status, 0);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(err, "");
  } else {
    EXPECT_EQ(status, 1);
    EXPECT_EQ(value, 12345u);
    EXPECT_EQ(err, "Error: [build_type] must be a whole decimal number that fits in " + std::to_string(c.bits) +
                       " bits (got \"" + c.text + "\").\n");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParseArgument,
    testing::Values(
        // Taken: plain, blanks before, signs, both ends of each width.
        argument_text_case{"0", 8, true, 0}, argument_text_case{"  7", 8, true, 7},
        argument_text_case{"+7", 8, true, 7}, argument_text_case{"255", 8, true, 255},
        argument_text_case{"-1", 8, true, 255}, argument_text_case{"-128", 8, true, 128},
        argument_text_case{"65535", 16, true, 65535}, argument_text_case{"-1", 16, true, 65535},
        argument_text_case{"4294967295", 32, true, 4294967295u},
        argument_text_case{"-2147483648", 32, true, 2147483648u}, argument_text_case{"007", 32, true, 7},
        // Refused: one past each end, far past (strtoll's own overflow), and text that is not
        // all number.
        argument_text_case{"256", 8, false, 0}, argument_text_case{"-129", 8, false, 0},
        argument_text_case{"65538", 16, false, 0}, argument_text_case{"-32769", 16, false, 0},
        argument_text_case{"4294967302", 32, false, 0}, argument_text_case{"-2147483649", 32, false, 0},
        argument_text_case{"99999999999999999999", 32, false, 0}, argument_text_case{"", 32, false, 0},
        argument_text_case{"   ", 32, false, 0}, argument_text_case{"-", 32, false, 0},
        argument_text_case{"three", 32, false, 0}, argument_text_case{"4rows", 32, false, 0},
        argument_text_case{"3 ", 32, false, 0}, argument_text_case{"2.5", 32, false, 0},
        argument_text_case{"0x10", 32, false, 0}, argument_text_case{"1e3", 32, false, 0}));

}  // namespace

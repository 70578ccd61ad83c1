/*
 * Comparisons of a program's output with the text a test expects: the whole text, or whole lines
 * of a long report, character for character. The only thing left open is "{number}" in the
 * expected text, which stands for one figure that varies between runs or machines (a time, the
 * machine's memory): optional leading spaces (printf pads to a field width), digits, and an
 * optional fraction. Then the fixed lines vexil prints around its builds.
 */
#ifndef VEXIL_TESTS_OUTPUT_MATCH_H
#define VEXIL_TESTS_OUTPUT_MATCH_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace cli_test {

constexpr char kNumberMark[] = "{number}";

/* Matches `expected` against `text` from position `at`. @return the position in text after the
 * match, or std::string::npos when text does not continue with expected there. */
inline size_t match_at(const std::string& text, size_t at, const std::string& expected) {
  const std::string mark = kNumberMark;
  size_t e = 0;
  while (e < expected.size()) {
    if (expected.compare(e, mark.size(), mark) == 0) {
      while (at < text.size() && text[at] == ' ') at++;
      const size_t digits = at;
      while (at < text.size() && text[at] >= '0' && text[at] <= '9') at++;
      if (at == digits) return std::string::npos;
      if (at + 1 < text.size() && text[at] == '.' && text[at + 1] >= '0' && text[at + 1] <= '9') {
        at++;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') at++;
      }
      e += mark.size();
    } else {
      if (at >= text.size() || text[at] != expected[e]) return std::string::npos;
      at++;
      e++;
    }
  }
  return at;
}

/* Whether `text` is `expected` as a whole (see the top of the file for "{number}"). */
inline testing::AssertionResult matches_text(const std::string& text, const std::string& expected) {
  if (match_at(text, 0, expected) == text.size()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "the text is\n[" << text << "]\nexpected\n[" << expected << "]";
}

/* Whether `lines` (whole lines, each ended by a newline) appear in `text` from the start of one of
 * its lines on. */
inline testing::AssertionResult has_lines(const std::string& text, const std::string& lines) {
  for (size_t start = 0; start < text.size(); start = text.find('\n', start) + 1) {
    if (match_at(text, start, lines) != std::string::npos) return testing::AssertionSuccess();
    if (text.find('\n', start) == std::string::npos) break;
  }
  return testing::AssertionFailure() << "no lines\n[" << lines << "]\nin\n[" << text << "]";
}

/* vexil's first lines: the raster's file name without its folders, the program's path as run and
 * the folder of that path. */
inline std::string vexil_banner(const std::string& vexil, const std::string& raster_name) {
  return "File name: " + raster_name + "\n" + vexil + "\ndir: " + vexil.substr(0, vexil.rfind('/')) + "\n";
}

/* What the regular grouping traces on stderr as it reads bands 0 ... bands - 1. */
inline std::string regular_band_trace(uint32_t bands) {
  std::string trace;
  for (uint32_t b = 0; b < bands; b++) trace += "\nkk=" + std::to_string(b) + ", k=" + std::to_string(b) + "\n";
  return trace;
}

/* What the irregular grouping traces on stderr as it processes the bands in `order`. */
inline std::string irregular_band_trace(const std::vector<uint32_t>& order) {
  std::string trace;
  for (size_t p = 0; p < order.size(); p++)
    trace += "kk=" + std::to_string(p) + "\tk=" + std::to_string(order[p]) + "\n";
  return trace;
}

/* The natural order 0 ... bands - 1. */
inline std::vector<uint32_t> natural_order(uint32_t bands) {
  std::vector<uint32_t> order(bands);
  for (uint32_t b = 0; b < bands; b++) order[b] = b;
  return order;
}

}  // namespace cli_test

#endif

/*
 * Checks that actionCodeOfText and actionCodeOfNumber answer a value's integer part, truncated
 * toward zero, and answer 0 for anything outside the signed 64-bit range or not written as a plain
 * decimal. Each table pairs an input with its expected code, and the input is printed when a case
 * fails.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "util/ActionCode.h"

namespace hv {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(ActionCodeTest, TextReadsAsItsIntegerPartOrZero) {
  // Leading zeros and fraction digits of any length are accepted, while exponents, hex,
  // separators, blanks and a lone sign or point are not; e.g. "-1.9" truncates to -1, not -2.
  const std::pair<std::string, std::int64_t> cases[] = {
      {"1", 1},
      {"200", 200},
      {"+200", 200},
      {"-1", -1},
      {"0000000001", 1},
      {"000000000000000000000000000000002", 2},
      {"1.9", 1},
      {"-1.9", -1},
      {"2.", 2},
      {".5", 0},
      {"200.000000000000000000000000000001", 200},
      {"9223372036854775807", kMax},
      {"-9223372036854775808", kMin},
      {"9223372036854775808", 0},   // one beyond the range
      {"-9223372036854775809", 0},  // one below it
      {"18446744073709551617", 0},  // wraps a 64-bit count to 1
      {std::string(400, '9'), 0},
      {"1e300", 0},
      {"2e2", 0},
      {"0x10", 0},
      {"1,000", 0},
      {" 1", 0},
      {"1 ", 0},
      {"1a", 0},
      {"abc", 0},
      {"", 0},
      {"+", 0},
      {"-", 0},
      {".", 0},
      {"+-1", 0},
      {"1.2.3", 0},
      {"inf", 0},
      {"nan", 0},
      {std::string("1\0", 2), 0},
      {"\xd9\xa1", 0},  // ARABIC-INDIC DIGIT ONE
  };
  for (const auto& [text, code] : cases) {
    EXPECT_EQ(actionCodeOfText(text), code) << ::testing::PrintToString(text);
  }
}

TEST(ActionCodeTest, NumberReadsAsItsIntegerPartOrZero) {
  // 2^63 is just out of range and gives 0, while -2^63 is exactly kMin. The largest double below
  // 2^63 must convert exactly.
  const std::pair<double, std::int64_t> cases[] = {
      {200.0, 200},
      {200.9, 200},
      {-1.5, -1},
      {0.5, 0},
      {1e300, 0},
      {-1e300, 0},
      {9223372036854775808.0, 0},  // 2^63
      {-9223372036854775808.0, kMin},
      {9223372036854774784.0, 9223372036854774784},  // the largest double below 2^63
      {std::numeric_limits<double>::infinity(), 0},
      {-std::numeric_limits<double>::infinity(), 0},
      {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const auto& [number, code] : cases) {
    EXPECT_EQ(actionCodeOfNumber(number), code) << number;
  }
}

}  // namespace
}  // namespace hv

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "base/UnicodeText.h"

namespace hv {
namespace {

TEST(UnicodeTextTest, AcceptsWellFormedAndRejectsEverythingElse) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {std::string("a\0b", 3), true},
      {"caf\xc3\xa9", true},
      {"\xe2\x82\xac", true},       // U+20AC
      {"\xed\x9f\xbf", true},       // U+D7FF, last before the surrogates
      {"\xee\x80\x80", true},       // U+E000, first after them
      {"\xf0\x90\x80\x80", true},   // U+10000
      {"\xf4\x8f\xbf\xbf", true},   // U+10FFFF
      {"\x80", false},              // a lone continuation byte
      {"\xc3", false},              // cut short
      {"\xe2\x82", false},          // cut short
      {"\xc0\xaf", false},          // overlong "/"
      {"\xc1\xbf", false},          // overlong
      {"\xe0\x9f\xbf", false},      // overlong three-byte form
      {"\xf0\x8f\xbf\xbf", false},  // overlong four-byte form
      {"\xed\xa0\x80", false},      // U+D800, a surrogate
      {"\xed\xbf\xbf", false},      // U+DFFF
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\xf5\x80\x80\x80", false},  // lead byte never used
      {"\xff", false},
      {"\xc3\x28", false},  // bad continuation
      {"\xe2\x28\xa1", false},
      {"\xf0\x90\x28\xbc", false},
      {"ok\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", true},
  };
  for (const auto& [bytes, valid] : cases) {
    EXPECT_EQ(UnicodeText::isValidUTF8(bytes), valid) << ::testing::PrintToString(bytes);
  }
}

TEST(UnicodeTextTest, WholeTextLengthCountsUTF16UnitsAndInvalidBytesByTheirHighBits) {
  const std::pair<std::string, std::size_t> cases[] = {
      {"", 0},
      {std::string("a\0b", 3), 3},
      {"caf\xc3\xa9", 4},
      {"\xe2\x82\xac", 1},                            // U+20AC
      {"\xef\xbf\xbf", 1},                            // U+FFFF, the last of one unit
      {"\xf0\x90\x80\x80", 2},                        // U+10000, the first of two
      {"ok\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", 6},  // 2 + 1 + 1 + 2
      // Bytes that start no valid sequence.
      {"\x80", 0},  // a stray continuation byte
      {"a\xbf\xbf", 1},
      {"\xc3", 1},                  // cut short
      {"\xc3(", 2},                 // bad continuation
      {"\xc0\xaf", 1},              // overlong: its lead counts, the rest nothing
      {"\xed\xa0\x80", 1},          // a surrogate
      {"\xf0\x90\x80", 2},          // a four-byte form cut short
      {"\xf4\x90\x80\x80", 2},      // above U+10FFFF
      {"\xf8\x88\x80\x80\x80", 2},  // five-byte form
      {"a\xff\xfe", 5},
  };
  for (const auto& [bytes, units] : cases) {
    EXPECT_EQ(UnicodeText::utf16Length(std::string_view(bytes)), units)
        << ::testing::PrintToString(bytes);
  }
}

}  // namespace
}  // namespace hv

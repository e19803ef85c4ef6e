#include <gtest/gtest.h>

#include "util/Utf8.h"

namespace hv {
namespace {

TEST(Utf8Test, AcceptsWellFormedAndRejectsEverythingElse) {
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
    EXPECT_EQ(isValidUTF8(bytes), valid) << ::testing::PrintToString(bytes);
  }
}

}  // namespace
}  // namespace hv

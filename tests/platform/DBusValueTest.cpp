// The texts a D-Bus string may carry; posting them over a bus is tested in
// DistributedCenterTest.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "platform/linux/DBusValue.h"

namespace hv {
namespace {

TEST(DBusValueTest, CarriesWellFormedTextWithoutNulOrNoncharacters) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"h\xc3\xa9llo \xe2\x82\xac \xf0\x9f\x98\x80", true},
      {std::string("a\0b", 3), false},  // NUL
      {"\xef\xbf\xbd", true},           // U+FFFD
      {"\xef\xb7\x8f", true},           // U+FDCF, just before the noncharacters
      {"\xef\xb7\x90", false},          // U+FDD0
      {"\xef\xb7\xaf", false},          // U+FDEF
      {"\xef\xb7\xb0", true},           // U+FDF0, just after them
      {"\xef\xbf\xbe", false},          // U+FFFE
      {"\xef\xbf\xbf", false},          // U+FFFF
      {"\xf0\x9f\xbf\xbe", false},      // U+1FFFE
      {"\xf4\x8f\xbf\xbd", true},       // U+10FFFD
      {"\xf4\x8f\xbf\xbf", false},      // U+10FFFF
      {"bad \xc3\x28", false},          // bad continuation
      {"\xc3", false},                  // cut short
      {"\xc0\xaf", false},              // overlong
      {"\xed\xa0\x80", false},          // a surrogate
      {"\xf4\x90\x80\x80", false},      // above U+10FFFF
      {"\x80", false},                  // a stray continuation byte
  };
  for (const auto& [bytes, carried] : cases) {
    EXPECT_EQ(DBusValue::isCarriableText(bytes), carried) << ::testing::PrintToString(bytes);
  }
}

}  // namespace
}  // namespace hv

// Text height on a real layout engine, with a font that is always installed.
#include <gtest/gtest.h>

#include <cmath>

#include "util/hStringUtils.h"

// Fontconfig leaks a few bytes, once per process, while it parses its
// configuration; that is not ours to fix, and not a leak per measurement.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace hv {
namespace {

constexpr char kFont[] = "DejaVu Sans 12";

double height(const std::string& text, double width, const std::string& font = kFont) {
  return hStringUtils::heightForStringDrawing(text, font, width);
}

TEST(TextLayoutTest, EachLineAddsOneLineHeight) {
  const double oneLine = height("Word", 1000);
  ASSERT_GT(oneLine, 12.0);  // a 12-point font needs more than 12 points of line
  EXPECT_LT(oneLine, 24.0);
  EXPECT_EQ(height("Word Word Word", 1000), oneLine);
  EXPECT_EQ(height("Word\nWord", 1000), 2 * oneLine);
  // Only one word fits in each line: three lines.
  const double oneWordWide = 45;
  EXPECT_EQ(height("Word Word Word", oneWordWide), 3 * oneLine);
  // A word wider than the line breaks inside.
  EXPECT_GT(height(std::string(40, 'W'), oneWordWide), 3 * oneLine);
  EXPECT_GT(height("Word", 1000, "DejaVu Sans 24"), oneLine);
}

TEST(TextLayoutTest, RepeatedMeasurementsGiveTheSameHeight) {
  // Every call makes and releases its own layout objects.
  const double first = height("Word Word Word", 45);
  for (int i = 0; i < 50; ++i) ASSERT_EQ(height("Word Word Word", 45), first);
}

TEST(TextLayoutTest, NothingToLayOutMeasuresZero) {
  EXPECT_EQ(hStringUtils::heightForStringDrawing(std::nullopt, std::string(kFont), 100), 0);
  EXPECT_EQ(hStringUtils::heightForStringDrawing(std::string("a"), std::nullopt, 100), 0);
  EXPECT_EQ(height("", 100), 0);
  EXPECT_EQ(height("a", 0), 0);
  EXPECT_EQ(height("a", -5), 0);
  EXPECT_EQ(height("a", NAN), 0);
  EXPECT_EQ(height("caf\xE9", 100), 0);  // not UTF-8
  EXPECT_EQ(height(std::string("a\0b", 3), 100), 0);
}

}  // namespace
}  // namespace hv

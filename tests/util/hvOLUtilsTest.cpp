// Trimming, splitting, shortening and the saved-text file.
#include <gtest/gtest.h>

#include <climits>

#include "platform/FileSystem.h"
#include "platform/PropertyList.h"
#include "support/ScratchFolder.h"
#include "util/hvOLUtils.h"

namespace hv {
namespace {

using Lines = std::vector<std::string>;
using TextOperation = std::optional<std::string> (*)(const std::optional<std::string>&);

struct TrimCase {
  const char* name;
  TextOperation operation;
  std::string text;
  std::string expected;
};

TEST(hvOLUtilsTest, TrimsByTheWhitespaceAndNewlineClasses) {
  const std::vector<TrimCase> cases = {
      {"all: words", hvOLUtils::trimAllSpace, "  hello   world  ", "helloworld"},
      {"all: spaces only", hvOLUtils::trimAllSpace, "    ", ""},
      {"all: empty", hvOLUtils::trimAllSpace, "", ""},
      {"all: tab between letters stays", hvOLUtils::trimAllSpace, "a\tb", "a\tb"},
      {"all: tab after a space goes", hvOLUtils::trimAllSpace, "a \tb", "ab"},
      {"all: line feed at the end stays", hvOLUtils::trimAllSpace, "a\n", "a\n"},
      {"all: run keeps what is before its space", hvOLUtils::trimAllSpace, "a\n\t b", "a\n\tb"},
      {"all: run at the start goes", hvOLUtils::trimAllSpace, "\n \ta b", "ab"},
      {"all: other space separators stay inside", hvOLUtils::trimAllSpace, "a\u3000b\u00A0c d",
       "a\u3000b\u00A0cd"},
      {"ends: spaces, tabs, no-break and em spaces", hvOLUtils::trimRLSpace, " \t\u00A0a b\u2003 ",
       "a b"},
      {"ends: newlines stay", hvOLUtils::trimRLSpace, "\n a \n", "\n a \n"},
      {"ends: nothing to trim", hvOLUtils::trimRLSpace, "a", "a"},
      {"ends and newlines", hvOLUtils::trimAllSpaceAndNewLine, "\r\n a\nb \u2029\u0085", "a\nb"},
      {"ends and newlines: blank only", hvOLUtils::trimAllSpaceAndNewLine, "\u2028 \v", ""},
      {"ends: invalid byte kept", hvOLUtils::trimRLSpace, " \xFF ", "\xFF"},
  };
  for (const TrimCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.operation(c.text), c.expected);
    EXPECT_EQ(c.operation(std::nullopt), std::nullopt);
  }
}

TEST(hvOLUtilsTest, SplitsAtEachNewlineCharacter) {
  const std::vector<std::pair<std::string, Lines>> cases = {
      {"a\r\nb", {"a", "", "b"}},
      {"one line", {"one line"}},
      {"", {""}},
      {"a\u2028b\u0085c\u2029d\ve\f\n", {"a", "b", "c", "d", "e", "", ""}},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(hvOLUtils::getLines(text), expected);
  }
  EXPECT_EQ(hvOLUtils::getLines(std::nullopt), std::nullopt);
}

TEST(hvOLUtilsTest, ShortensToTheLimitInUTF16Units) {
  struct Case {
    std::string text;
    std::int32_t limit;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"0123456789", 10, "0123456789"},
      {"0123456789A", 10, "0123456..."},
      {"0123456789A", -1, "0123456789A"},
      {"0123456789A", INT_MIN, "0123456789A"},
      {"abcd", 3, "..."},
      {"abcd", 2, ".."},
      {"abcd", 1, "."},
      {"abcd", 0, ""},
      {"日本語テキスト", 5, "日本..."},
      {"😀😀😀", 6, "😀😀😀"},  // six units
      {"😀😀😀", 5, "😀..."},
      {"😀😀😀", 4, "..."},  // the cut would split a pair
      {"a\xFF\xFE"
       "bcd",
       5, "a\xFF..."},  // invalid bytes count one each
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " / " + std::to_string(c.limit));
    EXPECT_EQ(hvOLUtils::formatByEllipsis(c.text, c.limit), c.expected);
  }
  EXPECT_EQ(hvOLUtils::formatByEllipsis(std::nullopt, 5), std::nullopt);
}

TEST(hvOLUtilsTest, OnlyAbsentAndTheNullValueAreInvalid) {
  EXPECT_FALSE(hvOLUtils::isValidInstance(nullptr));
  const Value null;
  EXPECT_FALSE(hvOLUtils::isValidInstance(&null));
  for (const Value& value : {Value(""), Value(0), Value(Array{})}) {
    EXPECT_TRUE(hvOLUtils::isValidInstance(&value)) << describe(value);
  }
}

TEST(hvOLUtilsTest, SavedTextReadsBack) {
  test::ScratchFolder folder;
  const std::string path = folder.file("saved.plist");
  hvOLUtils::saveStrToFile(std::string("first"), path);
  const std::string text = "a & <b> \r\n\t\x01 ]]> \xE6\x97\xA5 \U0001F600";
  hvOLUtils::saveStrToFile(text, path);
  EXPECT_EQ(hvOLUtils::readStrFromFile(path), Value(text));
  EXPECT_EQ(plist::readFile(path), Value(Array{text}));  // one element, replaced whole

  // Nothing to save: the file stays as it was.
  hvOLUtils::saveStrToFile(std::nullopt, path);
  hvOLUtils::saveStrToFile(std::string("x"), std::nullopt);
  hvOLUtils::saveStrToFile(std::string("x"), std::string());
  EXPECT_EQ(hvOLUtils::readStrFromFile(path), Value(text));
}

TEST(hvOLUtilsTest, ReadingAnswersTheLastElementOrTheEmptyText) {
  test::ScratchFolder folder;
  const std::string several = folder.file("several.plist");
  ASSERT_TRUE(plist::writeXMLFile(several, Array{"first", 42}));
  const std::string emptyArray = folder.file("empty.plist");
  ASSERT_TRUE(plist::writeXMLFile(emptyArray, Array{}));
  const std::string dictionary = folder.file("dictionary.plist");
  ASSERT_TRUE(plist::writeXMLFile(dictionary, Dictionary{{"a", "b"}}));
  const std::string garbage = folder.write("garbage.plist", std::string("{ not a plist"));

  EXPECT_EQ(hvOLUtils::readStrFromFile(several), Value(42));  // as stored
  const Value empty("");
  for (const std::string& path : {emptyArray, dictionary, garbage, folder.file("missing.plist"),
                                  folder.path(), std::string()}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(hvOLUtils::readStrFromFile(path), empty);
  }
  EXPECT_EQ(hvOLUtils::readStrFromFile(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace hv

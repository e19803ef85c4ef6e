// Trimming, splitting, shortening and the saved-text file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/FileSystem.h"
#include "platform/PropertyListFile.h"
#include "support/FifoTrap.h"
#include "support/ScratchFolder.h"
#include "util/hvOLUtils.h"

namespace hv {
namespace {

using Lines = std::vector<std::string>;
using TextOperation = std::optional<std::string> (*)(const std::optional<std::string>&);

// One row of the trimming table: the operation, its input and the output expected. Every operation
// must also map absent text to absent text, as checked below.
struct TrimCase {
  const char* name;
  TextOperation operation;
  std::string text;
  std::string expected;
};

TEST(hvOLUtilsTest, TrimsByTheWhitespaceAndNewlineClasses) {
  // Going by these rows, trimAllSpace removes every ASCII space, the whitespace that follows a
  // space, and a whitespace run at the start. A tab or newline that is not preceded by a space
  // stays, and other Unicode spaces stay inside the text. trimRLSpace strips whitespace, including
  // no-break and em spaces, from both ends but keeps newlines. trimAllSpaceAndNewLine strips both
  // kinds from the ends, counting CR, LF, U+2028, U+2029, U+0085 and vertical tab, and keeps inner
  // newlines. An invalid byte is not whitespace and stays.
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
  // Every newline character ends a line, so CR LF yields an empty line between a and b. Empty text
  // gives one empty line. In the last case \f ends "e", \n ends an empty line, and the empty
  // remainder after it is a further element.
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
  // The limit is counted in UTF-16 units. A longer text keeps limit − 3 units and gets "..."; for
  // example, "0123456789A" at 10 keeps 7 units. A negative limit leaves the text unchanged, limits
  // 1 to 3 give that many dots, and 0 gives empty text. Each emoji is two units, so at 5 one emoji
  // and the dots fit, while at 4 the single unit left would split a pair and is dropped. In the
  // last case the text counts 6 units, so limit 5 keeps two, "a" and \xFF.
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
  // A default-constructed Value is treated here as the null value, which is invalid just like a
  // null pointer.
  const Value null;
  EXPECT_FALSE(hvOLUtils::isValidInstance(&null));
  for (const Value& value : {Value(""), Value(0), Value(Array{})}) {
    EXPECT_TRUE(hvOLUtils::isValidInstance(&value)) << describe(value);
  }
}

// The saved text includes XML-special characters, CR LF, a control character, a CDATA terminator
// and a non-BMP character, and all of them must read back unchanged. The second save replaces the
// first text rather than adding to it.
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

// The names in `folder`, sorted.
std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Reads the file as raw bytes. A missing file gives the empty string.
std::string contentsOf(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

TEST(hvOLUtilsTest, SavingNeverWritesThroughALinkPlantedBesideTheFile) {
  test::ScratchFolder folder;
  const std::string path = folder.file("saved.plist");
  const std::string victim = folder.write("victim", std::string("precious"));
  // The auxiliary file's name as a save would once have chosen it.
  const std::string planted = path + ".tmp." + std::to_string(::getpid());
  // The save must not follow this link. So the victim keeps "precious", the link stays as it was,
  // and saved.plist must end up a regular file, not a link.
  std::filesystem::create_symlink(victim, planted);

  hvOLUtils::saveStrToFile(std::string("saved"), path);
  EXPECT_EQ(contentsOf(victim), "precious");
  EXPECT_TRUE(std::filesystem::is_symlink(planted));
  EXPECT_EQ(std::filesystem::read_symlink(planted), victim);
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path)));
  EXPECT_EQ(hvOLUtils::readStrFromFile(path), Value("saved"));
  // The folder must hold exactly the saved file, the planted link and the victim, so no auxiliary
  // file is left behind.
  EXPECT_EQ(namesIn(folder.path()),
            (std::vector<std::string>{"saved.plist", planted.substr(folder.path().size() + 1),
                                      "victim"}));
}

TEST(hvOLUtilsTest, ConcurrentSavesEachLeaveAWholeTextAndNoAuxiliaryFile) {
  test::ScratchFolder folder;
  const std::string path = folder.file("saved.plist");
  // Each text is 1 MiB, so a save takes long enough for the reader to have a chance of seeing a
  // partly written file.
  const std::string first(1 << 20, 'a');
  const std::string second(1 << 20, 'b');
  hvOLUtils::saveStrToFile(first, path);

  std::atomic<bool> saving{true};
  std::atomic<int> partReads{0};
  std::thread reader([&] {
    while (saving) {
      const std::optional<Value> read = hvOLUtils::readStrFromFile(path);
      // Counts each read that matches neither whole text. A bool added to an int adds 1 or 0.
      partReads += read != Value(first) && read != Value(second);
    }
  });
  const auto saveRepeatedly = [&](const std::string& text) {
    for (int i = 0; i < 20; ++i) hvOLUtils::saveStrToFile(text, path);
  };
  std::thread one(saveRepeatedly, first);
  std::thread other(saveRepeatedly, second);
  // Both writers finish before saving is cleared, so the reader samples the file for the whole
  // time saves are running.
  one.join();
  other.join();
  saving = false;
  reader.join();

  EXPECT_EQ(partReads, 0) << "a read found a mix of the two texts, or part of one";
  const std::optional<Value> saved = hvOLUtils::readStrFromFile(path);
  EXPECT_TRUE(saved == Value(first) || saved == Value(second));
  EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"saved.plist"});
}

TEST(hvOLUtilsTest, SavedFileHasTheModeOfANewFileAndAFailedSaveLeavesNothing) {
  test::ScratchFolder folder;
  const std::string path = folder.file("saved.plist");
  // umask 027 clears group write and all permissions for others, so a file created with the usual
  // 0666 gets 0640. The saved file must have that mode. The umask is restored straight away so the
  // change reaches no other test.
  const mode_t previous = ::umask(027);
  hvOLUtils::saveStrToFile(std::string("text"), path);
  ::umask(previous);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // Masking with 07777 drops the file-type bits and keeps only permission, setuid, setgid and
  // sticky bits.
  EXPECT_EQ(info.st_mode & 07777, 0640u);

  // A folder holding a file cannot be replaced: the save fails, silently,
  // and removes its auxiliary file.
  const std::string occupied = folder.file("occupied");
  std::filesystem::create_directory(occupied);
  folder.write("occupied/inside", std::string("kept"));
  hvOLUtils::saveStrToFile(std::string("text"), occupied);
  EXPECT_EQ(contentsOf(occupied + "/inside"), "kept");
  // Only the two entries made before the save remain, so the failed save left no auxiliary file
  // beside them.
  EXPECT_EQ(namesIn(folder.path()), (std::vector<std::string>{"occupied", "saved.plist"}));
}

TEST(hvOLUtilsTest, ReadingAnswersTheLastElementOrTheEmptyText) {
  test::ScratchFolder folder;
  const std::string several = folder.file("several.plist");
  // Two elements: reading must answer the last one, 42, even though it is a number and not text.
  ASSERT_TRUE(plist::writeXMLFile(several, Array{"first", 42}));
  const std::string emptyArray = folder.file("empty.plist");
  ASSERT_TRUE(plist::writeXMLFile(emptyArray, Array{}));
  const std::string dictionary = folder.file("dictionary.plist");
  ASSERT_TRUE(plist::writeXMLFile(dictionary, Dictionary{{"a", "b"}}));
  const std::string garbage = folder.write("garbage.plist", std::string("{ not a plist"));
  // Opening a FIFO for reading blocks until a writer appears, so a read that simply opened this
  // path would hang.
  const test::FifoTrap fifo(folder.file("fifo.plist"));

  EXPECT_EQ(hvOLUtils::readStrFromFile(several), Value(42));  // as stored
  const Value empty("");
  // Each of these answers the empty text rather than nothing: an empty array, a top-level
  // dictionary, unparseable bytes, a missing file, a folder, a FIFO and the empty path. Only an
  // absent path gives nullopt, as checked below.
  for (const std::string& path : {emptyArray, dictionary, garbage, folder.file("missing.plist"),
                                  folder.path(), fifo.path(), std::string()}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(hvOLUtils::readStrFromFile(path), empty);
  }
  EXPECT_FALSE(fifo.sprung()) << "the read waited on the FIFO";
  EXPECT_EQ(hvOLUtils::readStrFromFile(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace hv

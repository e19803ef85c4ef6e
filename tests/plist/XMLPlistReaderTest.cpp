// The XML property-list reader: encodings, the DOCTYPE and entities,
// integers and dates as the original platform reads them, control
// characters, and the fixtures in tests/plist/fixtures.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <cmath>
#include <fstream>
#include <iterator>

#include "platform/PropertyListFile.h"
#include "plist/OutputBudget.h"
#include "plist/PropertyList.h"
#include "plist/XMLPlistReader.h"
#include "support/ScratchFolder.h"

namespace hv {
namespace {

// The path ends with a slash, so fixture names are appended directly.
const std::string kFixtures = std::string(HV_SOURCE_DIR) + "/tests/plist/fixtures/";

// What plist::parse() reads from `bytes`; none when it fails.
std::optional<Value> parsed(const Data& bytes) {
  Expected<Value> value = plist::parse(bytes);
  if (!value) return std::nullopt;
  return std::move(*value);
}

std::optional<Value> parseText(const std::string& text) {
  return parsed(Data(text.begin(), text.end()));
}

std::string xmlDocument(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body + "</plist>";
}

TEST(XMLPlistReaderTest, ByteOrderMarksAndUTF16AreRead) {
  const Value expected(Dictionary{{"CFBundleVersion", "5.17.2 (4310) \xC3\xA9\U0001F600"}});
  for (const char* name : {"utf8-bom.plist", "utf16le-bom.plist", "utf16be-bom.plist"}) {
    SCOPED_TRACE(name);
    // The same dictionary is expected from UTF-8 with a byte order mark and from UTF-16 in both
    // byte orders.
    EXPECT_EQ(plist::readFile(kFixtures + name), expected);
  }
}

TEST(XMLPlistReaderTest, DatesThroughoutTheYearsTheFormatHoldsReadAndWriteBack) {
  const std::optional<Value> dates = plist::readFile(kFixtures + "dates-beyond-1934-2068.plist");
  ASSERT_TRUE(dates);
  EXPECT_EQ(*dates->find("installPath"), Value("/Applications/HalvoDesk.app"));
  EXPECT_EQ(*dates->find("never"), Value(Date{-62135596800}));
  EXPECT_EQ(*dates->find("distantFuture"), Value(Date{64092211200}));
  EXPECT_EQ(*dates->find("before"), Value(Date{-2208988800}));
  EXPECT_EQ(*dates->find("after"), Value(Date{4133980799}));
  // Writing the dates back as XML and reading that again must give the same values.
  const Expected<std::string> xml = plist::toXML(*dates);
  ASSERT_TRUE(xml);
  EXPECT_EQ(parseText(*xml), dates);

  // Blanks around a date are allowed, and a day past the month's end rolls over. Year 0, month 13,
  // hour 24, a missing Z and a leading sign are refused.
  const std::vector<std::pair<std::string, std::optional<Value>>> cases = {
      {"9999-12-31T23:59:59Z", Value(Date{253402300799})},
      {" 2024-02-30T00:00:00Z ", Value(Date{1709251200})},  // rolls into March 1st
      {"0000-12-31T00:00:00Z", std::nullopt},
      {"2024-13-01T00:00:00Z", std::nullopt},
      {"2024-01-01T24:00:00Z", std::nullopt},
      {"2024-01-01T00:00:00", std::nullopt},
      {"-2024-01-01T00:00:00Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    // Each text is placed inside a date element of a full document.
    EXPECT_EQ(parseText(xmlDocument("<date>" + text + "</date>")), expected);
  }
}

TEST(XMLPlistReaderTest, IntegersReadAsTheOriginalPlatformReadsThem) {
  const std::optional<Value> written = plist::readFile(kFixtures + "integers-as-written.plist");
  ASSERT_TRUE(written);
  // The fixture's "zeros" array must read as 1, -7, 42, 31 and 0.
  EXPECT_EQ(*written->find("zeros"), Value(Array{1, -7, 42, 31, 0}));
  // Leading zeros read as decimal, and blanks around the number and between sign and digits are
  // allowed. Hex takes a sign too, and values past the 64-bit range on either side fail.
  const std::vector<std::pair<std::string, std::optional<Value>>> cases = {
      {"0000000000000000000000000000042", Value(42)},
      {"-0", Value(0)},
      {"- 9", Value(-9)},
      {"\t\r\n7\n", Value(7)},
      {"-0x10", Value(-16)},
      {"0XfF", Value(255)},
      {"0xFFFFFFFFFFFFFFFF", Value(ULLONG_MAX)},
      {"009223372036854775808", Value(static_cast<unsigned long long>(LLONG_MAX) + 1)},
      {"-09223372036854775808", Value(LLONG_MIN)},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"+", std::nullopt},
      {"0x", std::nullopt},
      {"1 2", std::nullopt},
      {"+-1", std::nullopt},
      {"0x1g", std::nullopt},
      {"1.0", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10000000000000000", std::nullopt},
      {"-0x8000000000000001", std::nullopt},
      {"\xC2\xA0"
       "1",
       std::nullopt},  // a no-break space is not a blank
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parseText(xmlDocument("<integer>" + text + "</integer>")), expected);
  }
}

TEST(XMLPlistReaderTest, NothingOutsideTheDocumentIsReadAndEntitiesAreRefused) {
  test::ScratchFolder folder;
  // A DTD that would give the entity a value if it were ever loaded.
  const std::string dtd = folder.file("plist.dtd");
  // The DTD gives the entity secret the text "loaded", so a string reading "loaded" would show the
  // DTD was loaded.
  std::ofstream(dtd) << "<!ENTITY secret \"loaded\">";
  const std::string fifo = folder.file("fifo");
  // Opening a named pipe for reading blocks until a writer appears, so the test would hang if the
  // reader ever opened this SYSTEM identifier.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string prolog = "<?xml version=\"1.0\"?>\n";
  // A public DOCTYPE, a DOCTYPE naming the pipe and an element declaration all read. Any entity
  // declaration or reference answers none, including one the outside DTD would define.
  const std::vector<std::pair<std::string, std::optional<Value>>> cases = {
      {prolog + "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist><true/></plist>",
       Value(true)},
      {prolog + "<!DOCTYPE plist SYSTEM \"" + fifo + "\"><plist><true/></plist>", Value(true)},
      {prolog + "<!DOCTYPE plist SYSTEM \"" + dtd + "\"><plist><string>&secret;</string></plist>",
       std::nullopt},
      {prolog + "<!DOCTYPE plist [<!ENTITY e \"x\">]><plist><true/></plist>", std::nullopt},
      {prolog + "<!DOCTYPE plist [<!ENTITY e SYSTEM \"" + dtd + "\">]><plist>&e;</plist>",
       std::nullopt},
      {prolog + "<!DOCTYPE plist [<!ENTITY % p SYSTEM \"" + fifo + "\"> %p;]><plist/>",
       std::nullopt},
      {prolog + "<!DOCTYPE plist [<!ELEMENT plist ANY>]><plist><false/></plist>", Value(false)},
      {prolog + "<plist><string>&undeclared;</string></plist>", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parseText(text), expected);
  }
  // The fixture with a declared entity must be refused as well.
  EXPECT_FALSE(plist::readFile(kFixtures + "entity-declared.plist"));
}

TEST(XMLPlistReaderTest, ControlCharactersReadAsThemselvesAndNULAnswersNone) {
  // "a\x02\x03" "c" is split because \x03c would be read as one hex escape. A reference inside
  // CDATA stays literal text.
  const std::vector<std::pair<std::string, std::optional<Value>>> cases = {
      {"<string>a&#1;&amp;&#x1F;&lt;b</string>", Value("a\x01&\x1F<b")},
      {"<string>a\x02&#3;c</string>", Value("a\x02\x03"
                                            "c")},
      {"<dict><key>&#27;k</key><true/></dict>", Value(Dictionary{{"\x1Bk", true}})},
      {"<string><![CDATA[&#1;]]></string>", Value("&#1;")},
      {"<string>&#0;</string>", std::nullopt},
      {"<array>&#1;</array>", std::nullopt},
      {"<integer>&#1;1</integer>", std::nullopt},
  };
  for (const auto& [body, expected] : cases) {
    SCOPED_TRACE(body);
    EXPECT_EQ(parseText(xmlDocument(body)), expected);
  }
}

TEST(XMLPlistReaderTest, StructureOutsideThePropertyListFormatAnswersNone) {
  const std::vector<std::pair<std::string, std::optional<Value>>> cases = {
      {"<?xml version=\"1.0\"?><array><true/></array>", Value(Array{true})},
      {xmlDocument(""), std::nullopt},
      {xmlDocument("<true/><false/>"), std::nullopt},
      {xmlDocument("<dict><key>k</key></dict>"), std::nullopt},
      {xmlDocument("<dict><true/></dict>"), std::nullopt},
      {xmlDocument("<dict><key>a</key><key>b</key></dict>"), std::nullopt},
      {xmlDocument("<array>text</array>"), std::nullopt},
      {xmlDocument("<array><plist/></array>"), std::nullopt},
      {xmlDocument("<string><b>bold</b></string>"), std::nullopt},
      {xmlDocument("<x:string xmlns:x=\"u\">a</x:string>"), std::nullopt},
      {xmlDocument("<set/>"), std::nullopt},
      {xmlDocument("<true>x</true>"), std::nullopt},
      {xmlDocument("<key>k</key>"), std::nullopt},
      {xmlDocument("<data>AAE=</data>"), Value(Data{0, 1})},
      {xmlDocument("<data> AA\nE </data>"), Value(Data{0, 1})},
      {xmlDocument("<data>A=A=</data>"), std::nullopt},
      {xmlDocument("<data>A</data>"), std::nullopt},
      {xmlDocument("<data>AA*=</data>"), std::nullopt},
      {xmlDocument("<string>a<!-- b -->c</string>"), Value("ac")},
      {xmlDocument("<real>1<!-- 2 --></real>"), std::nullopt},
      {xmlDocument("<real>1e999</real>"), Value(HUGE_VAL)},
      {xmlDocument("<true/>") + "<plist/>", std::nullopt},
      {xmlDocument("<array>"), std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parseText(text), expected);
  }
}

TEST(XMLPlistReaderTest, ValuesBeyondTheOutputBoundAnswerNone) {
  // Each empty dictionary costs its block and its slot in the array.
  const std::size_t bound =
      OutputBudget::kMaxBytes / (Value(Dictionary{}).ownedBytes() + sizeof(Value));
  // Each "<dict/>" is seven characters, hence count * 7 plus room for the enclosing tags.
  auto dictionaries = [](std::size_t count) {
    std::string body = "<array>";
    body.reserve(count * 7 + 20);
    for (std::size_t i = 0; i < count; ++i) body += "<dict/>";
    return xmlDocument(body + "</array>");
  };
  // Ten dictionaries below the bound must read and ten above must fail, so the real limit falls
  // inside that window.
  EXPECT_TRUE(parseText(dictionaries(bound - 10)));
  EXPECT_FALSE(parseText(dictionaries(bound + 10)));
}

TEST(XMLPlistReaderTest, CharacterReferencesReadTheSameAfterAControlCharacter) {
  // The literal is split so that \x01 and A are not read as one hex escape.
  EXPECT_EQ(parseText(xmlDocument("<string>&#1;&#000000065;</string>")), Value("\x01"
                                                                               "A"));
  // A noncharacter is still refused after a control character.
  EXPECT_FALSE(parseText(xmlDocument("<string>&#1;&#xFFFE;</string>")));
  // Whatever a reference reads as alone, it reads as after a control
  // character, whether that is a reference or the character itself.
  for (const char* reference :
       {"&#000000065;", "&#x41;", "&#x10FFFF;", "&#xFFFD;", "&#2;", "&amp;", "&#xFFFE;", "&#xFFFF;",
        "&#xD800;", "&#0;", "&#x110000;", "&#99999999999;", "&#X41;", "&#65", "&undeclared;"}) {
    SCOPED_TRACE(reference);
    const std::optional<Value> alone =
        parseText(xmlDocument(std::string("<string>") + reference + "</string>"));
    // Each reference is tried after a control written both as a reference and as the raw byte.
    for (const char* control : {"&#1;", "\x01"}) {
      const std::optional<Value> after =
          parseText(xmlDocument(std::string("<string>") + control + reference + "</string>"));
      // A reference that fails alone must also fail after the control. Otherwise the result must
      // be the control byte followed by what the reference read alone.
      if (!alone) {
        EXPECT_FALSE(after) << control;
      } else {
        ASSERT_TRUE(after) << control;
        EXPECT_EQ(*after, Value("\x01" + *alone->asString())) << control;
      }
    }
  }
}

TEST(XMLPlistReaderTest, AControlCharacterInsideCDATAAnswersNone) {
  // CDATA is the one place a control character is not read: the XML
  // library gives up on the section at it. A reference outside the section
  // reads.
  EXPECT_FALSE(parseText(xmlDocument("<string><![CDATA[a\x01b]]></string>")));
  // Splitting at the reference keeps the control outside CDATA, so it reads.
  EXPECT_EQ(parseText(xmlDocument("<string><![CDATA[a]]>&#1;<![CDATA[b]]></string>")), Value("a\x01"
                                                                                             "b"));
}

}  // namespace
}  // namespace hv

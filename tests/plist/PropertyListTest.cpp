// Property lists: reading each format, hostile documents, and writing XML.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>

#include "platform/PropertyListFile.h"
#include "plist/BinaryPlistReader.h"
#include "plist/PropertyList.h"
#include "support/ScratchFolder.h"

namespace hv {
namespace {

// What plist::parse() reads from `bytes`; none when it fails.
std::optional<Value> parsed(const Data& bytes) {
  Expected<Value> value = plist::parse(bytes);
  // The error is dropped, because the tests only check whether a value came back and what it is.
  if (!value) return std::nullopt;
  return std::move(*value);
}

std::optional<Value> parseText(const std::string& text) {
  // Passes the text's bytes as given, with no terminator added.
  return parsed(Data(text.begin(), text.end()));
}

std::string xmlDocument(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body + "</plist>";
}

std::string repeat(const std::string& text, int count) {
  std::string out;
  // count is converted first, so the reservation is computed in size_t.
  out.reserve(text.size() * static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) out += text;
  return out;
}

// A binary document of `objects` (each one's encoded bytes), with 4-byte
// offsets and `referenceSize`-byte references; the first object is the top.
Data binaryDocument(const std::vector<Data>& objects, unsigned referenceSize = 2) {
  // The 8-byte header is "bplist00", so the first object always starts at offset 8.
  Data bytes = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
  std::vector<std::uint64_t> offsets;
  for (const Data& object : objects) {
    // Each offset is recorded before the object's bytes are appended. offsets[i] is therefore
    // where object i starts, and reference i names that object.
    offsets.push_back(bytes.size());
    bytes.insert(bytes.end(), object.begin(), object.end());
  }
  // The offset table starts right after the last object, and the trailer records this position.
  const std::uint64_t tableStart = bytes.size();
  auto appendBigEndian = [&bytes](std::uint64_t value, unsigned width) {
    // Appends the low `width` bytes of value, most significant first. For example, 0x0102 with
    // width 4 gives 00 00 01 02.
    for (unsigned i = width; i-- > 0;) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  };
  for (const std::uint64_t offset : offsets) appendBigEndian(offset, 4);
  // This starts the 32-byte trailer: six unused bytes, the offset width (4) and the reference
  // width. Then come the object count, the top object index (0) and the table start, 8 bytes each.
  bytes.insert(bytes.end(), 6, 0);
  bytes.push_back(4);
  bytes.push_back(static_cast<std::uint8_t>(referenceSize));
  appendBigEndian(objects.size(), 8);
  appendBigEndian(0, 8);
  appendBigEndian(tableStart, 8);
  return bytes;
}

// An array object that refers to `references` (2-byte references).
Data arrayObject(std::initializer_list<std::uint16_t> references) {
  // The count sits in the low four bits of the marker, so this holds only for fewer than 15
  // references. Nine references give 0xA9.
  Data object = {static_cast<std::uint8_t>(0xA0 | references.size())};
  for (const std::uint16_t reference : references) {
    object.push_back(static_cast<std::uint8_t>(reference >> 8));
    object.push_back(static_cast<std::uint8_t>(reference));
  }
  return object;
}

// `depth` arrays, each holding the next, around the text "x".
Data nestedArrays(int depth) {
  std::vector<Data> objects;
  for (int i = 0; i < depth; ++i)
    objects.push_back(arrayObject({static_cast<std::uint16_t>(i + 1)}));
  // The text sits at index depth, the object the last array refers to. With depth 3, the arrays
  // are at indices 0 to 2 and the text is at 3.
  objects.push_back({0x51, 'x'});
  return binaryDocument(objects);
}

TEST(PropertyListBinaryTest, ReadsEveryScalarType) {
  const double real = 2.5;
  std::uint64_t realBits = 0;
  // memcpy moves the double's bits into an integer without breaking aliasing rules, so they can be
  // written out byte by byte.
  std::memcpy(&realBits, &real, sizeof real);
  Data realObject = {0x23};
  // The eight bytes follow the 0x23 marker, most significant first.
  for (int i = 7; i >= 0; --i) realObject.push_back(static_cast<std::uint8_t>(realBits >> (8 * i)));
  Data dateObject = realObject;
  // Only the marker changes, so the date carries the same 2.5 as the real.
  dateObject[0] = 0x33;  // 2.5 s after 2001-01-01

  const Data document = binaryDocument({
      arrayObject({1, 2, 3, 4, 5, 6, 7, 8, 9}),
      {0x09},                                                  // true
      {0x11, 0xFF, 0xFE},                                      // 65534
      {0x13, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE},  // -2
      realObject,
      dateObject,
      {0x42, 0x00, 0xFF},                 // data
      {0x62, 0xD8, 0x3D, 0xDE, 0x00},     // U+1F600 as a surrogate pair
      {0x5F, 0x10, 0x03, 'a', 'b', 'c'},  // a count after the marker
      {0x81, 0x01, 0x02},                 // UID 258
  });
  const std::optional<Value> value = parsed(document);
  ASSERT_TRUE(value);
  // The date is expected as 978307200 (2001-01-01 in Unix seconds) plus 2.5. So binary dates are
  // read onto the Unix epoch.
  const Value expected(Array{true, 65534, -2, 2.5, Date{978307202.5}, Data{0x00, 0xFF},
                             "\U0001F600", "abc", Dictionary{{"CF$UID", 258}}});
  EXPECT_EQ(*value, expected) << describe(*value);
}

TEST(PropertyListBinaryTest, HostileDocumentsAnswerNone) {
  const std::vector<std::pair<const char*, Data>> cases = {
      {"self reference", binaryDocument({arrayObject({0})})},
      {"cycle through a child", binaryDocument({arrayObject({1}), arrayObject({0})})},
      {"reference past the objects", binaryDocument({arrayObject({5})})},
      {"count past the end",
       binaryDocument({{0x5F, 0x13, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}})},
      {"dictionary key not a text", binaryDocument({{0xD1, 0x00, 0x01, 0x00, 0x01}, {0x09}})},
      {"lone surrogate", binaryDocument({{0x61, 0xD8, 0x3D}})},
      {"non-ASCII byte in an ASCII string", binaryDocument({{0x51, 0xE9}})},
      {"set", binaryDocument({{0xC0}})},
      {"null marker", binaryDocument({{0x00}})},
      {"integer wider than 128 bits", binaryDocument({{0x15}})},
      {"16-byte integer out of range",
       binaryDocument({{0x14, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}})},
      {"nested one level too deep", nestedArrays(plist::kMaxDepth + 1)},
  };
  for (const auto& [name, document] : cases) {
    SCOPED_TRACE(name);
    // Each case must fail to parse. A crash or a hang on any of them also fails the test.
    EXPECT_FALSE(parsed(document));
  }
  // Exactly kMaxDepth arrays must still read, so the bound is inclusive and the case above sits
  // one level past it.
  EXPECT_TRUE(parsed(nestedArrays(plist::kMaxDepth)));
}

TEST(PropertyListBinaryTest, EveryTruncationAndCorruptedTrailerAnswersNone) {
  const Data document = binaryDocument({arrayObject({1, 1}), {0x53, 'a', 'b', 'c'}});
  // Both references name the same text object, so a shared object is read once for each reference
  // to it.
  ASSERT_EQ(parsed(document), Value(Array{"abc", "abc"}));
  // Every prefix must be refused, from the bare 8-byte header up to one byte short of the whole
  // document.
  for (std::size_t size = 8; size < document.size(); ++size) {
    SCOPED_TRACE(size);
    EXPECT_FALSE(parsed(Data(document.begin(), document.begin() + size)));
  }
  // trailer is the index where the 32-byte trailer starts.
  const std::size_t trailer = document.size() - 32;
  for (const std::size_t field :
       {trailer + 6, trailer + 7, trailer + 15, trailer + 23, trailer + 31, trailer + 24}) {
    Data corrupted = document;
    corrupted[field] = 0xFF;
    SCOPED_TRACE(field);
    EXPECT_FALSE(parsed(corrupted));
  }
}

TEST(PropertyListBinaryTest, SharedReferencesThatExpandWithoutBoundAnswerNone) {
  // Each array refers twice to the next: 2^60 values once expanded.
  std::vector<Data> objects;
  // Array i refers twice to object i + 1, and the true value at index 60 ends the chain.
  for (std::uint16_t i = 1; i <= 60; ++i) objects.push_back(arrayObject({i, i}));
  objects.push_back({0x09});
  EXPECT_FALSE(parsed(binaryDocument(objects)));
}

// A binary document whose top array holds `count` references to one UID.
Data referencesToOneUID(std::uint32_t count) {
  // Marker 0xAF means the count follows as an integer object, and 0x12 makes that integer four
  // bytes wide.
  Data array = {0xAF, 0x12};
  for (unsigned shift = 32; shift > 0; shift -= 8)
    array.push_back(static_cast<std::uint8_t>(count >> (shift - 8)));
  // Every reference is 1, the UID that follows, so 150000 references take 300000 bytes.
  for (std::uint32_t i = 0; i < count; ++i) array.insert(array.end(), {0x00, 0x01});
  // The UID marker 0x80 has one byte of value, 7.
  return binaryDocument({array, {0x80, 0x07}});
}

// `levels` arrays, each referring twice to the next, around one UID: 2^levels
// copies of the UID once expanded, from a document of a few hundred bytes.
Data doublingUIDs(int levels) {
  std::vector<Data> objects;
  // Two references per level double the count each time: 18 levels expand to 262144 UIDs, and 21
  // levels to 2097152.
  for (int i = 1; i <= levels; ++i)
    objects.push_back(arrayObject({static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(i)}));
  objects.push_back({0x80, 0x07});
  return binaryDocument(objects);
}

TEST(PropertyListBudgetTest, BothFormatsChargeAUIDAsTheOneValueItIs) {
  // 300 KB of references to one UID read; so does their XML (10 MB).
  const std::optional<Value> references = parsed(referencesToOneUID(150'000));
  ASSERT_TRUE(references);
  ASSERT_EQ(references->asArray()->size(), 150'000u);
  EXPECT_EQ(references->asArray()->back(), Value(Dictionary{{"CF$UID", 7}}));
  // The XML writes each of the 150000 UIDs as its own dictionary, so the text reader's limits must
  // also let this value through.
  const Expected<std::string> xml = plist::toXML(*references);
  ASSERT_TRUE(xml);
  EXPECT_EQ(parseText(*xml), references);

  // Shared references that expand: a quarter of a million copies read in
  // both formats; two million are refused by the binary reader, and their
  // XML text is refused as well.
  const std::optional<Value> expanded = parsed(doublingUIDs(18));
  ASSERT_TRUE(expanded);
  const Expected<std::string> expandedXML = plist::toXML(*expanded);
  ASSERT_TRUE(expandedXML);
  EXPECT_EQ(parseText(*expandedXML), expanded);
  // 21 levels, 2097152 copies, must be refused even though the document itself is small.
  EXPECT_FALSE(parsed(doublingUIDs(21)));
  std::string tooMany = "<array>";
  // 1 << 21 is 2097152 UID dictionaries, the same count the binary reader refused above.
  for (int i = 0; i < 1 << 21; ++i) tooMany += "<dict><key>CF$UID</key><integer>7</integer></dict>";
  EXPECT_FALSE(parseText(xmlDocument(tooMany + "</array>")));
}

TEST(PropertyListXMLTest, ScalarTextsReadExactlyOrAnswerNone) {
  // In the NUL case, the length 14 keeps the NUL and the "b</key>" after it, which a plain literal
  // would cut off at the NUL. In the last case, a repeated key keeps its last value.
  const std::vector<std::pair<std::string, std::optional<Value>>> cases = {
      {"<integer>42</integer>", Value(42)},
      {"<integer> -7 </integer>", Value(-7)},
      {"<integer>0x10</integer>", Value(16)},
      {"<integer>-9223372036854775808</integer>", Value(LLONG_MIN)},
      {"<integer>18446744073709551615</integer>", Value(ULLONG_MAX)},
      {"<integer>010</integer>", Value(10)},  // decimal, not octal
      {"<integer>18446744073709551616</integer>", std::nullopt},
      {"<integer>-9223372036854775809</integer>", std::nullopt},
      {"<integer>12abc</integer>", std::nullopt},
      {"<integer>1<!-- 2 --></integer>", std::nullopt},
      {"<real>-1.5e3</real>", Value(-1500.0)},
      {"<real>.5</real>", Value(0.5)},
      {"<real>one</real>", std::nullopt},
      {"<date>2024-02-29T12:34:56Z</date>", Value(Date{1709210096})},
      {"<date>2100-01-01T00:00:00Z</date>", Value(Date{4102444800})},
      {"<date>yesterday</date>", std::nullopt},
      {"<string>caf\xC3\xA9</string>", Value("caf\xC3\xA9")},
      {"<string>caf\xE9</string>", std::nullopt},  // not UTF-8
      {"<string>a &lt;b&gt; &amp; &#x1F600;</string>", Value("a <b> & \U0001F600")},
      {"<string><![CDATA[<x>]]></string>", Value("<x>")},
      {std::string("<key>a\0b</key>", 14), std::nullopt},  // the library would abort
      {"<dict><key>k</key><true/><key>k</key><false/></dict>", Value(Dictionary{{"k", false}})},
  };
  for (const auto& [body, expected] : cases) {
    SCOPED_TRACE(body);
    // Each body is wrapped in a full document. A nullopt expectation requires the parse to fail.
    EXPECT_EQ(parseText(xmlDocument(body)), expected);
  }
}

TEST(PropertyListXMLTest, NestingIsBoundedEvenWhenHiddenFromASimpleScan) {
  // Builds depth opening tags, one true value, then depth closing tags.
  auto nested = [](int depth) {
    return xmlDocument(repeat("<array>", depth) + "<true/>" + repeat("</array>", depth));
  };
  EXPECT_TRUE(parseText(nested(plist::kMaxDepth)));
  EXPECT_FALSE(parseText(nested(plist::kMaxDepth + 1)));
  // Deep enough to overflow the stack in the library's own teardown.
  EXPECT_FALSE(parseText(nested(1'000'000)));
  // End tags inside comments and CDATA close nothing.
  EXPECT_FALSE(parseText(xmlDocument(repeat("<array><!-- </array> -->", 2000))));
  // Each repetition adds an opening tag and no real end tag, so 2000 arrays stay open and the
  // document must be refused.
  EXPECT_FALSE(parseText(xmlDocument(repeat("<array><![CDATA[</array>]]>", 2000))));
  // Constructs that might be lexed otherwise are refused outright.
  for (const char* hidden : {"<!DOCTYPE x [ <!ENTITY a \"b\"> ]>", "<?pi \"?>\" ?>",
                             "<!-- never closed", "<plist version=\">\">"}) {
    SCOPED_TRACE(hidden);
    // The construct comes before an otherwise valid document, so only the construct can cause the
    // refusal.
    EXPECT_FALSE(parseText(std::string(hidden) + xmlDocument("<true/>")));
  }
}

TEST(PropertyListOpenStepTest, ReadsEachConstruct) {
  const std::vector<std::pair<std::string, std::optional<Value>>> cases = {
      {"plain", Value("plain")},
      {"( a, \"b c\", 'd', )", Value(Array{"a", "b c", "d"})},
      {"{ k = v; \"q k\" = (1); }", Value(Dictionary{{"k", "v"}, {"q k", Array{"1"}}})},
      {"{ a = 1; a = 2; }", Value(Dictionary{{"a", "2"}})},
      {"a = b; c;", Value(Dictionary{{"a", "b"}, {"c", "c"}})},
      {"<0fBD 77>", Value(Data{0x0F, 0xBD, 0x77})},
      {"\"\\t\\n\\\\\\\"\\101\\351\"", Value("\t\n\\\"A\xC3\xA9")},
      {"\"\\U00e9\\Ud83d\\Ude00\"", Value("\xC3\xA9\U0001F600")},
      {"// line\n/* block */ ( x /* in */ ) // end", Value(Array{"x"})},
      {"\xEF\xBB\xBF{}", Value(Dictionary{})},
      {"", std::nullopt},
      {"\"open", std::nullopt},
      {"{ a = b }", std::nullopt},
      {"( a b )", std::nullopt},
      {"( a, , b )", std::nullopt},
      {"<0f1>", std::nullopt},
      {"/* open", std::nullopt},
      {"\"\\Ud800\"", std::nullopt},
      {"caf\xE9", std::nullopt},
      {"{ a = b; } trailing", std::nullopt},
      {repeat("(", plist::kMaxDepth + 1) + repeat(")", plist::kMaxDepth + 1), std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    // Only the first 60 characters go into the trace, which keeps the deep-nesting case readable.
    SCOPED_TRACE(text.substr(0, 60));
    EXPECT_EQ(parseText(text), expected);
  }
  // kMaxDepth parentheses still read while one more does not, the same bound as the binary and XML
  // cases.
  EXPECT_TRUE(parseText(repeat("(", plist::kMaxDepth) + repeat(")", plist::kMaxDepth)));
  // A million unclosed parentheses must answer none. The test passes only if the reader stops
  // rather than crashing at that depth.
  EXPECT_FALSE(parseText(repeat("(", 1'000'000)));
}

TEST(PropertyListWriterTest, XMLReadsBackEqual) {
  const Value original(Dictionary{
      {"text", "a & b < c > d ]]> \"q\" 'a'\r\n\t\x01\x1F \xE6\x97\xA5 \U0001F600"},
      {"<&key>", ""},
      {"  padded  ", "  spaces  "},
      {"edges of XML's characters",
       "\x7F \xC2\x85 \xED\x9F\xBF \xEE\x80\x80 \xEF\xBF\xBD \xF4\x8F\xBF\xBF"},
      {"numbers", Array{0, -1, LLONG_MIN, LLONG_MAX, ULLONG_MAX, 0.1, -2.5e-300, 1e300,
                        std::numeric_limits<double>::infinity()}},
      {"flags", Array{true, false}},
      {"date", Date{1700000000}},
      {"data", Data{0, 1, 2, 250, 251, 252, 253, 254, 255}},
      {"long data", Data(200, 0xAB)},
      {"empty", Array{Array{}, Dictionary{}, Data{}}},
  });
  const Expected<std::string> xml = plist::toXML(original);
  ASSERT_TRUE(xml);
  // On failure the written XML is printed, to show what went out.
  EXPECT_EQ(parseText(*xml), original) << *xml;

  // NaN is checked separately because it never compares equal to itself, so EXPECT_EQ could not
  // match it.
  const std::optional<Value> nan = parseText(*plist::toXML(Value(NAN)));
  ASSERT_TRUE(nan && nan->asReal());
  EXPECT_TRUE(std::isnan(*nan->asReal()));
}

TEST(PropertyListWriterTest, ValuesAPropertyListCannotCarryAnswerNone) {
  Value deep = Array{};
  // One empty array wrapped kMaxDepth times gives kMaxDepth + 1 levels, one past the bound.
  for (int i = 0; i < plist::kMaxDepth; ++i) deep = Array{deep};
  const std::vector<std::pair<const char*, Value>> cases = {
      {"null", Value()},
      {"null inside", Array{1, Value()}},
      {"text not UTF-8", Value("\xFF")},
      {"key not UTF-8", Dictionary{{"\xC0\x80", 1}}},
      {"NUL in a text", Value(std::string("a\0b", 3))},
      {"U+FFFE in a text", Value("a\xEF\xBF\xBE")},
      {"U+FFFF in a key", Dictionary{{"\xEF\xBF\xBF", 1}}},
      {"date in year 10000", Value(Date{253402300800.0})},
      {"nesting too deep", deep},
  };
  for (const auto& [name, value] : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(plist::toXML(value));
  }
  // A binary list may hold U+FFFE; it reads, and is not written as XML.
  const std::optional<Value> noncharacter = parsed(binaryDocument({{0x61, 0xFF, 0xFE}}));
  // U+FFFE is expected in UTF-8 as EF BF BE.
  ASSERT_EQ(noncharacter, Value("\xEF\xBF\xBE"));
  EXPECT_FALSE(plist::toXML(*noncharacter));
}

TEST(PropertyListFileTest, WritesAtomicallyAndReadsBack) {
  test::ScratchFolder folder;
  const std::string path = folder.file("saved.plist");
  ASSERT_TRUE(plist::writeXMLFile(path, Array{"first"}));
  // The second write replaces the content of the first.
  ASSERT_TRUE(plist::writeXMLFile(path, Array{"second"}));
  EXPECT_EQ(plist::readFile(path), Value(Array{"second"}));

  // A null value cannot be written, so this write fails.
  EXPECT_FALSE(plist::writeXMLFile(path, Value()));
  EXPECT_EQ(plist::readFile(path), Value(Array{"second"}));  // a failed write leaves the file
  EXPECT_FALSE(plist::writeXMLFile(folder.file("missing/saved.plist"), Array{}));
  EXPECT_FALSE(plist::readFile(folder.file("missing.plist")));
  // A folder path is not a readable file.
  EXPECT_FALSE(plist::readFile(folder.path()));
  // The path from write() names an empty file, which holds no property list.
  EXPECT_FALSE(plist::readFile(folder.write("empty.plist", std::string())));
}

}  // namespace
}  // namespace hv

/*
 * Tests JsonMessageSplitter, which picks complete top-level JSON objects and arrays out of a byte
 * stream that arrives in arbitrary chunks. Every parameterised case is fed once in its given
 * chunks and once byte by byte, and both runs must find the same texts. Malformed, too-deep and
 * too-long texts are dropped without a result, and a good text that follows must still be found.
 * The last tests cover the size limit, the nesting bound and reset() of a partly received text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ipc/JsonMessageSplitter.h"

namespace hv::test {
namespace {

using Texts = std::vector<std::string>;

// Byte limit passed to the splitter; a text of exactly this length is still accepted.
constexpr std::size_t kLimit = 1000;

Texts feedAll(JsonMessageSplitter& splitter, const Texts& chunks) {
  Texts found;
  // Texts from successive feed calls are appended in order, so a text that completes in a later
  // chunk appears where it ended.
  for (const auto& chunk : chunks)
    for (auto& text : splitter.feed(chunk)) found.push_back(std::move(text));
  return found;
}

// Feeds the stream one byte at a time: however the bytes are cut, the texts
// found must be the same.
Texts feedByteByByte(const Texts& chunks) {
  // A fresh splitter, so state left by the chunked run cannot help or hinder this one.
  JsonMessageSplitter splitter(kLimit);
  Texts found;
  for (const auto& chunk : chunks)
    for (char c : chunk)
      for (auto& text : splitter.feed(std::string(1, c))) found.push_back(std::move(text));
  return found;
}

struct Case {
  const char* name;
  Texts chunks;
  Texts expected;
};

// Appended after a bad text to show that the splitter recovers and reports the next good one.
const std::string kGood = R"({"actionId":"2"})";

class SplitterCases : public ::testing::TestWithParam<Case> {};

TEST_P(SplitterCases, FindsTheSameTextsHoweverTheStreamIsCut) {
  const Case& c = GetParam();
  JsonMessageSplitter splitter(kLimit);
  EXPECT_EQ(feedAll(splitter, c.chunks), c.expected);
  // Every case ends on a finished or dropped text, so no partial text may remain pending.
  EXPECT_FALSE(splitter.inText());
  EXPECT_EQ(feedByteByByte(c.chunks), c.expected);
}

// Notable cases: top-level scalars are skipped; in KeyThatIsNotAString the second '{' starts a new
// text that is found; NulBetweenTexts uses the length-5 constructor so the embedded NUL byte stays
// in the input.
INSTANTIATE_TEST_SUITE_P(
    Stream, SplitterCases,
    ::testing::Values(
        Case{"OneObject",
             {R"({"actionId":"1","content":{"a":[1,2]}})"},
             {R"({"actionId":"1","content":{"a":[1,2]}})"}},
        Case{"PrettyPrinted",
             {"{\n  \"actionId\" : \"1\",\n  \"content\" : [\n    true\n  ]\n}"},
             {"{\n  \"actionId\" : \"1\",\n  \"content\" : [\n    true\n  ]\n}"}},
        Case{"SplitAcrossChunks",
             {R"({"actionId":)", R"("1","con)", R"(tent":"x"})"},
             {R"({"actionId":"1","content":"x"})"}},
        Case{"TwoInOneChunk", {R"({"a":1}  {"b":[]})"}, {R"({"a":1})", R"({"b":[]})"}},
        Case{"EmptyContainersAndArrays", {"{}[][{}]"}, {"{}", "[]", "[{}]"}},
        Case{
            "BracketsAndQuotesInsideStrings", {R"({"a":"}{][\"\\\/"})"}, {R"({"a":"}{][\"\\\/"})"}},
        Case{"EscapesAndUtf8Kept",
             {"{\"a\":\"\\u00e9\\b\\f\\n\\r\\t\xc3\xa9\"}"},
             {"{\"a\":\"\\u00e9\\b\\f\\n\\r\\t\xc3\xa9\"}"}},
        Case{"NumbersAndLiterals",
             {R"([-0.5e+10,0,12,1E3,2.25,-7,0e-1,true,false,null])"},
             {R"([-0.5e+10,0,12,1E3,2.25,-7,0e-1,true,false,null])"}},
        Case{"TopLevelScalarsSkipped", {R"(42 "x" true null )", kGood}, {kGood}},
        Case{"GarbageBeforeText", {"hello}]\x01\xff", kGood}, {kGood}},
        Case{"NulBetweenTexts", {std::string("{}\0{}", 5)}, {"{}", "{}"}},
        Case{"TextCutInsideAStringThenNewOne", {R"({"actionId":"1","con)", kGood}, {kGood}},
        Case{"TextCutAfterAnInnerObjectThenNewOne",
             {R"({"actionId":"1","content":{"x":1})", kGood},
             {kGood}},
        Case{"KeyThatIsNotAString", {R"({{"b":1})"}, {R"({"b":1})"}},
        Case{"MissingColon", {R"({"a" 1})", kGood}, {kGood}},
        Case{"MismatchedBracket", {R"({"a":[1})", kGood}, {kGood}},
        Case{"TrailingComma", {R"({"a":1,})", kGood}, {kGood}},
        Case{"RawControlCharacterInString", {"{\"a\":\"x\ny\"}", kGood}, {kGood}},
        Case{"UnknownEscape", {R"({"a":"\x"})", kGood}, {kGood}},
        Case{"ShortUnicodeEscape", {R"({"a":"\u12g4"})", kGood}, {kGood}},
        Case{"LeadingZero", {R"({"a":01})", kGood}, {kGood}},
        Case{"LoneMinus", {R"({"a":-})", kGood}, {kGood}},
        Case{"PointWithoutDigits", {R"({"a":1.})", kGood}, {kGood}},
        Case{"ExponentWithoutDigits", {R"({"a":1e+})", kGood}, {kGood}},
        Case{"MisspelledLiteral", {R"({"a":tru})", kGood}, {kGood}},
        Case{"NonAsciiOutsideStrings", {"{\"a\":\xc3\xa9}", kGood}, {kGood}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

std::string objectOfSize(std::size_t size, const std::string& inner = "") {
  // The head is 27 bytes and the tail 2, so objectOfSize(1000) fills 971 'x' bytes; a size below
  // head plus tail would make the unsigned subtraction wrap.
  const std::string head = R"({"actionId":"1",)" + inner + R"("content":")";
  const std::string tail = R"("})";
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

TEST(JsonMessageSplitterTest, TextsUpToTheLimitPassAndLongerOnesAreDropped) {
  JsonMessageSplitter splitter(kLimit);
  const std::string atLimit = objectOfSize(kLimit);
  EXPECT_EQ(splitter.feed(atLimit), Texts{atLimit});
  // A text one byte over the limit is dropped, yet kGood in the same chunk is still returned.
  EXPECT_EQ(splitter.feed(objectOfSize(kLimit + 1) + kGood), Texts{kGood});
}

TEST(JsonMessageSplitterTest, InnerObjectsOfATooLongTextAreNotMistakenForTexts) {
  JsonMessageSplitter splitter(kLimit);
  // The inner object comes after the limit has been passed.
  const std::string tooLong = objectOfSize(2 * kLimit);
  // Drops the final '}' of the long object and closes it again after adding an "inner" member that
  // is a valid object on its own.
  const std::string withInner =
      tooLong.substr(0, tooLong.size() - 1) + R"(,"inner":{"actionId":"9"}})";
  // The cut at kLimit + 10 lies past the limit, so the overflow is detected in the first chunk and
  // the inner object arrives in the second.
  EXPECT_EQ(
      feedAll(splitter, {withInner.substr(0, kLimit + 10), withInner.substr(kLimit + 10), kGood}),
      Texts{kGood});
}

TEST(JsonMessageSplitterTest, NestingIsBoundedByTheReadersDepth) {
  const std::size_t depth = JsonMessageSplitter::kMaxDepth;
  const std::string deepest = std::string(depth, '[') + std::string(depth, ']');
  const std::string tooDeep = std::string(depth + 1, '[') + std::string(depth + 1, ']');
  // The limit of 10 times the depth keeps the length rule out of the way, since the deepest text
  // is only 2 times depth bytes long.
  JsonMessageSplitter splitter(10 * depth);
  EXPECT_EQ(splitter.feed(deepest), Texts{deepest});
  // The over-deep array must not come out whole; it is not checked whether any inner parts are
  // reported.
  for (const auto& text : splitter.feed(tooDeep)) EXPECT_NE(text, tooDeep);
  EXPECT_EQ(splitter.feed(kGood), Texts{kGood});
}

TEST(JsonMessageSplitterTest, ResetForgetsAPartlyReceivedText) {
  JsonMessageSplitter splitter(kLimit);
  // An object left open two levels deep produces nothing yet and leaves inText() true.
  EXPECT_TRUE(splitter.feed(R"({"a":{"b":)").empty());
  EXPECT_TRUE(splitter.inText());
  splitter.reset();
  EXPECT_FALSE(splitter.inText());
  // After reset() the closing brackets are stray bytes and complete nothing, and the next good
  // text is found as usual.
  EXPECT_TRUE(splitter.feed(R"(1}})").empty());
  EXPECT_EQ(splitter.feed(kGood), Texts{kGood});
}

}  // namespace
}  // namespace hv::test

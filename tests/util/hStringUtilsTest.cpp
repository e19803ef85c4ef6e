// JSON text to and from values, and the null test.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

#include "util/hStringUtils.h"

namespace hv {
namespace {

std::string repeat(const std::string& text, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += text;
  return out;
}

// Checks that isNullString answers true only for a null pointer, an empty optional and an optional
// holding the null value. Empty or blank text, zero, false and empty containers all count as
// present.
TEST(hStringUtilsTest, OnlyAbsentAndTheNullValueAreNull) {
  EXPECT_TRUE(hStringUtils::isNullString(nullptr));
  EXPECT_TRUE(hStringUtils::isNullString(std::optional<Value>()));
  EXPECT_TRUE(hStringUtils::isNullString(std::optional<Value>(Value::null())));
  for (const Value& value :
       {Value(""), Value("   "), Value(0), Value(false), Value(Dictionary{}), Value(Array{})}) {
    // SCOPED_TRACE attaches the described value to any failure inside the loop, so the failing
    // value can be told apart from the others.
    SCOPED_TRACE(describe(value));
    EXPECT_FALSE(hStringUtils::isNullString(&value));
  }
}

TEST(hStringUtilsTest, ReadsFragmentsAndRefusesMalformedText) {
  const std::vector<std::pair<std::string, std::optional<Value>>> cases = {
      {"null", Value::null()},
      {"42", Value(42)},
      {"-7", Value(-7)},
      {"18446744073709551615", Value(ULLONG_MAX)},
      {"1.5", Value(1.5)},
      {"1e2", Value(100.0)},
      {"\"text\"", Value("text")},
      {"true", Value(true)},
      {" [1, \"a\", null, {}] ", Value(Array{1, "a", Value::null(), Dictionary{}})},
      {"{\"a\":1,\"a\":2}", Value(Dictionary{{"a", 2}})},
      {"\"\\u00e9\\ud83d\\ude00\"", Value("\xC3\xA9\U0001F600")},
      {"\xEF\xBB\xBF{}", Value(Dictionary{})},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"{\"actionId\": \"1\", \"content\": {}", std::nullopt},  // cut before its brace
      {"{} {}", std::nullopt},
      {"[1,]", std::nullopt},
      {"{'a': 1}", std::nullopt},
      {"1e999", std::nullopt},
      {"NaN", std::nullopt},
      {"\"caf\xE9\"", std::nullopt},  // not UTF-8
      {"\"\\ud800\"", std::nullopt},  // lone surrogate
      {"[1] // comment", std::nullopt},
      {repeat("[", hStringUtils::kMaxJSONDepth + 1) + repeat("]", hStringUtils::kMaxJSONDepth + 1),
       std::nullopt},
      {repeat("[", 1'000'000), std::nullopt},  // no stack to overflow
  };
  for (const auto& [text, expected] : cases) {
    // Only the first 40 characters go into the trace, because the bracket cases run to a million
    // bytes.
    SCOPED_TRACE(text.substr(0, 40));
    EXPECT_EQ(hStringUtils::toArrayOrNSDictionary(text), expected);
  }
  // Exactly kMaxJSONDepth opening brackets and as many closing ones must be accepted. The same
  // text with one more pair, in the table above, is refused, so the limit is inclusive.
  const std::string deepest =
      repeat("[", hStringUtils::kMaxJSONDepth) + repeat("]", hStringUtils::kMaxJSONDepth);
  // EXPECT_TRUE only tests that the optional holds a value, not what the value is.
  EXPECT_TRUE(hStringUtils::toArrayOrNSDictionary(deepest));
}

// Covers the overloads that take optional text, an optional Value or bytes. Absent input, the null
// value, a non-text value and empty data all read nothing, while a Value holding text is parsed as
// JSON. stringToNSData maps absent text to nothing but empty text to empty data, and keeps the
// UTF-8 bytes as they are.
TEST(hStringUtilsTest, AbsentAndNonTextArgumentsReadNothing) {
  EXPECT_FALSE(hStringUtils::toArrayOrNSDictionary(std::optional<std::string>()));
  EXPECT_FALSE(hStringUtils::toArrayOrNSDictionary(std::optional<Value>(Value::null())));
  EXPECT_FALSE(hStringUtils::toArrayOrNSDictionary(std::optional<Value>(Value(5))));
  EXPECT_EQ(hStringUtils::toArrayOrNSDictionary(std::optional<Value>(Value("[1]"))),
            Value(Array{1}));
  EXPECT_FALSE(hStringUtils::toArrayOrNSDictionaryWithData(std::nullopt));
  EXPECT_FALSE(hStringUtils::toArrayOrNSDictionaryWithData(Data{}));
  EXPECT_FALSE(hStringUtils::stringToNSData(std::nullopt));
  EXPECT_EQ(hStringUtils::stringToNSData(std::string()), Data{});
  EXPECT_EQ(hStringUtils::stringToNSData(std::string("\xC3\xA9")), (Data{0xC3, 0xA9}));
}

// The expected text fixes the written form: a two-space indent, a space after each colon, and
// dictionary members in insertion order ("z" before "a"). The slash is not escaped and there is no
// trailing newline. toJSONData must give the same bytes as the string, and an empty array is
// written as "[]".
TEST(hStringUtilsTest, WritesThePrettyWireFormInMemberOrder) {
  const Value envelope(
      Dictionary{{"content", Dictionary{{"z", 1}, {"a", "x/y"}}}, {"actionId", "200"}});
  const std::optional<std::string> text = hStringUtils::toJSONString(envelope);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "{\n"
            "  \"content\": {\n"
            "    \"z\": 1,\n"
            "    \"a\": \"x/y\"\n"
            "  },\n"
            "  \"actionId\": \"200\"\n"
            "}");
  EXPECT_EQ(hStringUtils::toJSONData(envelope), Data(text->begin(), text->end()));
  EXPECT_EQ(hStringUtils::toJSONString(Value(Array{})), "[]");
}

// The round trip covers quotes, backslashes, control characters, non-ASCII text, the signed
// integer limits, the unsigned maximum and doubles with extreme exponents. All of these must read
// back equal to the value that was written.
TEST(hStringUtilsTest, WrittenValuesReadBackEqual) {
  const Value original(Dictionary{
      {"text", "quote \" backslash \\ control \x01\n\t \xE6\x97\xA5 \U0001F600"},
      {"numbers", Array{0, -1, LLONG_MIN, LLONG_MAX, ULLONG_MAX, 0.1, -2.5e-300, 1e300}},
      {"flags", Array{true, false, Value::null()}},
      {"nested", Array{Dictionary{{"", Array{}}}}},
  });
  const std::optional<std::string> text = hStringUtils::toJSONString(original);
  ASSERT_TRUE(text);
  EXPECT_EQ(hStringUtils::toArrayOrNSDictionary(*text), original) << *text;
}

TEST(hStringUtilsTest, ValuesJSONCannotCarryWriteNothing) {
  // Starting from an empty array and wrapping it kMaxJSONDepth times gives kMaxJSONDepth + 1
  // levels of nesting. That is one level more than the reader accepts in the test above.
  Value deep = Array{};
  for (int i = 0; i < hStringUtils::kMaxJSONDepth; ++i) deep = Array{deep};
  // The writer must refuse each of these values: absent input, a top level that is neither an
  // array nor a dictionary, and a date or binary data anywhere inside. Non-finite doubles, text or
  // keys that are not UTF-8, and nesting beyond the limit are refused too. Both the byte form and
  // the string form must return nothing.
  const std::vector<std::pair<const char*, std::optional<Value>>> cases = {
      {"absent", std::nullopt},
      {"bare text", Value("text")},
      {"bare number", Value(1)},
      {"null value", Value::null()},
      {"date inside", Value(Dictionary{{"when", Date{0}}})},
      {"data inside", Value(Array{Data{1, 2}})},
      {"infinity", Value(Array{std::numeric_limits<double>::infinity()})},
      {"not a number", Value(Array{NAN})},
      {"text not UTF-8", Value(Array{"\xFF"})},
      {"key not UTF-8", Value(Dictionary{{"\xFF", 1}})},
      {"nesting too deep", deep},
  };
  for (const auto& [name, value] : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(hStringUtils::toJSONData(value));
    EXPECT_FALSE(hStringUtils::toJSONString(value));
  }
}

}  // namespace
}  // namespace hv

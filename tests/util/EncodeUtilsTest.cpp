/*
 * Tests the EncodeUtils base64 functions. It covers the standard vectors in both directions, round
 * trips of every byte value and of long random input, refusal of any non-canonical text when
 * decoding, and the UTF-8 check of base64Decode. It also checks that nullopt passes through every
 * entry point, including base64helper with no transform.
 */
#include <gtest/gtest.h>

#include <random>

#include "util/EncodeUtils.h"

namespace hv {
namespace {

// Keeps each char of the string as one byte, including bytes above 0x7F given as escapes.
Data bytesOf(const std::string& text) { return Data(text.begin(), text.end()); }

TEST(EncodeUtilsTest, EncodesAndDecodesTheStandardVectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff", "+/8="},
      {"caf\xc3\xa9", "Y2Fmw6k="},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(EncodeUtils::base64Encode(bytesOf(plain)), encoded) << encoded;
    EXPECT_EQ(EncodeUtils::base64DecodeToData(encoded), bytesOf(plain)) << encoded;
  }
  EXPECT_EQ(EncodeUtils::base64Decode("Y2Fmw6k="), "caf\xc3\xa9");
  EXPECT_EQ(EncodeUtils::base64Decode(""), "");
}

TEST(EncodeUtilsTest, RoundTripsEveryByteValueAndLongInputOnOneLine) {
  for (const std::size_t size : {std::size_t{256}, std::size_t{12288}, std::size_t{100001}}) {
    Data bytes(size);
    // Seeded with the size, so every run uses the same bytes; the 256-byte case instead holds each
    // value from 0 to 255 once.
    std::mt19937 random(static_cast<unsigned>(size));
    for (std::size_t i = 0; i < size; ++i)
      bytes[i] = static_cast<std::uint8_t>(size == 256 ? i : random());
    const auto encoded = EncodeUtils::base64Encode(bytes);
    ASSERT_TRUE(encoded.has_value());
    // Four characters per started group of three bytes, with no line breaks however long; e.g.
    // 100001 bytes give 33334 groups and 133336 characters.
    EXPECT_EQ(encoded->size(), (size + 2) / 3 * 4);
    EXPECT_EQ(encoded->find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(EncodeUtils::base64DecodeToData(encoded), bytes) << size;
  }
}

TEST(EncodeUtilsTest, DecodingRefusesAnythingButCanonicalBase64) {
  // Only the standard alphabet with exact '=' padding and zero unused bits is accepted. For
  // example, "Zh==" would give the same byte as "Zg==" under lax rules, but it is refused.
  const std::string refused[] = {
      "Zg",         // no padding
      "Zg=",        // short padding
      "Z===",       // three padding characters
      "====",       // padding only
      "Zm=v",       // padding inside
      "Zg==Zm9v",   // padding before the end
      "Zh==",       // bits beyond the data are set
      "Zm9=",       // likewise with one "="
      "Zm9v\n",     // a line break
      "Zm 9v",      // a blank
      "Zm9-",       // the URL-safe alphabet
      "Zm\xc3\xa9"  // a character outside ASCII
  };
  for (const std::string& text : refused) {
    EXPECT_EQ(EncodeUtils::base64DecodeToData(text), std::nullopt) << text;
    EXPECT_EQ(EncodeUtils::base64Decode(text), std::nullopt) << text;
  }
}

TEST(EncodeUtilsTest, DecodeToTextRefusesBytesThatAreNotUtf8) {
  // The byte decodes as data, but the text form refuses it because a lone 0xFF byte is not UTF-8.
  EXPECT_EQ(EncodeUtils::base64DecodeToData("/w=="), Data{0xFF});
  EXPECT_EQ(EncodeUtils::base64Decode("/w=="), std::nullopt);
}

TEST(EncodeUtilsTest, AbsentInputOrTransformAnswersNothing) {
  EXPECT_EQ(EncodeUtils::base64Encode(std::nullopt), std::nullopt);
  EXPECT_EQ(EncodeUtils::base64DecodeToData(std::nullopt), std::nullopt);
  EXPECT_EQ(EncodeUtils::base64Decode(std::nullopt), std::nullopt);
  const Data input = bytesOf("Zm9v");
  // With no transform the helper answers nullopt and leaves its input unchanged.
  EXPECT_EQ(EncodeUtils::base64helper(input, std::nullopt), std::nullopt);
  EXPECT_EQ(input, bytesOf("Zm9v"));
  EXPECT_EQ(EncodeUtils::base64helper(std::nullopt, EncodeUtils::Transform::kBase64Decode),
            std::nullopt);
  EXPECT_EQ(EncodeUtils::base64helper(input, EncodeUtils::Transform::kBase64Decode),
            bytesOf("foo"));
  EXPECT_EQ(EncodeUtils::base64helper(bytesOf("foo"), EncodeUtils::Transform::kBase64Encode),
            input);
}

}  // namespace
}  // namespace hv

// PrintableText: what the tools print of texts from elsewhere.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/UnicodeText.h"
#include "util/PrintableText.h"

namespace hv {
namespace {

// Ordinary text, non-ASCII letters and quotes included, passes through unchanged. Newline, tab and
// carriage return become \n, \t and \r. A backslash is doubled, so a backslash sequence in the
// input cannot pass for an escape the function made. Every other escaped byte becomes \xHH in
// lower-case hex, one escape per byte.
TEST(PrintableTextTest, EscapesWhatCouldForgeOrHideALine) {
  struct Case {
    std::string text;
    std::string escaped;
  };
  const Case cases[] = {
      {"MacOS/PluginLauncher", "MacOS/PluginLauncher"},
      {"Développeur Ω 🙂 \"quoted\" 'x'", "Développeur Ω 🙂 \"quoted\" 'x'"},
      {"a\nSignature=valid", "a\\nSignature=valid"},
      {"tab\there\r", "tab\\there\\r"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"\x1b[2J\x07\x7f", "\\x1b[2J\\x07\\x7f"},
      {"back\\slash\\n", "back\\\\slash\\\\n"},
      // C1 controls (CSI), line and paragraph separators, bidi overrides
      // and isolates.
      {"\xc2\x9b"
       "31m",
       "\\xc2\\x9b31m"},
      {"a\xe2\x80\xa8"
       "b\xe2\x80\xa9",
       "a\\xe2\\x80\\xa8b\\xe2\\x80\\xa9"},
      {"\xe2\x80\xae"
       "gpj.exe\xe2\x81\xa6",
       "\\xe2\\x80\\xaegpj.exe\\xe2\\x81\\xa6"},
      // Bytes that are not UTF-8: stray, truncated, overlong, surrogate,
      // above U+10FFFF.
      {"\xff\xfe", "\\xff\\xfe"},
      {"cut \xe2\x82", "cut \\xe2\\x82"},
      {"\xc0\xaf", "\\xc0\\xaf"},
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PrintableText::escaped(c.text), c.escaped) << c.escaped;
  }
}

TEST(PrintableTextTest, KeepsBackslashesOfANotationThatHasThemAlready) {
  // A backslash escape already in the input is left as it is, but a raw newline is still escaped.
  EXPECT_EQ(PrintableText::escapedKeepingBackslashes("CN=Boat Launch\\, Inc.,OU=X\nY"),
            "CN=Boat Launch\\, Inc.,OU=X\\nY");
}

// The escaped form of any bytes is valid UTF-8 without a control character,
// and reads back to the very bytes.
std::string unescaped(const std::string& text) {
  // Reverses the escaping: \xHH becomes byte HH; \n, \t and \r become their controls; any other
  // escaped character, such as a doubled backslash, becomes itself. It expects well-formed input,
  // as escaped() produces.
  std::string out;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '\\') {
      out += text[at];
      continue;
    }
    const char kind = text[++at];
    if (kind == 'x') {
      out += static_cast<char>(std::stoi(text.substr(at + 1, 2), nullptr, 16));
      at += 2;
    } else {
      out += kind == 'n' ? '\n' : kind == 't' ? '\t' : kind == 'r' ? '\r' : kind;
    }
  }
  return out;
}

TEST(PrintableTextTest, AnyBytesPrintOnOneLineAndReadBack) {
  std::mt19937 random(23);
  std::uniform_int_distribution<int> byte(0, 255);
  // Pieces that must be escaped are mixed with random bytes, so the round trip meets both valid
  // and broken UTF-8.
  const std::string pieces[] = {"\n", "\\", "\xc2\x85", "\xe2\x80\xae", "é", "\xf0\x9f\x99\x82"};
  // The fixed seed 23 makes a failure repeatable, and each text has at most 23 parts.
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    for (int i = byte(random) % 24; i > 0; --i)
      text += byte(random) % 3 == 0 ? pieces[byte(random) % 6] : std::string(1, char(byte(random)));
    const std::string escaped = PrintableText::escaped(text);
    ASSERT_TRUE(UnicodeText::isValidUTF8(escaped)) << escaped;
    for (const unsigned char c : escaped) ASSERT_TRUE(c >= 0x20 && c != 0x7f) << escaped;
    // Checked apart from the control-byte test because every byte of this sequence is at least
    // 0x20, so that test would not catch it raw.
    ASSERT_EQ(escaped.find("\xe2\x80\xae"), std::string::npos);
    ASSERT_EQ(unescaped(escaped), text) << escaped;
  }
}

}  // namespace
}  // namespace hv

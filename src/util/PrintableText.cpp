/*
 * Escapes text by walking it one decoded UTF-8 character at a time, and either copying each
 * character's bytes or writing an escape for them. escaped and escapedKeepingBackslashes differ
 * only in how a backslash is written.
 */
#include "util/PrintableText.h"

#include "base/UnicodeText.h"

namespace hv {

namespace {

// Characters that are valid UTF-8 but would end a line or reorder or hide
// the text around them.
bool isHidden(char32_t codePoint) {
  return (codePoint >= 0x80 && codePoint <= 0x9F) || codePoint == 0x2028 || codePoint == 0x2029 ||
         (codePoint >= 0x202A && codePoint <= 0x202E) ||
         (codePoint >= 0x2066 && codePoint <= 0x2069);
}

void appendHex(std::string& out, std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    out += "\\x";
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0F];
  }
}

}  // namespace

std::string PrintableText::escaped(std::string_view text) { return escape(text, true); }

std::string PrintableText::escapedKeepingBackslashes(std::string_view text) {
  return escape(text, false);
}

std::string PrintableText::escape(std::string_view text, bool backslashes) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    // `at` moves on by the decoded length, so the bytes of every character, valid or not, are
    // either copied or escaped.
    const UnicodeText::Character character = UnicodeText::decode(text, at);
    const std::string_view bytes = text.substr(at, character.length);
    at += character.length;
    const char32_t codePoint = character.codePoint;
    // NOLINTNEXTLINE(bugprone-branch-clone): the escapes below come before other controls.
    if (!character.valid || isHidden(codePoint) || codePoint == 0x7F) {
      // Example: U+202E, bytes E2 80 AE, prints as \xe2\x80\xae, and a lone byte 0xFF prints as
      // \xff.
      appendHex(out, bytes);
    } else if (codePoint == '\\') {
      out += backslashes ? "\\\\" : "\\";
    } else if (codePoint == '\t') {
      out += "\\t";
    } else if (codePoint == '\n') {
      out += "\\n";
    } else if (codePoint == '\r') {
      out += "\\r";
    } else if (codePoint < 0x20) {
      // The C0 controls left here are single bytes: ESC, for example, prints as \x1b.
      appendHex(out, bytes);
    } else {
      out += bytes;
    }
  }
  return out;
}

}  // namespace hv

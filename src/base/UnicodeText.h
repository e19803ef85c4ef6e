// UnicodeText: the one UTF-8 decoder and encoder of the tree, shared by the
// property-list readers and writers, the string helpers, the D-Bus value
// mapping and the socket addresses.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace hv {

class UnicodeText {
 public:
  // One decoded character of a UTF-8 text.
  struct Character {
    char32_t codePoint = 0;
    // The bytes the character takes; 1 for a byte that starts no valid
    // sequence.
    std::size_t length = 1;
    // NO for a byte that starts no valid sequence (overlong, surrogate,
    // above U+10FFFF or truncated); codePoint is then that byte's value.
    bool valid = true;
  };

  // The character that starts at byte `offset` of `text`, which must be
  // inside the text. Pure; does not block; any thread.
  static Character decode(std::string_view text, std::size_t offset);

  // Whether `text` is well-formed UTF-8 throughout. Pure; any thread.
  static bool isValidUTF8(std::string_view text);

  // Appends the UTF-8 form of `codePoint`; NO (and nothing appended) for a
  // surrogate or a value above U+10FFFF. Does not block; any thread.
  static bool appendUTF8(std::string& text, char32_t codePoint);

  // The number of UTF-16 code units that a character takes: 2 above U+FFFF,
  // else 1 (also for an invalid byte). Pure; any thread.
  static std::size_t utf16Length(const Character& character);

  // The number of UTF-16 code units of the whole `text`: one a character,
  // two above U+FFFF. A byte that starts no valid sequence counts what its
  // high bits announce: nothing for a stray continuation byte (10xxxxxx), two
  // for a byte of F0 or above, one for any other. (Summing
  // utf16Length(Character) instead counts every such byte as one.) Pure; any
  // thread.
  static std::size_t utf16Length(std::string_view text);

  static bool isSurrogate(char32_t codeUnit) { return codeUnit >= 0xD800 && codeUnit <= 0xDFFF; }
  static bool isHighSurrogate(char32_t codeUnit) {
    return codeUnit >= 0xD800 && codeUnit <= 0xDBFF;
  }
  static bool isLowSurrogate(char32_t codeUnit) { return codeUnit >= 0xDC00 && codeUnit <= 0xDFFF; }
  // The character that a high and a low surrogate stand for.
  static char32_t combineSurrogates(char32_t high, char32_t low) {
    return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
  }
};

}  // namespace hv

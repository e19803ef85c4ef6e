/*
 * Parses OpenStep text property lists by recursive descent over a string_view, with position_ as
 * the one cursor that every method advances. read() strips a byte-order mark, checks UTF-8 and
 * builds a reader. readDocument first tries one value spanning the whole text, then rereads from
 * the start as a braceless strings file. readValue picks the dictionary, array, data or string
 * reader from the first character; each leaves position_ just past what it consumed. Depth is
 * passed down as a parameter, and any malformed input answers nullopt, which read turns into one
 * Failure.
 */
#include "plist/OpenStepPlistReader.h"

#include "base/UnicodeText.h"
#include "plist/PropertyList.h"

namespace hv {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// Marks the end of the text as the closing of a strings file's dictionary.
constexpr char kEndOfText = '\0';

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Characters an unquoted string may hold; any other character ends it, so "a=b" splits into the
// key "a", the '=' and the value "b".
bool isUnquotedCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$' || c == '/' || c == ':' || c == '.' || c == '-';
}

// Answers -1 for a non-hex character, which callers use both to stop reading digits and to reject
// data.
int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isOctalDigit(char c) { return c >= '0' && c <= '7'; }

}  // namespace

Expected<Value> OpenStepPlistReader::read(std::string_view text) {
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark)
    text.remove_prefix(kByteOrderMark.size());
  std::optional<Value> value;
  // Text that is not valid UTF-8 never reaches the parser and fails the same way as malformed
  // text.
  if (UnicodeText::isValidUTF8(text)) value = OpenStepPlistReader(text).readDocument();
  if (!value) return Failure{"not a property list in XML, binary or OpenStep text"};
  return std::move(*value);
}

std::optional<Value> OpenStepPlistReader::readDocument() {
  // Empty or blank-only text, or a comment left open, is not a document.
  if (!skipBlanks() || atEnd()) return std::nullopt;
  // The whole text must be one value: for "a = b;" readValue takes "a" but "= b;" remains, so the
  // text is reread below as a strings file.
  if (std::optional<Value> value = readValue(0); value && skipBlanks() && atEnd()) return value;

  // Not one value: a strings file, a dictionary without its braces.
  position_ = 0;
  // Depth 1 counts the implicit dictionary as one level of nesting.
  std::optional<Dictionary> entries = readDictionaryEntries(kEndOfText, 1);
  if (!entries) return std::nullopt;
  return Value(std::move(*entries));
}

std::optional<Value> OpenStepPlistReader::readValue(int depth) {
  if (!skipBlanks() || atEnd()) return std::nullopt;
  switch (peek()) {
    case '{':
      return readDictionary(depth);
    case '(':
      return readArray(depth);
    case '<':
      return readData();
    default:
      if (std::optional<std::string> text = readString()) return Value(std::move(*text));
      return std::nullopt;
  }
}

std::optional<Value> OpenStepPlistReader::readDictionary(int depth) {
  // Checked before the '{' is consumed, so nesting stops at plist::kMaxDepth levels.
  if (depth >= plist::kMaxDepth) return std::nullopt;
  ++position_;  // '{'
  std::optional<Dictionary> entries = readDictionaryEntries('}', depth + 1);
  if (!entries) return std::nullopt;
  return Value(std::move(*entries));
}

std::optional<Dictionary> OpenStepPlistReader::readDictionaryEntries(char closing, int depth) {
  Dictionary dictionary;
  for (;;) {
    if (!skipBlanks()) return std::nullopt;
    if (atEnd()) {
      // For a strings file the end of the text is the normal close; inside braces it means the '}'
      // is missing.
      if (closing == kEndOfText) return dictionary;
      return std::nullopt;
    }
    // The comparison with kEndOfText keeps a literal NUL in a strings file from being taken as its
    // end; it is then read as a key, and fails there.
    if (closing != kEndOfText && peek() == closing) {
      ++position_;
      return dictionary;
    }
    std::optional<std::string> key = readString();
    if (!key || !skipBlanks() || atEnd()) return std::nullopt;
    // A bare "key;" stores the key as its own value.
    if (peek() == ';') {
      ++position_;
      dictionary.set(*key, Value(*key));
      continue;
    }
    if (!take('=')) return std::nullopt;
    std::optional<Value> value = readValue(depth);
    // Every pair, the last one included, needs its ';', so "{a = b}" fails.
    if (!value || !take(';')) return std::nullopt;
    dictionary.set(std::move(*key), std::move(*value));
  }
}

std::optional<Value> OpenStepPlistReader::readArray(int depth) {
  if (depth >= plist::kMaxDepth) return std::nullopt;
  ++position_;  // '('
  Array array;
  for (;;) {
    if (!skipBlanks() || atEnd()) return std::nullopt;
    if (peek() == ')') {
      ++position_;
      return Value(std::move(array));
    }
    std::optional<Value> element = readValue(depth + 1);
    if (!element || !skipBlanks() || atEnd()) return std::nullopt;
    array.push_back(std::move(*element));
    // A comma after the last element is allowed: in "(a, b,)" the comma is taken, the loop meets
    // ')' and closes; an element followed by neither fails the array.
    if (peek() == ',') {
      ++position_;
    } else if (peek() != ')') {
      return std::nullopt;
    }
  }
}

std::optional<std::string> OpenStepPlistReader::readString() {
  if (atEnd()) return std::nullopt;
  if (peek() == '"' || peek() == '\'') return readQuotedString();
  return readUnquotedString();
}

std::optional<std::string> OpenStepPlistReader::readQuotedString() {
  // The opening quote is remembered, so only the same character closes the string and the other
  // kind may stand inside unescaped.
  const char quote = text_[position_++];
  std::string text;
  while (!atEnd()) {
    const char c = text_[position_++];
    if (c == quote) return text;
    if (c != '\\') {
      text += c;
    } else if (!readEscape(text)) {
      return std::nullopt;
    }
  }
  // Text that ends before the closing quote fails.
  return std::nullopt;
}

bool OpenStepPlistReader::readEscape(std::string& text) {
  // A backslash as the very last character fails.
  if (atEnd()) return false;
  const char c = text_[position_++];
  switch (c) {
    case 'a':
      text += '\a';
      return true;
    case 'b':
      text += '\b';
      return true;
    case 'f':
      text += '\f';
      return true;
    case 'n':
      text += '\n';
      return true;
    case 'r':
      text += '\r';
      return true;
    case 't':
      text += '\t';
      return true;
    case 'v':
      text += '\v';
      return true;
    case 'U': {
      // Takes up to four hex digits and stops at the first other character, so "\U41z" gives 0x41
      // and leaves "z"; with no digits at all the unit is 0.
      auto readUnit = [this]() {
        char32_t unit = 0;
        for (int digits = 0; digits < 4 && !atEnd() && hexDigitValue(peek()) >= 0; ++digits)
          unit = unit * 16 + static_cast<char32_t>(hexDigitValue(text_[position_++]));
        return unit;
      };
      char32_t unit = readUnit();
      // A high surrogate is joined only when another \U escape follows at once and gives a low
      // surrogate; otherwise position_ returns to that backslash and the second escape is read on
      // its own.
      if (UnicodeText::isHighSurrogate(unit) && text_.substr(position_, 2) == "\\U") {
        const std::size_t saved = position_;
        position_ += 2;
        const char32_t low = readUnit();
        if (UnicodeText::isLowSurrogate(low)) {
          unit = UnicodeText::combineSurrogates(unit, low);
        } else {
          position_ = saved;
        }
      }
      return UnicodeText::appendUTF8(text, unit);
    }
    default:
      // Any non-octal character after a backslash, including a quote, a backslash or a line break,
      // stands for itself.
      if (!isOctalDigit(c)) {
        text += c;
        return true;
      }
      auto value = static_cast<char32_t>(c - '0');
      // At most three octal digits: "\1012" reads 0101 = 65 and leaves "2" as text.
      for (int digits = 1; digits < 3 && !atEnd() && isOctalDigit(peek()); ++digits)
        value = value * 8 + static_cast<char32_t>(text_[position_++] - '0');
      return UnicodeText::appendUTF8(text, value);
  }
}

std::optional<std::string> OpenStepPlistReader::readUnquotedString() {
  const std::size_t start = position_;
  while (!atEnd() && isUnquotedCharacter(peek())) ++position_;
  // A character that cannot start an unquoted string, such as '=' or '}', gives no string, and the
  // caller fails.
  if (position_ == start) return std::nullopt;
  return std::string(text_.substr(start, position_ - start));
}

std::optional<Value> OpenStepPlistReader::readData() {
  ++position_;  // '<'
  Data data;
  for (;;) {
    while (!atEnd() && isBlank(peek())) ++position_;
    if (atEnd()) return std::nullopt;
    if (peek() == '>') {
      ++position_;
      return Value(std::move(data));
    }
    // A lone digit just before the end of the text has no partner and fails.
    if (position_ + 1 >= text_.size()) return std::nullopt;
    const int high = hexDigitValue(text_[position_]);
    const int low = hexDigitValue(text_[position_ + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // For "bd": 11 * 16 + 13 = 189.
    data.push_back(static_cast<std::uint8_t>(high * 16 + low));
    position_ += 2;
  }
}

bool OpenStepPlistReader::skipBlanks() {
  for (;;) {
    while (!atEnd() && isBlank(peek())) ++position_;
    const std::string_view rest = text_.substr(position_);
    if (rest.starts_with("//")) {
      const std::size_t lineEnd = rest.find_first_of("\n\r");
      // A line comment ends before its line break, which the next pass skips as a blank; with no
      // break, it runs to the end of the text.
      position_ = lineEnd == std::string_view::npos ? text_.size() : position_ + lineEnd;
    } else if (rest.starts_with("/*")) {
      const std::size_t commentEnd = rest.find("*/", 2);
      if (commentEnd == std::string_view::npos) return false;
      position_ += commentEnd + 2;
    } else {
      return true;
    }
  }
}

bool OpenStepPlistReader::take(char expected) {
  // Skips blanks and comments itself, so callers may use it directly after a value.
  if (!skipBlanks() || atEnd() || peek() != expected) return false;
  ++position_;
  return true;
}

}  // namespace hv

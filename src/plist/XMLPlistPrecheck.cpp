/*
 * Scans XML text for constructs that a later XML parser could mishandle, and answers only yes or
 * no. accepts refuses any NUL. run then walks from one '<' to the next with position_ as its
 * cursor: comments, CDATA, processing instructions and declarations are skipped whole, and closing
 * tags lower depth_. readStartTag raises depth_ and, for integer, real and date elements, hands
 * their text up to the next '<' to the static format checks. Any construct left open or lexed
 * ambiguously refuses the whole document.
 */
#include "plist/XMLPlistPrecheck.h"

#include <algorithm>
#include <cstdint>

#include "plist/PropertyList.h"

namespace hv {

namespace {

constexpr int kMaxElementDepth = plist::kMaxDepth + 2;

bool isXMLBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isXMLBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isXMLBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Removes the leading run of digits of `text`; answers how many there were.
std::size_t takeDigits(std::string_view& text) {
  std::size_t count = 0;
  while (count < text.size() && isDigit(text[count])) ++count;
  text.remove_prefix(count);
  return count;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  // Lengths must match; OR-ing with 0x20 folds ASCII letter case, which is enough against the
  // lowercase words passed in.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return (x | 0x20) == (y | 0x20); });
}

// The number that the `width` digits at `offset` of `text` spell.
int digitsValue(std::string_view text, std::size_t offset, std::size_t width) {
  int value = 0;
  // Callers have already checked that these characters are digits.
  for (std::size_t i = offset; i < offset + width; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

}  // namespace

bool XMLPlistPrecheck::accepts(std::string_view xml) {
  if (xml.find('\0') != std::string_view::npos) return false;
  XMLPlistPrecheck check(xml);
  return check.run();
}

bool XMLPlistPrecheck::run() {
  for (;;) {
    position_ = xml_.find('<', position_);
    // Text after the last construct is not inspected, and a text with no '<' at all passes.
    if (position_ == std::string_view::npos) return true;
    const std::string_view rest = xml_.substr(position_);
    bool ok = false;
    if (rest.starts_with("<!--")) {
      ok = skipTo("-->", false);
    } else if (rest.starts_with("<![CDATA[")) {
      ok = skipTo("]]>", false);
    } else if (rest.starts_with("<?")) {
      ok = skipTo("?>", true);
    } else if (rest.starts_with("<!")) {
      ok = skipTo(">", true);
    } else if (rest.starts_with("</")) {
      ok = skipTo(">", true);
      // A stray closing tag cannot push depth_ below zero, so extra closers never buy room for
      // deeper nesting.
      depth_ = std::max(0, depth_ - 1);
    } else {
      ok = readStartTag();
    }
    if (!ok) return false;
  }
}

bool XMLPlistPrecheck::skipTo(std::string_view terminator, bool plain) {
  const std::size_t end = xml_.find(terminator, position_ + 2);
  if (end == std::string_view::npos) return false;
  if (plain) {
    const std::string_view body = xml_.substr(position_ + 1, end - position_ - 1);
    // For <a b="x>y"> the search stops at the first '>', leaving the body a b="x with one quote,
    // so the tag is refused. A '[' refuses a declaration with an internal subset.
    if (body.find_first_of("<[") != std::string_view::npos) return false;
    if (std::count(body.begin(), body.end(), '"') % 2 != 0) return false;
  }
  position_ = end + terminator.size();
  return true;
}

bool XMLPlistPrecheck::readStartTag() {
  const std::size_t start = position_;
  if (!skipTo(">", true)) return false;
  // The body excludes the '<' and the final '>': for "<integer>" it is "integer".
  const std::string_view body = xml_.substr(start + 1, position_ - start - 2);
  // A self-closing element such as <true/> opens and closes at once, so it adds no depth.
  if (body.ends_with('/')) return true;
  if (++depth_ > kMaxElementDepth) return false;
  const std::string_view name = body.substr(0, body.find_first_of(" \t\r\n/"));
  if (name == "integer" || name == "real" || name == "date") return scalarTextIsFaithful(name);
  return true;
}

bool XMLPlistPrecheck::scalarTextIsFaithful(std::string_view name) const {
  // position_ is just past the start tag, so the text runs to the next '<'; when no '<' follows,
  // the document fails.
  const std::size_t end = xml_.find('<', position_);
  if (end == std::string_view::npos) return false;
  // Only the closing tag may follow: no comment or CDATA inside a number.
  const std::string_view after = xml_.substr(end);
  if (!after.starts_with("</") || !after.substr(2).starts_with(name)) return false;
  // Surrounding blanks are allowed: "<integer> 5 </integer>" checks "5".
  const std::string_view text = trimmed(xml_.substr(position_, end - position_));
  if (name == "integer") return isInteger(text);
  if (name == "real") return isReal(text);
  return isDate(text);
}

bool XMLPlistPrecheck::isInteger(std::string_view text) {
  const bool negative = text.starts_with('-');
  if (negative || text.starts_with('+')) text.remove_prefix(1);
  std::uint64_t value = 0;
  if (text.starts_with("0x") || text.starts_with("0X")) {
    text.remove_prefix(2);
    if (text.empty()) return false;
    for (const char c : text) {
      // The check comes before the shift, so no high bits are lost; a seventeenth significant hex
      // digit fails.
      if (!isHexDigit(c) || value > (UINT64_MAX >> 4)) return false;
      const int digit = isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
      value = (value << 4) | static_cast<std::uint64_t>(digit);
    }
  } else {
    // A lone "0" passes but "007" fails, and so does an empty text after the sign.
    if (text.empty() || (text.size() > 1 && text.front() == '0')) return false;
    for (const char c : text) {
      const auto digit = static_cast<std::uint64_t>(c - '0');
      // Refuses any value past UINT64_MAX before it can wrap.
      if (!isDigit(c) || value > (UINT64_MAX - digit) / 10) return false;
      value = value * 10 + digit;
    }
  }
  // A negative number may reach a magnitude of 2^63, so "-9223372036854775808" passes; positive
  // numbers may go up to UINT64_MAX.
  return !negative || value <= static_cast<std::uint64_t>(INT64_MAX) + 1;
}

bool XMLPlistPrecheck::isReal(std::string_view text) {
  if (text.starts_with('-') || text.starts_with('+')) text.remove_prefix(1);
  if (equalsIgnoringCase(text, "nan") || equalsIgnoringCase(text, "inf") ||
      equalsIgnoringCase(text, "infinity"))
    return true;
  // Digits on both sides of the point count together: "1." and ".5" pass, "." fails.
  std::size_t digits = takeDigits(text);
  if (text.starts_with('.')) {
    text.remove_prefix(1);
    digits += takeDigits(text);
  }
  if (digits == 0) return false;
  if (text.starts_with('e') || text.starts_with('E')) {
    text.remove_prefix(1);
    if (text.starts_with('-') || text.starts_with('+')) text.remove_prefix(1);
    // An exponent needs at least one digit: "1e" and "1e+" fail.
    if (takeDigits(text) == 0) return false;
  }
  // Anything left over, as in "1.5x", fails.
  return text.empty();
}

bool XMLPlistPrecheck::isDate(std::string_view text) {
  constexpr std::string_view kForm = "dddd-dd-ddTdd:dd:ddZ";
  if (text.size() != kForm.size()) return false;
  for (std::size_t i = 0; i < kForm.size(); ++i) {
    // Each 'd' in the form stands for any digit; every other character must match exactly.
    if (kForm[i] == 'd' ? !isDigit(text[i]) : text[i] != kForm[i]) return false;
  }
  const int year = digitsValue(text, 0, 4);
  const int month = digitsValue(text, 5, 2);
  const int day = digitsValue(text, 8, 2);
  // Days go up to 31 in every month and seconds up to 60; hours and minutes need only an upper
  // bound, since two digits are never negative.
  return year >= 1934 && year <= 2068 && month >= 1 && month <= 12 && day >= 1 && day <= 31 &&
         digitsValue(text, 11, 2) <= 23 && digitsValue(text, 14, 2) <= 59 &&
         digitsValue(text, 17, 2) <= 60;
}

}  // namespace hv

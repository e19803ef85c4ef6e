#include "plist/XMLPlistScalars.h"

#include <locale.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

namespace hv {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

void skipBlanks(std::string_view& text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
}

std::string_view trimmed(std::string_view text) {
  skipBlanks(text);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The value of the hexadecimal digit `c`, or -1.
int hexDigitValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The magnitude that `digits` spell in `base` (10 or 16), or none when they
// are empty, hold another character or exceed 64 bits.
std::optional<std::uint64_t> magnitude(std::string_view digits, unsigned base) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    const int digit = base == 16 ? hexDigitValue(c) : (isDigit(c) ? c - '0' : -1);
    if (digit < 0) return std::nullopt;
    if (value > (std::numeric_limits<std::uint64_t>::max() - static_cast<unsigned>(digit)) / base)
      return std::nullopt;
    value = value * base + static_cast<unsigned>(digit);
  }
  return value;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return (x | 0x20) == (y | 0x20); });
}

// Removes the leading run of digits of `text`; answers how many there were.
std::size_t takeDigits(std::string_view& text) {
  std::size_t count = 0;
  while (count < text.size() && isDigit(text[count])) ++count;
  text.remove_prefix(count);
  return count;
}

// Whether `text` (without its sign) is a decimal number: digits with an
// optional fraction, at least one digit, and an optional exponent.
bool isDecimal(std::string_view text) {
  std::size_t digits = takeDigits(text);
  if (text.starts_with('.')) {
    text.remove_prefix(1);
    digits += takeDigits(text);
  }
  if (digits == 0) return false;
  if (text.starts_with('e') || text.starts_with('E')) {
    text.remove_prefix(1);
    if (text.starts_with('-') || text.starts_with('+')) text.remove_prefix(1);
    if (takeDigits(text) == 0) return false;
  }
  return text.empty();
}

// The C locale, so that a decimal point is '.' whatever the process set.
locale_t cLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

// The number that the `width` digits at `offset` of `text` spell.
int digitsValue(std::string_view text, std::size_t offset, std::size_t width) {
  int value = 0;
  for (std::size_t i = offset; i < offset + width; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

// The value of a Base64 character, or -1.
int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (isDigit(c)) return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::optional<Value> XMLPlistScalars::integer(std::string_view text) {
  skipBlanks(text);
  const bool negative = text.starts_with('-');
  if (negative || text.starts_with('+')) {
    text.remove_prefix(1);
    skipBlanks(text);
  }
  text = trimmed(text);
  const bool hex = text.starts_with("0x") || text.starts_with("0X");
  const std::optional<std::uint64_t> value = magnitude(text.substr(hex ? 2 : 0), hex ? 16 : 10);
  if (!value) return std::nullopt;
  constexpr auto kSignedMax = static_cast<std::uint64_t>(std::numeric_limits<long long>::max());
  if (negative) {
    if (*value > kSignedMax + 1) return std::nullopt;
    // Two's complement negation, which also holds the signed minimum.
    return Value(static_cast<long long>(~*value + 1));
  }
  if (*value > kSignedMax) return Value(static_cast<unsigned long long>(*value));
  return Value(static_cast<long long>(*value));
}

std::optional<Value> XMLPlistScalars::real(std::string_view text) {
  text = trimmed(text);
  std::string_view unsigned_ = text;
  if (unsigned_.starts_with('-') || unsigned_.starts_with('+')) unsigned_.remove_prefix(1);
  const bool special = equalsIgnoringCase(unsigned_, "nan") ||
                       equalsIgnoringCase(unsigned_, "inf") ||
                       equalsIgnoringCase(unsigned_, "infinity");
  if ((!special && !isDecimal(unsigned_)) || cLocale() == nullptr) return std::nullopt;
  const std::string terminated(text);
  return Value(strtod_l(terminated.c_str(), nullptr, cLocale()));
}

std::optional<Value> XMLPlistScalars::date(std::string_view text) {
  text = trimmed(text);
  constexpr std::string_view kForm = "dddd-dd-ddTdd:dd:ddZ";
  if (text.size() != kForm.size()) return std::nullopt;
  for (std::size_t i = 0; i < kForm.size(); ++i) {
    if (kForm[i] == 'd' ? !isDigit(text[i]) : text[i] != kForm[i]) return std::nullopt;
  }
  const int year = digitsValue(text, 0, 4);
  const int month = digitsValue(text, 5, 2);
  const int day = digitsValue(text, 8, 2);
  const int hour = digitsValue(text, 11, 2);
  const int minute = digitsValue(text, 14, 2);
  const int second = digitsValue(text, 17, 2);
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
      second > 60)
    return std::nullopt;
  using namespace std::chrono;
  // The first of the month plus the days, so that a day past the month's
  // end rolls into the next month.
  const sys_days midnight = sys_days(std::chrono::year(year) / month / 1) + days(day - 1);
  const sys_seconds time = midnight + hours(hour) + minutes(minute) + seconds(second);
  return Value(Date{static_cast<double>(time.time_since_epoch().count())});
}

std::optional<Value> XMLPlistScalars::data(std::string_view text) {
  Data bytes;
  bytes.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  int bitCount = 0;
  std::size_t characters = 0;
  bool padded = false;
  for (const char c : text) {
    if (isBlank(c)) continue;
    if (c == '=') {
      padded = true;
      continue;
    }
    const int value = base64Value(c);
    if (value < 0 || padded) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    bitCount += 6;
    ++characters;
    if (bitCount >= 8) {
      bitCount -= 8;
      bytes.push_back(static_cast<std::uint8_t>(bits >> bitCount));
      bits &= (1u << bitCount) - 1;
    }
  }
  // A lone character in the last group carries no whole byte.
  if (characters % 4 == 1) return std::nullopt;
  return Value(std::move(bytes));
}

}  // namespace hv

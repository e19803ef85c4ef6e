#include "util/ActionCode.h"

#include <cmath>
#include <limits>

namespace hv {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The number of digits at the start of `text`.
std::size_t digitsAtStart(std::string_view text) {
  std::size_t count = 0;
  while (count < text.size() && isDigit(text[count])) ++count;
  return count;
}

// The value of `digits` (decimal digits only), or 0 when it passes `limit`.
std::uint64_t valueOf(std::string_view digits, std::uint64_t limit) {
  std::uint64_t value = 0;
  for (const char c : digits) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (limit - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::int64_t actionCodeOfText(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  const std::string_view integer = text.substr(0, digitsAtStart(text));
  std::string_view rest = text.substr(integer.size());
  std::size_t fractionDigits = 0;
  if (!rest.empty() && rest.front() == '.') {
    rest.remove_prefix(1);
    fractionDigits = digitsAtStart(rest);
    rest.remove_prefix(fractionDigits);
  }
  if (!rest.empty() || integer.size() + fractionDigits == 0) return 0;

  constexpr auto kMaxPositive =
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // The negative range reaches one further: -9223372036854775808.
  const std::uint64_t magnitude = valueOf(integer, negative ? kMaxPositive + 1 : kMaxPositive);
  if (!negative) return static_cast<std::int64_t>(magnitude);
  // Negated in unsigned arithmetic, which wraps, so that the lowest value
  // needs no signed overflow.
  return static_cast<std::int64_t>(0 - magnitude);
}

std::int64_t actionCodeOfNumber(double number) {
  // 2^63: the first value beyond the range; -2^63 is the last within it.
  constexpr double kBeyond = 9223372036854775808.0;
  if (!std::isfinite(number)) return 0;
  const double integer = std::trunc(number);
  if (integer >= kBeyond || integer < -kBeyond) return 0;
  return static_cast<std::int64_t>(integer);
}

}  // namespace hv

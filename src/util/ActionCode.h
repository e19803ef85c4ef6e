// ActionCode: the action code that an envelope's "actionId" names. The agent
// reads the meeting client's requests with it, the plug-in's side the
// messages it receives, so both ends agree on every text.
#pragma once

#include <cstdint>
#include <string_view>

namespace hv {

// The integer part of an action code text. The text is an optional "+" or
// "-", decimal digits, and optionally "." and more decimal digits, with at
// least one digit in all ("1.", ".5" and "007" are numbers; "+", "." and ""
// are not). Anything else (blanks, an exponent, grouping, other letters)
// reads as 0, and so does an integer part beyond the 64-bit range, however
// many digits it has. Leading zeros do not count towards the range. Pure;
// any thread; never fails.
std::int64_t actionCodeOfText(std::string_view text);

// The integer part of a number given as a JSON number, truncated toward
// zero; 0 for NaN, an infinity or a value beyond the 64-bit range. Pure; any
// thread; never fails.
std::int64_t actionCodeOfNumber(double number);

}  // namespace hv

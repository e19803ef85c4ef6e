// hStringUtils: JSON text to and from values, the null test, and text
// height. Class operations only; no state; every operation may be called
// from any thread, concurrently, and none blocks.
//
// JSON is written pretty-printed (two-space indentation) as UTF-8 with
// nothing after the closing brace or bracket, members in the dictionary's
// order, and read with top-level fragments allowed (a bare text, number,
// boolean or null). Reading rejects empty input, invalid UTF-8, trailing
// content and nesting deeper than kMaxJSONDepth. JSON integers read as
// integers (unsigned above the signed 64-bit range), other numbers as reals,
// null as the null value; a repeated member name keeps its first place and
// its last value.
#pragma once

#include <optional>
#include <string>

#include "base/Value.h"

namespace hv {

class hStringUtils {
 public:
  // The deepest nesting of arrays and objects that reading and writing
  // accept.
  static constexpr int kMaxJSONDepth = 512;

  // YES for an absent value and for the null value; NO for everything else
  // (an empty text, 0, an empty collection).
  static bool isNullString(const Value* value);
  static bool isNullString(const std::optional<Value>& value);

  // Pretty-printed UTF-8 JSON bytes of a dictionary or an array; none when
  // the value is absent or cannot be written: another top-level type, a date
  // or data inside, a number that is not finite, a text that is not UTF-8,
  // nesting deeper than kMaxJSONDepth.
  static std::optional<Data> toJSONData(const std::optional<Value>& value);
  // The same as text; none where toJSONData answers none.
  static std::optional<std::string> toJSONString(const std::optional<Value>& value);

  // The compact JSON text of any value (a text, a number... too); none when
  // JSON cannot carry it, as for toJSONData.
  static std::optional<std::string> toCompactJSONString(const Value& value);

  // The value that UTF-8 JSON bytes hold (the null value for JSON null);
  // none for absent, empty or malformed bytes.
  static std::optional<Value> toArrayOrNSDictionaryWithData(const std::optional<Data>& data);
  // The value that a JSON text holds; none for an absent or malformed text.
  static std::optional<Value> toArrayOrNSDictionary(const std::optional<std::string>& text);
  static std::optional<Value> toArrayOrNSDictionary(const std::string& text);
  // For a value: none for absent or the null value, the parse of a text,
  // none for any other type.
  static std::optional<Value> toArrayOrNSDictionary(const std::optional<Value>& text);

  // The UTF-8 bytes of a text (empty for the empty text); none for an absent
  // text.
  static std::optional<Data> stringToNSData(const std::optional<std::string>& text);

  // The height in points that `text` takes when laid out in `font` (a Pango
  // font description such as "DejaVu Sans 12") within `width` points, lines
  // wrapped at word boundaries and within words that do not fit, with no
  // padding at the ends of lines. 0 for an absent text or font, the empty
  // text, text that is not UTF-8 or holds NUL, a width that is not a
  // positive finite number, or when no layout can be made. Does not block
  // beyond the layout itself. Lives in the hvtextlayout library, so that
  // programs that never measure text do not link a text engine. Nothing in
  // the agent or its tools calls this today; kept for its callers' interface.
  static double heightForStringDrawing(const std::optional<std::string>& text,
                                       const std::optional<std::string>& font, double width);
};

}  // namespace hv

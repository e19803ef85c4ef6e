// hStringUtils: JSON text to and from values, the null test, and text
// height. Class operations only; no state; any thread.
//
// JSON is written pretty-printed as UTF-8 with nothing after the closing
// brace or bracket, and read with top-level fragments allowed (a bare text,
// number, boolean or null). Reading rejects invalid UTF-8 and nesting deeper
// than kMaxJSONDepth.
#pragma once

#include <optional>
#include <string>

#include "platform/Value.h"

namespace hv {

class hStringUtils {
 public:
  // The deepest nesting of arrays and objects that reading accepts.
  static constexpr int kMaxJSONDepth = 512;

  // YES for an absent value and for the null value; NO for everything else.
  static bool isNullString(const Value* value);
  static bool isNullString(const std::optional<Value>& value);

  // Pretty-printed UTF-8 JSON bytes of a dictionary or an array, or none when
  // the value is absent or cannot be written (another top-level type, a date
  // or data inside, a number that is not finite).
  static std::optional<Data> toJSONData(const std::optional<Value>& value);
  // The same as text.
  static std::optional<std::string> toJSONString(const std::optional<Value>& value);

  // The value that UTF-8 JSON bytes hold, or none.
  static std::optional<Value> toArrayOrNSDictionaryWithData(const std::optional<Data>& data);
  // The value that a JSON text holds, or none (also for an absent text).
  static std::optional<Value> toArrayOrNSDictionary(const std::optional<std::string>& text);
  // For a value: none for absent or the null value, the parse of a text,
  // none for any other type.
  static std::optional<Value> toArrayOrNSDictionary(const std::optional<Value>& text);

  // The UTF-8 bytes of a text; none for an absent text.
  static std::optional<Data> stringToNSData(const std::optional<std::string>& text);

  // The height in points that `text` takes when laid out in `font` (a font
  // description such as "DejaVu Sans 12") within `width` points; 0 for an
  // absent text or font. Lives in the hvtextlayout library, so that programs
  // that never measure text do not link a text engine.
  static double heightForStringDrawing(const std::optional<std::string>& text,
                                       const std::optional<std::string>& font, double width);
};

}  // namespace hv

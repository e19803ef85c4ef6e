// XMLPlistWriter: writes a Value as an XML property list.
//
// The document has the usual prolog and DOCTYPE, one element per line,
// indented by tabs. Texts and keys are escaped (& < > as entities; carriage
// return and the other control characters XML cannot carry literally as
// numeric references, so they read back unchanged). Dates are written in
// whole seconds, data as Base64 in lines of 64 characters, reals in the
// shortest form that reads back as the same number ("nan", "+infinity" and
// "-infinity" for the others).
//
// Not writable, so the whole write answers none: the null value, a text or
// key that is not valid UTF-8 or holds a character XML 1.0 cannot carry
// (NUL, U+FFFE, U+FFFF; a binary list may hold them), a date outside the
// years 1 to 9999, and nesting deeper than plist::kMaxDepth. So whatever is
// written reads back equal.
#pragma once

#include <string>

#include "base/Expected.h"
#include "base/Value.h"

namespace hv {

class XMLPlistWriter {
 public:
  // The XML document of `value`; fails when it is not writable. Does not
  // block beyond the computation; any thread.
  static Expected<std::string> write(const Value& value);

 private:
  bool writeValue(const Value& value, int depth);
  bool writeText(const char* tag, const std::string& text);
  bool writeDate(const Date& date);
  void writeData(const Data& data);
  void writeReal(double real);
  void writeLine(const std::string& line, int indent);

  std::string out_;
};

}  // namespace hv

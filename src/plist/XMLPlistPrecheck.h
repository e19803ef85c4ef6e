// XMLPlistPrecheck: the checks an XML property list must pass before it is
// handed to libplist, for what libplist 2.2 does not guard itself.
//
// - NUL bytes, which XML cannot hold: libplist 2.2 aborts on an assertion
//   when a text it read holds one.
// - Nesting: libplist frees its trees recursively, so a document nested a
//   million elements deep overflows the stack. Elements may nest at most
//   plist::kMaxDepth + 2 deep (the plist element and a scalar element around
//   the arrays and dictionaries).
// - Scalars that libplist would read wrongly without saying so: an <integer>
//   must be a decimal or 0x-hex number within the 64-bit ranges (no leading
//   zeros, which libplist would read as octal); a <real> a decimal number,
//   "nan", "inf" or "infinity" (optionally signed); a <date> the form
//   "YYYY-MM-DDTHH:MM:SSZ" with a year from 1934 to 2068, the span libplist
//   holds as 32-bit seconds from 2001.
//
// Markup is lexed as XML does: comments, CDATA sections, processing
// instructions and declarations are skipped. Where libplist might lex a
// construct differently (a declaration with an internal subset, a '<' inside
// a declaration or tag, an unbalanced quote, anything left open) the
// document is refused, so libplist never sees more nesting than counted here.
#pragma once

#include <cstddef>
#include <string_view>

namespace hv {

class XMLPlistPrecheck {
 public:
  // Whether `xml` may be handed to libplist. Pure; any thread.
  static bool accepts(std::string_view xml);

 private:
  explicit XMLPlistPrecheck(std::string_view xml) : xml_(xml) {}

  bool run();
  // Skips the construct at `position_` that ends with `terminator`; NO when
  // it is left open or, with `plain`, holds a '<', a '[' or an odd number of
  // double quotes.
  bool skipTo(std::string_view terminator, bool plain);
  bool readStartTag();
  // Whether the text of the scalar element `name`, which starts at
  // `position_`, is one libplist reads faithfully.
  bool scalarTextIsFaithful(std::string_view name) const;

  static bool isInteger(std::string_view text);
  static bool isReal(std::string_view text);
  static bool isDate(std::string_view text);

  std::string_view xml_;
  std::size_t position_ = 0;
  int depth_ = 0;
};

}  // namespace hv

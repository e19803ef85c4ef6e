// OpenStepPlistReader: reads the old-style OpenStep text format.
//
//   { key = value; ... }     a dictionary (a later key replaces an earlier
//                            one; "key;" alone stands for key = key)
//   ( value, value, ... )    an array; a comma may follow the last element
//   "text" or 'text'         a quoted string with the escapes \a \b \f \n \r
//                            \t \v, \ooo (octal, one to three digits, read as
//                            that Latin-1 character), \Uxxxx (one to four hex
//                            digits, a UTF-16 code unit; a surrogate pair in
//                            two escapes joins, a lone surrogate is an error);
//                            any other character after a backslash stands for
//                            itself (\\ \" \' and a line break)
//   text                     an unquoted string of letters, digits and _$/:.-
//   <0fbd 7771>              data, as pairs of hex digits, blanks allowed
//   // and /* */             comments, anywhere blanks may stand (blanks:
//                            space, tab, line feed, carriage return, vertical
//                            tab, form feed)
//
// Every scalar is a string, as in the format itself: "1" and 1 both answer
// the text "1". A document that is a list of key = value; pairs without
// braces (a strings file) answers that dictionary. The text must be UTF-8
// (a leading byte-order mark is skipped); nesting deeper than
// plist::kMaxDepth answers none.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/Expected.h"
#include "base/Value.h"

namespace hv {

class OpenStepPlistReader {
 public:
  // The value the document holds; fails when it is not one complete
  // OpenStep document. Does not block beyond the computation; any thread.
  static Expected<Value> read(std::string_view text);

 private:
  explicit OpenStepPlistReader(std::string_view text) : text_(text) {}

  std::optional<Value> readDocument();
  std::optional<Value> readValue(int depth);
  std::optional<Value> readDictionary(int depth);
  std::optional<Value> readArray(int depth);
  // The pairs of a dictionary up to `closing` ('}' or, for a strings file,
  // the end of the text, given as '\0').
  std::optional<Dictionary> readDictionaryEntries(char closing, int depth);
  std::optional<std::string> readString();
  std::optional<std::string> readQuotedString();
  std::optional<std::string> readUnquotedString();
  bool readEscape(std::string& text);
  std::optional<Value> readData();

  // Skips blanks and comments; NO when the text ends inside a comment.
  bool skipBlanks();
  bool atEnd() const { return position_ >= text_.size(); }
  char peek() const { return text_[position_]; }
  // Skips blanks and takes `expected`; NO when something else comes.
  bool take(char expected);

  std::string_view text_;
  std::size_t position_ = 0;
};

}  // namespace hv

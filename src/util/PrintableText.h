// PrintableText: text from elsewhere (file names, certificate fields, the
// values of property lists, error texts that quote them) made safe to print
// as part of one line for a person or a line-reading program: nothing in it
// can end the line, move the cursor, change the terminal's state or reorder
// what follows, and no byte is lost. The tools print every such text through
// it.
//
// Escapes, in the manner of `ls -b` and C:
//   backslash                                   \\    (not by
//                                                       escapedKeepingBackslashes)
//   tab, line feed, carriage return             \t \n \r
//   other C0 controls (U+0000-U+001F), DEL      \xHH
//   a byte that starts no valid UTF-8 sequence  \xHH
//   C1 controls (U+0080-U+009F), the line and paragraph separators
//   (U+2028, U+2029) and the bidirectional embeddings, overrides and
//   isolates (U+202A-U+202E, U+2066-U+2069)     \xHH for each of its bytes
// HH is two lower-case hexadecimal digits of the byte. Everything else (all
// other valid UTF-8) is kept as it is, so ordinary text prints unchanged,
// and the escaped form can be read back to the very bytes.
#pragma once

#include <string>
#include <string_view>

namespace hv {

class PrintableText {
 public:
  // `text` escaped as above. Pure; does not block; any thread.
  static std::string escaped(std::string_view text);

  // The same, with backslashes left as they are: for texts written in a
  // notation whose backslashes already escape (such as a certificate's
  // name in RFC 2253 form). Pure; does not block; any thread.
  static std::string escapedKeepingBackslashes(std::string_view text);

 private:
  static std::string escape(std::string_view text, bool backslashes);
};

}  // namespace hv

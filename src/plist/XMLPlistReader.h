// XMLPlistReader: reads the XML property-list format through libplist 2.2,
// after XMLPlistPrecheck has passed the document.
//
// Type mapping: <integer> answers a signed integer, or an unsigned one above
// the signed range; <real> a real; <true/> and <false/> booleans; <date>
// a date (whole seconds); <data> data; <string> a text, which must be valid
// UTF-8; <array> and <dict> an array and a dictionary in document order (a
// repeated key keeps its first place and its last value). A keyed-archive
// reference, which libplist turns into a UID, answers {"CF$UID": number} as
// written. Nesting deeper than plist::kMaxDepth answers none.
#pragma once

#include <optional>
#include <string_view>

#include "platform/Value.h"

namespace hv {

class XMLPlistReader {
 public:
  // The value the document holds, or none. Does not block beyond the
  // computation; any thread.
  static std::optional<Value> read(std::string_view xml);
};

}  // namespace hv

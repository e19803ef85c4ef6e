// Property lists: reading the XML, binary ("bplist00") and old-style
// OpenStep text formats, and writing XML.
//
// The format is told by the content: the binary signature, else XML when the
// first character after a byte-order mark and blanks is '<' and opens a tag
// (not OpenStep data such as <0fbd>), else OpenStep.
// XML is UTF-8 or UTF-16 with a byte-order mark (or any encoding its
// declaration names); OpenStep text is UTF-8. What each format maps to is described with its reader
// (BinaryPlistReader, XMLPlistReader, OpenStepPlistReader) and the writer
// (XMLPlistWriter). A keyed-archive UID reads as the dictionary
// {"CF$UID": number}. Reading and writing files is PropertyListFile's.
#pragma once

#include <string>

#include "base/Expected.h"
#include "base/Value.h"

namespace hv::plist {

// The deepest nesting of arrays and dictionaries that reading and writing
// accept.
inline constexpr int kMaxDepth = 512;

// The value that `bytes` hold in any of the three formats; fails when they
// are empty, not a property list, truncated, cyclic, nested deeper than
// kMaxDepth or otherwise beyond what the readers take. Never throws, never
// hangs; does not block. Any thread.
Expected<Value> parse(const Data& bytes);

// The XML property-list text of `value`; fails when it holds something a
// property list cannot carry (the null value, text that is not UTF-8 or holds
// NUL, U+FFFE or U+FFFF, a date outside the years 1 to 9999, nesting deeper
// than kMaxDepth).
// Does not block. Any thread.
Expected<std::string> toXML(const Value& value);

}  // namespace hv::plist

// Property lists: reading the XML, binary ("bplist00") and old-style
// OpenStep text formats, and writing XML.
#pragma once

#include <optional>
#include <string>

#include "platform/Value.h"

namespace hv::plist {

// The value that `bytes` hold in any of the three formats, or none when they
// are not a property list, are truncated, cyclic or nested deeper than the
// reader allows. Never throws, never hangs. Any thread.
std::optional<Value> parse(const Data& bytes);

// parse() of the whole file at `path`; none when it cannot be read.
std::optional<Value> readFile(const std::string& path);

// The XML property-list text of `value`, or none when it holds something a
// property list cannot carry (the null value).
std::optional<std::string> toXML(const Value& value);

// Writes toXML(value) to `path` atomically; NO on any failure.
bool writeXMLFile(const std::string& path, const Value& value);

}  // namespace hv::plist

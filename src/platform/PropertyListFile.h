// Property-list files: a whole file read and parsed, and a value written as
// XML in one step. The formats themselves are plist/PropertyList's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/Value.h"

namespace hv::plist {

// The most bytes readFile() reads by default: the cap of an Info.plist, a
// preferences domain and a configuration file, well above any real one.
inline constexpr std::uint64_t kMaxFileBytes = 4u * 1024 * 1024;

// parse() of the whole file at `path`; none when it is missing, unreadable,
// not a regular file (a directory, FIFO, socket or device is neither read
// nor waited on), larger than `maxBytes` (refused unread) or not a property
// list. Blocks only on the read of a regular file. Any thread.
std::optional<Value> readFile(const std::string& path, std::uint64_t maxBytes = kMaxFileBytes);

// Writes toXML(value) to an auxiliary file beside `path` and renames it over
// `path` in one step; NO on any failure, leaving `path` as it was. Blocks on
// the file write. Any thread.
bool writeXMLFile(const std::string& path, const Value& value);

}  // namespace hv::plist

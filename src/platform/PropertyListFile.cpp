/*
 * Joins the file helpers with the plist parser and writer: reads are size-capped before parsing,
 * and writes replace the file atomically.
 */
#include "platform/PropertyListFile.h"

#include "platform/FileSystem.h"
#include "plist/PropertyList.h"

namespace hv::plist {

std::optional<Value> readFile(const std::string& path, std::uint64_t maxBytes) {
  const std::optional<Data> bytes = fs::contentsAtPath(path, maxBytes);
  if (!bytes) return std::nullopt;
  // A parse error is folded into none, and its details are dropped.
  Expected<Value> value = parse(*bytes);
  if (!value) return std::nullopt;
  return std::move(*value);
}

bool writeXMLFile(const std::string& path, const Value& value) {
  const Expected<std::string> xml = toXML(value);
  if (!xml) return false;
  return fs::writeAtomically(path, Data(xml->begin(), xml->end()));
}

}  // namespace hv::plist

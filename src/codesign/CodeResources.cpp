/*
 * Reads and writes the sealed-file list as a property list. parse decodes any plist format and
 * bounds the files2 dictionary by kMaxEntries before touching any entry. It then checks each path
 * with isValidPath and turns each value into a file digest or a link target through resourceOf;
 * the first bad entry fails the whole parse. toXML rebuilds a files2 dictionary from entries_ that
 * holds only the hash2 or symlink key of each entry.
 */
#include "codesign/CodeResources.h"

#include "codesign/CodeSignLimits.h"
#include "plist/PropertyList.h"

namespace hv::codesign {

namespace {

constexpr const char* kFilesKey = "files2";
constexpr const char* kHashKey = "hash2";
constexpr const char* kLinkKey = "symlink";
constexpr std::size_t kSha256Bytes = 32;
constexpr const char* kSignatureFolder = "_CodeSignature";

// The entry at `path` that `value` describes.
Expected<SealedResource> resourceOf(const std::string& path, const Value& value) {
  const Value* hash = value.find(kHashKey);
  const Value* link = value.find(kLinkKey);
  // Exactly one of the two keys must be present, so an entry with both or with neither fails. A
  // hash2 must be data of exactly 32 bytes, and a symlink must be a non-empty text.
  if (hash != nullptr && link == nullptr && hash->asData() &&
      hash->asData()->size() == kSha256Bytes)
    return SealedResource::file(*hash->asData());
  if (link != nullptr && hash == nullptr && link->asString() && !link->asString()->empty())
    return SealedResource::link(*link->asString());
  return Failure{"CodeResources has no valid hash2 or symlink for " + path};
}

}  // namespace

Expected<CodeResources> CodeResources::parse(const Data& bytes) {
  const Expected<Value> document = plist::parse(bytes);
  const Value* files = document ? document->find(kFilesKey) : nullptr;
  if (files == nullptr || !files->asDictionary())
    return Failure{"CodeResources is not a property list with a files2 dictionary"};
  // The count is checked before the loop, so an oversized list is refused without checking any
  // path.
  if (files->asDictionary()->size() > kMaxEntries)
    return Failure{"CodeResources lists more than " + std::to_string(kMaxEntries) + " files"};
  Entries entries;
  for (const auto& [path, value] : *files->asDictionary()) {
    if (!isValidPath(path)) return Failure{"CodeResources lists an invalid path: " + path};
    Expected<SealedResource> resource = resourceOf(path, value);
    if (!resource) return Failure{resource.reason()};
    entries.emplace(path, std::move(*resource));
  }
  return CodeResources(std::move(entries));
}

bool CodeResources::isValidPath(const std::string& path) {
  if (path.empty() || path.size() > kMaxPathBytes || path.find('\0') != std::string::npos)
    return false;
  // Walks the path one '/'-separated part at a time. For example, "a//b" fails on its empty middle
  // part, "/a" and "a/" on an empty first or last part, and "_CodeSignature/x" on its first part.
  // "x/_CodeSignature" passes, because only the first part is compared.
  std::size_t start = 0;
  bool first = true;
  while (true) {
    const std::size_t end = path.find('/', start);
    // When no '/' remains, npos as the count takes the rest of the path.
    const std::string part = path.substr(start, end == std::string::npos ? end : end - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (first && part == kSignatureFolder) return false;
    if (end == std::string::npos) return true;
    start = end + 1;
    first = false;
  }
}

Expected<std::string> CodeResources::toXML() const {
  Dictionary files;
  for (const auto& [path, resource] : entries_) {
    files.set(path, resource.kind == SealedResource::Kind::File
                        ? Value(Dictionary{{kHashKey, Value(resource.hash)}})
                        : Value(Dictionary{{kLinkKey, Value(resource.target)}}));
  }
  Expected<std::string> xml = plist::toXML(Dictionary{{kFilesKey, Value(std::move(files))}});
  // Any failure of plist::toXML is reported with this one message instead of its own reason.
  if (!xml) return Failure{"a file name or link target cannot be written in CodeResources"};
  return xml;
}

}  // namespace hv::codesign

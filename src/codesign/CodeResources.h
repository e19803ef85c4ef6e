// CodeResources: the list of sealed files that a bundle's signature covers,
// and its form on disk (Contents/_CodeSignature/CodeResources).
//
// The form is an XML property list whose root dictionary holds `files2`, a
// dictionary from the path of every file under Contents/ (relative to
// Contents/, "/"-separated, _CodeSignature/ left out) to a dictionary with
// either `hash2` (data: the file's SHA-256 digest) or `symlink` (text: the
// link's target). Other keys, at the root and in the entries, are ignored
// when reading.
#pragma once

#include <map>
#include <string>

#include "base/Expected.h"
#include "base/Value.h"
#include "codesign/SealedResource.h"

namespace hv::codesign {

class CodeResources {
 public:
  using Entries = std::map<std::string, SealedResource>;

  CodeResources() = default;
  explicit CodeResources(Entries entries) : entries_(std::move(entries)) {}

  // The list that `bytes` (any property-list format) hold. Fails, saying
  // which, when they are no property list, lack `files2`, hold more than
  // kMaxEntries entries, an entry without exactly one of a 32-byte `hash2`
  // and a `symlink` text, or a path that isValidPath() refuses. Does not
  // block; any thread.
  static Expected<CodeResources> parse(const Data& bytes);

  // Whether `path` may name a sealed file: not empty, at most kMaxPathBytes
  // long, relative, without empty, "." or ".." parts, no NUL, and not under
  // _CodeSignature. Does not block; any thread.
  static bool isValidPath(const std::string& path);

  // The XML property list of the entries, in path order. Fails when a path
  // or a link target cannot be written in XML (not UTF-8, or holding a
  // character XML cannot carry). Does not block; any thread.
  Expected<std::string> toXML() const;

  const Entries& entries() const { return entries_; }

 private:
  Entries entries_;
};

}  // namespace hv::codesign

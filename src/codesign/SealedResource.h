// SealedResource: what a bundle's signature records of one file under
// Contents/: the SHA-256 digest of a regular file's bytes, or the target
// text of a symbolic link.
#pragma once

#include <string>

#include "base/Value.h"

namespace hv::codesign {

struct SealedResource {
  enum class Kind { File, Link };

  Kind kind = Kind::File;
  Data hash;           // for a file: its 32-byte SHA-256 digest
  std::string target;  // for a link: its target, as readlink gives it

  static SealedResource file(Data hash) { return {Kind::File, std::move(hash), {}}; }
  static SealedResource link(std::string target) { return {Kind::Link, {}, std::move(target)}; }

  bool operator==(const SealedResource&) const = default;
};

}  // namespace hv::codesign

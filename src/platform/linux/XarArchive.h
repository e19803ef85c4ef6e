// XarArchive: a xar archive opened for its signature.
//
// Opening reads the header, the zlib-compressed table of contents and the
// heap's table-of-contents checksum, and checks that checksum against the
// digest of the compressed table of contents. The header's algorithm number
// and the table of contents' checksum style must name the same algorithm
// (SHA-1, SHA-256 or SHA-512) and the stored checksum must have that
// algorithm's size. Everything read is bounded: the compressed and the
// inflated table of contents by kMaxTableOfContents each (inflating stops as
// soon as the output would pass the declared length), the signature value by
// kMaxSignatureValue. Nothing stays open after opening.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/InstallerPackages.h"
#include "platform/linux/XarSignature.h"

namespace hv {

class XarArchive : public InstallerPackage {
 public:
  static constexpr std::uint64_t kMaxTableOfContents = 16u * 1024 * 1024;
  static constexpr std::uint64_t kMaxSignatureValue = 8192;

  // The archive at `path`. Blocks while it reads. Answers nullptr when the
  // file cannot be read or is not a sound archive: a short or foreign
  // header, a table of contents longer than the file or than the limit, one
  // that does not inflate to exactly its declared length, malformed XML, a
  // checksum or a signature value outside the heap, or a checksum that does
  // not match.
  static std::unique_ptr<XarArchive> open(const std::string& path);
  // As open(), for an open file descriptor; the descriptor stays the
  // caller's.
  static std::unique_ptr<XarArchive> openDescriptor(int fd);

  const PackageSignature* firstSignature() const override;

 private:
  explicit XarArchive(std::optional<XarSignature> signature);

  std::optional<XarSignature> signature_;
};

}  // namespace hv

// XarArchive: a xar archive opened for its signature and its payload.
//
// Opening reads the header, the zlib-compressed table of contents and the
// heap's table-of-contents checksum, and checks that checksum against the
// digest of the compressed table of contents. The header's algorithm number
// and the table of contents' checksum style must name the same algorithm
// (SHA-1, SHA-256 or SHA-512) and the stored checksum must have that
// algorithm's size, which is compared before anything is read. Everything
// read is bounded: the compressed and the inflated table of contents by
// kMaxTableOfContents each (inflating stops as soon as the output would pass
// the declared length), its elements by XarTableOfContents::kMaxElements, the
// signature value by kMaxSignatureValue. The file stays open, for the payload
// check, until the archive is destroyed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Expected.h"
#include "base/ScopedFd.h"
#include "packages/XarSignature.h"
#include "packages/XarTableOfContents.h"
#include "platform/InstallerPackages.h"

namespace hv {

class XarArchive : public InstallerPackage {
 public:
  static constexpr std::uint64_t kMaxTableOfContents = 4u * 1024 * 1024;
  static constexpr std::uint64_t kMaxSignatureValue = 8192;

  // The archive at `path`, opened without waiting (a FIFO or a device never
  // holds the caller). Blocks while it reads. Fails, saying which, when the
  // file cannot be read or is not a regular file, or is not a sound archive: a
  // short or foreign header, a table of contents longer than the file or
  // than the limit, one that does not inflate to exactly its declared
  // length, malformed XML, a checksum or a signature value outside the heap,
  // or a checksum that does not match.
  static Expected<std::unique_ptr<XarArchive>> open(const std::string& path);
  // As open(), for an open file descriptor; the descriptor stays the
  // caller's (the archive keeps a duplicate).
  static Expected<std::unique_ptr<XarArchive>> openDescriptor(int fd);

  ~XarArchive() override;
  XarArchive(const XarArchive&) = delete;
  XarArchive& operator=(const XarArchive&) = delete;

  const PackageSignature* firstSignature() const override;
  bool payloadMatches() const override;

 private:
  // Where the heap lies in the file.
  struct Heap {
    std::uint64_t start = 0;
    std::uint64_t size = 0;
  };

  XarArchive(ScopedFd fd, Heap heap, std::optional<XarSignature> signature,
             std::vector<XarTableOfContents::StoredData> storedData);
  // Reads the archive from `file`.
  static Expected<std::unique_ptr<XarArchive>> read(ScopedFd file);

  ScopedFd fd_;
  Heap heap_;
  std::optional<XarSignature> signature_;
  std::vector<XarTableOfContents::StoredData> storedData_;
};

}  // namespace hv

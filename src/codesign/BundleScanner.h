// BundleScanner: walks a bundle's Contents/ folder and records what a
// signature seals: every regular file with its SHA-256 digest and every
// symbolic link with its target, keyed by the path relative to Contents/.
// Folders are walked, not recorded; Contents/_CodeSignature is left out.
//
// The walk goes through folder descriptors (openat with O_NOFOLLOW), so it
// never leaves the bundle through a link. It refuses, with a reason:
// special files (FIFOs, sockets, devices), links whose target is absolute or
// resolves (through the bundle's own links) outside Contents/ or into
// Contents/_CodeSignature (in any case), more than
// kMaxEntries entries, folders nested deeper than kMaxFolderDepth, paths or
// link targets longer than kMaxPathBytes, more than kMaxTotalFileBytes of
// file data, and anything that cannot be read.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "base/Expected.h"
#include "base/Value.h"
#include "codesign/CodeResources.h"

namespace hv::codesign {

class BundleScanner {
 public:
  // What the walk found.
  struct Contents {
    CodeResources resources;
    // The bytes of Contents/Info.plist when it is a regular file of at most
    // kMaxInfoPlistBytes, read as it was hashed.
    std::optional<Data> infoPlist;
  };

  // Walks the folder open at `contentsFd` (the bundle's Contents/); fails
  // with the first refusal. Blocks on the file system for as long as
  // hashing takes; any thread.
  static Expected<Contents> scan(int contentsFd);

 private:
  enum class Kind { Folder, File, Link };
  enum class Resolution { Inside, Outside, IntoSignature };

  Expected<void> scanFolder(int folderFd, const std::string& prefix, int depth);
  Expected<void> scanEntry(int folderFd, const std::string& name, const std::string& path,
                           int depth);
  Expected<void> addFile(int folderFd, const std::string& name, const std::string& path);
  Expected<void> addLink(int folderFd, const std::string& name, const std::string& path);
  Expected<void> linksStayInside();
  Resolution resolve(const std::string& linkPath);

  CodeResources::Entries entries_;
  // Every entry walked, folders included, for resolving links.
  std::map<std::string, Kind> kinds_;
  // Names listed so far, in every folder; each entry is listed once.
  std::size_t listed_ = 0;
  std::uint64_t budget_ = 0;
  std::size_t resolutionSteps_ = 0;
  std::optional<Data> infoPlist_;
};

}  // namespace hv::codesign

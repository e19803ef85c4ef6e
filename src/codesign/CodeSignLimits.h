// The bounds within which bundle signatures are read, written and checked.
// A bundle or signature beyond any of them is refused, so that a hostile
// bundle costs a known amount of memory and time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hv::codesign {

// Contents/_CodeSignature/CodeResources.
inline constexpr std::size_t kMaxCodeResourcesBytes = 16u << 20;
// Contents/_CodeSignature/CodeSignature (the CMS signature with its
// certificates).
inline constexpr std::size_t kMaxCodeSignatureBytes = 1u << 20;
// Contents/Info.plist, read for the bundle identifier.
inline constexpr std::size_t kMaxInfoPlistBytes = 1u << 20;
// Entries (files, links and folders) under Contents/.
inline constexpr std::size_t kMaxEntries = 100'000;
// Folders nested under Contents/.
inline constexpr int kMaxFolderDepth = 64;
// A path relative to Contents/, and the target text of a link.
inline constexpr std::size_t kMaxPathBytes = 4096;
// Bytes hashed over all files of a bundle. Files are hashed as they are
// read, so no file is held in memory whatever its size.
inline constexpr std::uint64_t kMaxTotalFileBytes = 8ull << 30;
// Links followed while resolving one link's target.
inline constexpr int kMaxLinkHops = 32;
// A requirement text.
inline constexpr std::size_t kMaxRequirementBytes = 64u << 10;
// Nesting of parentheses and `!` in a requirement.
inline constexpr int kMaxRequirementDepth = 64;

}  // namespace hv::codesign

#include "codesign/BundleScanner.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/sha.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <vector>

#include "base/CObject.h"
#include "base/ScopedFd.h"
#include "codesign/BundleFileReader.h"
#include "codesign/CodeSignLimits.h"

namespace hv::codesign {

namespace {

constexpr const char* kSignatureFolder = "_CodeSignature";
constexpr const char* kInfoPlist = "Info.plist";
// Steps (path parts) that resolving all links of one bundle may take.
constexpr std::size_t kMaxResolutionSteps = 16 * kMaxEntries;

// The names in the folder open at `folderFd`, sorted, without "." and "..";
// none when it cannot be listed or `count` (the names listed so far in the
// whole walk, raised by these) would pass kMaxEntries.
std::optional<std::vector<std::string>> namesIn(int folderFd, std::size_t& count) {
  ScopedFd listing(::fcntl(folderFd, F_DUPFD_CLOEXEC, 0));
  if (!listing) return std::nullopt;
  const CObject<DIR, ::closedir> dir(::fdopendir(listing.get()));
  if (!dir) return std::nullopt;
  static_cast<void>(listing.release());  // closed with `dir`
  // The copy shares its position with `folderFd`, which an earlier listing
  // may have left at the end.
  ::rewinddir(dir.get());
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (++count > kMaxEntries) return std::nullopt;
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Whether a name in Contents/ is the signature folder, in any case: where
// the file system ignores case, "_codesignature" is that folder too.
bool isSignatureFolder(const std::string& name) {
  const std::string folder = kSignatureFolder;
  return std::equal(
      name.begin(), name.end(), folder.begin(), folder.end(),
      [](unsigned char a, unsigned char b) { return std::tolower(a) == std::tolower(b); });
}

// The parts of a "/"-separated text, empty parts included.
std::deque<std::string> partsOf(const std::string& path) {
  std::deque<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find('/', start);
    parts.push_back(path.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

}  // namespace

Expected<BundleScanner::Contents> BundleScanner::scan(int contentsFd) {
  BundleScanner scanner;
  scanner.budget_ = kMaxTotalFileBytes;
  if (Expected<void> walked = scanner.scanFolder(contentsFd, "", 0); !walked)
    return Failure{walked.reason()};
  if (Expected<void> inside = scanner.linksStayInside(); !inside) return Failure{inside.reason()};
  return Contents{CodeResources(std::move(scanner.entries_)), std::move(scanner.infoPlist_)};
}

Expected<void> BundleScanner::scanFolder(int folderFd, const std::string& prefix, int depth) {
  const std::optional<std::vector<std::string>> names = namesIn(folderFd, listed_);
  if (!names) {
    return Failure{listed_ > kMaxEntries
                       ? "more than " + std::to_string(kMaxEntries) + " entries under Contents/"
                       : "cannot list Contents/" + prefix};
  }
  for (const std::string& name : *names) {
    if (depth == 0 && name == kSignatureFolder) continue;
    const std::string path = prefix.empty() ? name : prefix + "/" + name;
    if (Expected<void> scanned = scanEntry(folderFd, name, path, depth); !scanned) return scanned;
  }
  return {};
}

Expected<void> BundleScanner::scanEntry(int folderFd, const std::string& name,
                                        const std::string& path, int depth) {
  if (path.size() > kMaxPathBytes) return Failure{"a path is too long: " + path.substr(0, 64)};
  struct stat status {};
  if (::fstatat(folderFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
    return Failure{"cannot read " + path};
  if (S_ISREG(status.st_mode)) return addFile(folderFd, name, path);
  if (S_ISLNK(status.st_mode)) return addLink(folderFd, name, path);
  if (!S_ISDIR(status.st_mode)) return Failure{"a special file is not allowed: " + path};
  kinds_[path] = Kind::Folder;
  if (depth + 1 > kMaxFolderDepth) return Failure{"folders are nested too deeply: " + path};
  const ScopedFd folder(
      ::openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.isValid()) return Failure{"cannot open the folder " + path};
  return scanFolder(folder.get(), path, depth + 1);
}

Expected<void> BundleScanner::addFile(int folderFd, const std::string& name,
                                      const std::string& path) {
  kinds_[path] = Kind::File;
  if (path == kInfoPlist) {
    // Info.plist is read whole, so that the identifier comes from the very
    // bytes that were hashed.
    std::optional<Data> bytes = BundleFileReader::readWhole(folderFd, name, kMaxInfoPlistBytes);
    if (bytes && bytes->size() <= budget_) {
      budget_ -= bytes->size();
      Data digest(SHA256_DIGEST_LENGTH);
      SHA256(bytes->data(), bytes->size(), digest.data());
      entries_.emplace(path, SealedResource::file(std::move(digest)));
      infoPlist_ = std::move(bytes);
      return {};
    }
  }
  std::optional<Data> digest = BundleFileReader::sha256(folderFd, name, budget_);
  if (!digest) {
    return Failure{"cannot read " + path + " (unreadable, or the files pass " +
                   std::to_string(kMaxTotalFileBytes >> 30) + " GiB)"};
  }
  entries_.emplace(path, SealedResource::file(std::move(*digest)));
  return {};
}

Expected<void> BundleScanner::addLink(int folderFd, const std::string& name,
                                      const std::string& path) {
  kinds_[path] = Kind::Link;
  std::string target(kMaxPathBytes + 1, '\0');
  const ssize_t length = ::readlinkat(folderFd, name.c_str(), target.data(), target.size());
  if (length <= 0) return Failure{"cannot read the link " + path};
  if (static_cast<std::size_t>(length) > kMaxPathBytes)
    return Failure{"the target of the link " + path + " is too long"};
  target.resize(static_cast<std::size_t>(length));
  entries_.emplace(path, SealedResource::link(std::move(target)));
  return {};
}

Expected<void> BundleScanner::linksStayInside() {
  for (const auto& [path, kind] : kinds_) {
    if (kind != Kind::Link) continue;
    switch (resolve(path)) {
      case Resolution::Inside:
        break;
      case Resolution::Outside:
        return Failure{"the link " + path + " leads out of the bundle"};
      case Resolution::IntoSignature:
        return Failure{"the link " + path + " leads into _CodeSignature, which is not sealed"};
    }
  }
  return {};
}

// Follows the link at `linkPath` part by part through the bundle's own
// folders and links. Outside when it is absolute, climbs above Contents/,
// or takes more than kMaxLinkHops links or too many steps; IntoSignature
// when any step of the way (its own target or a link it passes through)
// reaches Contents/_CodeSignature, whose other files no signature seals.
BundleScanner::Resolution BundleScanner::resolve(const std::string& linkPath) {
  std::deque<std::string> pending = partsOf(entries_.at(linkPath).target);
  resolutionSteps_ += pending.size();
  std::deque<std::string> folder = partsOf(linkPath);
  folder.pop_back();
  std::vector<std::size_t> lengths;  // the length of `resolved` before each part
  std::string resolved;
  for (const std::string& part : folder) {
    lengths.push_back(resolved.size());
    resolved += (resolved.empty() ? "" : "/") + part;
  }
  if (!pending.empty() && pending.front().empty()) return Resolution::Outside;  // absolute
  int hops = 0;
  while (!pending.empty()) {
    if (++resolutionSteps_ > kMaxResolutionSteps) return Resolution::Outside;
    const std::string part = std::move(pending.front());
    pending.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (lengths.empty()) return Resolution::Outside;
      resolved.resize(lengths.back());
      lengths.pop_back();
      continue;
    }
    lengths.push_back(resolved.size());
    resolved += (resolved.empty() ? "" : "/") + part;
    if (lengths.size() == 1 && isSignatureFolder(resolved)) return Resolution::IntoSignature;
    if (resolved.size() > kMaxPathBytes) return Resolution::Outside;
    const auto found = kinds_.find(resolved);
    if (found == kinds_.end() || found->second != Kind::Link) continue;
    if (++hops > kMaxLinkHops) return Resolution::Outside;
    std::deque<std::string> inner = partsOf(entries_.at(resolved).target);
    if (inner.front().empty()) return Resolution::Outside;  // absolute
    resolutionSteps_ += inner.size();
    resolved.resize(lengths.back());
    lengths.pop_back();
    pending.insert(pending.begin(), inner.begin(), inner.end());
  }
  return Resolution::Inside;
}

}  // namespace hv::codesign

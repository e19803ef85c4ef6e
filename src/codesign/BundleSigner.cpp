/*
 * Signs a bundle by walking Contents/ with BundleScanner, serialising the sealed list to XML and
 * signing those exact bytes with CmsSignature. Only after that does it create
 * Contents/_CodeSignature and replace CodeResources and CodeSignature there, each through
 * replaceFile. replaceFile writes an auxiliary file, flushes it and renames it over the final
 * name. The scanner skips _CodeSignature and runs before anything is written, so the signature
 * files are not part of what they seal.
 */
#include "codesign/BundleSigner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/ScopedFd.h"
#include "codesign/BundleScanner.h"
#include "codesign/CmsSignature.h"

namespace hv::codesign {

namespace {

constexpr const char* kSignatureFolder = "_CodeSignature";

ScopedFd openFolder(int parentFd, const char* name) {
  return ScopedFd(::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// write may take fewer bytes than asked, so this loops over the rest. EINTR retries, while an
// error or a zero-byte write returns false.
bool writeAll(int fd, const std::uint8_t* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// Writes `bytes` to a new file beside `name` in `folderFd`, flushes it and
// renames it over `name`. NO on any failure, the auxiliary file removed.
bool replaceFile(int folderFd, const std::string& name, const Data& bytes) {
  // The process id keeps signers in different processes apart. Any leftover with this name is
  // removed first, because O_EXCL would otherwise refuse to create it.
  const std::string auxiliary = "." + name + "." + std::to_string(::getpid()) + ".new";
  ::unlinkat(folderFd, auxiliary.c_str(), 0);
  const ScopedFd file(::openat(folderFd, auxiliary.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!file.isValid()) return false;
  // fsync runs before renameat so the data is on disk before the final name points at it.
  if (!writeAll(file.get(), bytes.data(), bytes.size()) || ::fsync(file.get()) != 0 ||
      ::renameat(folderFd, auxiliary.c_str(), folderFd, name.c_str()) != 0) {
    ::unlinkat(folderFd, auxiliary.c_str(), 0);
    return false;
  }
  return true;
}

}  // namespace

Expected<void> BundleSigner::sign(const std::string& bundlePath, const SigningIdentity& identity) {
  const ScopedFd bundle(
      ::open(bundlePath.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
  if (!bundle.isValid()) return Failure{"no bundle at this path"};
  const ScopedFd contents = openFolder(bundle.get(), "Contents");
  if (!contents.isValid()) return Failure{"not a bundle: no Contents folder"};

  const Expected<BundleScanner::Contents> found = BundleScanner::scan(contents.get());
  if (!found) return Failure{found.reason()};
  const Expected<std::string> xml = found->resources.toXML();
  if (!xml) return Failure{xml.reason()};
  const Data resources(xml->begin(), xml->end());
  const Expected<Data> signature = CmsSignature::sign(resources, identity);
  if (!signature) return Failure{signature.reason()};

  // EEXIST is accepted so that an already signed bundle is re-signed in place; the O_DIRECTORY and
  // O_NOFOLLOW open below checks that the entry is a real folder.
  if (::mkdirat(contents.get(), kSignatureFolder, 0755) != 0 && errno != EEXIST)
    return Failure{"cannot make Contents/_CodeSignature"};
  const ScopedFd folder = openFolder(contents.get(), kSignatureFolder);
  if (!folder.isValid()) return Failure{"Contents/_CodeSignature is not a folder"};
  if (!replaceFile(folder.get(), "CodeResources", resources) ||
      !replaceFile(folder.get(), "CodeSignature", *signature))
    return Failure{"cannot write the signature into Contents/_CodeSignature"};
  ::fsync(folder.get());
  return {};
}

}  // namespace hv::codesign

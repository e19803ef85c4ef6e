/*
 * Opens a named entry relative to a folder descriptor, without following a final link or blocking
 * on the open, and accepts it only if fstat reports a regular file. It then reads the file in 64
 * KiB chunks, either into memory up to a byte limit or through a SHA-256 context charged against a
 * caller's byte budget. Both readers share openRegular and readSome, and any failure gives an
 * empty optional rather than a partial result.
 */
#include "codesign/BundleFileReader.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "base/ScopedFd.h"
#include "packages/OpenSslObjects.h"

namespace hv::codesign {

namespace {

// This is the size of one read; each reader keeps a buffer of this size on its stack.
constexpr std::size_t kChunkBytes = 64 * 1024;

// `name` in `folderFd` opened for reading when it is a regular file.
ScopedFd openRegular(int folderFd, const std::string& name) {
  ScopedFd file(
      ::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  struct stat status {};
  // The type is checked on the opened descriptor rather than on the name, so the file that passes
  // the check is the same one that is then read.
  if (!file.isValid() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
    return ScopedFd();
  return file;
}

// read() retried when interrupted; -1 on failure.
ssize_t readSome(int fd, void* buffer, std::size_t size) {
  ssize_t count;
  do {
    count = ::read(fd, buffer, size);
  } while (count < 0 && errno == EINTR);
  return count;
}

}  // namespace

std::optional<Data> BundleFileReader::readWhole(int folderFd, const std::string& name,
                                                std::size_t limit) {
  const ScopedFd file = openRegular(folderFd, name);
  if (!file.isValid()) return std::nullopt;
  Data bytes;
  std::uint8_t chunk[kChunkBytes];
  while (true) {
    const ssize_t count = readSome(file.get(), chunk, sizeof chunk);
    if (count < 0) return std::nullopt;
    if (count == 0) return bytes;
    // The check comes before the append, so a file of exactly `limit` bytes is returned. With
    // limit 100, reads of 60 then 41 bytes give 101 > 100 and fail.
    if (bytes.size() + static_cast<std::size_t>(count) > limit) return std::nullopt;
    bytes.insert(bytes.end(), chunk, chunk + count);
  }
}

std::optional<Data> BundleFileReader::sha256(int folderFd, const std::string& name,
                                             std::uint64_t& budget) {
  const ScopedFd file = openRegular(folderFd, name);
  const DigestContext context(EVP_MD_CTX_new());
  if (!file.isValid() || !context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
    return std::nullopt;
  std::uint8_t chunk[kChunkBytes];
  while (true) {
    const ssize_t count = readSome(file.get(), chunk, sizeof chunk);
    if (count < 0) return std::nullopt;
    if (count == 0) break;
    // `budget` is taken by reference and shared across calls. A chunk larger than what remains
    // fails the whole digest, and bytes charged for earlier chunks stay subtracted.
    if (static_cast<std::uint64_t>(count) > budget) return std::nullopt;
    budget -= static_cast<std::uint64_t>(count);
    if (EVP_DigestUpdate(context.get(), chunk, static_cast<std::size_t>(count)) != 1)
      return std::nullopt;
  }
  Data digest(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1) return std::nullopt;
  // EVP_MAX_MD_SIZE fits any digest; the buffer is cut to the length reported, 32 bytes for
  // SHA-256.
  digest.resize(length);
  return digest;
}

}  // namespace hv::codesign

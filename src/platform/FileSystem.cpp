#include "platform/FileSystem.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "base/ScopedFd.h"

namespace hv::fs {

namespace {

// How many random names writeAtomically tries before it gives up.
constexpr int kMostNameAttempts = 32;

// The bytes read from `fd` up to its end; none on a read error or when
// there are more than `maxBytes`. `expected` (the size fstat gave) sizes
// the first allocation only.
std::optional<Data> readToEnd(int fd, std::uint64_t maxBytes, std::uint64_t expected) {
  Data bytes;
  bytes.reserve(static_cast<std::size_t>(expected));
  std::uint8_t buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || bytes.size() + static_cast<std::uint64_t>(n) > maxBytes) return std::nullopt;
    if (n == 0) return bytes;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
}

// Whether all of `bytes` went to `fd`.
bool writeAll(int fd, const Data& bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<std::size_t>(n);
  }
  return true;
}

// Eight hex digits that differ from call to call: random bits from the
// kernel, or, in the moments after boot when it has none to give without
// waiting, the clock and a counter.
std::string randomSuffix() {
  static std::atomic<std::uint32_t> calls{0};
  std::uint32_t bits = 0;
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits))
    bits = static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
           (calls.fetch_add(1) * 0x9E3779B9u);
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08x", bits);
  return digits;
}

// Creates a new file "<path>.tmp.<random>" for writing, exclusively and
// without following a link at that name, with mode 0644 less the umask;
// answers its descriptor and sets `name`, or answers -1.
int createBeside(const std::string& path, std::string& name) {
  for (int attempt = 0; attempt < kMostNameAttempts; ++attempt) {
    name = path + ".tmp." + randomSuffix();
    const int fd =
        ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

std::string_view lastPathComponent(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool fileExists(const std::string& path, bool* isDirectory) {
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0) return false;
  if (isDirectory) *isDirectory = S_ISDIR(info.st_mode);
  return true;
}

std::optional<Data> contentsAtPath(const std::string& path, std::uint64_t maxBytes) {
  const ScopedFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uint64_t>(info.st_size) > maxBytes)
    return std::nullopt;
  return readToEnd(fd.get(), maxBytes, static_cast<std::uint64_t>(info.st_size));
}

bool createDirectory(const std::string& path, bool intermediate) {
  std::error_code error;
  if (intermediate) return std::filesystem::create_directories(path, error) && !error;
  return std::filesystem::create_directory(path, error) && !error;
}

bool isDeletable(const std::string& path) {
  if (!fileExists(path)) return false;
  std::string parent = std::filesystem::path(path).parent_path().string();
  if (parent.empty()) parent = ".";
  return ::access(parent.c_str(), W_OK | X_OK) == 0;
}

bool removeItem(const std::string& path) {
  std::error_code error;
  return std::filesystem::remove_all(path, error) > 0 && !error;
}

std::optional<std::uint64_t> fileSize(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

bool writeAtomically(const std::string& path, const Data& bytes) {
  std::string temporary;
  const int fd = createBeside(path, temporary);
  if (fd < 0) return false;
  const bool written = writeAll(fd, bytes) && ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  if (written && closed && ::rename(temporary.c_str(), path.c_str()) == 0) return true;
  ::unlink(temporary.c_str());
  return false;
}

}  // namespace hv::fs

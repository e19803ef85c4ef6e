// BundleFileReader: reads files of a bundle through the descriptor of the
// folder that holds them, never following a link and never waiting on a
// FIFO or device: every file is opened with O_NOFOLLOW and O_NONBLOCK and
// must then be a regular file (fstat).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/Value.h"

namespace hv::codesign {

class BundleFileReader {
 public:
  // The whole of the regular file `name` in `folderFd`, at most `limit`
  // bytes. Blocks on the read; any thread. None when it is missing, a link
  // or not a regular file, larger than `limit`, or unreadable.
  static std::optional<Data> readWhole(int folderFd, const std::string& name, std::size_t limit);

  // The SHA-256 digest of the regular file `name` in `folderFd`, read in
  // chunks. `budget` is the number of bytes the caller still allows and is
  // lowered by the bytes read. Blocks on the reads; any thread. None when
  // the file cannot be opened as a regular file or read, or would use more
  // than the budget.
  static std::optional<Data> sha256(int folderFd, const std::string& name, std::uint64_t& budget);
};

}  // namespace hv::codesign

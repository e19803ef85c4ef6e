// File-system queries and edits on paths, with failures as results.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/Value.h"

namespace hv::fs {

// The part of `path` after its last "/", once the trailing slashes are gone
// ("b" for "a/b/", the whole path when it has no "/", "" for "/"). Pure;
// any thread.
std::string_view lastPathComponent(std::string_view path);

// Whether something exists at `path` (following links); when it does and
// `isDirectory` is given, whether it is a directory.
bool fileExists(const std::string& path, bool* isDirectory = nullptr);

// The whole regular file at `path` (following links), or none when it is
// missing or unreadable, is not a regular file (a directory, FIFO, socket or
// device answers none without being read or waited on), or holds more than
// `maxBytes`: a file whose size is above the cap is refused before any byte
// is read, one that grows past it while read is refused at the cap. The file
// is opened with O_NONBLOCK and O_NOCTTY, so that opening a FIFO or a
// terminal neither waits nor takes it over. Blocks only on the read of a
// regular file. Any thread.
std::optional<Data> contentsAtPath(const std::string& path, std::uint64_t maxBytes);

// Creates the folder, and its missing parents when `intermediate` is set.
bool createDirectory(const std::string& path, bool intermediate);

// Whether the item at `path` could be removed by this process (its parent
// folder is writable).
bool isDeletable(const std::string& path);

// Removes the file or the folder tree at `path`.
bool removeItem(const std::string& path);

// The size of the item at `path` in bytes, or none.
std::optional<std::uint64_t> fileSize(const std::string& path);

// Writes `bytes` to a new auxiliary file beside `path` and renames it over
// `path` in one step. The auxiliary file, "<path>.tmp.<8 hex digits>", is
// created exclusively (O_CREAT|O_EXCL|O_NOFOLLOW) under a random name, so
// that nothing planted beside `path` is written through and two concurrent
// saves never share one; it gets mode 0644 less the umask, as a file created
// at `path` would, and is flushed to disk before the rename. NO on any
// failure, with the auxiliary file removed and `path` left as it was. Blocks
// on the file write. Any thread.
bool writeAtomically(const std::string& path, const Data& bytes);

}  // namespace hv::fs

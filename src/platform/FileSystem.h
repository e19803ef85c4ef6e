// File-system queries and edits on paths, with failures as results.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/Value.h"

namespace hv::fs {

// Whether something exists at `path` (following links); when it does and
// `isDirectory` is given, whether it is a directory.
bool fileExists(const std::string& path, bool* isDirectory = nullptr);

// The whole file, or none when it cannot be read. Files larger than
// `maxBytes` are refused.
std::optional<Data> contentsAtPath(const std::string& path,
                                   std::uint64_t maxBytes = 64u * 1024 * 1024);

// Creates the folder, and its missing parents when `intermediate` is set.
bool createDirectory(const std::string& path, bool intermediate);

// Whether the item at `path` could be removed by this process (its parent
// folder is writable).
bool isDeletable(const std::string& path);

// Removes the file or the folder tree at `path`.
bool removeItem(const std::string& path);

// The size of the item at `path` in bytes, or none.
std::optional<std::uint64_t> fileSize(const std::string& path);

// Writes `bytes` to an auxiliary file beside `path` and renames it over
// `path` in one step.
bool writeAtomically(const std::string& path, const Data& bytes);

}  // namespace hv::fs

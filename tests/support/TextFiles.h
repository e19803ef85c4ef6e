// Small file helpers for tests: records tests leave for each other, and
// fixture files read whole.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/Value.h"

namespace hv::test {

// The lines of the file at `path` (none when it cannot be read).
std::vector<std::string> linesOf(const std::string& path);

// The bytes of the file at `path` (none when it cannot be read).
Data bytesOf(const std::string& path);

// Writes `contents` to `path`, making its folders and replacing what was
// there; gives it `mode` unless that is empty.
void writeFile(const std::string& path, const std::string& contents,
               std::filesystem::perms mode = std::filesystem::perms{});

}  // namespace hv::test

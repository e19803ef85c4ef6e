/*
 * Reads a file whole, as lines or as bytes, and writes one after creating its folders. A file that
 * cannot be opened yields an empty stream, so reading it gives an empty result.
 */
#include "support/TextFiles.h"

#include <fstream>
#include <iterator>

namespace hv::test {

namespace fs = std::filesystem;

std::vector<std::string> linesOf(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  // getline drops each '\n', and a last line without one is still kept.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

Data bytesOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Data(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& contents, fs::perms mode) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
  // An empty perms value leaves the new file with whatever mode it was created with.
  if (mode != fs::perms{}) fs::permissions(path, mode);
}

}  // namespace hv::test

/*
 * Makes a unique temporary folder through mkdtemp, writes files into it and removes the whole tree
 * on destruction.
 */
#include "ScratchFolder.h"

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace hv::test {

ScratchFolder::ScratchFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "hvtest.XXXXXX").string();
  // mkdtemp fills in the XXXXXX of pattern in place, so pattern becomes the folder's path; failure
  // ends the program.
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("ScratchFolder: mkdtemp");
    std::abort();
  }
  path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  // The error_code overload keeps a removal failure from throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::string ScratchFolder::write(const std::string& name, const Data& bytes) const {
  const std::string path = file(name);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return path;
}

std::string ScratchFolder::write(const std::string& name, const std::string& text) const {
  return write(name, Data(text.begin(), text.end()));
}

}  // namespace hv::test

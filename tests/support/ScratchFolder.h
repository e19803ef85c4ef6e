// ScratchFolder: a fresh temporary folder for one test, removed with
// everything in it when the object ends.
#pragma once

#include <string>

#include "base/Value.h"

namespace hv::test {

class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // Writes `bytes` (or `text`) to file(name) and answers that path.
  std::string write(const std::string& name, const Data& bytes) const;
  std::string write(const std::string& name, const std::string& text) const;

 private:
  std::string path_;
};

}  // namespace hv::test

// Bundles: application bundles' information dictionaries and executables.
#pragma once

#include <optional>
#include <string>

#include "base/Value.h"

namespace hv {

class Bundles {
 public:
  virtual ~Bundles() = default;

  // The parsed Contents/Info.plist of the bundle at `bundlePath`, when it is
  // a readable regular file of at most plist::kMaxFileBytes holding a
  // property list whose top level is a dictionary; never waits on a FIFO or
  // device there. Any thread.
  virtual std::optional<Value> infoDictionary(const std::string& bundlePath) = 0;

  // The path of the bundle's executable (Contents/MacOS/ and its
  // CFBundleExecutable, else the bundle's name without ".app"), when the
  // bundle and the executable exist.
  virtual std::optional<std::string> executablePath(const std::string& bundlePath) = 0;

  // The bundle that holds the running executable, when it lies in one.
  virtual std::optional<std::string> mainBundlePath() = 0;

  // The main bundle's information dictionary, or none.
  virtual std::optional<Value> mainInfoDictionary() = 0;
};

}  // namespace hv

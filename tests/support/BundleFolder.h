// BundleFolder: a throwaway folder in which tests build application bundles
// ("<Name>.app/Contents/Info.plist" and "Contents/MacOS/<executable>"). The
// folder and everything in it are removed on destruction.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

#include "base/Value.h"
#include "support/ScratchFolder.h"

namespace hv::test {

class BundleFolder {
 public:
  BundleFolder() = default;

  // The folder's absolute path.
  const std::string& path() const { return folder_.path(); }

  // Writes `contents` to path()/`relative`, making the missing folders;
  // answers the absolute path.
  std::string writeFile(const std::string& relative, const std::string& contents,
                        unsigned mode = 0644);

  // Makes path()/`relative` (a "<Name>.app" folder) with Contents/MacOS/ and,
  // unless `infoPlist` is empty, Contents/Info.plist holding it. Answers the
  // bundle's absolute path.
  std::string makeBundle(const std::string& relative, const std::string& infoPlist);

  // Copies `source` (an executable) to bundle/Contents/MacOS/`name`;
  // answers the copy's path.
  std::string copyExecutable(const std::string& bundle, const std::string& name,
                             const std::string& source = "/bin/sleep");

  // Writes a /bin/sh script with `body` to bundle/Contents/MacOS/`name`;
  // answers its path.
  std::string writeScript(const std::string& bundle, const std::string& name,
                          const std::string& body);

  // An XML property list of a dictionary of text values.
  static std::string infoPlist(std::initializer_list<std::pair<std::string, std::string>> entries);
  // A binary property list ("bplist00") of a dictionary whose values are
  // all texts.
  static std::string binaryInfoPlist(const Dictionary& texts);

 private:
  ScratchFolder folder_;
};

}  // namespace hv::test

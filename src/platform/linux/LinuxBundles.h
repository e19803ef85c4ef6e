// LinuxBundles: application bundles on Linux.
//
// An application bundle is a directory "<Name>.app" whose information is
// Contents/Info.plist (any property-list format) and whose executable lies in
// Contents/MacOS/. The running program's main bundle is the bundle holding
// /proc/self/exe, when there is one.
#pragma once

#include <optional>
#include <string>

#include "platform/Bundles.h"

namespace hv {

class LinuxBundles : public Bundles {
 public:
  // Reads Contents/Info.plist afresh; none when it is missing, unreadable,
  // not a regular file (a FIFO or device there is not waited on), larger than
  // plist::kMaxFileBytes, not a property list, or not a dictionary at the
  // top. Blocks only on the read of a regular file. Any thread.
  std::optional<Value> infoDictionary(const std::string& bundlePath) override;

  // Contents/MacOS/ followed by CFBundleExecutable, or by the bundle's name
  // less ".app" when the key is absent or not a non-empty text. None when
  // that file does not exist or is a directory, or when the name is not a
  // plain file name (it holds "/", or is "." or ".."), which could otherwise
  // point outside the bundle. Any thread.
  std::optional<std::string> executablePath(const std::string& bundlePath) override;

  // The bundle holding /proc/self/exe; none when the program does not lie in
  // one. Any thread.
  std::optional<std::string> mainBundlePath() override;

  // infoDictionary() of the main bundle; none without one. Any thread.
  std::optional<Value> mainInfoDictionary() override;

  // The bundle whose Contents/MacOS/ holds `executablePath` directly (the
  // path of the "<Name>.app" directory), judged from the text alone; none
  // when the path does not lie in one. Does not block; any thread.
  static std::optional<std::string> bundleHoldingExecutable(const std::string& executablePath);

  // The last path component of `bundlePath` less a trailing ".app"; empty
  // for an empty path. Does not block; any thread.
  static std::string bundleName(const std::string& bundlePath);

  // The CFBundleIdentifier text of the bundle's information; none when it is
  // missing or not a text, or the information cannot be read. Blocks on the
  // file system. Any thread.
  std::optional<std::string> bundleIdentifier(const std::string& bundlePath);
};

}  // namespace hv

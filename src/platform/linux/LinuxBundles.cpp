/*
 * Finds the parts of application bundles laid out as "<Name>.app/Contents" on Linux, partly from
 * the path text and partly by reading Contents/Info.plist. executablePath and bundleIdentifier
 * both go through infoDictionary. mainBundlePath resolves /proc/self/exe and hands the result to
 * bundleHoldingExecutable, which looks only at the text. Nothing is cached, so every call reads
 * the files again.
 */
#include "platform/linux/LinuxBundles.h"

#include <unistd.h>

#include <climits>

#include "platform/FileSystem.h"
#include "platform/PropertyListFile.h"

namespace hv {

namespace {

constexpr std::string_view kAppSuffix = ".app";
constexpr std::string_view kExecutableFolder = "/Contents/MacOS";

// This keeps an executable name from naming a path outside Contents/MacOS.
bool isPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

std::optional<std::string> stringValue(const Value& dictionary, const char* key) {
  const Value* value = dictionary.find(key);
  if (value == nullptr || !value->isString()) return std::nullopt;
  return *value->asString();
}

}  // namespace

std::optional<Value> LinuxBundles::infoDictionary(const std::string& bundlePath) {
  auto info = plist::readFile(bundlePath + "/Contents/Info.plist");
  if (!info || !info->isDictionary()) return std::nullopt;
  return info;
}

std::optional<std::string> LinuxBundles::executablePath(const std::string& bundlePath) {
  std::string name = bundleName(bundlePath);
  if (auto info = infoDictionary(bundlePath)) {
    // An empty CFBundleExecutable falls back to the bundle's name.
    if (auto executable = stringValue(*info, "CFBundleExecutable");
        executable && !executable->empty())
      name = *executable;
  }
  // For example, "../tool" or "." gives none.
  if (!isPlainFileName(name)) return std::nullopt;
  const std::string path = bundlePath + std::string(kExecutableFolder) + "/" + name;
  bool isDirectory = false;
  // fileExists also reports whether the path is a directory; a directory is rejected.
  if (!fs::fileExists(path, &isDirectory) || isDirectory) return std::nullopt;
  return path;
}

std::optional<std::string> LinuxBundles::mainBundlePath() {
  char target[PATH_MAX];
  // readlink does not terminate the text with NUL. A length that fills the buffer may be cut
  // short, so it is rejected.
  const ssize_t length = ::readlink("/proc/self/exe", target, sizeof target);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) return std::nullopt;
  return bundleHoldingExecutable(std::string(target, static_cast<std::size_t>(length)));
}

std::optional<Value> LinuxBundles::mainInfoDictionary() {
  auto bundle = mainBundlePath();
  if (!bundle) return std::nullopt;
  return infoDictionary(*bundle);
}

std::optional<std::string> LinuxBundles::bundleHoldingExecutable(
    const std::string& executablePath) {
  const std::size_t slash = executablePath.rfind('/');
  // A path with no slash or with a trailing slash names no executable file.
  if (slash == std::string::npos || slash + 1 == executablePath.size()) return std::nullopt;
  const std::string_view folder = std::string_view(executablePath).substr(0, slash);
  // For "/Apps/Mail.app/Contents/MacOS/Mail", the folder is "/Apps/Mail.app/Contents/MacOS", the
  // bundle is "/Apps/Mail.app" and the name is "Mail.app", which has 8 characters, more than 4, so
  // the bundle is returned.
  if (!folder.ends_with(kExecutableFolder)) return std::nullopt;
  const std::string_view bundle = folder.substr(0, folder.size() - kExecutableFolder.size());
  const std::string_view name = fs::lastPathComponent(bundle);
  // A bare ".app" name (exactly 4 characters) is not a bundle.
  if (bundle.empty() || bundle.back() == '/' || name.size() <= kAppSuffix.size() ||
      !name.ends_with(kAppSuffix))
    return std::nullopt;
  return std::string(bundle);
}

std::string LinuxBundles::bundleName(const std::string& bundlePath) {
  std::string_view name = fs::lastPathComponent(bundlePath);
  // "Mail.app" gives "Mail", while ".app" stays as it is.
  if (name.size() > kAppSuffix.size() && name.ends_with(kAppSuffix))
    name.remove_suffix(kAppSuffix.size());
  return std::string(name);
}

std::optional<std::string> LinuxBundles::bundleIdentifier(const std::string& bundlePath) {
  auto info = infoDictionary(bundlePath);
  if (!info) return std::nullopt;
  return stringValue(*info, "CFBundleIdentifier");
}

}  // namespace hv

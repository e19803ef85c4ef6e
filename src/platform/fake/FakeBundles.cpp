/*
 * Answers bundle questions from entries a test has set, keyed by bundle path, and falls back to
 * the bundle's files on disk. The main bundle is only what setMainBundle stored. The maps and the
 * main-bundle fields share one mutex. The lock is released before any file is read.
 */
#include "platform/fake/FakeBundles.h"

#include "platform/FileSystem.h"
#include "platform/PropertyListFile.h"

namespace hv {

std::optional<Value> FakeBundles::infoDictionary(const std::string& bundlePath) {
  {
    MutexLock lock(mutex_);
    // A set entry wins even when the bundle also exists on disk.
    if (auto it = infos_.find(bundlePath); it != infos_.end()) return it->second;
  }
  auto info = plist::readFile(bundlePath + "/Contents/Info.plist");
  // A missing or unreadable file, or one whose top level is not a dictionary, gives no
  // information.
  if (!info || !info->isDictionary()) return std::nullopt;
  return info;
}

std::optional<std::string> FakeBundles::executablePath(const std::string& bundlePath) {
  {
    MutexLock lock(mutex_);
    if (auto it = executables_.find(bundlePath); it != executables_.end()) return it->second;
  }
  std::string name;
  // The name comes from CFBundleExecutable when that key holds a string, whether the information
  // was set or read from disk.
  if (auto info = infoDictionary(bundlePath))
    if (const Value* executable = info->find("CFBundleExecutable");
        executable && executable->isString())
      name = *executable->asString();
  if (name.empty()) {
    const auto slash = bundlePath.find_last_of('/');
    // Without a name, the bundle folder's last component is used: "/Apps/Foo.app" gives "Foo".
    name = bundlePath.substr(slash == std::string::npos ? 0 : slash + 1);
    // The size check keeps a folder named exactly ".app" unchanged.
    if (name.size() > 4 && name.ends_with(".app")) name.resize(name.size() - 4);
  }
  const std::string path = bundlePath + "/Contents/MacOS/" + name;
  // Derived paths must exist as files, whereas set executable paths are returned unchecked.
  if (!fs::fileExists(path)) return std::nullopt;
  return path;
}

std::optional<std::string> FakeBundles::mainBundlePath() {
  MutexLock lock(mutex_);
  return mainPath_;
}

std::optional<Value> FakeBundles::mainInfoDictionary() {
  MutexLock lock(mutex_);
  return mainInfo_;
}

void FakeBundles::setInfoDictionary(const std::string& bundlePath, Value info) {
  MutexLock lock(mutex_);
  infos_[bundlePath] = std::move(info);
}

void FakeBundles::setExecutablePath(const std::string& bundlePath, std::string executable) {
  MutexLock lock(mutex_);
  executables_[bundlePath] = std::move(executable);
}

void FakeBundles::setMainBundle(std::optional<std::string> path, std::optional<Value> info) {
  MutexLock lock(mutex_);
  mainPath_ = std::move(path);
  mainInfo_ = std::move(info);
}

}  // namespace hv

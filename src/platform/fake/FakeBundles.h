// FakeBundles: bundles answered from what a test sets, falling back to the
// real files (Contents/Info.plist in any property-list format) for paths the
// test did not set.
#pragma once

#include <map>

#include "base/Mutex.h"
#include "platform/Bundles.h"

namespace hv {

class FakeBundles : public Bundles {
 public:
  std::optional<Value> infoDictionary(const std::string& bundlePath) override;
  std::optional<std::string> executablePath(const std::string& bundlePath) override;
  std::optional<std::string> mainBundlePath() override;
  std::optional<Value> mainInfoDictionary() override;

  void setInfoDictionary(const std::string& bundlePath, Value info);
  void setExecutablePath(const std::string& bundlePath, std::string executable);
  // The main bundle and its information; none by default.
  void setMainBundle(std::optional<std::string> path, std::optional<Value> info);

 private:
  Mutex mutex_;
  std::map<std::string, Value> infos_ HV_GUARDED_BY(mutex_);
  std::map<std::string, std::string> executables_ HV_GUARDED_BY(mutex_);
  std::optional<std::string> mainPath_ HV_GUARDED_BY(mutex_);
  std::optional<Value> mainInfo_ HV_GUARDED_BY(mutex_);
};

}  // namespace hv

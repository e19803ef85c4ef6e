// FakeSystemInfo: a system version that a test sets; none means the version
// cannot be told.
#pragma once

#include <atomic>
#include <optional>
#include <tuple>

#include "platform/SystemInfo.h"

namespace hv {

class FakeSystemInfo : public SystemInfo {
 public:
  struct Version {
    int major, minor, patch;
  };

  // Compares the version tuples lexicographically. Set to 10.15.7, asking for 10.14.9 answers true
  // and asking for 11.0.0 answers false. With no version set, every check answers false.
  bool isOperatingSystemAtLeastVersion(int major, int minor, int patch) override {
    if (!version_) return false;
    return std::tie(version_->major, version_->minor, version_->patch) >=
           std::tie(major, minor, patch);
  }
  OSErr Gestalt(OSType selector, std::int32_t* response) override {
    if (selector != gestaltSystemVersion || !version_ || gestaltError_ != noErr)
      return gestaltError_ != noErr ? gestaltError_ : gestaltUndefSelectorErr;
    // Minor and patch are each capped at 9 so each fills one hex digit. For 10.15.7, minor becomes
    // 9 and patch stays 7, giving 0x1000 | 0x90 | 7 = 0x1097. Any major above 10 answers 0x1099.
    const int minor = version_->minor > 9 ? 9 : version_->minor;
    const int patch = version_->patch > 9 ? 9 : version_->patch;
    *response = version_->major > 10 ? 0x1099 : (0x1000 | (minor << 4) | patch);
    return noErr;
  }

  void setVersion(std::optional<Version> version) { version_ = version; }
  void setGestaltError(OSErr error) { gestaltError_ = error; }

 private:
  std::optional<Version> version_ = Version{10, 15, 7};
  OSErr gestaltError_ = noErr;
};

}  // namespace hv

// LinuxSystemInfo: the system version that the platform reports.
//
// The version is HV_SYSTEM_VERSION, read once when the object is made, or
// "10.15.7" when that is unset or empty. It is written "major.minor.patch";
// "major.minor" is taken as patch 0. Each part is 1 to 6 decimal digits;
// anything else (blanks, signs, a fourth part, letters) does not parse, and
// then the version cannot be told: the version check answers NO and Gestalt
// fails.
#pragma once

#include <optional>
#include <string>

#include "platform/SystemInfo.h"

namespace hv {

class LinuxSystemInfo : public SystemInfo {
 public:
  struct Version {
    int major = 0;
    int minor = 0;
    int patch = 0;
    bool operator==(const Version&) const = default;
  };

  // From HV_SYSTEM_VERSION. Does not block; any thread.
  LinuxSystemInfo();
  // From `versionText`, parsed as parse() does (so empty text does not
  // parse). Does not block; any thread.
  explicit LinuxSystemInfo(const std::string& versionText);

  // Whether the version is at least major.minor.patch; NO when it cannot be
  // told. Any thread.
  bool isOperatingSystemAtLeastVersion(int major, int minor, int patch) override;

  // For gestaltSystemVersion writes the packed version into *response and
  // answers noErr: 0x10, then the minor and the patch digit, each at most 9
  // (10.14.6 is 0x1096), and 0x1099 for any major above 10; a major below 10
  // is packed as its own digit (9.2.2 is 0x0922). Another selector answers
  // gestaltUndefSelectorErr; an unknown version gestaltUnknownErr (-5550); a
  // null response paramErr (-50). *response is then left alone. Any thread.
  OSErr Gestalt(OSType selector, std::int32_t* response) override;

  // The version as "major.minor.patch"; "" when it cannot be told. Any
  // thread.
  std::string versionText() const;

  // The version written in `text`, or none when it does not parse. Does not
  // block; any thread.
  static std::optional<Version> parse(const std::string& text);

 private:
  std::optional<Version> version_;
};

}  // namespace hv

/*
 * Parses the version text once, at construction, into an optional Version. versionText(), the
 * version check and Gestalt all read that one value and give their unknown answer when it is
 * empty.
 */
#include "platform/linux/LinuxSystemInfo.h"

#include <algorithm>
#include <cstdlib>
#include <tuple>

namespace hv {

namespace {

constexpr const char* kDefaultVersion = "10.15.7";
constexpr OSErr gestaltUnknownErr = -5550;
constexpr OSErr paramErr = -50;
constexpr std::size_t kMaxDigits = 6;

std::string versionFromEnvironment() {
  const char* text = std::getenv("HV_SYSTEM_VERSION");
  return text != nullptr && *text != '\0' ? text : kDefaultVersion;
}

// Reads 1 to kMaxDigits decimal digits of `text` from `at` into `value`.
bool readNumber(const std::string& text, std::size_t& at, int& value) {
  const std::size_t begin = at;
  value = 0;
  // The digit cap stops the loop after six digits, so a seventh leaves `at` on a digit and the
  // check below fails: "1234567" does not parse, and a part never exceeds 999999.
  while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - begin < kMaxDigits)
    value = value * 10 + (text[at++] - '0');
  // An empty part fails too, as in "10..1" or a trailing "10.15.".
  return at > begin && (at == text.size() || text[at] == '.');
}

}  // namespace

LinuxSystemInfo::LinuxSystemInfo() : LinuxSystemInfo(versionFromEnvironment()) {}

LinuxSystemInfo::LinuxSystemInfo(const std::string& versionText) : version_(parse(versionText)) {}

std::optional<LinuxSystemInfo::Version> LinuxSystemInfo::parse(const std::string& text) {
  int parts[3] = {0, 0, 0};
  std::size_t count = 0;
  std::size_t at = 0;
  while (count < 3) {
    if (!readNumber(text, at, parts[count++])) return std::nullopt;
    if (at == text.size()) break;
    ++at;  // past the '.'
  }
  if (at != text.size() || count < 2) return std::nullopt;
  return Version{parts[0], parts[1], parts[2]};
}

std::string LinuxSystemInfo::versionText() const {
  if (!version_) return "";
  return std::to_string(version_->major) + "." + std::to_string(version_->minor) + "." +
         std::to_string(version_->patch);
}

bool LinuxSystemInfo::isOperatingSystemAtLeastVersion(int major, int minor, int patch) {
  if (!version_) return false;
  // Compares part by part in order: 10.15.7 against 10.16.0 is decided by 15 < 16 and answers
  // false.
  return std::tie(version_->major, version_->minor, version_->patch) >=
         std::tie(major, minor, patch);
}

OSErr LinuxSystemInfo::Gestalt(OSType selector, std::int32_t* response) {
  // The selector is checked first, so a wrong selector wins over an unknown version or a null
  // response.
  if (selector != gestaltSystemVersion) return gestaltUndefSelectorErr;
  if (!version_) return gestaltUnknownErr;
  if (response == nullptr) return paramErr;
  if (version_->major > 10) {
    *response = 0x1099;
    return noErr;
  }
  // Example: 10.15.7 packs as (0x10 << 8) | (9 << 4) | 7 = 0x1097, with the minor 15 clamped to 9.
  const int major = version_->major == 10 ? 0x10 : version_->major;
  *response = (major << 8) | (std::min(version_->minor, 9) << 4) | std::min(version_->patch, 9);
  return noErr;
}

}  // namespace hv

#include "util/hvLogHelper.h"

#include <algorithm>
#include <cstdio>

#include "base/CObject.h"
#include "platform/FileSystem.h"
#include "platform/Platform.h"

namespace hv {

namespace {

constexpr const char* kLogFolderName = "HalvoOutlookPlugin";
constexpr const char* kLogFileName = "HalvoOutlookPlugin.Log";

// Whether `path` has a zero-terminated ASCII form: no byte above 0x7F and
// no NUL, which would cut it short.
bool hasAsciiForm(const std::string& path) {
  return std::all_of(path.begin(), path.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte != 0 && byte < 0x80;
  });
}

// Whether the log opens for appending. freopen closes standard error before
// it opens the new file, so a failing freopen would leave the process
// without standard error; opening the log once beforehand avoids that.
bool opensForAppending(const std::string& path) {
  return CObject<std::FILE, std::fclose>(std::fopen(path.c_str(), "a+")) != nullptr;
}

}  // namespace

void hvLogHelper::redirectNSLogToDocumentFolder(bool startFresh) {
  const std::string folder = currentPlatform().paths.userDocuments() + "/" + kLogFolderName;
  if (!fs::fileExists(folder)) fs::createDirectory(folder, true);

  const std::string log = folder + "/" + kLogFileName;
  if (fs::fileExists(log) && fs::isDeletable(log)) {
    const std::uint64_t size = fileSizeAtPath(log);
    if (startFresh || size >= kLogSizeLimit) fs::removeItem(log);
  }

  if (!hasAsciiForm(log) || !opensForAppending(log)) return;
  // freopen leaves the stream fully buffered, as any file it opens; standard
  // error stays unbuffered, so that nothing waits in the buffer to be lost at
  // abort() or _exit().
  if (std::freopen(log.c_str(), "a+", stderr) != nullptr) std::setvbuf(stderr, nullptr, _IONBF, 0);
}

std::uint64_t fileSizeAtPath(const std::string& path) { return fs::fileSize(path).value_or(0); }

}  // namespace hv

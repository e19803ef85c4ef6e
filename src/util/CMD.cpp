/*
 * Runs a command line through the current platform's process service under /bin/sh -c, either
 * capturing its standard output as UTF-8 text or waiting for the shell and answering its status.
 */
#include "util/CMD.h"

#include "base/UnicodeText.h"
#include "platform/Platform.h"

namespace hv {

namespace {
constexpr const char* kShell = "/bin/sh";
}

std::optional<std::string> runAsCommand(const std::string& command) {
  std::optional<std::string> output =
      currentPlatform().processes->runCapturingOutput(kShell, {"-c", command});
  if (!output || !UnicodeText::isValidUTF8(*output)) return std::nullopt;
  return output;
}

int runAsCommand_ret(const std::string& command) {
  return currentPlatform().processes->runAndWait(kShell, {"-c", command}).value_or(-1);
}

}  // namespace hv

// hvhelper: asks hvAppHelper one question from the command line. See
// docs/hvhelper.md and `hvhelper --help`.
#include <openssl/crypto.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/LinuxToolPlatform.h"
#include "tools/hvhelper/HelperCommand.h"
#include "tools/hvhelper/StatusCommand.h"
#include "util/PrintableText.h"

namespace {

constexpr int kYes = 0;
constexpr int kNo = 1;
constexpr int kUsageError = 2;
constexpr int kCannotStart = 3;

int usageError(const std::string& message) {
  std::fprintf(stderr, "hvhelper: %s (see hvhelper --help)\n",
               hv::PrintableText::escaped(message).c_str());
  return kUsageError;
}

}  // namespace

int main(int argc, char** argv) {
  // The process ends after its one command: OpenSSL's clean-up at exit would
  // only free memory that the system takes back anyway, at a cost as large
  // as a certificate check.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  const std::vector<std::string> words(argv + 1, argv + argc);
  if (words.empty()) return usageError("no command");
  if (words[0] == "--help" || words[0] == "-h" || words[0] == "help") {
    std::fputs(hv::HelperCommand::usage().c_str(), stdout);
    return kYes;
  }
  // Asks the running agent, not hvAppHelper: no platform is needed.
  if (words[0] == "status") return hv::StatusCommand::run({words.begin() + 1, words.end()});
  const hv::HelperCommand* command = hv::HelperCommand::find(words[0]);
  if (command == nullptr) return usageError("unknown command \"" + words[0] + "\"");
  const std::vector<std::string> arguments(words.begin() + 1, words.end());
  if (!command->acceptsArgumentCount(arguments.size()))
    return usageError(std::string("wrong arguments; usage: ") + command->name + " " +
                      command->arguments);

  // Only the services the command uses: most need no bus, and none but
  // those that ask about running applications reads /proc.
  std::string error;
  const std::unique_ptr<hv::LinuxToolPlatform> platform =
      hv::LinuxToolPlatform::create(command->services, &error);
  if (!platform) {
    std::fprintf(stderr, "hvhelper: cannot start: %s\n", hv::PrintableText::escaped(error).c_str());
    return kCannotStart;
  }
  const hv::HelperCommand::Answer answer = command->run(arguments);
  std::printf("%s\n", answer.text.c_str());
  return answer.yes ? kYes : kNo;
}

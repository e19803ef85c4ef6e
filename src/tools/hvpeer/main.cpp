// hvpeer: a command-line stand-in for the Outlook plug-in and for the
// meeting client, for people and for the end-to-end tests. See
// docs/hvpeer.md and `hvpeer --help`.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/LinuxPlatform.h"
#include "tools/hvpeer/ClientPeer.h"
#include "tools/hvpeer/PeerOptions.h"
#include "tools/hvpeer/PeerOutput.h"
#include "tools/hvpeer/PluginPeer.h"

namespace {

// Status for a command that was parsed but could not run; kUsageError below keeps bad arguments
// apart from this.
constexpr int kFailure = 1;
constexpr int kUsageError = 2;

// Builds the Linux platform, then gives the options to the client peer for the two client commands
// and to the plugin peer for any other; the platform is owned by this frame, so it lives until the
// peer's run has returned.
int runCommand(const hv::PeerOptions& options) {
  std::string error;
  const std::unique_ptr<hv::LinuxPlatform> linuxPlatform = hv::LinuxPlatform::create(&error);
  if (!linuxPlatform) {
    hv::PeerOutput::error("cannot start: " + error);
    return kFailure;
  }
  hv::Platform& platform = linuxPlatform->platform();
  switch (options.command) {
    case hv::PeerOptions::Command::ClientPost:
    case hv::PeerOptions::Command::ClientWatch:
      return hv::ClientPeer(platform).run(options);
    // Help would also land here, but main answers it before calling runCommand.
    default:
      return hv::PluginPeer(platform).run(options);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  // The arguments after the program name; on a parse failure `error` is printed with a pointer to
  // --help, and the exit status is 2.
  const std::optional<hv::PeerOptions> options =
      hv::PeerOptions::parse(std::vector<std::string>(argv + 1, argv + argc), &error);
  if (!options) {
    hv::PeerOutput::error(error + " (see hvpeer --help)");
    return kUsageError;
  }
  // Help prints the usage and exits 0 before any platform is created, so it works even when the
  // platform cannot start.
  if (options->command == hv::PeerOptions::Command::Help) {
    std::fputs(hv::PeerOptions::usage(), stdout);
    return 0;
  }
  return runCommand(*options);
}

#include "support/Installation.h"

#include <filesystem>

#include "support/BundleFolder.h"
#include "support/TextFiles.h"

namespace hv::test {

namespace fs = std::filesystem;

// scratch comes from folder_, which is constructed first; home and root are joined onto it and
// created empty.
Installation::Installation(const std::string& rootName)
    : scratch(folder_.path()), home(scratch + "/home"), root(scratch + "/" + rootName) {
  fs::create_directories(home);
  fs::create_directories(root);
}

std::string Installation::agentExecutable() {
  // HV_AGENT_BUNDLE_DIR is a build-time path, so this needs no instance.
  return std::string(HV_AGENT_BUNDLE_DIR) + "/Contents/MacOS/hOutlookPluginAgent";
}

std::string Installation::container() const {
  return home + "/Library/Containers/com.microsoft.Outlook/Data";
}

std::string Installation::socketPath() const { return container() + "/s.hop"; }

std::string Installation::outlookBundle() const {
  return root + "/Applications/Microsoft Outlook.app";
}

std::string Installation::launcherBundle() const {
  return root + "/Applications/HalvoOutlookPlugin/PluginLauncher.app";
}

std::string Installation::clientBundle() const { return root + "/Applications/HalvoDesk.app"; }

void Installation::makeContainer() const { fs::create_directories(container()); }

std::string Installation::makeBundle(const std::string& bundle, const std::string& infoPlist,
                                     const std::string& executable) {
  fs::create_directories(bundle + "/Contents/MacOS");
  // An empty infoPlist leaves the bundle with no Info.plist at all.
  if (!infoPlist.empty()) writeFile(bundle + "/Contents/Info.plist", infoPlist);
  return bundle + "/Contents/MacOS/" + executable;
}

std::string Installation::makeOutlookBundle() const {
  return makeBundle(outlookBundle(),
                    BundleFolder::infoPlist({{"CFBundleIdentifier", "com.microsoft.Outlook"},
                                             {"CFBundleExecutable", "Microsoft Outlook"}}),
                    "Microsoft Outlook");
}

std::string Installation::makeLauncherBundle() const {
  return makeBundle(launcherBundle(),
                    BundleFolder::infoPlist({{"CFBundleIdentifier", "halvo.olpluginlauncher"},
                                             {"CFBundleExecutable", "PluginLauncher"}}),
                    "PluginLauncher");
}

void Installation::copyPeer(const std::string& peer, const std::string& target) {
  // overwrite_existing lets a peer be copied again over an earlier copy; any other failure throws
  // filesystem_error.
  fs::copy_file(std::string(HV_PEERS_DIR) + "/" + peer, target,
                fs::copy_options::overwrite_existing);
}

std::string Installation::stageOutlookStandin() const {
  const std::string staging = scratch + "/outlook_standin";
  copyPeer("outlook_standin", staging);
  return staging;
}

void Installation::setCodeSignStatus(int status) const {
  // The script's $0 is its own path, so "$0.args" is exactly codeSignArguments(); each argument
  // goes on its own line and successive calls accumulate. With status 3 the script's last line is
  // "exit 3". owner_all makes it runnable.
  writeFile(
      root + "/usr/bin/codesign",
      "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$0.args\"\nexit " + std::to_string(status) + "\n",
      fs::perms::owner_all);
}

std::string Installation::codeSignArguments() const { return root + "/usr/bin/codesign.args"; }

std::map<std::string, std::string> Installation::agentEnvironment(
    const std::string& systemVersion) const {
  // Shaped as ChildProcess::Options::environment, which lays these over the inherited environment.
  return {{"HOME", home}, {"HV_SYSTEM_ROOT", root}, {"HV_SYSTEM_VERSION", systemVersion}};
}

}  // namespace hv::test

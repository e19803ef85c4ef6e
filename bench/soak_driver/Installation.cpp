/*
 * Builds a fresh temporary tree with a home folder and a system root. It writes minimal Info.plist
 * files for three application bundles and a codesign script that always exits 0. It then copies
 * the two executables from `peers` into their bundles. remove() kills whatever runs from that
 * tree, then deletes it.
 */
#include "Installation.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "Processes.h"

namespace hv::soak {

namespace fs = std::filesystem;

namespace {

// This create_directories overload throws on failure; a failed write is silent.
void writeFile(const std::string& path, const std::string& contents) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << contents;
}

std::string infoPlist(const std::string& identifier, const std::string& executable,
                      const std::string& version) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>CFBundleIdentifier</key><string>" +
         identifier + "</string><key>CFBundleExecutable</key><string>" + executable +
         "</string><key>CFBundleVersion</key><string>" + version + "</string></dict></plist>\n";
}

}  // namespace

bool Installation::layOut(const std::string& peers, bool withContainer) {
  // mkdtemp replaces the XXXXXX in place, so the string becomes the created folder's path.
  std::string pattern = (fs::temp_directory_path() / "hv-soak.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return false;
  // The paths are set only once the folder exists, so remove() can use an empty `scratch` to mean
  // nothing was laid out.
  scratch = pattern;
  home = scratch + "/home";
  root = scratch + "/root";
  container = home + "/Library/Containers/com.microsoft.Outlook/Data";
  socketPath = container + "/s.hop";
  // Each non-throwing call resets `error`, so the check after the client copy reflects only that
  // copy.
  std::error_code error;
  if (withContainer) fs::create_directories(container, error);

  const std::string client = root + "/Applications/HalvoDesk.app/Contents";
  writeFile(client + "/Info.plist", infoPlist("halvo.xos", "HalvoDesk", "5.17.2 (4310)"));
  clientExecutable = client + "/MacOS/HalvoDesk";
  const std::string launcher =
      root + "/Applications/HalvoOutlookPlugin/PluginLauncher.app/Contents";
  writeFile(launcher + "/Info.plist", infoPlist("halvo.olpluginlauncher", "PluginLauncher", "1.0"));
  const std::string outlook = root + "/Applications/Microsoft Outlook.app/Contents";
  writeFile(outlook + "/Info.plist",
            infoPlist("com.microsoft.Outlook", "Microsoft Outlook", "16.0"));
  outlookExecutable = outlook + "/MacOS/Microsoft Outlook";
  writeFile(root + "/usr/bin/codesign", "#!/bin/sh\nexit 0\n");
  fs::create_directories(launcher + "/MacOS", error);
  fs::create_directories(fs::path(clientExecutable).parent_path(), error);
  fs::create_directories(fs::path(outlookExecutable).parent_path(), error);
  // owner_all sets the owner's execute bit so the script can run.
  fs::permissions(root + "/usr/bin/codesign", fs::perms::owner_all, error);
  fs::copy_file(peers + "/meeting_client_standin", clientExecutable, error);
  if (error) return false;
  // If the client copy fails, `launcherExecutable` stays unset.
  launcherExecutable = launcher + "/MacOS/PluginLauncher";
  fs::copy_file(peers + "/launcher_standin", launcherExecutable, error);
  return !error;
}

void Installation::remove() {
  if (scratch.empty()) return;
  // Running processes are killed first, so none keeps executing from the tree being deleted.
  killAll(processesRunningFrom(scratch));
  std::error_code error;
  fs::remove_all(scratch, error);
  // Clearing `scratch` makes a second call a no-op.
  scratch.clear();
}

}  // namespace hv::soak

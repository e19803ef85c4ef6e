// Installation: a throwaway home folder and system root for end-to-end runs
// of the real agent, removed with everything in it on destruction. A
// scratch folder holds home/ and the root; the bundles and stand-ins a test
// needs are laid out in it on request. Made, used and ended on one thread;
// what lays out files blocks on the disk, and a piece it could not lay out
// is left for the test's checks to find (copyPeer() throws).
#pragma once

#include <map>
#include <string>

#include "support/ScratchFolder.h"

namespace hv::test {

class Installation {
 public:
  // Makes the scratch folder with an empty home/ and `rootName` in it (the
  // test program ends when it cannot).
  explicit Installation(const std::string& rootName = "root");
  Installation(const Installation&) = delete;
  Installation& operator=(const Installation&) = delete;

  // The agent's program in the build.
  static std::string agentExecutable();

  // Outlook's container data folder in home/, and the agent's socket there.
  std::string container() const;
  std::string socketPath() const;
  // The bundles of Outlook, the launcher and the meeting client in the root.
  std::string outlookBundle() const;
  std::string launcherBundle() const;
  std::string clientBundle() const;

  // Makes Outlook's container data folder.
  void makeContainer() const;
  // Makes `bundle`/Contents/MacOS and, unless `infoPlist` is empty, writes
  // it as `bundle`/Contents/Info.plist; answers `bundle`/Contents/MacOS/`executable`.
  static std::string makeBundle(const std::string& bundle, const std::string& infoPlist,
                                const std::string& executable);
  // Makes Outlook's bundle and the launcher's, each with an Info.plist that
  // names its identifier and executable; answers the executable's path
  // (nothing is put there).
  std::string makeOutlookBundle() const;
  std::string makeLauncherBundle() const;
  // Copies the stand-in program `peer` of tests/peers to `target`.
  static void copyPeer(const std::string& peer, const std::string& target);
  // A fresh copy of the stand-in Outlook in the scratch folder (it moves
  // itself into Outlook's bundle once it runs); answers its path.
  std::string stageOutlookStandin() const;
  // A stand-in codesign in the root that appends its arguments, one a
  // line, to the file codeSignArguments() and exits with `status`.
  void setCodeSignStatus(int status) const;
  std::string codeSignArguments() const;

  // The variables the agent (and the tools) run with here: the home, the
  // root and `systemVersion`.
  std::map<std::string, std::string> agentEnvironment(const std::string& systemVersion) const;

 private:
  // Made before the paths, which lie in it.
  ScratchFolder folder_;

 public:
  const std::string scratch, home, root;
};

}  // namespace hv::test

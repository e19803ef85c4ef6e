/*
 * Holds the table of hvhelper queries and the small functions that answer them. Each entry pairs a
 * name, its argument text and accepted argument counts, the platform services to create, and a
 * function that asks the shared hvAppHelper and turns the result into an Answer. main looks a
 * command up with find, checks the count with acceptsArgumentCount, creates only the listed
 * services, then calls run. usage prints the same table for --help. Boolean results print YES or
 * NO, and texts are escaped, with an empty or absent text counting as NO.
 */
#include "tools/hvhelper/HelperCommand.h"

#include <cstdio>

#include "apphelper/hvAppHelper.h"
#include "util/PrintableText.h"

namespace hv {

namespace {

using Answer = HelperCommand::Answer;
using Arguments = std::vector<std::string>;

// Every query below goes through the instance that hvAppHelper::sharedInstance answers.
hvAppHelper& helper() { return hvAppHelper::sharedInstance(); }

Answer clientInstallPath(const Arguments&) {
  return Answer::of(helper().getHalvoClientInstallPath());
}

Answer clientVersion(const Arguments&) {
  return Answer::of(bundleVersionAtPath(helper().getHalvoClientInstallPath()));
}

Answer clientInstalled(const Arguments&) { return Answer::of(helper().isHalvoDeskInstalled()); }

Answer clientRunning(const Arguments&) { return Answer::of(helper().isHalvoRunning()); }

Answer launchClient(const Arguments&) { return Answer::of(helper().LaunchHalvoClient()); }

Answer checkAppSignature(const Arguments& arguments) {
  // Indexing is in range because main calls run only after acceptsArgumentCount, and this command
  // accepts exactly one argument.
  return Answer::of(helper().checkAppCodeSign(arguments[0]));
}

Answer checkPackage(const Arguments& arguments) {
  // With three arguments the second and third give the publisher. The only other accepted count is
  // one, which takes the publisher from Publisher::fromBuild.
  const Publisher publisher =
      arguments.size() == 3 ? Publisher{arguments[1], arguments[2]} : Publisher::fromBuild();
  return Answer::of(helper().checkCodeSignForHalvoPkg(arguments[0], publisher));
}

Answer outlookVersion(const Arguments&) { return Answer::of(helper().OutlookVersion()); }

Answer outlookSupported(const Arguments&) {
  return Answer::of(helper().isSupportedOutlookVersion());
}

Answer outlookLaterThan2016(const Arguments&) {
  return Answer::of(helper().isOutlookVersionLargeThan2016());
}

Answer outlookInstalled(const Arguments&) { return Answer::of(helper().isOutlookInstalled()); }

Answer outlookRunning(const Arguments&) { return Answer::of(helper().isOutlookRunning()); }

Answer systemVersion(const Arguments&) {
  const std::int32_t version = helper().macOSVersion();
  // Zero is taken as an unreadable version and answers NO with "unknown" rather than printing 0x0.
  if (version == 0) return {false, "unknown"};
  char text[16];
  // Prints the packed value in upper-case hex, e.g. 0x1096. The 16 bytes hold "0x", at most eight
  // digits and the terminator.
  std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(version));
  return {true, text};
}

Answer systemSupported(const Arguments&) { return Answer::of(helper().isSupportedOSVersion()); }

Answer systemLanguage(const Arguments&) { return Answer::of(helper().getSystemLanguage()); }

Answer pluginVersion(const Arguments&) { return Answer::of(helper().getHvPluginVersion()); }

Answer pluginPaths(const Arguments&) {
  // Always YES: the paths print even when empty, each escaped. The labels are padded to 23
  // characters so the three paths start in the same column.
  return {true,
          "sandbox folder:        " +
              PrintableText::escaped(helper().getOutlookSandboxContainerHalvoPluginPath()) +
              "\nMicrosoft folder:      " +
              PrintableText::escaped(helper().getMicrosoftApplicationSupportHalvoPluginFolder()) +
              "\nlaunch-agent list:     " +
              PrintableText::escaped(helper().getHvPluginAgentPListUserPath())};
}

}  // namespace

HelperCommand::Answer HelperCommand::Answer::of(const std::optional<std::string>& text) {
  // An absent text and an empty one both count as no answer, e.g. an empty install path prints
  // "(none)" and main exits 1.
  if (!text || text->empty()) return {false, "(none)"};
  return {true, PrintableText::escaped(*text)};
}

// Built once, on the first call, as a function-local static, so the pointers that find returns
// stay valid for the rest of the process.
const std::vector<HelperCommand>& HelperCommand::all() {
  using P = LinuxToolPlatform;
  // Finding the client asks its preferences and the workspace (is it a
  // bundle?); its launch path the bundles too.
  constexpr LinuxToolPlatform::Services kFindClient = P::kPreferences | P::kWorkspace;
  // Services are bit flags joined with |. An entry with 0 gets a platform with none of them made.
  constexpr LinuxToolPlatform::Services kClientLaunchPath = kFindClient | P::kBundles;
  // Each entry is name, argument text, summary, accepted counts, services and query.
  // check-package's {1, 3} accepts one or three arguments but not two.
  static const std::vector<HelperCommand> commands = {
      {"client-install-path",
       "",
       "the meeting client's install path",
       {0},
       kFindClient,
       clientInstallPath},
      {"client-version",
       "",
       "the installed meeting client's bundle version",
       {0},
       kFindClient,
       clientVersion},
      {"client-installed",
       "",
       "whether the meeting client is installed",
       {0},
       kClientLaunchPath,
       clientInstalled},
      {"client-running",
       "",
       "whether the meeting client is running",
       {0},
       P::kWorkspace,
       clientRunning},
      // A running client is handed the start URL by a distributed notification.
      {"launch-client",
       "",
       "launch the meeting client (NO when it already runs)",
       {0},
       kClientLaunchPath | P::kDistributedCenter,
       launchClient},
      {"check-app-signature",
       "<bundle>",
       "check the code signature of an application bundle",
       {1},
       P::kProcesses,
       checkAppSignature},
      {"check-package",
       "<package> [<organisation> <team>]",
       "check an installer package's signature, for the build's publisher or the one given",
       {1, 3},
       P::kInstallerPackages,
       checkPackage},
      {"outlook-version", "", "Outlook's displayed version", {0}, P::kWorkspace, outlookVersion},
      {"outlook-supported",
       "",
       "whether Outlook's version is above 14.1.3",
       {0},
       P::kWorkspace,
       outlookSupported},
      {"outlook-later-than-2016",
       "",
       "whether Outlook's version is above 15.8",
       {0},
       P::kWorkspace,
       outlookLaterThan2016},
      {"outlook-installed",
       "",
       "whether Outlook is installed",
       {0},
       P::kWorkspace,
       outlookInstalled},
      {"outlook-running", "", "whether Outlook is running", {0}, P::kWorkspace, outlookRunning},
      {"system-version",
       "",
       "the system version as Gestalt packs it (10.14.6 is 0x1096)",
       {0},
       P::kSystemInfo,
       systemVersion},
      {"system-supported",
       "",
       "whether the system version is above 10.6.0",
       {0},
       P::kSystemInfo,
       systemSupported},
      {"system-language",
       "",
       "the user's preferred language",
       {0},
       P::kPreferences,
       systemLanguage},
      {"plugin-version", "", "the installed agent's version", {0}, 0, pluginVersion},
      {"plugin-paths", "", "the plug-in's folders and launch-agent list", {0}, 0, pluginPaths},
  };
  return commands;
}

bool HelperCommand::acceptsArgumentCount(std::size_t count) const {
  // A count is accepted only if it appears in argumentCounts, so an empty list would reject every
  // call.
  for (std::size_t accepted : argumentCounts)
    if (count == accepted) return true;
  return false;
}

const HelperCommand* HelperCommand::find(const std::string& name) {
  // Linear search by exact, case-sensitive name. "status" is not in the table, so main tests for
  // it before calling this.
  for (const HelperCommand& command : all())
    if (name == command.name) return &command;
  return nullptr;
}

std::string HelperCommand::usage() {
  // status is written by hand here because StatusCommand handles it outside the table that the
  // loop below prints.
  std::string text =
      "usage: hvhelper <command> [<arguments>]\n"
      "Answers one question about the meeting client, Outlook, the system or the\n"
      "plug-in's installation. Prints the answer; exits 0 for YES (or an answer),\n"
      "1 for NO (or none), 2 for a usage error, 3 when the session bus (which only\n"
      "launch-client and status need) cannot be reached.\n\n"
      "commands:\n"
      "  status [--json]\n"
      "      the running agent's status from the session bus, for a person or as\n"
      "      JSON; \"not running\" on standard error and exit 4 when no agent runs\n";
  for (const HelperCommand& command : all()) {
    std::string head = std::string("  ") + command.name;
    // Commands with an empty arguments string print just their name, e.g. "  client-running".
    // Others add a space and their argument text.
    if (*command.arguments != '\0') head += std::string(" ") + command.arguments;
    text += head + "\n      " + command.summary + "\n";
  }
  return text;
}

}  // namespace hv

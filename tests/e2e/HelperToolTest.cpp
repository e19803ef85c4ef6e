// hvhelper end to end: the real tool on a private session bus, with a system
// root, a home folder and trust anchors of the test's own.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "apphelper/Publisher.h"
#include "platform/fake/FakePlatform.h"
#include "support/CapturedProcess.h"
#include "support/FifoTrap.h"
#include "support/PluginSocket.h"
#include "support/PrivateBus.h"
#include "support/ScratchFolder.h"
#include "support/TestCertificates.h"
#include "support/Waiting.h"
#include "support/XarWriter.h"

namespace hv::test {
namespace {

using namespace std::chrono_literals;

// The helper binary is looked for in the build's output directory, which HV_BINARY_DIR names at
// compile time.
const std::string kHelper = std::string(HV_BINARY_DIR) + "/hvhelper";
// The organisation name holds quotes and a semicolon, so check-package must take it from its
// arguments with those characters intact and still match the signed certificate.
const Publisher kPublisher{"Test \"Q\"; Ltd.", "TEAM123456"};

// Outcome's defaults, status -1 and no output, are what run returns when the helper never exits
// normally, so any status expectation then fails instead of passing by chance.
struct Outcome {
  int status = -1;
  std::string output;
};

class HelperToolTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus_.ok());
    // The package is signed by a leaf certificate made for the publisher, with the whole chain
    // embedded, and the anchors file below holds only that chain's root, so the helper's trust
    // rests on this test's root alone.
    const TestChain& chain = TestChain::forLeaf(kPublisher.installerCertificateDescription());
    package_ =
        folder_.write("Plugin installer.pkg",
                      XarWriter().certificates(chain.ders()).signWith(chain.leaf.key).build());
    // Each helper run sees this system root, home and anchors file inside the scratch folder, and
    // a fixed system version, so nothing of the machine running the test leaks in.
    environment_ = {{"HV_SYSTEM_ROOT", folder_.file("root")},
                    {"HOME", folder_.file("home")},
                    {"HV_SYSTEM_VERSION", "10.14.6"},
                    {"HV_TRUST_ANCHORS", folder_.write("anchors.pem", toPem(chain.root.der))}};
  }

  Outcome run(const std::vector<std::string>& arguments,
              const std::map<std::string, std::string>& extra = {}) {
    // The environment is copied, so a per-run override replaces a key for this one run and never
    // changes environment_ for later calls.
    std::map<std::string, std::string> environment = environment_;
    for (const auto& [name, value] : extra) environment[name] = value;
    CapturedProcess helper(kHelper, arguments, environment);
    const std::optional<int> status = helper.waitForExit(20s);
    // A helper still running after 20 s, or one killed by a signal, gives the default Outcome
    // (status -1, empty output).
    if (!status || !WIFEXITED(*status)) return {};
    return {WEXITSTATUS(*status), helper.output()};
  }

  PrivateBus bus_;
  ScratchFolder folder_;
  std::string package_;
  std::map<std::string, std::string> environment_;
};

TEST_F(HelperToolTest, AnswersWithStatusAndText) {
  FakePlatform::writeFile(folder_.file("root") +
                              "/Library/Application Support/HalvoOutlookPlugin/"
                              "hOutlookPluginAgent.app/Contents/Info.plist",
                          "<plist><dict><key>CFBundleShortVersionString</key><string>2.3.1</string>"
                          "</dict></plist>");
  // Nobody ever writes to it: reading it would wait for good.
  const std::string fifo = folder_.file("fifo.pkg");
  // Opening a FIFO that has no writer blocks, so the check-package case below only gets its NO
  // within run's 20 s limit if the helper does not block on this path.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string output;
  };
  // Each case needs only the expected text somewhere in the output, so --help may print more than
  // its first words and plugin-paths more than one line; check-package with only the path is a
  // plain NO with status 1, not a usage error.
  const Case cases[] = {
      {{"--help"}, 0, "usage: hvhelper"},
      {{"check-package", package_, kPublisher.organisationName, kPublisher.teamIdentifier},
       0,
       "YES\n"},
      {{"check-package", package_}, 1, "NO\n"},
      {{"check-package", folder_.file("missing.pkg"), kPublisher.organisationName,
        kPublisher.teamIdentifier},
       1,
       "NO\n"},
      {{"check-package", fifo, kPublisher.organisationName, kPublisher.teamIdentifier}, 1, "NO\n"},
      {{"system-version"}, 0, "0x1096\n"},
      {{"plugin-version"}, 0, "2.3.1\n"},
      {{"outlook-version"}, 1, "(none)\n"},
      {{"plugin-paths"}, 0, folder_.file("home") + "/Library/LaunchAgents/halvo.pluginagent.plist"},
  };
  for (const Case& c : cases) {
    const Outcome result = run(c.arguments);
    EXPECT_EQ(result.status, c.status) << c.arguments[0];
    // The first argument names the failing case in the message, since every case shares these two
    // expectations.
    EXPECT_NE(result.output.find(c.output), std::string::npos)
        << c.arguments[0] << " printed: " << result.output;
  }
}

TEST_F(HelperToolTest, AnswersAtOnceWhenTheFilesItReadsAreFifos) {
  // The client's preferences, the client's Info.plist and the installed
  // agent's Info.plist are FIFOs that no one writes to.
  const std::string client = folder_.file("root") + "/Applications/HalvoDesk.app";
  const std::string agent = folder_.file("root") +
                            "/Library/Application Support/HalvoOutlookPlugin/"
                            "hOutlookPluginAgent.app";
  for (const std::string& folder :
       {folder_.file("home") + "/Library/Preferences", client + "/Contents", agent + "/Contents"})
    std::filesystem::create_directories(folder);
  // The preferences file and both Info.plist files are FIFOs, and each trap's sprung() reports
  // whether that FIFO was waited on.
  const FifoTrap preferences(folder_.file("home") + "/Library/Preferences/halvo.xos.plist");
  const FifoTrap clientInfo(client + "/Contents/Info.plist");
  const FifoTrap agentInfo(agent + "/Contents/Info.plist");

  const Outcome path = run({"client-install-path"});
  EXPECT_EQ(path.status, 0);
  // The install path is still printed from the bundle's location, although the bundle's Info.plist
  // cannot be read.
  EXPECT_EQ(path.output, client + "\n");
  for (const char* command : {"client-version", "plugin-version"}) {
    const Outcome version = run({command});
    EXPECT_EQ(version.status, 1) << command;
    EXPECT_EQ(version.output, "(none)\n") << command;
  }
  for (const FifoTrap* fifo : {&preferences, &clientInfo, &agentInfo})
    EXPECT_FALSE(fifo->sprung()) << fifo->path() << " was waited on";
}

TEST_F(HelperToolTest, RefusesBadUsage) {
  const std::vector<std::vector<std::string>> usageErrors = {
      {},
      {"bogus"},
      {"check-package"},
      {"check-package", package_, "organisation only"},
      {"system-version", "extra"}};
  for (const auto& arguments : usageErrors) EXPECT_EQ(run(arguments).status, 2);
  // A system version that does not parse is a failed answer (status 1, "unknown"), kept apart from
  // the usage errors above, which all give status 2.
  const Outcome unknown = run({"system-version"}, {{"HV_SYSTEM_VERSION", "ten"}});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.output, "unknown\n");
}

// Each command makes only the services it uses: only launch-client (which
// hands a running client the start URL on the bus) and status need the
// session bus. Every other command answers without one, the same as with
// it, and none trips over a service it did not ask for.
TEST_F(HelperToolTest, OnlyTheCommandsThatUseTheBusNeedOne) {
  // An installed client, so that the client commands walk their whole way.
  const std::string client = folder_.file("root") + "/Applications/HalvoDesk.app/Contents";
  FakePlatform::writeFile(client + "/Info.plist",
                          "<plist><dict><key>CFBundleExecutable</key><string>HalvoDesk</string>"
                          "<key>CFBundleVersion</key><string>7.1</string></dict></plist>");
  FakePlatform::writeFile(client + "/MacOS/HalvoDesk", "#!/bin/sh\n");
  // The bus address names a socket path in the scratch folder that nothing creates, so any attempt
  // to connect fails.
  const std::map<std::string, std::string> noBus = {
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + folder_.file("no-bus")}};
  const std::vector<std::string> needsNoArguments = {
      "client-install-path", "client-version",    "client-installed",        "client-running",
      "outlook-version",     "outlook-supported", "outlook-later-than-2016", "outlook-installed",
      "outlook-running",     "system-version",    "system-supported",        "system-language",
      "plugin-version",      "plugin-paths"};
  std::vector<std::vector<std::string>> commands;
  for (const std::string& name : needsNoArguments) commands.push_back({name});
  commands.push_back(
      {"check-package", package_, kPublisher.organisationName, kPublisher.teamIdentifier});
  commands.push_back({"check-app-signature", client});
  for (const auto& command : commands) {
    SCOPED_TRACE(command[0]);
    const Outcome withBus = run(command);
    const Outcome withoutBus = run(command, noBus);
    // Statuses 0 and 1 are both answers; 2 (usage) or 3 (no bus, as launch-client shows below)
    // here would mean the command failed instead of answering.
    EXPECT_TRUE(withBus.status == 0 || withBus.status == 1) << withBus.status;
    EXPECT_EQ(withoutBus.status, withBus.status);
    EXPECT_EQ(withoutBus.output, withBus.output);
  }
  // The earlier comparisons only show that output is the same with and without a bus; this one
  // shows that the client commands really read the installed Info.plist.
  EXPECT_EQ(run({"client-version"}).output, "7.1\n");

  const Outcome launch = run({"launch-client"}, noBus);
  EXPECT_EQ(launch.status, 3);
  EXPECT_NE(launch.output.find("cannot connect to the session bus"), std::string::npos)
      << launch.output;
  EXPECT_EQ(run({"status"}, noBus).status, 3);
}

// Versions and paths come from files that others write: they are printed
// escaped, one line each, whatever they hold.
TEST_F(HelperToolTest, PrintsTextsFromFilesEscaped) {
  const std::string client = folder_.file("root") + "/Applications/HalvoDesk.app";
  FakePlatform::writeFile(client + "/Contents/Info.plist",
                          "<plist><dict><key>CFBundleVersion</key>"
                          "<string>7.1\nYES&#27;[2J&#x202E;</string></dict></plist>");
  const Outcome version = run({"client-version"});
  EXPECT_EQ(version.status, 0);
  // Worked example: the raw newline becomes \n, the character reference &#27; (ESC) becomes \x1b,
  // and U+202E becomes its three UTF-8 bytes e2 80 ae, each written as \x; one real newline ends
  // the line.
  EXPECT_EQ(version.output, "7.1\\nYES\\x1b[2J\\xe2\\x80\\xae\n");

  // The HOME value carries a line break followed by text that imitates another line of output.
  const Outcome paths = run({"plugin-paths"}, {{"HOME", "/home/a\nlaunch-agent list: /x"}});
  EXPECT_EQ(paths.status, 0);
  EXPECT_NE(paths.output.find("/home/a\\nlaunch-agent list: /x/Library/LaunchAgents"),
            std::string::npos)
      << paths.output;
  // Exactly three newlines means plugin-paths printed its three lines and the break inside HOME
  // added no fourth one.
  EXPECT_EQ(std::count(paths.output.begin(), paths.output.end(), '\n'), 3);
}

TEST_F(HelperToolTest, StatusShowsTheRunningAgentOrSaysItIsNotRunning) {
  const Outcome none = run({"status"});
  // With no agent on the bus, status answers with its own exit status 4; an unknown option such as
  // --yaml is a usage error, status 2.
  EXPECT_EQ(none.status, 4);
  EXPECT_EQ(none.output, "not running\n");
  EXPECT_EQ(run({"status", "--yaml"}).status, 2);

  const std::string data = folder_.file("home") + "/Library/Containers/com.microsoft.Outlook/Data";
  std::filesystem::create_directories(data);
  std::map<std::string, std::string> environment = environment_;
  // With 10.15.7 the agent serves a socket in Outlook's container, which is why Mode is expected
  // to be socket below.
  environment["HV_SYSTEM_VERSION"] = "10.15.7";
  auto agent = std::make_unique<CapturedProcess>(
      std::string(HV_AGENT_BUNDLE_DIR) + "/Contents/MacOS/hOutlookPluginAgent",
      std::vector<std::string>{}, environment);
  const int plugin = connectPlugin(data + "/s.hop");
  ASSERT_GE(plugin, 0);
  // A JSON object followed by a top-level array: the object counts as one message from the plug-in
  // and the array as one drop under plugin-text-not-object.
  const std::string texts = R"({"actionId":"9","content":"x"}[1])";
  ASSERT_EQ(::write(plugin, texts.data(), texts.size()), static_cast<ssize_t>(texts.size()));

  // The agent announces what it saw as it happens; asked until it shows.
  nlohmann::json shown;
  const bool seen = waitUntil([&] {
    const Outcome json = run({"status", "--json"});
    // Parsing without exceptions gives a discarded value on bad or empty output; is_object() is
    // then false, so the wait goes on instead of throwing.
    shown = nlohmann::json::parse(json.output, nullptr, false);
    return json.status == 0 && shown.is_object() && shown["PluginConnected"] == true &&
           shown["MessagesFromPlugin"] == 1 &&
           shown["DroppedMessages"]["plugin-text-not-object"] == 1;
  });
  EXPECT_TRUE(seen) << shown.dump(2);
  EXPECT_EQ(shown["Version"], "1.0.0");
  EXPECT_EQ(shown["SystemVersion"], "10.15.7");
  EXPECT_EQ(shown["Mode"], "socket");
  EXPECT_EQ(shown["SocketPath"], data + "/s.hop");
  EXPECT_EQ(shown["SocketState"], "serving");
  // Whose status it is: the agent's process, as the bus tells it.
  EXPECT_EQ(shown["ProcessId"], agent->pid());
  EXPECT_EQ(shown["Command"],
            std::string(HV_AGENT_BUNDLE_DIR) + "/Contents/MacOS/hOutlookPluginAgent");
  // A missing update check shows as 0 in JSON and as "never" in the human-readable form.
  EXPECT_EQ(shown["LastUpdateCheck"], 0);

  const Outcome human = run({"status"});
  EXPECT_EQ(human.status, 0);
  // The human-readable form pads each name to one column, and it lists each drop reason indented
  // under the DroppedMessages total.
  for (const std::string& line :
       {"ProcessId:             " + std::to_string(agent->pid()) + "\n",
        std::string("Mode:                  socket\n"), std::string("PluginConnected:       yes\n"),
        std::string("SocketState:           serving\n"), std::string("OutlookRunning:        no\n"),
        std::string("DroppedMessages:       1\n  plugin-text-not-object: 1\n"),
        std::string("LastUpdateCheck:       never\n")})
    EXPECT_NE(human.output.find(line), std::string::npos) << human.output;
  ::close(plugin);

  agent.reset();
  // Once the agent's process handle is released, status has to go back to 4, not running, within
  // the wait.
  EXPECT_TRUE(waitUntil([&] { return run({"status"}).status == 4; }));
}

}  // namespace
}  // namespace hv::test

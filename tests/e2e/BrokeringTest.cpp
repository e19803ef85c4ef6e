// The real agent brokering between a plug-in (the test) and a stand-in
// meeting client on a private session bus, in notification mode (10.14.6)
// and in socket mode (10.15.7).
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BuildSettings.h"
#include "ipc/ChannelNames.h"
#include "ipc/JsonMessageSplitter.h"
#include "platform/PropertyListFile.h"
#include "platform/linux/DBusNotificationCenter.h"
#include "platform/linux/LinuxRunLoop.h"
#include "support/BundleFolder.h"
#include "support/ChildProcess.h"
#include "support/Installation.h"
#include "support/PluginSocket.h"
#include "support/PostNotification.h"
#include "support/PrivateBus.h"
#include "support/TextFiles.h"
#include "support/Waiting.h"
#include "util/hStringUtils.h"

namespace hv::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kClientVersion = "5.17.2 (4310)";
constexpr const char* kNotificationMode = "10.14.6";
constexpr const char* kSocketMode = "10.15.7";

// A stand-in's record folder: the notifications it received, in order.
struct Record {
  std::string folder;

  std::vector<Value> notifications() const {
    std::vector<Value> found;
    for (int n = 1;; ++n) {
      auto entry = plist::readFile(folder + "/" + std::to_string(n) + ".plist");
      if (!entry) return found;
      found.push_back(std::move(*entry));
    }
  }
  // The process ids of the stand-ins that have started on it.
  std::vector<pid_t> started() const {
    std::vector<pid_t> pids;
    std::error_code error;
    for (const auto& item : fs::directory_iterator(folder, error)) {
      const std::string name = item.path().filename().string();
      if (name.rfind("started-", 0) == 0) pids.push_back(std::stoi(name.substr(8)));
    }
    return pids;
  }
  // Ends stand-ins that are not children of the test (those the agent
  // launched).
  void killStarted() const {
    for (pid_t pid : started()) ::kill(pid, SIGKILL);
  }
};

Value entry(const std::string& name, std::optional<Value> userInfo) {
  Dictionary fields{{"name", name}};
  if (userInfo) fields.set("userInfo", std::move(*userInfo));
  return fields;
}

enum class InfoFormat { Xml, Binary };

// A throwaway home (with Outlook's container data folder) and system root,
// the stand-in meeting client installed as /Applications/HalvoDesk.app, the
// stand-in launcher and a stand-in codesign, and the agent started on them.
class BrokerInstallation : public Installation {
 public:
  explicit BrokerInstallation(InfoFormat format = InfoFormat::Xml) {
    makeContainer();
    const std::string clientExecutable = makeBundle(clientBundle(), "", "HalvoDesk");
    const Value info = Dictionary{{"CFBundleIdentifier", "halvo.xos"},
                                  {"CFBundleExecutable", "HalvoDesk"},
                                  {"CFBundleVersion", kClientVersion}};
    if (format == InfoFormat::Xml)
      plist::writeXMLFile(clientBundle() + "/Contents/Info.plist", info);
    else
      writeFile(clientBundle() + "/Contents/Info.plist",
                BundleFolder::binaryInfoPlist(*info.asDictionary()));
    copyPeer("meeting_client_standin", clientExecutable);

    launcherExecutable = makeBundle(launcherBundle(), "", "PluginLauncher");
    copyPeer("launcher_standin", launcherExecutable);
    setCodeSignStatus(0);
  }

  ~BrokerInstallation() {
    agent.reset();
    for (const auto& record : {client(), plugin}) record.killStarted();
    for (const auto& line : launcherRecord())
      if (line.rfind("started ", 0) == 0) ::kill(std::stoi(line.substr(8)), SIGKILL);
  }

  void startAgent(const std::string& systemVersion) {
    ChildProcess::Options options;
    options.environment = agentEnvironment(systemVersion);
    agent = std::make_unique<ChildProcess>(agentExecutable(), std::vector<std::string>{}, options);
  }

  // Starts a stand-in that observes `names` into `record`, and waits until
  // its observations are in effect.
  std::unique_ptr<ChildProcess> startObserver(const Record& record,
                                              std::vector<std::string> names = {}) {
    names.insert(names.begin(), record.folder);
    auto observer = std::make_unique<ChildProcess>(
        std::string(HV_PEERS_DIR) + "/meeting_client_standin", names);
    EXPECT_TRUE(waitUntil([&] { return !record.started().empty(); }));
    return observer;
  }

  // The stand-in client started from its bundle, as a user would.
  std::unique_ptr<ChildProcess> startClient() {
    auto running = std::make_unique<ChildProcess>(clientBundle() + "/Contents/MacOS/HalvoDesk");
    EXPECT_TRUE(waitUntil([&] { return !client().started().empty(); }));
    return running;
  }

  Record client() const { return {clientBundle() + "/Contents/MacOS/HalvoDesk.record"}; }

  std::vector<std::string> launcherRecord() const {
    return linesOf(launcherExecutable + ".record");
  }

  std::string launcherExecutable;
  Record plugin{};
  std::unique_ptr<ChildProcess> agent;
};

// The plug-in's end of the agent's socket.
class PlugInSocket {
 public:
  explicit PlugInSocket(const std::string& path) : fd_(connectPlugin(path)) {}
  ~PlugInSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  PlugInSocket(const PlugInSocket&) = delete;
  PlugInSocket& operator=(const PlugInSocket&) = delete;

  bool connected() const { return fd_ >= 0; }

  bool write(const std::string& text) {
    return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }

  // The next JSON message, within `limit`.
  std::optional<Value> read(std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (pending_.empty()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      pollfd ready{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
        return std::nullopt;
      char buffer[8192];
      const ssize_t count = ::read(fd_, buffer, sizeof buffer);
      if (count <= 0) return std::nullopt;
      for (auto& text : splitter_.feed(std::string_view(buffer, static_cast<std::size_t>(count))))
        pending_.push_back(std::move(text));
    }
    const std::string text = pending_.front();
    pending_.erase(pending_.begin());
    return hStringUtils::toArrayOrNSDictionary(std::optional<std::string>(text));
  }

 private:
  int fd_ = -1;
  JsonMessageSplitter splitter_{kMaxSocketMessageBytes};
  std::vector<std::string> pending_;
};

const Value kVersionAnswer = Dictionary{{"actionId", "200"}, {"content", kClientVersion}};

class BrokeringTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (!bus_.ok()) GTEST_SKIP() << "dbus-daemon is not available: no private session bus";
  }

  bool socketMode() const { return std::string(GetParam()) == kSocketMode; }

  // Starts the agent and asks for the client's version until it answers,
  // which shows that the agent observes the plug-in's requests; answers the
  // first answer.
  std::optional<Value> startAgentAndAskVersion(BrokerInstallation& installed) {
    installed.plugin = Record{installed.scratch + "/plugin"};
    if (!socketMode()) observer_ = installed.startObserver(installed.plugin, {kAgentToPlugin});
    installed.startAgent(GetParam());
    if (socketMode()) socket_ = std::make_unique<PlugInSocket>(installed.socketPath());
    // A request posted before the agent observes it is lost; one that it
    // handles is answered well within the second.
    for (int attempt = 0; attempt < 15; ++attempt) {
      postNotification(kGetClientVersionRequest);
      if (socketMode()) {
        if (auto answer = socket_->read(1s)) return answer;
        continue;
      }
      if (waitUntil([&] { return !installed.plugin.notifications().empty(); }, 1s)) {
        const Value first = installed.plugin.notifications().front();
        const Value* userInfo = first.find("userInfo");
        EXPECT_EQ(first.find("name") ? *first.find("name") : Value(), Value(kAgentToPlugin));
        return userInfo ? std::optional<Value>(*userInfo) : std::nullopt;
      }
    }
    return std::nullopt;
  }

  PrivateBus bus_;
  std::unique_ptr<ChildProcess> observer_;
  std::unique_ptr<PlugInSocket> socket_;
};

TEST_P(BrokeringTest, AnswersAVersionRequestWithTheInstalledClientsBundleVersion) {
  for (InfoFormat format : {InfoFormat::Xml, InfoFormat::Binary}) {
    SCOPED_TRACE(format == InfoFormat::Xml ? "XML Info.plist" : "binary Info.plist");
    BrokerInstallation installed(format);
    EXPECT_EQ(startAgentAndAskVersion(installed), kVersionAnswer);
    socket_.reset();
    observer_.reset();
  }
}

TEST_P(BrokeringTest, LaunchRequestStartsTheClientOrHandsTheRunningOneTheStartURL) {
  BrokerInstallation installed;
  ASSERT_EQ(startAgentAndAskVersion(installed), kVersionAnswer);

  ASSERT_TRUE(postNotification(kLaunchClientRequest));
  ASSERT_TRUE(waitUntil([&] { return !installed.client().started().empty(); }))
      << "the agent did not start the client";

  // The workspace takes up to a second to notice an application that has
  // started.
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(postNotification(kLaunchClientRequest));
  const Value activation =
      entry(kActivateClientExternally,
            Dictionary{{kActivateClientExternallyParam,
                        std::string("halvomtg://") + build::kServiceHost + "/start"}});
  EXPECT_TRUE(waitUntil([&] { return !installed.client().notifications().empty(); }));
  EXPECT_EQ(installed.client().notifications(), std::vector<Value>{activation});
  EXPECT_EQ(installed.client().started().size(), 1u) << "a running client was started again";
}

TEST_P(BrokeringTest, AboutRequestRunsTheLauncherOnlyWhenItsSignatureVerifies) {
  for (const int status : {1, 0}) {
    SCOPED_TRACE("codesign exits with " + std::to_string(status));
    BrokerInstallation installed;
    installed.setCodeSignStatus(status);
    ASSERT_EQ(startAgentAndAskVersion(installed), kVersionAnswer);
    ASSERT_TRUE(postNotification(kOpenAboutDialogRequest));
    if (status == 0) {
      EXPECT_TRUE(waitUntil([&] { return !installed.launcherRecord().empty(); }));
    } else {
      // The agent handles requests in order: once the next is answered, the
      // about request has been dealt with.
      const std::size_t answered = installed.plugin.notifications().size();
      postNotification(kGetClientVersionRequest);
      if (socketMode()) {
        EXPECT_EQ(socket_->read(), kVersionAnswer);
      } else {
        EXPECT_TRUE(waitUntil([&] { return installed.plugin.notifications().size() > answered; }));
      }
      EXPECT_TRUE(installed.launcherRecord().empty());
    }
    socket_.reset();
    observer_.reset();
  }
}

TEST_P(BrokeringTest, PlugInMessagesReachTheClientWithTheirTypes) {
  if (!socketMode()) GTEST_SKIP() << "the plug-in posts to the client itself in notification mode";
  BrokerInstallation installed;
  const Record client{installed.scratch + "/client"};
  auto observer = installed.startObserver(client);
  ASSERT_EQ(startAgentAndAskVersion(installed), kVersionAnswer);

  ASSERT_TRUE(socket_->write(
      R"({"actionId":"9","extra":1,"content":{"n":1,"r":2.5,"b":true,"s":"x","a":[1,"y",{"k":false}]}})"));
  const Value content = Dictionary{{"n", 1},
                                   {"r", 2.5},
                                   {"b", true},
                                   {"s", "x"},
                                   {"a", Array{1, "y", Dictionary{{"k", false}}}}};
  const Value expected =
      entry(kPluginToClient, Dictionary{{"actionId", "9"}, {"content", content}});
  EXPECT_TRUE(waitUntil([&] { return !client.notifications().empty(); }));
  EXPECT_EQ(client.notifications(), std::vector<Value>{expected});
}

TEST_P(BrokeringTest, ClientRepliesAreRelayedWholeToThePlugIn) {
  if (!socketMode()) GTEST_SKIP() << "the plug-in observes the client itself in notification mode";
  BrokerInstallation installed;
  ASSERT_EQ(startAgentAndAskVersion(installed), kVersionAnswer);

  const Value expected = Dictionary{{"actionId", "5"},
                                    {"content", Dictionary{{"k", "v"}, {"n", 3}}},
                                    {"extra", Array{"a", true}},
                                    {"more", 2.5}};
  // The relay's observation is made with the others at start-up; ask again
  // while it may not be in effect yet.
  std::optional<Value> relayed;
  for (int attempt = 0; attempt < 10 && !relayed; ++attempt) {
    ASSERT_TRUE(postNotification(kClientToPlugin,
                                 "{'actionId': <'5'>, 'content': <{'k': <'v'>, 'n': <int64 3>}>, "
                                 "'extra': <[<'a'>, <true>]>, 'more': <2.5>}"));
    relayed = socket_->read(500ms);
  }
  EXPECT_EQ(relayed, expected);
}

TEST_P(BrokeringTest, APlugInThatStopsReadingHoldsUpNeitherTheAgentNorTheNextPlugIn) {
  if (!socketMode()) GTEST_SKIP() << "replies reach the plug-in by notification";
  BrokerInstallation installed;
  ASSERT_EQ(startAgentAndAskVersion(installed), kVersionAnswer);
  // The relay is in effect once a reply comes back.
  const std::string small = "{'actionId': <'5'>, 'content': <'small'>}";
  std::optional<Value> relayed;
  for (int attempt = 0; attempt < 10 && !relayed; ++attempt) {
    ASSERT_TRUE(postNotification(kClientToPlugin, small));
    relayed = socket_->read(500ms);
  }
  ASSERT_TRUE(relayed);

  // About 10 MB of replies for a plug-in that reads none of them, posted
  // from here: a command line could not carry them.
  std::string error;
  auto loop = LinuxRunLoop::create();
  ASSERT_TRUE(loop);
  auto center = DBusNotificationCenter::create(*loop, &error);
  ASSERT_TRUE(center) << error;
  for (int n = 0; n < 20; ++n)
    center->postNotification(
        kClientToPlugin,
        Dictionary{{"actionId", "5"}, {"content", std::string(500'000, 'a' + n % 26)}});

  // The agent still serves its other roads: the client's update request
  // runs the launcher's check at once. Posted on the same connection, it
  // reaches the agent after every reply.
  const auto asked = std::chrono::steady_clock::now();
  center->postNotification(kClientToAgent, Dictionary{{"actionId", "1"}});
  EXPECT_TRUE(waitUntil([&] { return !installed.launcherRecord().empty(); }, 5s))
      << "the agent did not handle the client's update request";
  EXPECT_EQ(installed.launcherRecord(), std::vector<std::string>{"checkupdate"});
  std::printf("update request handled after %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - asked)
                                         .count()));

  // The stalled plug-in goes; the next one is served at once.
  socket_.reset();
  PlugInSocket next(installed.socketPath());
  ASSERT_TRUE(next.connected());
  ASSERT_TRUE(postNotification(kGetClientVersionRequest));
  EXPECT_EQ(next.read(5s), kVersionAnswer);
}

INSTANTIATE_TEST_SUITE_P(Modes, BrokeringTest, ::testing::Values(kNotificationMode, kSocketMode),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param) == kSocketMode ? "SocketMode"
                                                                         : "NotificationMode";
                         });

}  // namespace
}  // namespace hv::test

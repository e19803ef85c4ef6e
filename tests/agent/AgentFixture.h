// AgentFixture: a delegate started on the fake platform, with helpers to
// drive it and to read what it did.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/hPluginAgentAppDelegate.h"
#include "ipc/hSocketServerImpl.h"
#include "ipc/hvIPCChannel.h"
#include "platform/fake/FakePlatform.h"

namespace hv::test {

using namespace std::chrono_literals;

inline constexpr const char* kOutlook = "com.microsoft.Outlook";
inline constexpr const char* kLauncherId = "halvo.olpluginlauncher";
inline constexpr const char* kLauncherBundlePath =
    "/Applications/HalvoOutlookPlugin/PluginLauncher.app";

// One event as the tests expect it: class, identifier and target.
struct ExpectedEvent {
  std::string eventClass;
  std::string eventID;
  std::string targetType;
  std::vector<std::uint8_t> targetData;
};

inline std::vector<std::uint8_t> psnBytes(std::uint32_t high, std::uint32_t low) {
  std::vector<std::uint8_t> bytes(8);
  std::memcpy(bytes.data(), &high, 4);
  std::memcpy(bytes.data() + 4, &low, 4);
  return bytes;
}

inline std::vector<std::uint8_t> textBytes(const std::string& text) {
  return {text.begin(), text.end()};
}

// The first pair, to the application with process identifier `pid`.
inline std::vector<ExpectedEvent> firstPair(std::uint32_t pid) {
  return {{"ascr", "gdut", "psn ", psnBytes(0, pid)}, {"hvsa", "load", "psn ", psnBytes(0, pid)}};
}

// The second pair, to Outlook's bundle identifier.
inline std::vector<ExpectedEvent> secondPair() {
  return {{"aevt", "targ", "bund", textBytes(kOutlook)},
          {"hvsa", "load", "bund", textBytes(kOutlook)}};
}

inline std::vector<ExpectedEvent> concat(std::vector<ExpectedEvent> a,
                                         const std::vector<ExpectedEvent>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A delegate on a fake platform of its own. Tables make one per case.
class AgentHarness {
 public:
  AgentHarness() = default;
  ~AgentHarness() { stopAgent(); }
  AgentHarness(const AgentHarness&) = delete;
  AgentHarness& operator=(const AgentHarness&) = delete;

  // Starts a delegate on a system of that version (socket mode from 10.15
  // on).
  void startAgent(FakeSystemInfo::Version version = {10, 14, 6}) { startAgentOn(version); }

  // The same; none stands for a version that cannot be told.
  void startAgentOn(std::optional<FakeSystemInfo::Version> version) {
    platform.systemInfo.setVersion(version);
    delegate = std::make_unique<hPluginAgentAppDelegate>();
    delegate->applicationDidFinishLaunching(Notification{"NSApplicationDidFinishLaunching", {}});
    if (!hvIPCChannel::canUseIPC_Notification()) server_ = hSocketServerImpl::shareInstance();
  }

  // Destroys the delegate, which stops the socket server, then waits (up to
  // 5 s) until the server thread has let go of the server, so that it never
  // outlives the fake platform.
  void stopAgent() {
    delegate.reset();
    for (int i = 0; i < 500 && !server_.expired(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(server_.expired()) << "the socket server thread did not end";
  }

  void tick() { platform.runLoop.advance(500ms); }

  // Events sent once the sending queue has caught up (the queued sends run
  // first, as the sending thread would have run them by now), with the
  // options that every send must carry.
  std::vector<ExpectedEvent> sentEvents() {
    platform.sendingQueue.drain();
    std::vector<ExpectedEvent> events;
    for (const auto& sent : platform.appleEvents.sent()) {
      EXPECT_EQ(sent.sendMode, kAEWaitReply);
      EXPECT_EQ(sent.priority, kAENormalPriority);
      EXPECT_EQ(sent.timeout, kAEDefaultTimeout);
      EXPECT_EQ(sent.returnID, kAutoGenerateReturnID);
      EXPECT_EQ(sent.transactionID, kAnyTransactionID);
      events.push_back({fourCharText(sent.eventClass), fourCharText(sent.eventID),
                        fourCharText(sent.targetType), sent.targetData});
    }
    return events;
  }

  std::string root() const { return platform.systemRoot(); }

  // Shell commands run so far (the text after "/bin/sh -c").
  std::vector<std::string> shellCommands() const {
    std::vector<std::string> commands;
    for (const auto& run : platform.processes.runs())
      if (run.program == "/bin/sh" && run.arguments.size() == 2 && run.arguments[0] == "-c")
        commands.push_back(run.arguments[1]);
    return commands;
  }

  // The launcher's executable path as the agent quotes it for the shell.
  std::string quotedLauncher() const {
    return "\"" + root() + kLauncherBundlePath + "/Contents/MacOS/PluginLauncher\"";
  }

  std::size_t updateChecksRun() const {
    std::size_t count = 0;
    for (const auto& command : shellCommands())
      if (command == quotedLauncher() + " -checkupdate") ++count;
    return count;
  }

  // Makes the code-signing tool answer `status` for every path.
  void setCodeSignStatus(int status) {
    platform.processes.setStatusHandler([status](const FakeProcessRunner::Run&) { return status; });
  }

  FakePlatform platform;
  std::unique_ptr<hPluginAgentAppDelegate> delegate;

 private:
  std::weak_ptr<hSocketServerImpl> server_;
};

class AgentFixture : public ::testing::Test, public AgentHarness {};

inline bool operator==(const ExpectedEvent& a, const ExpectedEvent& b) {
  return a.eventClass == b.eventClass && a.eventID == b.eventID && a.targetType == b.targetType &&
         a.targetData == b.targetData;
}

inline void PrintTo(const ExpectedEvent& event, std::ostream* os) {
  *os << event.eventClass << "/" << event.eventID << " -> " << event.targetType << "["
      << event.targetData.size() << " bytes]";
}

}  // namespace hv::test

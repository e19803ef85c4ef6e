// The status object on a private session bus: what introspection and
// GetAll show, that it cannot be written, that a second claim of the name
// is refused, and how its changes are announced.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/AgentBusName.h"
#include "platform/linux/AgentStatusQuery.h"
#include "platform/linux/DBusAgentStatus.h"
#include "platform/linux/LinuxRunLoop.h"
#include "support/CapturedProcess.h"
#include "support/PrivateBus.h"
#include "support/RunLoopUntil.h"

namespace hv::test {
namespace {

using namespace std::chrono_literals;
using Drop = AgentStatus::DropReason;

// The pacing gap handed to the status object. The second test expects announcements at least half
// of it apart, and waits three of it to see that nothing more comes.
constexpr auto kGap = 200ms;

// One PropertiesChanged signal as a listener saw it.
struct Announcement {
  // Taken with steady_clock in onSignal as the signal is dispatched; the gap test subtracts two of
  // these.
  std::chrono::steady_clock::time_point arrived;
  // The names of the changed properties, in the order the signal's dictionary lists them.
  std::vector<std::string> names;
  // Set only when the dictionary carried MessagesFromPlugin and its variant could be read as a
  // 't'; otherwise it stays empty.
  std::optional<std::uint64_t> messagesFromPlugin;
};

// Each test gets its own private session bus and run loop. The status object is exported only when
// a test calls exportStatus, and the listener is attached only when it calls listen.
class AgentStatusObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus_.ok());
    loop_ = LinuxRunLoop::create();
    ASSERT_TRUE(loop_);
  }

  // The status object is released first and the match slot next, then the listener's bus is
  // detached from the loop. Members are destroyed in reverse order, so loop_ would otherwise still
  // be live but the listener would be gone. sd_bus_slot_unref accepts a null slot, so tests that
  // never listen are fine.
  void TearDown() override {
    status_.reset();
    sd_bus_slot_unref(match_);
    if (listener_) sd_bus_detach_event(listener_->bus());
  }

  // Claims the agent's name and exports the object on it.
  void exportStatus() {
    // The claim must come out Owned on the private bus; its error text is printed if it does not.
    AgentBusName::Claim claim = AgentBusName::claim(AgentBusName::kName);
    ASSERT_EQ(claim.outcome, AgentBusName::Outcome::Owned) << claim.error;
    // The two version strings are arbitrary. GetAll must later answer them unchanged as Version
    // and SystemVersion.
    status_ = DBusAgentStatus::create(*loop_, std::move(claim.connection), "9.8.7", "10.15.7",
                                      std::chrono::microseconds(kGap));
    ASSERT_TRUE(status_);
  }

  // Runs `work` on another thread while the loop serves the bus, and
  // answers its result.
  template <typename Result>
  Result whileServing(std::function<Result()> work) {
    // The work (gdbus or a status query) calls back into the object this process serves on loop_.
    // The loop therefore has to run on this thread until the work is done; a plain get() would
    // block the very replies the work waits for.
    auto done = std::async(std::launch::async, std::move(work));
    EXPECT_TRUE(
        runLoopUntil(*loop_, [&] { return done.wait_for(0s) == std::future_status::ready; }));
    // get() also rethrows anything the work threw.
    return done.get();
  }

  // Runs an external command while the bus is served and answers its captured output. When given,
  // *exitStatus is the exit code, or -1 when the command did not exit within 10 s or ended by a
  // signal.
  std::string run(const std::vector<std::string>& command, int* exitStatus = nullptr) {
    return whileServing<std::string>([&] {
      CapturedProcess process(command[0], {command.begin() + 1, command.end()});
      const std::optional<int> status = process.waitForExit(10s);
      if (exitStatus) *exitStatus = status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
      return process.output();
    });
  }

  // Records every PropertiesChanged of the object, on the loop.
  void listen() {
    std::string error;
    // A second, separate connection, so the signals reach it through the bus daemon as they would
    // reach any client.
    listener_ = DBusConnection::openSession(&error);
    ASSERT_TRUE(listener_) << error;
    // Matches any sender's PropertiesChanged on the object's path; match_ keeps the match alive
    // until TearDown.
    ASSERT_GE(sd_bus_match_signal(listener_->bus(), &match_, nullptr, DBusAgentStatus::kObjectPath,
                                  "org.freedesktop.DBus.Properties", "PropertiesChanged",
                                  &AgentStatusObjectTest::onSignal, this),
              0);
    // The listener is dispatched by the same loop the tests run with runLoopUntil, so
    // announcements_ is filled only on this thread.
    ASSERT_GE(sd_bus_attach_event(listener_->bus(), loop_->event(), 0), 0);
  }

  // Reads the interface name and the changed-properties dictionary of PropertiesChanged; the
  // invalidated list is not read. A message that does not start that way is ignored, and 0 is
  // returned in every case.
  static int onSignal(sd_bus_message* message, void* userdata, sd_bus_error*) {
    Announcement seen{std::chrono::steady_clock::now(), {}, std::nullopt};
    const char* interface = nullptr;
    if (sd_bus_message_read(message, "s", &interface) < 0 ||
        sd_bus_message_enter_container(message, 'a', "{sv}") < 0)
      return 0;
    // enter_container answers 0 after the last entry, which ends the loop.
    while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
      const char* name = nullptr;
      sd_bus_message_read(message, "s", &name);
      seen.names.push_back(name);
      std::uint64_t count = 0;
      // Only MessagesFromPlugin is decoded. Every other entry's variant, or one that is not a 't',
      // is skipped so the cursor can leave the entry and enter the next.
      if (seen.names.back() == "MessagesFromPlugin" &&
          sd_bus_message_read(message, "v", "t", &count) >= 0)
        seen.messagesFromPlugin = count;
      else
        sd_bus_message_skip(message, "v");
      sd_bus_message_exit_container(message);
    }
    // userdata is the fixture passed as `this` to sd_bus_match_signal.
    static_cast<AgentStatusObjectTest*>(userdata)->announcements_.push_back(seen);
    return 0;
  }

  // Declared first so the private bus outlives every connection the other members hold.
  PrivateBus bus_;
  std::unique_ptr<LinuxRunLoop> loop_;
  std::unique_ptr<DBusAgentStatus> status_;
  std::unique_ptr<DBusConnection> listener_;
  // Owned by the fixture; released in TearDown.
  sd_bus_slot* match_ = nullptr;
  std::vector<Announcement> announcements_;
};

// Before the object is exported the query finds no agent; after, a second claim of the same name
// must be refused as Taken.
TEST_F(AgentStatusObjectTest, IntrospectionAndGetAllShowTheReadOnlyProperties) {
  EXPECT_EQ(AgentStatusQuery::ask().outcome, AgentStatusQuery::Outcome::NotRunning);
  exportStatus();
  EXPECT_EQ(AgentBusName::claim(AgentBusName::kName).outcome, AgentBusName::Outcome::Taken)
      << "a second owner of the name";

  // The XML is checked for the interface and for each property with its D-Bus signature and
  // read-only access.
  const std::string xml = run({"gdbus", "introspect", "--session", "--xml", "--dest",
                               AgentBusName::kName, "--object-path", DBusAgentStatus::kObjectPath});
  EXPECT_NE(xml.find("<interface name=\"org.halvo.OutlookPluginAgent1\">"), std::string::npos)
      << xml;
  // 't' is a 64-bit unsigned count, 'b' a boolean and a{st} a map from drop-reason name to count.
  for (const char* property :
       {R"("Version" type="s")", R"("SystemVersion" type="s")", R"("Mode" type="s")",
        R"("SocketPath" type="s")", R"("SocketState" type="s")", R"("OutlookRunning" type="b")",
        R"("PluginLoaded" type="b")", R"("PluginConnected" type="b")",
        R"("MessagesFromPlugin" type="t")", R"("MessagesToPlugin" type="t")",
        R"("DroppedMessages" type="a{st}")", R"("LastUpdateCheck" type="t")",
        R"("LastUpdateCheckResult" type="s")"})
    EXPECT_NE(xml.find(std::string("<property name=") + property + " access=\"read\">"),
              std::string::npos)
        << property;

  int exitStatus = 0;
  // gdbus exits non-zero when the call gets an error reply, which is how the refusal of Set shows
  // here.
  run({"gdbus", "call", "--session", "--dest", AgentBusName::kName, "--object-path",
       DBusAgentStatus::kObjectPath, "--method", "org.freedesktop.DBus.Properties.Set",
       DBusAgentStatus::kInterface, "PluginLoaded", "<true>"},
      &exitStatus);
  // A zero status means the Set was accepted.
  EXPECT_NE(exitStatus, 0) << "a property could be written";

  // Values are written straight into the record; GetAll, through the query, must then show them.
  AgentStatusRecord& record = status_->record();
  record.setTransport(AgentStatus::Mode::Socket, "/home/u/s.hop");
  // While retrying, the state text is "retrying: " followed by the reason, as the expected
  // SocketState below shows.
  record.setSocketState(AgentStatus::SocketState::Retrying, "accept: Too many open files");
  record.setPluginConnected(true);
  record.countMessageToPlugin();
  record.countDropped(Drop::NoPluginConnected, 3);
  record.setUpdateCheck(1'900'000'000, "launcher-ran");
  const AgentStatusQuery::Answer answer =
      whileServing<AgentStatusQuery::Answer>([] { return AgentStatusQuery::ask(); });
  ASSERT_EQ(answer.outcome, AgentStatusQuery::Outcome::Answered) << answer.error;
  // DroppedMessages lists every drop reason, with 0 for each reason never counted; here only
  // NoPluginConnected has 3.
  Dictionary dropped;
  for (int index = 0; index < AgentStatus::kDropReasonCount; ++index) {
    const auto reason = static_cast<Drop>(index);
    dropped.set(AgentStatus::nameOf(reason),
                Value(reason == Drop::NoPluginConnected ? 3ull : 0ull));
  }
  // The whole vector is compared, so names, values and their order must all match the answer.
  // OutlookRunning, PluginLoaded and MessagesFromPlugin were never set and keep false or 0.
  const std::vector<std::pair<std::string, Value>> expected = {
      {"Version", "9.8.7"},
      {"SystemVersion", "10.15.7"},
      {"Mode", "socket"},
      {"SocketPath", "/home/u/s.hop"},
      {"SocketState", "retrying: accept: Too many open files"},
      {"OutlookRunning", false},
      {"PluginLoaded", false},
      {"PluginConnected", true},
      {"MessagesFromPlugin", Value(0ull)},
      {"MessagesToPlugin", Value(1ull)},
      {"DroppedMessages", dropped},
      {"LastUpdateCheck", Value(1'900'000'000ull)},
      {"LastUpdateCheckResult", "launcher-ran"}};
  EXPECT_EQ(answer.properties, expected);
}

TEST_F(AgentStatusObjectTest, ChangesAreAnnouncedAtOnceThenAtMostOncePerGapWithTheFinalValues) {
  exportStatus();
  listen();
  AgentStatusRecord& record = status_->record();

  // After a quiet gap: at once.
  record.setPluginConnected(true);
  // The first change after a quiet time must be announced on its own, without waiting for the gap.
  ASSERT_TRUE(runLoopUntil(
      *loop_, [&] { return !announcements_.empty(); }, 5s));
  EXPECT_EQ(announcements_[0].names, std::vector<std::string>{"PluginConnected"});

  // A burst from another thread: one announcement with the final count,
  // a gap after the first.
  std::thread reporter([&] {
    // The reporter is joined before the loop runs again, so all 50 counts are made before the loop
    // can announce any of them.
    for (int n = 0; n < 50; ++n) record.countMessageFromPlugin();
  });
  reporter.join();
  ASSERT_TRUE(runLoopUntil(
      *loop_,
      [&] { return announcements_.size() >= 2 && announcements_.back().messagesFromPlugin == 50u; },
      5s))
      << announcements_.size() << " announcements";
  // The 50 changes are folded into one second announcement, which carries the final count of 50.
  EXPECT_EQ(announcements_.size(), 2u);
  // Half the gap is the lower bound checked between the two announcements.
  EXPECT_GE(announcements_[1].arrived - announcements_[0].arrived, kGap / 2);

  // Nothing more while nothing changes.
  runLoopUntil(
      *loop_, [] { return false; }, 3 * kGap);
  // The predicate above is never true, so the loop runs the full three gaps; no announcement may
  // come while nothing changes.
  EXPECT_EQ(announcements_.size(), 2u);
}

}  // namespace
}  // namespace hv::test

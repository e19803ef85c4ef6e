// The in-memory status: reports from many threads at once, and the changes
// it tells its owner about.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/AgentStatusRecord.h"

namespace hv::test {
namespace {

using Field = AgentStatusRecord::Field;

// Four threads each make 5000 rounds of three reports. Counts must total exactly 20000, 20000 and
// 2 × 20000 = 40000 dropped, and the callback must be called 3 × 20000 = 60000 times.
TEST(AgentStatusRecordTest, CountsFromManyThreadsAddUpExactly) {
  std::atomic<std::uint64_t> changes{0};
  // The callback may run on several threads at once, so its counter is atomic.
  AgentStatusRecord record([&](Field) { ++changes; });
  constexpr int kThreads = 4;
  constexpr int kReports = 5000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int n = 0; n < kReports; ++n) {
        record.countMessageFromPlugin();
        record.countMessageToPlugin();
        record.countDropped(AgentStatus::DropReason::ConnectionClosed, 2);
        // Reading while others write.
        EXPECT_LE(record.values().messagesToPlugin, std::uint64_t{kThreads} * kReports);
      }
    });
  for (auto& thread : threads) thread.join();
  const AgentStatusValues values = record.values();
  EXPECT_EQ(values.messagesFromPlugin, std::uint64_t{kThreads} * kReports);
  EXPECT_EQ(values.messagesToPlugin, std::uint64_t{kThreads} * kReports);
  EXPECT_EQ(values.droppedFor(AgentStatus::DropReason::ConnectionClosed),
            std::uint64_t{kThreads} * kReports * 2);
  EXPECT_EQ(changes.load(), std::uint64_t{kThreads} * kReports * 3);
}

// Reports that only repeat the starting values must not call the callback: a disconnected plugin,
// notifications with no path, a drop of 0, and Off with a reason.
TEST(AgentStatusRecordTest, TellsOnlyOfReportsThatChangeSomething) {
  std::vector<Field> told;
  AgentStatusRecord record([&](Field field) { told.push_back(field); });
  record.setPluginConnected(false);
  record.setTransport(AgentStatus::Mode::Notifications, "");
  record.countDropped(AgentStatus::DropReason::ReplyTooLong, 0);
  record.setSocketState(AgentStatus::SocketState::Off, "a reason only retrying keeps");
  EXPECT_TRUE(told.empty());

  record.setPluginConnected(true);
  // The repeat finds PluginConnected already true and tells nothing.
  record.setPluginConnected(true);
  record.setTransport(AgentStatus::Mode::Socket, "/s.hop");
  // A time before 1970 is stored as 0, but the result text changes, so UpdateCheck is still told.
  record.setUpdateCheck(-5, "launcher-ran");
  EXPECT_EQ(told,
            (std::vector<Field>{Field::PluginConnected, Field::Transport, Field::UpdateCheck}));
  EXPECT_EQ(record.values().lastUpdateCheck, 0u) << "a time before 1970 reads as never";
  EXPECT_EQ(record.values().lastUpdateCheckResult, "launcher-ran");
}

// Each step sets a state with a reason and checks the shown text and whether the callback ran. A
// repeated retrying reason tells nothing, a new reason tells, and the reason given with Serving is
// neither shown nor kept. That is why the last step, Serving with "", tells nothing.
TEST(AgentStatusRecordTest, SocketStateShowsTheReasonOnlyWhileRetrying) {
  using State = AgentStatus::SocketState;
  std::vector<Field> told;
  AgentStatusRecord record([&](Field field) { told.push_back(field); });
  EXPECT_EQ(record.values().socketStateText(), "off");
  const struct {
    State state;
    const char* reason;
    const char* shown;
    bool tells;
  } steps[] = {
      {State::WaitingForContainer, "", "waiting-for-container", true},
      {State::Serving, "", "serving", true},
      {State::Retrying, "accept: Too many open files", "retrying: accept: Too many open files",
       true},
      {State::Retrying, "accept: Too many open files", "retrying: accept: Too many open files",
       false},
      {State::Retrying, "accept: Cannot allocate memory",
       "retrying: accept: Cannot allocate memory", true},
      {State::Serving, "ignored", "serving", true},
      {State::Serving, "", "serving", false},
  };
  for (const auto& step : steps) {
    told.clear();
    record.setSocketState(step.state, step.reason);
    EXPECT_EQ(record.values().socketStateText(), step.shown);
    EXPECT_EQ(told, step.tells ? std::vector<Field>{Field::SocketState} : std::vector<Field>{})
        << step.shown;
  }
}

}  // namespace
}  // namespace hv::test

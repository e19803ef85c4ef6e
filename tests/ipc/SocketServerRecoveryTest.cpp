// How the socket server recovers: the pauses between tries, the state it
// reports, and the lines it writes, on the fake clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ipc/SocketServerRecovery.h"
#include "platform/fake/FakePlatform.h"

namespace hv::test {
namespace {

using namespace std::chrono_literals;
using State = AgentStatus::SocketState;

class SocketServerRecoveryTest : public ::testing::Test {
 protected:
  std::string state() const { return platform.status.values().socketStateText(); }

  FakePlatform platform;
  std::vector<std::string> lines;
  SocketServerRecovery recovery{platform.clock,
                                [this](const std::string& line) { lines.push_back(line); }};
};

TEST_F(SocketServerRecoveryTest, PausesDoubleFrom100MsTo5SAndStartAgainAfterASuccess) {
  const std::vector<std::chrono::milliseconds> expected = {100ms,  200ms,  400ms,  800ms,
                                                           1600ms, 3200ms, 5000ms, 5000ms};
  for (int round = 0; round < 2; ++round) {
    std::vector<std::chrono::milliseconds> pauses;
    for (std::size_t n = 0; n < expected.size(); ++n) {
      pauses.push_back(recovery.failed("accept", EMFILE, "accept: Too many open files"));
      // The server sleeps the pause on its own; the clock moves with it.
      platform.clock.advance(std::chrono::duration<double>(pauses.back()).count());
    }
    EXPECT_EQ(pauses, expected) << "round " << round;
    // A whole day of failures still tries every 5 s.
    for (int n = 0; n < 17'280; ++n) recovery.failed("accept", EMFILE, "accept: x");
    EXPECT_EQ(recovery.failed("accept", EMFILE, "accept: x"), 5000ms);
    recovery.serving();
    EXPECT_EQ(recovery.failuresInARow(), 0);
  }
}

TEST_F(SocketServerRecoveryTest, TheStateFollowsTheServer) {
  EXPECT_EQ(state(), "off");
  recovery.waitingForContainer();
  EXPECT_EQ(state(), "waiting-for-container");
  recovery.failed("bind", ENOBUFS, "bind /s.hop: No buffer space available");
  EXPECT_EQ(state(), "retrying: bind /s.hop: No buffer space available");
  recovery.serving();
  EXPECT_EQ(state(), "serving");
  recovery.failed("accept", ENFILE, "accept on /s.hop: Too many open files in system");
  EXPECT_EQ(state(), "retrying: accept on /s.hop: Too many open files in system");
  recovery.serving();
  EXPECT_EQ(state(), "serving");
  recovery.off("the socket path /x is longer than 103 characters");
  EXPECT_EQ(state(), "off");
  EXPECT_EQ(lines.back(),
            "hSocketServerImpl: no socket server: the socket path /x is longer "
            "than 103 characters");
}

TEST_F(SocketServerRecoveryTest, OneLinePerKindOfFailureNotPerTry) {
  const auto fail = [&](const std::string& step, int error) {
    recovery.failed(step, error, step + ": " + std::to_string(error));
  };
  for (int n = 0; n < 50; ++n) fail("accept", EMFILE);
  fail("accept", ENOMEM);
  fail("accept", ENOMEM);
  fail("accept", EMFILE);
  recovery.serving();
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "hSocketServerImpl: accept: 24; trying again every 100 ms to 5 s until it "
                       "works",
                       "hSocketServerImpl: accept: 12; trying again every 100 ms to 5 s until it "
                       "works",
                       "hSocketServerImpl: serving again after 53 failed tries"}));

  // The same kinds back within the minute: no more lines, however often.
  lines.clear();
  for (int flap = 0; flap < 20; ++flap) {
    platform.clock.advance(2);
    fail("accept", EMFILE);
    fail("accept", ENOMEM);
    recovery.serving();
  }
  EXPECT_EQ(lines, std::vector<std::string>{});
  // A kind not seen before is told at once; a known one after a quiet
  // minute.
  fail("bind", EACCES);
  recovery.serving();
  EXPECT_EQ(lines.size(), 2u);
  platform.clock.advance(60);
  fail("accept", EMFILE);
  recovery.serving();
  EXPECT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2],
            "hSocketServerImpl: accept: 24; trying again every 100 ms to 5 s until it works");
  EXPECT_EQ(lines[3], "hSocketServerImpl: serving again after 1 failed try");
}

}  // namespace
}  // namespace hv::test

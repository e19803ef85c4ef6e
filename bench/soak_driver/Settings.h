// The settings of the soak's mix: how often each peer acts, and how long
// the checks wait.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace hv::soak {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kEnvelopeInterval = 50ms;  // the well-behaved plug-in's sends
constexpr auto kReplyInterval = 50ms;     // the client's replies
constexpr int kLargeEvery = 20;           // every 20th message is large
constexpr std::size_t kLargeBytes = 150'000;
constexpr auto kVersionRequestInterval = 3s;
constexpr auto kLaunchRequestInterval = 10s;
constexpr auto kUpdateRequestInterval = 7s;
constexpr auto kOddNotificationInterval = 5s;
constexpr auto kClientQuitInterval = 30s;
constexpr auto kFiguresInterval = 60s;
constexpr auto kContainerLate = 2s;  // --late-container: Outlook's container made then
// The first plug-in that stops reading for good comes after a minute, then
// one every 90 s.
constexpr auto kFirstStuckPlugin = 60s;
constexpr auto kStuckPluginInterval = 90s;
constexpr auto kStuckFor = 20s;
// How long the closing well-behaved plug-in waits for a reply posted after
// it decided to close, and for the agent to end the connection.
constexpr auto kCloseWait = 10s;
// The longest a reply may take to reach the well-behaved plug-in that is
// served: its own pauses (at most 4 s) and a margin for a loaded machine. A
// reply that takes longer shows that the agent stopped relaying for a while.
constexpr auto kLatestReply = 8s;
// How many of the last lines of the agent's standard error the report shows.
constexpr std::size_t kAgentLogLines = 40;
// How long the end of the run waits for envelopes still on their way.
constexpr auto kDrainWait = 15s;
// How long an Outlook run stays up after it has registered on the bus.
constexpr auto kOutlookUpMin = 8s;
constexpr auto kOutlookUpMax = 16s;

inline const std::vector<std::string> kFourEvents = {"pid ascr gdut", "pid hvsa load",
                                                     "name aevt targ", "name hvsa load"};

}  // namespace hv::soak

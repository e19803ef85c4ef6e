/*
 * Plays the meeting client on the notification center. watch() subscribes to plug-in messages and
 * files each tagged one in the ledger. It then proves delivery works by posting a probe and
 * running the loop until the probe echoes back or 10 s pass. start() schedules repeating timers
 * that post replies, requests and odd notifications, and that quit and count client processes;
 * stop() cancels them all.
 */
#include "MeetingClient.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <utility>

#include "Processes.h"
#include "Reaper.h"
#include "Settings.h"
#include "SoakMessages.h"
#include "ipc/ChannelNames.h"

namespace hv::soak {

namespace fs = std::filesystem;

MeetingClient::MeetingClient(LinuxRunLoop& loop, NotificationCenter& center, Ledger& ledger,
                             std::string clientExecutable)
    : loop_(loop),
      center_(center),
      ledger_(ledger),
      clientExecutable_(std::move(clientExecutable)) {}

MeetingClient::~MeetingClient() { center_.removeObserver(this); }

bool MeetingClient::watch() {
  // The observer is keyed by `this` and removed in the destructor.
  center_.addObserver(this, kPluginToClient, [this](const Notification& notification) {
    const std::optional<Tag> tag =
        notification.userInfo ? tagOf(*notification.userInfo) : std::nullopt;
    if (tag && tag->kind == "plugin")
      ledger_.envelopeArrived(*tag);
    else
      ledger_.foreignEnvelopeArrived();
  });
  bool echoed = false;
  const std::string probe = "Soak.Probe." + std::to_string(::getpid());
  // The observer captures a local variable by reference, so it is removed before returning.
  center_.addObserver(&echoed, probe, [&](const Notification&) {
    echoed = true;
    loop_.stop();
  });
  center_.postNotification(probe, std::nullopt);
  // This bounds the wait: if the probe never echoes, the loop stops after 10 s and watch() returns
  // false.
  auto timeout = loop_.scheduleRepeatingTimer(10s, [this] { loop_.stop(); });
  loop_.run();
  center_.removeObserver(&echoed);
  return echoed;
}

void MeetingClient::start() {
  // Each timer is kept in `timers_` so stop() can cancel it.
  every(kReplyInterval, [this] { postReply(); });
  every(kVersionRequestInterval,
        [this] { center_.postNotification(kGetClientVersionRequest, std::nullopt); });
  every(kLaunchRequestInterval, [this] {
    center_.postNotification(kLaunchClientRequest, std::nullopt);
    ledger_.count("launch requests");
  });
  every(kUpdateRequestInterval, [this] {
    center_.postNotification(kClientToAgent, Value(Dictionary{{kActionIdKey, "2"}}));
  });
  every(kOddNotificationInterval, [this] { postOddNotification(); });
  every(kClientQuitInterval, [this] { quitClients(); });
  every(1s, [this] { countClients(); });
}

void MeetingClient::stop() {
  // Invalidating stops further callbacks. Clearing the list lets a later start() begin with a
  // fresh set.
  for (auto& timer : timers_) timer->invalidate();
  timers_.clear();
}

void MeetingClient::quitClients() {
  killAll(processesRunning(clientExecutable_));
  std::error_code ignored;
  // Also deletes a ".record" path beside the executable; errors are ignored.
  fs::remove_all(clientExecutable_ + ".record", ignored);
}

void MeetingClient::postReply() {
  // The seq and post time are recorded before posting, so an early arrival already finds its post
  // time.
  const std::int64_t seq = ledger_.postReply();
  center_.postNotification(
      kClientToPlugin,
      Value(Dictionary{{kActionIdKey, "5"}, {kContentKey, contentFor("reply", 0, seq)}}));
}

// Notifications that a real desktop may carry besides the soak's own:
// replies without user info, with odd members or too long for the
// plug-in; update requests with codes that mean nothing; requests with
// user info nobody reads; a name nobody observes with 4 MiB.
void MeetingClient::postOddNotification() {
  // 1 MiB; case 6 sends four copies, 4 MiB in all.
  const std::string big(1u << 20, 'b');
  // `odd_` walks the eight cases in turn.
  switch (odd_++ % 8) {
    case 0:
      center_.postNotification(kClientToPlugin, std::nullopt);
      break;
    case 1:
      center_.postNotification(kClientToPlugin,
                               Value(Dictionary{{"actionId", Value(5)},
                                                {"content", Value::null()},
                                                {"\"}{", Value(Array{1.5, true, "\x02"})}}));
      break;
    case 2:
      center_.postNotification(kClientToPlugin,
                               Value(Dictionary{{kActionIdKey, "5"}, {kContentKey, big}}));
      break;
    case 3:
      center_.postNotification(kClientToAgent, Value(Dictionary{{kActionIdKey, "abc"}}));
      break;
    case 4:
      center_.postNotification(kClientToAgent, std::nullopt);
      break;
    case 5:
      center_.postNotification(kGetClientVersionRequest, Value(Dictionary{{"unexpected", big}}));
      break;
    case 6:
      center_.postNotification("Soak.Unobserved",
                               Value(Dictionary{{"big", big + big + big + big}}));
      break;
    default:
      // This number does not fit in 64 bits.
      center_.postNotification(kClientToAgent,
                               Value(Dictionary{{kActionIdKey, "99999999999999999999"}}));
      break;
  }
  ledger_.count("odd notifications");
}

void MeetingClient::every(std::chrono::nanoseconds interval, std::function<void()> work) {
  timers_.push_back(loop_.scheduleRepeatingTimer(interval, std::move(work)));
}

void MeetingClient::countClients() {
  Reaper::shared().collect();
  const std::vector<pid_t> running = processesRunning(clientExecutable_);
  // `mostClients_` keeps the largest count in any one sample; `clientsSeen_` keeps every distinct
  // pid seen.
  mostClients_ = std::max(mostClients_, running.size());
  clientsSeen_.insert(running.begin(), running.end());
}

}  // namespace hv::soak

// MeetingClient: the meeting client's part on the bus, played by the
// driver itself with timers on its main thread (the run loop's): it watches
// what the plug-ins send, posts replies, version, launch and update
// requests and odd or oversize notifications, and makes the client that
// the agent launched quit now and then. Every call on the main thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Ledger.h"
#include "platform/Notification.h"
#include "platform/linux/LinuxRunLoop.h"

namespace hv::soak {

class MeetingClient {
 public:
  // `clientExecutable`: the program of the client the agent launches.
  MeetingClient(LinuxRunLoop& loop, NotificationCenter& center, Ledger& ledger,
                std::string clientExecutable);
  ~MeetingClient();
  MeetingClient(const MeetingClient&) = delete;
  MeetingClient& operator=(const MeetingClient&) = delete;

  // Watches the plug-ins' envelopes; answers once the watch is in force (NO
  // when its probe did not come back within 10 s). Runs the loop meanwhile.
  bool watch();

  // Starts the timers of the mix.
  void start();
  // Ends the timers.
  void stop();

  // Ends every client the agent launched and removes its record. Blocks up
  // to 2 s.
  void quitClients();

  std::size_t mostClientsAtOnce() const { return mostClients_; }
  std::size_t clientsLaunched() const { return clientsSeen_.size(); }

  // Posts the next reply: its seq, and the text that goes with it.
  void postReply();

 private:
  void postOddNotification();
  void every(std::chrono::nanoseconds interval, std::function<void()> work);
  void countClients();

  LinuxRunLoop& loop_;
  NotificationCenter& center_;
  Ledger& ledger_;
  std::string clientExecutable_;
  std::vector<std::shared_ptr<Timer>> timers_;
  std::size_t mostClients_ = 0;
  std::set<pid_t> clientsSeen_;
  unsigned odd_ = 0;
};

}  // namespace hv::soak

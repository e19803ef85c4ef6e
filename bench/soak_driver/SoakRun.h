// SoakRun: the whole soak run: it lays out the installation, starts a
// private bus and the agent, runs the mix of peers for the run's time,
// ends it, checks and reports. Made and run on the driver's main thread,
// with SIGINT and SIGTERM blocked; run() blocks for the run's time.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Installation.h"
#include "Ledger.h"
#include "MeetingClient.h"
#include "Settings.h"
#include "platform/linux/DBusNotificationCenter.h"
#include "platform/linux/LinuxRunLoop.h"

namespace hv::soak {

class SoakRun {
 public:
  // `build`: the build folder holding the agent and the stand-ins;
  // `lateContainer`: Outlook's container is made only kContainerLate after
  // the agent started, as on a login before Outlook's first run.
  SoakRun(std::string build, Clock::duration duration, unsigned seed, bool lateContainer);

  ~SoakRun();
  SoakRun(const SoakRun&) = delete;
  SoakRun& operator=(const SoakRun&) = delete;

  // Sets up, runs the mix, checks and reports; answers the exit status: 0
  // when every check held, 1 when one failed, 2 when the run could not be
  // set up, 130 when interrupted.
  int run();

 private:
  bool setUp();
  bool fail(const std::string& why);
  bool makeContainerLate();
  bool startBus();
  bool agentAnswers();
  bool runMix();
  void startThread(std::function<void()> work);
  void stopMix();
  void runLoopFor(Clock::duration span);
  void drain();
  bool endAgent();
  bool agentDied();
  std::int64_t report(bool died);
  std::size_t updateChecksRun();
  void reportAgentLog();
  void tearDown();

  std::string build_;
  Clock::duration duration_;
  unsigned seed_;
  std::string failure_;
  Installation installed_;
  pid_t bus_ = 0, agent_ = 0;
  std::unique_ptr<LinuxRunLoop> loop_;
  std::unique_ptr<DBusNotificationCenter> center_;
  Ledger ledger_;
  std::unique_ptr<MeetingClient> client_;
  std::vector<std::thread> threads_;
  std::atomic<std::size_t> threadsDone_{0};
  bool deathReported_ = false;
  const bool lateContainer_;
};

}  // namespace hv::soak

/*
 * Runs one whole soak. setUp() checks the built programs, lays out a scratch folder, starts a
 * private bus and the agent, and confirms the agent answers. runMix() then runs three peer threads
 * and the meeting client's timers on the main loop until the time is up, the agent dies or the
 * loop stops otherwise. After stopMix() and an optional drain, run() ends the clients and the
 * agent, prints the figures and the ledger's report, and answers the exit code. tearDown(), from
 * the destructor, ends whatever setUp and the mix left running.
 */
#include "SoakRun.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <utility>

#include "Figures.h"
#include "IntrudingPlugins.h"
#include "OutlookRuns.h"
#include "PluginConnection.h"
#include "Processes.h"
#include "Reaper.h"
#include "RunState.h"
#include "WellBehavedPlugin.h"
#include "ipc/ChannelNames.h"

namespace hv::soak {

namespace fs = std::filesystem;

SoakRun::SoakRun(std::string build, Clock::duration duration, unsigned seed, bool lateContainer)
    : build_(std::move(build)), duration_(duration), seed_(seed), lateContainer_(lateContainer) {}

SoakRun::~SoakRun() { tearDown(); }

int SoakRun::run() {
  if (!setUp()) {
    std::fprintf(stderr, "soak: %s\n", interruptPending() ? "interrupted" : failure_.c_str());
    // A pending interrupt outranks the recorded failure: exit 130 then, 2 otherwise.
    return interruptPending() ? 130 : 2;
  }
  std::printf("soak: %.0f s, seed %u, agent pid %d, scratch %s\n", secondsOf(duration_), seed_,
              agent_, installed_.scratch.c_str());
  const Figures atStart = figuresOf(agent_);
  std::printf("agent at start: %s\n", describe(atStart).c_str());
  std::fflush(stdout);

  const bool completed = runMix();
  stopMix();
  // The drain runs only after a full mix with a live agent; the clients are quit in every case
  // before the agent is judged.
  if (completed && !agentDied()) drain();
  client_->quitClients();
  std::this_thread::sleep_for(2s);  // the agent notices the client's end
  const bool died = agentDied();
  // The figures are taken before SIGTERM, while the process still exists.
  const Figures atEnd = died ? Figures{} : figuresOf(agent_);
  const bool endedCleanly = died || endAgent();

  std::printf("\n");
  std::printf("agent at start: %s\n", describe(atStart).c_str());
  std::printf("agent at end:   %s\n", died ? "(dead)" : describe(atEnd).c_str());
  if (!endedCleanly) std::printf("the agent did not end with status 0 on SIGTERM\n");
  // An unclean end adds one fault.
  const std::int64_t faults = report(died) + (endedCleanly ? 0 : 1);
  // An interrupted run still prints its figures, but gets neither PASS nor FAIL.
  if (!completed) {
    std::printf("result: INTERRUPTED\n");
    return 130;
  }
  std::printf("result: %s\n", faults == 0 && !died ? "PASS" : "FAIL");
  return faults == 0 && !died ? 0 : 1;
}

bool SoakRun::setUp() {
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  const std::string peers = build_ + "/tests/peers";
  const std::string agent = build_ + "/hOutlookPluginAgent.app/Contents/MacOS/hOutlookPluginAgent";
  // Every program is checked up front, so a partial build fails before any process starts.
  for (const std::string& program :
       {agent, peers + "/outlook_standin", peers + "/meeting_client_standin",
        peers + "/launcher_standin"})
    if (::access(program.c_str(), X_OK) != 0) return fail("missing " + program + " (build it)");
  // The environment below is set before the agent is spawned, so the agent and every later child
  // inherit the scratch home and system root.
  if (!installed_.layOut(peers, !lateContainer_)) return fail("cannot lay out the scratch folder");
  ::setenv("HOME", installed_.home.c_str(), 1);
  ::setenv("HV_SYSTEM_ROOT", installed_.root.c_str(), 1);
  ::setenv("HV_SYSTEM_VERSION", "10.15.7", 1);
  // startBus exports the bus address, so it too must run before the agent's spawn.
  if (!startBus()) return fail("no private session bus (dbus-daemon)");
  agent_ = spawn({agent}, installed_.scratch + "/agent.log");
  if (agent_ == 0) return fail("the agent did not start");
  if (lateContainer_ && !makeContainerLate()) return false;
  // The socket's appearance is the first sign that the agent is serving; the wait lasts at most 15
  // s.
  if (!waitUntil([&] { return fs::is_socket(installed_.socketPath); }, 15s))
    return fail("the agent's socket did not appear");
  std::string error;
  // The loop and the bus only: the driver needs no other platform service.
  loop_ = LinuxRunLoop::create();
  if (!loop_) return fail("cannot make a run loop");
  center_ = DBusNotificationCenter::create(*loop_, &error);
  if (!center_) return fail("cannot reach the private bus: " + error);
  client_ = std::make_unique<MeetingClient>(*loop_, *center_, ledger_, installed_.clientExecutable);
  // The watch is in force before the version probe, so envelopes from then on are seen.
  if (!client_->watch()) return fail("the watch of the plug-ins' envelopes did not take hold");
  if (!agentAnswers()) return fail("the agent did not answer a version request");
  return true;
}

bool SoakRun::fail(const std::string& why) {
  failure_ = why;
  return false;
}

// Makes Outlook's container kContainerLate after the agent started (the
// agent must have made nothing meanwhile) and tells how soon the socket
// followed.
bool SoakRun::makeContainerLate() {
  // A condition that never holds turns waitUntil into a plain 2 s sleep that still ends early on
  // an interrupt.
  waitUntil([] { return false; }, kContainerLate);
  if (interruptPending()) return fail("interrupted");
  std::error_code error;
  if (agentDied()) return fail("the agent died while Outlook's container was missing");
  // The home's Library folder must still be missing: the agent must not create the container's
  // parents itself.
  if (fs::exists(installed_.home + "/Library", error))
    return fail("the agent made Outlook's folders");
  fs::create_directories(installed_.container, error);
  const auto made = Clock::now();
  // Polled every 1 ms, so the printed delay is accurate to about a millisecond.
  while (!fs::is_socket(installed_.socketPath, error) && Clock::now() - made < 15s)
    std::this_thread::sleep_for(1ms);
  if (!fs::is_socket(installed_.socketPath, error))
    return fail("no socket after Outlook's container was made");
  std::printf("container made %.1f s after the agent started; socket bound %.1f ms later\n",
              secondsOf(kContainerLate), secondsOf(Clock::now() - made) * 1000);
  return true;
}

bool SoakRun::startBus() {
  const std::string addressFile = installed_.scratch + "/bus.address";
  // dbus-daemon prints its address on standard output, which spawn sends to the address file.
  bus_ =
      spawn({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"},
            addressFile);
  std::string address;
  waitUntil(
      [&] {
        std::ifstream in(addressFile);
        return std::getline(in, address) && in && !address.empty();
      },
      10s);
  // The address must start with "unix:". A failed spawn or a time-out leaves no such address and
  // fails here.
  if (bus_ == 0 || address.rfind("unix:", 0) != 0) return false;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  return true;
}

// Asks for the client's version until the answer comes over the socket:
// then the agent observes the bus and serves its socket.
bool SoakRun::agentAnswers() {
  auto probe = PluginConnection::open(installed_.socketPath, 5s);
  if (!probe) return false;
  // Up to 60 attempts of 250 ms each, about 15 s in all. Any text arriving on the probe after a
  // request counts as the answer.
  for (int attempt = 0; attempt < 60 && !interruptPending(); ++attempt) {
    center_->postNotification(kGetClientVersionRequest, std::nullopt);
    const auto end = Clock::now() + 250ms;
    std::vector<std::string> texts;
    while (Clock::now() < end && texts.empty()) {
      probe->wait(true, 50ms);
      // The agent closing the probe ends the check as a failure.
      if (probe->read(texts) == PluginConnection::ReadResult::End) return false;
    }
    if (!texts.empty()) {
      probe.reset();
      std::this_thread::sleep_for(500ms);  // the agent closes its end
      return true;
    }
  }
  return false;
}

// Runs the mix for the run's time; NO when interrupted.
bool SoakRun::runMix() {
  // mixStart is set before the threads start, so their notes count from here.
  mixStart = Clock::now().time_since_epoch().count();
  // Each peer gets its own seed derived from the run's seed.
  startThread([this] { WellBehavedPlugin(installed_.socketPath, ledger_, seed_).run(); });
  startThread([this] { IntrudingPlugins(installed_.socketPath, ledger_, seed_ + 1).run(); });
  startThread([this] {
    OutlookRuns(build_ + "/tests/peers/outlook_standin", installed_.scratch,
                installed_.outlookExecutable, ledger_, seed_ + 2)
        .run();
  });
  client_->start();
  const auto start = Clock::now();
  bool timeUp = false;
  auto figures = loop_->scheduleRepeatingTimer(kFiguresInterval, [&] {
    note("agent: " + describe(figuresOf(agent_)) + "; " + ledger_.progress());
  });
  // The watchdog checks every 500 ms, so the mix ends at most about half a second after its time
  // is up or the agent dies.
  auto watchdog = loop_->scheduleRepeatingTimer(500ms, [&] {
    timeUp = Clock::now() - start >= duration_;
    if (timeUp || agentDied()) loop_->stop();
  });
  loop_->run();
  // If the loop returned for any other reason, the run counts as interrupted, and hurrying tells
  // every wait to give up.
  const bool completed = timeUp || agentDied();
  hurrying = !completed;
  return completed;
}

void SoakRun::startThread(std::function<void()> work) {
  // Each thread bumps threadsDone_ when its work returns, which lets stopMix keep the loop running
  // until all have finished.
  threads_.emplace_back([this, work = std::move(work)] {
    work();
    ++threadsDone_;
  });
}

// Stops every part of the mix; the well-behaved plug-in closes cleanly.
void SoakRun::stopMix() {
  stopping = true;
  client_->stop();
  // The plug-in's last session waits for a reply: they keep coming, and
  // the watch goes on.
  auto replies = loop_->scheduleRepeatingTimer(kReplyInterval, [this] { client_->postReply(); });
  while (threadsDone_ < threads_.size()) runLoopFor(100ms);
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

// Runs the main loop (so that the watch goes on) for `span`.
void SoakRun::runLoopFor(Clock::duration span) {
  // The timer stops the loop at its first firing, so each call runs the loop for about `span`.
  auto timer = loop_->scheduleRepeatingTimer(span, [&] { loop_->stop(); });
  loop_->run();
}

// Waits for envelopes still on their way to the watcher.
void SoakRun::drain() {
  const auto end = Clock::now() + kDrainWait;
  // The ledger decides when every envelope has arrived; an interrupt or kDrainWait ends the drain
  // earlier.
  while (!ledger_.allEnvelopesArrived() && Clock::now() < end && !interruptPending())
    runLoopFor(100ms);
}

// Ends the agent with SIGTERM, as the session's end does; YES when it
// exits with status 0 within 10 s (a sanitizer's report at exit, for one,
// makes it fail).
bool SoakRun::endAgent() {
  ::kill(agent_, SIGTERM);
  if (!Reaper::shared().waitFor(agent_, 10s)) return false;  // killed at the tear-down
  // waitFor has just seen the status, so it is present. agent_ is cleared, so tearDown does not
  // end the agent again and agentDied answers NO from now on.
  const int status = *Reaper::shared().statusOf(agent_);
  agent_ = 0;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool SoakRun::agentDied() {
  // 0 means the agent never started or was already ended by endAgent.
  if (agent_ <= 0) return false;
  const std::optional<int> status = Reaper::shared().statusOf(agent_);
  if (!status) return false;
  // The death is printed once, however often this is asked.
  if (!deathReported_) {
    deathReported_ = true;
    std::printf("THE AGENT DIED: %s %d\n", WIFSIGNALED(*status) ? "signal" : "exit status",
                WIFSIGNALED(*status) ? WTERMSIG(*status) : WEXITSTATUS(*status));
  }
  return true;
}

std::int64_t SoakRun::report(bool died) {
  const std::int64_t faults = ledger_.report();
  std::printf(
      "plug-ins: %" PRId64 " vanished mid-write, %" PRId64 " garbage, %" PRId64
      " oversize, %" PRId64 " stopped reading (%" PRId64 " disconnected by the agent); %" PRId64
      " version answers, %" PRId64 " other messages reached the well-behaved plug-in\n",
      ledger_.counter("plug-ins that vanished mid-write"), ledger_.counter("garbage connections"),
      ledger_.counter("oversize texts"), ledger_.counter("plug-ins that stopped reading"),
      ledger_.counter("stopped plug-ins disconnected by the agent"),
      ledger_.counter("version answers"), ledger_.counter("other messages to the plug-in"));
  const std::size_t most = client_ ? client_->mostClientsAtOnce() : 0;
  std::printf("meeting client: %" PRId64
              " launch requests, %zu clients launched, at most %zu "
              "running at once\n",
              ledger_.counter("launch requests"), client_ ? client_->clientsLaunched() : 0, most);
  std::printf(
      "launcher: %zu update checks run (after each Outlook run, and once a day for "
      "the client's requests)\n",
      updateChecksRun());
  reportAgentLog();
  std::fflush(stdout);
  // Faults are the ledger's count, plus one when more than one client ran at once, plus one when
  // the agent died.
  return faults + (most > 1 ? 1 : 0) + (died ? 1 : 0);
}

// The update checks the stand-in launcher recorded.
std::size_t SoakRun::updateChecksRun() {
  std::ifstream in(installed_.launcherExecutable + ".record");
  std::size_t checks = 0;
  // Only lines exactly equal to "checkupdate" count; a missing record gives 0.
  for (std::string line; std::getline(in, line);) checks += line == "checkupdate";
  return checks;
}

// What the agent wrote on standard error: the count of lines and the last few.
void SoakRun::reportAgentLog() {
  std::ifstream in(installed_.scratch + "/agent.log");
  std::deque<std::string> last;
  std::size_t lines = 0;
  for (std::string line; std::getline(in, line); ++lines) {
    last.push_back(line);
    if (last.size() > kAgentLogLines) last.pop_front();
  }
  std::printf("agent's standard error: %zu lines%s\n", lines, lines ? ", the last:" : "");
  for (const std::string& line : last) std::printf("  %s\n", line.c_str());
}

// Ends every process and removes every file made, whatever state the run
// is in.
void SoakRun::tearDown() {
  // Both flags are set before the joins, so the peer threads' loops and waits wind down and the
  // joins can return.
  stopping = true;
  hurrying = true;
  for (std::thread& thread : threads_) thread.join();
  // The clients are ended before the agent, and the center and loop before the bus they use.
  if (client_) client_->quitClients();
  client_.reset();
  // end() skips an agent that has already been reaped.
  if (agent_ > 0) Reaper::shared().end(agent_);
  center_.reset();
  loop_.reset();
  if (bus_ > 0) Reaper::shared().end(bus_);
  installed_.remove();
  // A last collect reaps anything that ended during the tear-down, adopted orphans included.
  Reaper::shared().collect();
}

}  // namespace hv::soak

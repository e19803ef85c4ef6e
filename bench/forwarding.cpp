// Forwarding: how long a plug-in message takes from the socket write to its
// arrival at a meeting-client observer through the real agent, beside the
// two bare hops it is made of (a Unix-socket hop and a D-Bus signal hop
// between the same kind of processes), and the forwarding throughput beside
// the bare signal throughput.
//
// Everything runs on a private session bus. The bench process is the
// plug-in and the sender of the bare hops; a forked observer process is the
// meeting client: it observes the forwarded notification and the bare
// signal on the bus, reads the bare socket on a thread of its own (parsing
// each message as the agent does), and reports every arrival (the message's
// sequence number and the monotonic time) through a pipe.
//
// Goals: forwarding latency <= 1.3 x (socket hop + signal hop); forwarding
// throughput >= 80 % of the bare signal throughput. The figures are printed
// after the benchmarks.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ipc/ChannelNames.h"
#include "ipc/JsonMessageSplitter.h"
#include "platform/linux/LinuxPlatform.h"
#include "util/hStringUtils.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC: one clock for all processes

constexpr const char* kBareSignal = "HvBench.BareSignal";
constexpr int kThroughputMessages = 5000;

// One arrival at the observer.
struct Arrival {
  std::int64_t sequence;
  std::int64_t nanoseconds;
};

std::int64_t now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// The envelope of message `sequence`, as the plug-in writes it.
std::string messageText(std::int64_t sequence) {
  return R"({"actionId":"1","content":{"sequence":)" + std::to_string(sequence) + "}}";
}

hv::Value messageUserInfo(std::int64_t sequence) {
  return hv::Dictionary{
      {"actionId", "1"},
      {"content", hv::Dictionary{{"sequence", static_cast<long long>(sequence)}}}};
}

bool writeAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (written <= 0) return false;
    done += static_cast<std::size_t>(written);
  }
  return true;
}

int connectTo(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

pid_t spawn(const std::vector<std::string>& command, int stdoutFd = -1) {
  std::vector<char*> argv;
  for (const auto& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void endProcess(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}

// ---- The observer process ----

void report(int pipe, const std::optional<hv::Value>& userInfo) {
  const std::int64_t arrived = now();
  const hv::Value* content = userInfo ? userInfo->find("content") : nullptr;
  const hv::Value* sequence = content ? content->find("sequence") : nullptr;
  if (sequence == nullptr || sequence->asInteger() == nullptr) return;
  const Arrival arrival{*sequence->asInteger(), arrived};
  if (::write(pipe, &arrival, sizeof arrival) != sizeof arrival) _exit(1);
}

// Reads the bare socket's messages and parses each, as the agent's server
// does with the plug-in's.
void readBareSocket(int listener, int pipe) {
  const int connection = ::accept(listener, nullptr, nullptr);
  hv::JsonMessageSplitter splitter(hv::kMaxSocketMessageBytes);
  char buffer[8192];
  for (ssize_t count; (count = ::read(connection, buffer, sizeof buffer - 1)) > 0;)
    for (const std::string& text : splitter.feed(std::string_view(buffer, count)))
      report(pipe, hv::hStringUtils::toArrayOrNSDictionary(std::optional<std::string>(text)));
}

[[noreturn]] void runObserver(int pipe, const std::string& bareSocket) {
  std::string error;
  auto platform = hv::LinuxPlatform::create(&error);
  if (!platform) _exit(1);
  hv::NotificationCenter& center = *platform->platform().distributedCenter;
  for (const char* name : {hv::kPluginToClient, kBareSignal})
    center.addObserver(&pipe, name,
                       [pipe](const hv::Notification& n) { report(pipe, n.userInfo); });

  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, bareSocket.c_str(), sizeof address.sun_path - 1);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 1) != 0)
    _exit(1);
  std::thread(readBareSocket, listener, pipe).detach();
  platform->runLoop().run();
  _exit(0);
}

// ---- The bench process ----

struct Setup {
  std::string scratch;
  pid_t bus = -1, observer = -1, agent = -1;
  int arrivals = -1;     // read end of the observer's pipe
  int agentSocket = -1;  // the plug-in's connection to the agent
  int bareSocket = -1;   // the connection to the observer's bare socket
  std::unique_ptr<hv::LinuxPlatform> platform;
  std::int64_t nextSequence = 0;
};

Setup setup;

// Figures for the summary, in microseconds and messages per second.
struct Figures {
  double forwardingMedian = 0, forwardingP99 = 0;
  double socketMedian = 0, socketP99 = 0;
  double signalMedian = 0, signalP99 = 0;
  double forwardingRate = 0, signalRate = 0;
} figures;

// The arrival of message `sequence`, skipping older ones; none after 5 s.
std::optional<std::int64_t> arrivalOf(std::int64_t sequence) {
  for (;;) {
    pollfd ready{setup.arrivals, POLLIN, 0};
    if (::poll(&ready, 1, 5000) <= 0) return std::nullopt;
    Arrival arrival{};
    if (::read(setup.arrivals, &arrival, sizeof arrival) != sizeof arrival) return std::nullopt;
    if (arrival.sequence == sequence) return arrival.nanoseconds;
  }
}

bool startBus() {
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) return false;
  setup.bus =
      spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"}, pipe[1]);
  ::close(pipe[1]);
  std::string address;
  for (char c; ::read(pipe[0], &c, 1) == 1 && c != '\n';) address += c;
  ::close(pipe[0]);
  return !address.empty() && ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1) == 0;
}

bool startAll() {
  std::string pattern = (fs::temp_directory_path() / "hvbench-forwarding.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return false;
  setup.scratch = pattern;
  const std::string home = setup.scratch + "/home";
  fs::create_directories(home + "/Library/Containers/com.microsoft.Outlook/Data");
  fs::create_directories(setup.scratch + "/root");
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("HV_SYSTEM_ROOT", (setup.scratch + "/root").c_str(), 1);
  ::setenv("HV_SYSTEM_VERSION", "10.15.7", 1);
  if (!startBus()) return false;

  // The observer is forked before this process makes any thread.
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) return false;
  const std::string bareSocket = setup.scratch + "/bare.sock";
  setup.observer = ::fork();
  if (setup.observer == 0) {
    ::close(pipe[0]);
    runObserver(pipe[1], bareSocket);
  }
  ::close(pipe[1]);
  setup.arrivals = pipe[0];

  setup.agent = spawn({std::string(HV_AGENT_BUNDLE_DIR) + "/Contents/MacOS/hOutlookPluginAgent"});
  std::string error;
  setup.platform = hv::LinuxPlatform::create(&error);
  if (!setup.platform) return false;
  setup.agentSocket = connectTo(home + "/Library/Containers/com.microsoft.Outlook/Data/s.hop");
  setup.bareSocket = connectTo(bareSocket);
  if (setup.agentSocket < 0 || setup.bareSocket < 0) return false;

  // Until the observer's observations are in effect, messages are lost.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::int64_t sequence = ++setup.nextSequence;
    writeAll(setup.agentSocket, messageText(sequence));
    if (arrivalOf(sequence)) return true;
  }
  return false;
}

void stopAll() {
  if (setup.agentSocket >= 0) ::close(setup.agentSocket);
  if (setup.bareSocket >= 0) ::close(setup.bareSocket);
  setup.platform.reset();
  endProcess(setup.agent);
  endProcess(setup.observer);
  endProcess(setup.bus);
  std::error_code ignored;
  if (!setup.scratch.empty()) fs::remove_all(setup.scratch, ignored);
}

// ---- Benchmarks ----

enum class Hop { Forwarding, Socket, Signal };

void send(Hop hop, std::int64_t sequence) {
  switch (hop) {
    case Hop::Forwarding:
      writeAll(setup.agentSocket, messageText(sequence));
      break;
    case Hop::Socket:
      writeAll(setup.bareSocket, messageText(sequence));
      break;
    case Hop::Signal:
      setup.platform->platform().distributedCenter->postNotification(kBareSignal,
                                                                     messageUserInfo(sequence));
      break;
  }
}

double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

// One message's time from its send to its arrival, in microseconds; none
// when it does not arrive.
std::optional<double> latencyOf(Hop hop) {
  const std::int64_t sequence = ++setup.nextSequence;
  const std::int64_t sent = now();
  send(hop, sequence);
  const auto arrived = arrivalOf(sequence);
  if (!arrived) return std::nullopt;
  return static_cast<double>(*arrived - sent) / 1e3;
}

// One message at a time through each road in turn, so that the load of the
// machine weighs on the three alike. The time reported is forwarding's.
void BM_Latency(benchmark::State& state) {
  std::vector<double> forwarding, socket, signal;
  for (auto _ : state) {
    const auto viaAgent = latencyOf(Hop::Forwarding);
    const auto viaSocket = latencyOf(Hop::Socket);
    const auto viaSignal = latencyOf(Hop::Signal);
    if (!viaAgent || !viaSocket || !viaSignal) {
      state.SkipWithError("a message did not arrive");
      break;
    }
    state.SetIterationTime(*viaAgent / 1e6);
    forwarding.push_back(*viaAgent);
    socket.push_back(*viaSocket);
    signal.push_back(*viaSignal);
  }
  figures = {percentile(forwarding, 0.5), percentile(forwarding, 0.99), percentile(socket, 0.5),
             percentile(socket, 0.99),    percentile(signal, 0.5),      percentile(signal, 0.99)};
  state.counters["forwarding_median_us"] = figures.forwardingMedian;
  state.counters["forwarding_p99_us"] = figures.forwardingP99;
  state.counters["socket_median_us"] = figures.socketMedian;
  state.counters["socket_p99_us"] = figures.socketP99;
  state.counters["signal_median_us"] = figures.signalMedian;
  state.counters["signal_p99_us"] = figures.signalP99;
}

// Messages sent back to back: how many arrive per second; none when one
// does not arrive.
std::optional<double> rateOf(Hop hop) {
  const std::int64_t first = setup.nextSequence + 1;
  const std::int64_t sent = now();
  for (int i = 0; i < kThroughputMessages; ++i) send(hop, ++setup.nextSequence);
  std::optional<std::int64_t> last;
  for (std::int64_t sequence = first; sequence <= setup.nextSequence; ++sequence)
    if (!(last = arrivalOf(sequence))) return std::nullopt;
  return kThroughputMessages * 1e9 / static_cast<double>(*last - sent);
}

// A forwarding batch and a bare signal batch in turn; the median rate of
// each over the iterations. The time reported is a forwarding batch's.
void BM_Throughput(benchmark::State& state) {
  std::vector<double> forwarding, signal;
  for (auto _ : state) {
    const auto viaAgent = rateOf(Hop::Forwarding);
    const auto viaSignal = rateOf(Hop::Signal);
    if (!viaAgent || !viaSignal) {
      state.SkipWithError("a message did not arrive");
      break;
    }
    state.SetIterationTime(kThroughputMessages / *viaAgent);
    forwarding.push_back(*viaAgent);
    signal.push_back(*viaSignal);
  }
  figures.forwardingRate = percentile(forwarding, 0.5);
  figures.signalRate = percentile(signal, 0.5);
  state.counters["forwarding_per_s"] = figures.forwardingRate;
  state.counters["signal_per_s"] = figures.signalRate;
}

void printSummary() {
  const double bareMedian = figures.socketMedian + figures.signalMedian;
  const double bareP99 = figures.socketP99 + figures.signalP99;
  std::printf("\nForwarding latency: median %.1f us, p99 %.1f us\n", figures.forwardingMedian,
              figures.forwardingP99);
  std::printf(
      "Bare hops (socket + signal): median %.1f + %.1f = %.1f us, p99 %.1f + %.1f = %.1f us\n",
      figures.socketMedian, figures.signalMedian, bareMedian, figures.socketP99, figures.signalP99,
      bareP99);
  std::printf("Latency ratio: median %.2f, p99 %.2f (goal <= 1.30)\n",
              figures.forwardingMedian / bareMedian, figures.forwardingP99 / bareP99);
  std::printf("Throughput: forwarding %.0f/s, bare signal %.0f/s, %.0f %% (goal >= 80 %%)\n",
              figures.forwardingRate, figures.signalRate,
              100.0 * figures.forwardingRate / figures.signalRate);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!startAll()) {
    std::fprintf(stderr, "forwarding: could not start the bus, the agent or the observer\n");
    stopAll();
    return 1;
  }
  benchmark::RegisterBenchmark("Latency", BM_Latency)
      ->Iterations(3000)
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("Throughput", BM_Throughput)
      ->Iterations(9)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  printSummary();
  stopAll();
  return 0;
}

// The cost of reading the running applications with 500 extra processes of
// the user running (sleep) and a few applications:
// - a refresh of the workspace's process table in the steady state: when no
//   process has started since the last one, when two ids were handed out
//   (to processes or threads gone again by the refresh, each asked for once
//   and once more at the next refresh), and when /proc is listed (after
//   many starts, and once a minute);
// - an answer from the table within the scan interval (what most queries
//   get);
// - a full scan that reads every process afresh, for comparison.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/ProcFs.h"
#include "platform/linux/ProcessTable.h"

extern char** environ;

namespace {

constexpr int kSleepers = 500;
constexpr int kApplications = 5;

pid_t spawn(const std::string& program, const char* argument) {
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(argument), nullptr};
  pid_t pid = 0;
  return posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) == 0 ? pid : 0;
}

// A few application bundles (copies of sleep) in a throwaway folder.
std::vector<std::string> makeApplications(const std::string& folder) {
  std::vector<std::string> executables;
  for (int i = 0; i < kApplications; ++i) {
    const std::string bundle = folder + "/App" + std::to_string(i) + ".app";
    std::filesystem::create_directories(bundle + "/Contents/MacOS");
    std::ofstream(bundle + "/Contents/Info.plist")
        << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
        << "<string>org.example.app" << i << "</string></dict></plist>\n";
    const std::string executable = bundle + "/Contents/MacOS/App" + std::to_string(i);
    std::filesystem::copy_file("/bin/sleep", executable);
    executables.push_back(executable);
  }
  return executables;
}

// /proc as it is, but with a last process id that never moves (it is still
// read, at its real cost): a machine on which no process starts.
class QuietProcFs : public hv::ProcFs {
 public:
  std::optional<pid_t> lastProcessId() const override {
    return ProcFs::lastProcessId() ? std::optional<pid_t>(1) : std::nullopt;
  }
};

// /proc as it is, but handing out two ids between two refreshes, above any
// real id, so that no process is found under them.
class SteppingProcFs : public hv::ProcFs {
 public:
  std::optional<pid_t> lastProcessId() const override {
    if (!ProcFs::lastProcessId()) return std::nullopt;
    last_ += 2;
    return last_;
  }

 private:
  mutable pid_t last_ = 5'000'000;
};

// How many processes a scan goes through, and how many of them are
// applications, next to the timings.
void count(benchmark::State& state, std::size_t applications) {
  state.counters["processes"] = static_cast<double>(hv::ProcFs().listing().size());
  state.counters["applications"] = static_cast<double>(applications);
}

void BM_RefreshWithListing(benchmark::State& state) {
  hv::ProcessTable table(::getuid());
  table.refresh();
  std::size_t applications = 0;
  for (auto _ : state) {
    table.invalidate();
    applications = table.refresh().size();
  }
  count(state, applications);
}
BENCHMARK(BM_RefreshWithListing)->Unit(benchmark::kMicrosecond);

void BM_QuietRefresh(benchmark::State& state) {
  hv::ProcessTable table(::getuid(), std::make_unique<QuietProcFs>());
  table.refresh();
  std::size_t applications = 0;
  for (auto _ : state) applications = table.refresh().size();
  count(state, applications);
}
BENCHMARK(BM_QuietRefresh)->Unit(benchmark::kMicrosecond);

void BM_RefreshAfterTwoIds(benchmark::State& state) {
  hv::ProcessTable table(::getuid(), std::make_unique<SteppingProcFs>());
  table.refresh();
  std::size_t applications = 0;
  for (auto _ : state) applications = table.refresh().size();
  count(state, applications);
}
BENCHMARK(BM_RefreshAfterTwoIds)->Unit(benchmark::kMicrosecond);

void BM_AnswerFromTheTable(benchmark::State& state) {
  hv::ProcessTable table(::getuid());
  table.refresh();
  std::size_t applications = 0;
  for (auto _ : state) applications = table.known().size();
  count(state, applications);
}
BENCHMARK(BM_AnswerFromTheTable)->Unit(benchmark::kMicrosecond);

void BM_FullScan(benchmark::State& state) {
  std::size_t applications = 0;
  for (auto _ : state) {
    hv::ProcessTable table(::getuid());
    applications = table.refresh().size();
  }
  count(state, applications);
}
BENCHMARK(BM_FullScan)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  char pattern[] = "/tmp/hvbench.XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const std::string folder = pattern;
  std::vector<pid_t> children;
  for (const auto& executable : makeApplications(folder))
    children.push_back(spawn(executable, "600"));
  for (int i = 0; i < kSleepers; ++i) children.push_back(spawn("/bin/sleep", "600"));
  // New processes are looked at again at every refresh while they are
  // young; the steady state begins once they are not.
  std::this_thread::sleep_for(hv::ProcessTable::kRecheckAge + std::chrono::milliseconds(500));

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  for (const pid_t pid : children) {
    if (pid <= 0) continue;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  std::filesystem::remove_all(folder);
  return 0;
}

// What running a command costs the calling thread: a shell that prints
// nothing (the kill command of the update check is of this kind), the same
// through runAsCommand with its UTF-8 check, waiting for a status, and
// capturing a large output.
#include <benchmark/benchmark.h>

#include "platform/Platform.h"
#include "platform/linux/LinuxProcessRunner.h"
#include "util/CMD.h"

namespace {

void BM_CaptureEmptyOutput(benchmark::State& state) {
  hv::LinuxProcessRunner runner;
  for (auto _ : state) benchmark::DoNotOptimize(runner.runCapturingOutput("/bin/sh", {"-c", ":"}));
}
BENCHMARK(BM_CaptureEmptyOutput)->Unit(benchmark::kMicrosecond);

void BM_RunAsCommand(benchmark::State& state) {
  hv::LinuxProcessRunner runner;
  hv::Platform platform;
  platform.processes = &runner;
  hv::setCurrentPlatform(&platform);
  for (auto _ : state) benchmark::DoNotOptimize(hv::runAsCommand("echo done"));
  hv::setCurrentPlatform(nullptr);
}
BENCHMARK(BM_RunAsCommand)->Unit(benchmark::kMicrosecond);

void BM_RunAndWait(benchmark::State& state) {
  hv::LinuxProcessRunner runner;
  for (auto _ : state) benchmark::DoNotOptimize(runner.runAndWait("/bin/sh", {"-c", "exit 3"}));
}
BENCHMARK(BM_RunAndWait)->Unit(benchmark::kMicrosecond);

void BM_CaptureLargeOutput(benchmark::State& state) {
  hv::LinuxProcessRunner runner;
  const std::string command = "head -c " + std::to_string(state.range(0)) + " /dev/zero";
  for (auto _ : state)
    benchmark::DoNotOptimize(runner.runCapturingOutput("/bin/sh", {"-c", command}));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CaptureLargeOutput)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

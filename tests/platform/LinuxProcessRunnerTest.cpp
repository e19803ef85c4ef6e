/*
 * Tests both calls of LinuxProcessRunner: runCapturingOutput, which answers the child's standard
 * output or nullopt when the program cannot start, and runAndWait, which answers the exit code or
 * the number of the ending signal. Helpers inspect what the child saw through /proc: its open
 * descriptors from an ls listing, its signal masks from its status file, and whether a pid has
 * been reaped. Cases cover output larger than a pipe, writers that outlive the shell, zombies,
 * inherited descriptors and signal state, and one runner shared by several threads.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "platform/linux/LinuxProcessRunner.h"
#include "support/Waiting.h"

namespace hv {
namespace {

using Args = std::vector<std::string>;

// Runs the command through /bin/sh -c on a fresh runner.
std::optional<std::string> shellOutput(const std::string& command) {
  return LinuxProcessRunner().runCapturingOutput("/bin/sh", {"-c", command});
}

// Whether /proc still shows `pid` (a zombie does) after up to ten seconds.
bool stillListed(pid_t pid) {
  // Polls every 10 ms; answers true only if the entry still exists after the full ten seconds.
  const std::string entry = "/proc/" + std::to_string(pid);
  return !test::waitUntil([&] { return !std::filesystem::exists(entry); }, std::chrono::seconds(10),
                          std::chrono::milliseconds(10));
}

// The descriptors in a listing of `ls -l /proc/self/fd`, number to target.
std::map<int, std::string> descriptorsIn(const std::string& listing) {
  std::map<int, std::string> descriptors;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    const auto arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    // The number is the last word before the arrow; for "lrwx------ 1 u u 64 Jan 1 -> pipe:[77]"
    // it is "1", and arrow + 4 skips " -> " to give "pipe:[77]".
    const auto number = line.rfind(' ', arrow - 1);
    descriptors[std::stoi(line.substr(number + 1, arrow - number - 1))] = line.substr(arrow + 4);
  }
  return descriptors;
}

// Whether the signal mask of a "Name:\tmask" line of /proc/<pid>/status
// holds `signal`.
bool maskHolds(const std::string& status, const std::string& name, int signal) {
  // A missing line answers true so the assertion fails. The offset skips the newline, the name,
  // the colon and the tab; a mask of 200 (hex) holds SIGUSR1 where it is 10, since bit 9 is set.
  const auto at = status.find("\n" + name + ":\t");
  if (at == std::string::npos) return true;
  const unsigned long long mask = std::stoull(status.substr(at + name.size() + 3), nullptr, 16);
  return (mask >> (signal - 1)) & 1;
}

TEST(LinuxProcessRunnerTest, CapturesStandardOutputOnly) {
  struct Case {
    std::string program;
    Args arguments;
    std::string output;
  };
  // Standard error is not captured, output before a nonzero exit is still returned, and echo's
  // arguments reach it unexpanded, with the double space, $HOME and quotes intact.
  const Case cases[] = {
      {"/bin/sh", {"-c", "true"}, ""},
      {"/bin/sh", {"-c", "printf 'a\\nb'"}, "a\nb"},
      {"/bin/sh", {"-c", "echo hidden >&2"}, ""},
      {"/bin/sh", {"-c", "echo partial; exit 4"}, "partial\n"},
      {"/bin/echo", {"two  words", "$HOME", "'q'"}, "two  words $HOME 'q'\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LinuxProcessRunner().runCapturingOutput(c.program, c.arguments), c.output)
        << c.program << " " << c.arguments.back();
  }
}

TEST(LinuxProcessRunnerTest, ReadsOutputLargerThanThePipe) {
  // 3,000,000 zero bytes plus "end\n" give 3,000,004, more than a pipe buffers, so the child
  // blocks unless the output is read while it runs.
  const auto output = shellOutput("head -c 3000000 /dev/zero; echo end");
  ASSERT_TRUE(output.has_value());
  EXPECT_EQ(output->size(), 3000004u);
  EXPECT_EQ(output->substr(output->size() - 4), "end\n");
}

TEST(LinuxProcessRunnerTest, OutputEndsOnlyWhenEveryWriterHasClosedIt) {
  // The shell exits at once; the background subshell keeps its output open.
  EXPECT_EQ(shellOutput("(sleep 0.3; echo done) &"), "done\n");
}

TEST(LinuxProcessRunnerTest, ProgramsThatCannotStartAnswerNothing) {
  // An empty file with mode 0644, present but not executable.
  const std::string text = std::filesystem::temp_directory_path() / "hv-not-executable.txt";
  ASSERT_EQ(::close(::open(text.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644)), 0);
  struct Case {
    std::string program;
    Args arguments;
  };
  // The last two strings are built with explicit lengths (9 and 19) so they carry an embedded NUL;
  // both must be refused rather than cut short at it.
  const Case cases[] = {
      {"/nonexistent/program", {}},
      {"", {}},
      {"/", {}},
      {text, {}},
      {"sh", {"-c", "true"}},  // a bare name is not looked up on PATH
      {std::string("/bin/sh\0x", 9), {"-c", "true"}},
      {"/bin/sh", {"-c", std::string("true\0; touch /tmp/x", 19)}},
  };
  LinuxProcessRunner runner;
  for (const Case& c : cases) {
    EXPECT_EQ(runner.runCapturingOutput(c.program, c.arguments), std::nullopt) << c.program;
    EXPECT_EQ(runner.runAndWait(c.program, c.arguments), std::nullopt) << c.program;
  }
  std::filesystem::remove(text);
}

TEST(LinuxProcessRunnerTest, RunAndWaitAnswersExitCodeOrSignalNumber) {
  // A signal is answered by its plain number: 9 for SIGKILL, 15 for SIGTERM, while exit 255 stays
  // 255.
  const std::pair<std::string, int> cases[] = {
      {"true", 0}, {"exit 3", 3}, {"exit 255", 255}, {"kill -9 $$", 9}, {"kill -TERM $$", 15},
  };
  for (const auto& [command, status] : cases) {
    EXPECT_EQ(LinuxProcessRunner().runAndWait("/bin/sh", {"-c", command}), status) << command;
  }
}

TEST(LinuxProcessRunnerTest, CapturedChildIsNotLeftAZombie) {
  // The first shell has exited by the time its output ends; the second
  // closes its output and lives on, so it is reaped later.
  for (const std::string command : {"echo $$", "echo $$; exec >&-; sleep 0.3"}) {
    const auto output = shellOutput(command);
    ASSERT_TRUE(output.has_value()) << command;
    // The output is the shell's pid; stoi stops at the trailing newline.
    const pid_t pid = std::stoi(*output);
    EXPECT_FALSE(stillListed(pid)) << command << ": process " << pid << " was not reaped";
  }
}

TEST(LinuxProcessRunnerTest, ChildHoldsOnlyTheStandardDescriptors) {
  // Two copies of one descriptor at 100 or above, one close-on-exec and one inheritable; the child
  // must hold neither.
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int closeOnExec = ::fcntl(null, F_DUPFD_CLOEXEC, 100);
  const int inheritable = ::fcntl(null, F_DUPFD, 101);
  ::close(null);
  ASSERT_GE(closeOnExec, 100);
  ASSERT_GE(inheritable, 101);

  const auto listing = LinuxProcessRunner().runCapturingOutput("/bin/ls", {"-l", "/proc/self/fd"});
  ::close(closeOnExec);
  ::close(inheritable);
  ASSERT_TRUE(listing.has_value());

  const auto descriptors = descriptorsIn(*listing);
  ASSERT_TRUE(descriptors.count(1)) << *listing;
  const std::string pipe = descriptors.at(1);
  // Standard output must be the capture pipe.
  EXPECT_EQ(pipe.rfind("pipe:", 0), 0u) << *listing;
  for (const auto& [fd, target] : descriptors) {
    if (fd == 1) continue;
    EXPECT_NE(target, pipe) << "the pipe leaked as descriptor " << fd;
    // Beyond 0..2 only ls's own handle on the folder it lists may be open.
    if (fd > 2) {
      // ls's handle on the listed folder appears as /proc/<pid>/fd.
      EXPECT_EQ(target.rfind("/proc/", 0), 0u) << fd << " -> " << target;
    }
  }
}

TEST(LinuxProcessRunnerTest, ChildStartsWithNoBlockedOrIgnoredSignals) {
  // SIGUSR1 is blocked on this thread and SIGPIPE ignored for the process before the run, then
  // both are restored before any assertion can return early.
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  sigset_t previousMask;
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previousMask), 0);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previousPipe {};
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previousPipe), 0);

  // cat reads its own status, so the masks are the child's as it started.
  const auto status = LinuxProcessRunner().runCapturingOutput("/bin/cat", {"/proc/self/status"});
  ::sigaction(SIGPIPE, &previousPipe, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);

  ASSERT_TRUE(status.has_value());
  EXPECT_FALSE(maskHolds(*status, "SigBlk", SIGUSR1)) << *status;
  EXPECT_FALSE(maskHolds(*status, "SigIgn", SIGPIPE)) << *status;
}

TEST(LinuxProcessRunnerTest, ConcurrentRunsDoNotMix) {
  LinuxProcessRunner runner;
  std::vector<std::thread> threads;
  // One counter per thread, so no two threads write the same element.
  std::vector<int> mismatches(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        // Words are unique across threads, e.g. thread 3, pass 7 gives "307", and exit code i
        // checks runAndWait results are not swapped between runs.
        const std::string word = std::to_string(t * 100 + i);
        if (runner.runCapturingOutput("/bin/echo", {word}) != word + "\n") ++mismatches[t];
        if (runner.runAndWait("/bin/sh", {"-c", "exit " + std::to_string(i)}) != i) ++mismatches[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(8, 0));
}

}  // namespace
}  // namespace hv

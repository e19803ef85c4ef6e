/*
 * Tests runAsCommand, which answers a shell command's standard output, and runAsCommand_ret, which
 * answers its termination status. The CMDTest fixture installs a platform backed by the real
 * LinuxProcessRunner and restores the previous platform afterwards. The CMDRunnerTest cases use a
 * FakePlatform to see the exact program and arguments passed, and to act as a shell that cannot
 * start.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/Platform.h"
#include "platform/fake/FakePlatform.h"
#include "platform/linux/LinuxProcessRunner.h"
#include "util/CMD.h"

namespace hv {
namespace {

// Installs a platform whose process runner is the real one.
class CMDTest : public ::testing::Test {
 protected:
  CMDTest() {
    platform_.processes = &runner_;
    // The previous platform is read before the switch so that the destructor can put it back and
    // later tests keep their own platform.
    previous_ = installedPlatform();
    setCurrentPlatform(&platform_);
  }
  ~CMDTest() override { setCurrentPlatform(previous_); }

 private:
  LinuxProcessRunner runner_;
  Platform platform_;
  Platform* previous_;
};

TEST_F(CMDTest, RunAsCommandAnswersTheShellsStandardOutput) {
  // Output is kept whatever the exit status, and standard error is not captured. A backgrounded
  // child's output is included because it keeps the pipe open. Output that is not valid UTF-8
  // answers nullopt.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"true", ""},
      {"echo hello", "hello\n"},
      {"echo oops >&2", ""},
      {"echo partial; exit 4", "partial\n"},
      {"(sleep 0.3; echo done) &", "done\n"},
      {"echo 'a  b;c' | tr ';' '_'; echo \"$((1 + 2))\"", "a  b_c\n3\n"},
      {"printf 'caf\\303\\251'", "caf\xc3\xa9"},
      {"printf 'caf\\351'", std::nullopt},
      {"printf '\\355\\240\\200'", std::nullopt},  // an encoded surrogate
  };
  for (const auto& [command, output] : cases) EXPECT_EQ(runAsCommand(command), output) << command;
}

TEST_F(CMDTest, RunAsCommandRunsAQuotedPathWithBlanksAsWritten) {
  const auto folder = std::filesystem::temp_directory_path() / "hv cmd 'quoted' dir";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "file.txt") << "inside\n";
  EXPECT_EQ(runAsCommand("cat \"" + folder.string() + "/file.txt\""), "inside\n");
  std::filesystem::remove_all(folder);
}

TEST_F(CMDTest, StandardErrorGoesToTheAgentsOwn) {
  const std::string log = std::filesystem::temp_directory_path() / "hv-cmd-stderr.txt";
  // Standard error is pointed at a file for both calls, then restored from the saved descriptor
  // before the checks run.
  const int saved = ::dup(STDERR_FILENO);
  const int file = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(file, 0);
  ::dup2(file, STDERR_FILENO);
  ::close(file);

  const auto output = runAsCommand("echo to-stderr >&2");
  const int status = runAsCommand_ret("echo status-stderr >&2");
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);

  EXPECT_EQ(output, "");
  EXPECT_EQ(status, 0);
  std::stringstream written;
  written << std::ifstream(log).rdbuf();
  // Both lines reach the file, so neither call captures or discards the child's standard error.
  EXPECT_EQ(written.str(), "to-stderr\nstatus-stderr\n");
  std::filesystem::remove(log);
}

TEST_F(CMDTest, RunAsCommandRetAnswersTheTerminationStatus) {
  const std::pair<std::string, int> cases[] = {
      {"exit 3", 3},        {"", 0},           {"hv_no_such_command_here", 127}, {"true; false", 1},
      {"false || true", 0}, {"kill -9 $$", 9},
  };
  for (const auto& [command, status] : cases)
    EXPECT_EQ(runAsCommand_ret(command), status) << command;
}

TEST(CMDRunnerTest, PassesTheCommandUnchangedToTheShell) {
  FakePlatform platform;
  const std::string command = "kill -9 42; echo \"$HOME\" 'x y'";
  runAsCommand(command);
  runAsCommand_ret(command);
  const auto runs = platform.processes.runs();
  ASSERT_EQ(runs.size(), 2u);
  for (const auto& run : runs) {
    EXPECT_EQ(run.program, "/bin/sh");
    EXPECT_EQ(run.arguments, (std::vector<std::string>{"-c", command}));
  }
  // Only runAsCommand asks the runner to capture output; runAsCommand_ret only waits for the
  // status.
  EXPECT_TRUE(runs[0].capturedOutput);
  EXPECT_FALSE(runs[1].capturedOutput);
}

TEST(CMDRunnerTest, ShellThatCannotStartAnswersNothingOrMinusOne) {
  FakePlatform platform;
  // Handlers answering nullopt act as a shell that could not start. The two functions turn that
  // into nullopt and -1.
  platform.processes.setOutputHandler([](const auto&) { return std::nullopt; });
  platform.processes.setStatusHandler([](const auto&) { return std::nullopt; });
  EXPECT_EQ(runAsCommand("true"), std::nullopt);
  EXPECT_EQ(runAsCommand_ret("true"), -1);
}

}  // namespace
}  // namespace hv

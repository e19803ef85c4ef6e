/*
 * Tests hvProcessUtils lookups by bundle identifier against a FakePlatform workspace: counting
 * instances, reading a process id, checking whether an app runs, and killing it. Each case builds
 * a fresh FakePlatform with two unrelated entries, one without an identifier, plus the launcher's
 * process ids. The cases check that the process id and the kill apply only when exactly one
 * instance runs. Kills are observed as shell runs recorded by the fake process list. The last test
 * checks that getHvProcessInfo records hold their own copies.
 */
#include <gtest/gtest.h>

#include "platform/fake/FakePlatform.h"
#include "util/hvProcessUtils.h"

namespace hv {
namespace {

constexpr const char* kLauncher = "halvo.olpluginlauncher";

TEST(hvProcessUtilsTest, AnswersAndKillsOnlyASingleInstance) {
  struct Case {
    const char* name;
    std::vector<pid_t> launcherPids;
    std::uint64_t count;
    std::int32_t pid;
    std::vector<std::string> killCommands;
  };
  // With zero or two instances the answer is pid 0 and nothing is killed. With one instance its
  // pid is answered and "kill -9 <pid>" is run. A negative pid is still answered, but no kill
  // command is issued for it.
  const Case cases[] = {
      {"none running", {}, 0, 0, {}},
      {"one running", {4321}, 1, 4321, {"kill -9 4321"}},
      {"two running", {4321, 4322}, 2, 0, {}},
      {"one without a usable process id", {-7}, 1, -7, {}},
  };
  for (const Case& c : cases) {
    FakePlatform platform;
    platform.workspace.addRunning(std::string("com.microsoft.Outlook"), 1111);
    platform.workspace.addRunning(std::nullopt, 2222);
    for (pid_t pid : c.launcherPids) platform.workspace.addRunning(std::string(kLauncher), pid);

    EXPECT_EQ(hvProcessUtils::getRunningAppInstanceCount(kLauncher), c.count) << c.name;
    EXPECT_EQ(hvProcessUtils::getRunningAppProcessID(kLauncher), c.pid) << c.name;
    EXPECT_EQ(hvProcessUtils::isAppRunning(kLauncher), c.count != 0) << c.name;

    hvProcessUtils::killRunningApp(kLauncher);
    std::vector<std::string> commands;
    // Every recorded run must be /bin/sh with captured output. Only two-argument runs that begin
    // with -c are collected as commands.
    for (const auto& run : platform.processes.runs()) {
      EXPECT_EQ(run.program, "/bin/sh") << c.name;
      EXPECT_TRUE(run.capturedOutput) << c.name;
      if (run.arguments.size() == 2 && run.arguments[0] == "-c")
        commands.push_back(run.arguments[1]);
    }
    EXPECT_EQ(commands, c.killCommands) << c.name;
  }
}

TEST(hvProcessUtilsTest, AbsentIdentifierCountsAsNoInstance) {
  FakePlatform platform;
  platform.workspace.addRunning(std::nullopt, 2222);
  // An absent identifier does not match the entry that has no identifier: the count is 0, the pid
  // is 0, isAppRunning is false and no process is run.
  EXPECT_EQ(hvProcessUtils::getRunningAppInstanceCount(std::nullopt), 0u);
  EXPECT_EQ(hvProcessUtils::getRunningAppProcessID(std::nullopt), 0);
  EXPECT_FALSE(hvProcessUtils::isAppRunning(std::nullopt));
  hvProcessUtils::killRunningApp(std::nullopt);
  EXPECT_TRUE(platform.processes.runs().empty());
}

TEST(hvProcessUtilsTest, RecordHoldsItsOwnCopyOfTheValues) {
  // A default-constructed record has an empty name and zeroed psn, type and sign.
  const hvProcessUtils plain;
  EXPECT_EQ(plain.processName(), "");
  EXPECT_EQ(plain.psn(), ProcessSerialNumber{});
  EXPECT_EQ(plain.processType(), 0u);
  EXPECT_EQ(plain.processSign(), 0u);

  // An absent name gives a null pointer, while an empty name still gives a record.
  EXPECT_EQ(hvProcessUtils::getHvProcessInfo(std::nullopt, {1, 2}, 3, 4), nullptr);
  const auto unnamed = hvProcessUtils::getHvProcessInfo(std::string(), {}, 0, 0);
  ASSERT_NE(unnamed, nullptr);
  EXPECT_EQ(unnamed->processName(), "");

  std::optional<std::string> name = "Outlook";
  const auto record = hvProcessUtils::getHvProcessInfo(name, {1, 2}, 0x4150504C, 0x4F50494D);
  // The name is changed after the call, and the record must still hold the original text, so it
  // does not refer to the caller's string.
  name->append(" changed");
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->processName(), "Outlook");
  EXPECT_EQ(record->psn(), (ProcessSerialNumber{1, 2}));
  EXPECT_EQ(record->processType(), 0x4150504Cu);
  EXPECT_EQ(record->processSign(), 0x4F50494Du);
}

}  // namespace
}  // namespace hv

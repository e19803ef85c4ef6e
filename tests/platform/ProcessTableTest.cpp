// Which processes the process table counts as applications, and how it
// keeps up with processes that end or run another program.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include "platform/linux/ProcFs.h"
#include "platform/linux/ProcessTable.h"
#include "support/BundleFolder.h"
#include "support/ChildProcess.h"

namespace hv::test {
namespace {

std::optional<RunningApplication> findPid(const std::vector<ProcessTable::Application>& list,
                                          pid_t pid) {
  for (const auto& entry : list)
    if (entry.application.processIdentifier == pid) return entry.application;
  return std::nullopt;
}

class ProcessTableTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(folder_.path().empty()); }

  std::string bundle(const std::string& name, const std::string& infoPlist) {
    return folder_.makeBundle(name + ".app", infoPlist);
  }
  static std::string identified(const std::string& identifier) {
    return BundleFolder::infoPlist({{"CFBundleIdentifier", identifier}});
  }

  BundleFolder folder_;
  ProcessTable table_{::getuid()};
};

TEST_F(ProcessTableTest, RecognisesApplicationsByExecutableOrScriptPath) {
  const std::string binary = bundle("Binary", identified("org.example.binary"));
  const std::string script = bundle("Script", identified("org.example.script"));
  const std::string relative = bundle("Relative", identified("org.example.relative"));
  const std::string malformed = bundle("Malformed", "<plist><dict><key>CFBundle");
  const std::string noInfo = bundle("NoInfo", "");
  const std::string notMacOS = bundle("Resources", identified("org.example.resources"));
  folder_.writeScript(script, "run", "sleep 600");
  folder_.writeScript(relative, "run", "sleep 600");
  std::filesystem::create_directories(notMacOS + "/Contents/Resources");
  std::filesystem::copy_file("/bin/sleep", notMacOS + "/Contents/Resources/tool");
  std::filesystem::create_directories(folder_.path() + "/NotABundle/Contents/MacOS");
  std::filesystem::copy_file("/bin/sleep", folder_.path() + "/NotABundle/Contents/MacOS/tool");

  const struct {
    const char* name;
    std::string program;
    std::vector<std::string> arguments;
    std::string workingFolder;
    std::optional<RunningApplication> expected;
  } cases[] = {
      {"binary",
       folder_.copyExecutable(binary, "Binary"),
       {"600"},
       "",
       RunningApplication{"org.example.binary", 0, binary, "Binary"}},
      {"script",
       "/bin/sh",
       {script + "/Contents/MacOS/run"},
       "",
       RunningApplication{"org.example.script", 0, script, "Script"}},
      {"relative script",
       "/bin/sh",
       {"./Relative.app/Contents/MacOS/run"},
       folder_.path(),
       RunningApplication{"org.example.relative", 0, relative, "Relative"}},
      {"malformed Info.plist",
       folder_.copyExecutable(malformed, "Malformed"),
       {"600"},
       "",
       RunningApplication{std::nullopt, 0, malformed, "Malformed"}},
      {"no Info.plist",
       folder_.copyExecutable(noInfo, "NoInfo"),
       {"600"},
       "",
       RunningApplication{std::nullopt, 0, noInfo, "NoInfo"}},
      {"outside MacOS", notMacOS + "/Contents/Resources/tool", {"600"}, "", std::nullopt},
      {"not a .app", folder_.path() + "/NotABundle/Contents/MacOS/tool", {"600"}, "", std::nullopt},
      {"plain program", "/bin/sleep", {"600"}, "", std::nullopt},
  };
  for (const auto& c : cases) {
    ChildProcess child(c.program, c.arguments, {c.workingFolder, false});
    ASSERT_GT(child.pid(), 0) << c.name;
    auto expected = c.expected;
    if (expected) expected->processIdentifier = child.pid();
    EXPECT_EQ(findPid(table_.refresh(), child.pid()), expected) << c.name;
  }
}

TEST_F(ProcessTableTest, DropsProcessesThatEndOrAreZombies) {
  ChildProcess child(
      folder_.copyExecutable(bundle("Brief", identified("org.example.brief")), "Brief"), {"600"});
  ASSERT_TRUE(findPid(table_.refresh(), child.pid()));
  child.kill();
  // Waits for the end without reaping: a zombie keeps its /proc entry.
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child.pid()), &info, WEXITED | WNOWAIT), 0);
  EXPECT_FALSE(findPid(table_.refresh(), child.pid()));
  const pid_t pid = child.pid();
  child.reap();
  EXPECT_FALSE(findPid(table_.refresh(), pid));
}

TEST_F(ProcessTableTest, NoticesAProcessThatRunsAnApplicationAfterItWasSeen) {
  const std::string executable =
      folder_.copyExecutable(bundle("Later", identified("org.example.later")), "Later");
  // A shell that becomes the application once the test writes a line.
  ChildProcess child("/bin/sh", {"-c", "read line; exec \"$0\" 600", executable}, {"", true});
  ASSERT_GT(child.pid(), 0);
  EXPECT_FALSE(findPid(table_.refresh(), child.pid()));

  ASSERT_EQ(::write(child.input(), "\n", 1), 1);
  std::optional<RunningApplication> found;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!found && std::chrono::steady_clock::now() < deadline)
    found = findPid(table_.refresh(), child.pid());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->bundleIdentifier, "org.example.later");
}

TEST_F(ProcessTableTest, AnUnchangedProcessIsNotReadAgain) {
  const std::string path = bundle("Steady", identified("org.example.before"));
  ChildProcess child(folder_.copyExecutable(path, "Steady"), {"600"});
  ASSERT_EQ(findPid(table_.refresh(), child.pid())->bundleIdentifier, "org.example.before");
  folder_.writeFile("Steady.app/Contents/Info.plist", identified("org.example.after"));
  EXPECT_EQ(findPid(table_.refresh(), child.pid())->bundleIdentifier, "org.example.before");
  // A new process of the same bundle reads it afresh.
  ChildProcess second(path + "/Contents/MacOS/Steady", {"600"});
  EXPECT_EQ(findPid(table_.refresh(), second.pid())->bundleIdentifier, "org.example.after");
}

TEST_F(ProcessTableTest, ListsOnlyTheTablesUser) {
  ChildProcess child(folder_.copyExecutable(bundle("Mine", identified("org.example.mine")), "Mine"),
                     {"600"});
  ProcessTable otherUser(::getuid() + 1);
  EXPECT_FALSE(findPid(otherUser.refresh(), child.pid()));
}

TEST(ProcFsTest, ParsesStatLines) {
  const std::string tail = " 1 1 1 0 -1 4194560 100 0 0 0 0 0 0 0 20 0 1 0 ";
  const struct {
    std::string line;
    std::optional<ProcFs::Stat> expected;
  } cases[] = {
      {"42 (sleep) S" + tail + "12345 8192 100\n", ProcFs::Stat{"sleep", 'S', 12345}},
      {"42 (a) b (c)) Z" + tail + "7 0\n", ProcFs::Stat{"a) b (c)", 'Z', 7}},
      {"42 (x) R 1 1\n", std::nullopt},
      {"42 sleep S" + tail + "1\n", std::nullopt},
      {"42 (x) S" + tail + "notanumber\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = ProcFs::parseStat(c.line);
    ASSERT_EQ(parsed.has_value(), c.expected.has_value()) << c.line;
    if (!parsed) continue;
    EXPECT_EQ(parsed->comm, c.expected->comm);
    EXPECT_EQ(parsed->state, c.expected->state);
    EXPECT_EQ(parsed->startTime, c.expected->startTime);
  }
}

}  // namespace
}  // namespace hv::test

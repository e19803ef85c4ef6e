// The Linux workspace against real processes: running applications, their
// launch and termination notifications on the run loop, bundle lookup and
// detached launches.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "platform/linux/LinuxRunLoop.h"
#include "platform/linux/LinuxWorkspace.h"
#include "support/BundleFolder.h"
#include "support/ChildProcess.h"
#include "support/FifoTrap.h"
#include "support/Waiting.h"

namespace hv::test {
namespace {

using namespace std::chrono_literals;

// Bounds every wait in these tests, so a missing notification fails the test instead of hanging
// it.
constexpr auto kWaitLimit = 5s;

// Answers -1 when the notification has no userInfo, no process identifier, or a non-integer one; a
// real child's pid is positive, so such notifications never match in count or find.
long long pidOf(const Notification& notification) {
  const Value* pid =
      notification.userInfo ? notification.userInfo->find(NSApplicationProcessIdentifier) : nullptr;
  return pid && pid->asInteger() ? *pid->asInteger() : -1;
}

// Identifiers of this test program's own, so that copies of it running at
// the same time (as the same user) do not see each other's applications.
std::string uniqueIdentifier(const std::string& name) {
  // For example, with pid 4321 the name "sleeper" gives "org.example.sleeper.4321".
  return "org.example." + name + "." + std::to_string(::getpid());
}

// Reads the whole file; if the process is gone the stream fails to open and the result is empty.
std::string procText(pid_t pid, const std::string& name) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/" + name);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// Finds a line of /proc/<pid>/status by its label and answers its value, or an empty string when
// the label is absent.
std::string statusField(pid_t pid, const std::string& field) {
  const std::string status = procText(pid, "status");
  // Searching for a preceding newline makes the label match only at the start of a line, never as
  // the tail of a longer label.
  const auto at = status.find("\n" + field + ":");
  if (at == std::string::npos) return "";
  // Skips the newline and the colon, then the blanks: for "\nSigBlk:\t0000…" the search starts at
  // the tab and lands on the first digit.
  const auto begin = status.find_first_not_of(" \t", at + field.size() + 2);
  // If the value ends the file without a newline, npos makes substr take the rest of the text.
  return status.substr(begin, status.find('\n', begin) - begin);
}

// Each test gets its own temporary folder and run loop, with system and home paths inside that
// folder, so bundle lookup sees only the Applications folders that the test builds.
class WorkspaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    loop_ = LinuxRunLoop::create();
    ASSERT_TRUE(loop_);
    paths_ = SystemPaths(folder_.path() + "/root", folder_.path() + "/home");
  }

  // Kept apart from SetUp so a test can build bundles or start processes before the workspace
  // exists; this matters for processes that must already be running when it is made.
  void makeWorkspace() {
    workspace_ = std::make_unique<LinuxWorkspace>(*loop_, paths_);
    for (const char* name : {NSWorkspaceDidLaunchApplicationNotification,
                             NSWorkspaceDidTerminateApplicationNotification})
      workspace_->notificationCenter().addObserver(
          this, name, [this](const Notification& n) { received_.push_back(n); });
  }

  // Runs the loop until `done` answers YES or the wait limit has passed.
  bool runUntil(const std::function<bool()>& done) {
    // Measured once for the whole run, so the deadline does not move while the timer keeps
    // ticking.
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    // The loop has no other way to return, so a 5 ms repeating timer checks the condition and
    // stops the loop once it holds or the deadline has passed.
    auto check = loop_->scheduleRepeatingTimer(5ms, [&] {
      if (done() || std::chrono::steady_clock::now() > deadline) loop_->stop();
    });
    loop_->run();
    // Invalidated before return, since the timer's handler captures this call's locals and must
    // not fire during a later run.
    check->invalidate();
    // Asked once more, so a stop forced by the deadline answers false.
    return done();
  }

  int count(const char* name, pid_t pid) const {
    int n = 0;
    for (const auto& notification : received_)
      n += notification.name == name && pidOf(notification) == pid;
    return n;
  }

  // Returns a pointer into received_, so the result is used at once, before the loop runs again
  // and may append to the vector.
  const Notification* find(const char* name, pid_t pid) const {
    for (const auto& notification : received_)
      if (notification.name == name && pidOf(notification) == pid) return &notification;
    return nullptr;
  }

  bool lists(pid_t pid) {
    // Asks the workspace for its current list on every call.
    for (const auto& application : workspace_->runningApplications())
      if (application.processIdentifier == pid) return true;
    return false;
  }

  // A bundle "<name>.app" under the folder whose executable is a copy of
  // /bin/sleep.
  std::string makeSleeper(const std::string& name, const std::string& identifier) {
    const std::string bundle = folder_.makeBundle(
        "apps/" + name + ".app", BundleFolder::infoPlist({{"CFBundleIdentifier", identifier}}));
    // Returns the path of the executable inside the bundle, which the tests then start directly.
    return folder_.copyExecutable(bundle, name);
  }

  BundleFolder folder_;
  std::unique_ptr<LinuxRunLoop> loop_;
  SystemPaths paths_;
  std::unique_ptr<LinuxWorkspace> workspace_;
  std::vector<Notification> received_;
};

TEST_F(WorkspaceTest, AnnouncesLaunchAndTerminationOnceWithTheRecord) {
  const std::string identifier = uniqueIdentifier("sleeper");
  const std::string executable = makeSleeper("Sleeper", identifier);
  makeWorkspace();
  // Sleeps 600 seconds so that it outlives the test unless it is killed.
  ChildProcess sleeper(executable, {"600"});
  ASSERT_GT(sleeper.pid(), 0);
  // Its record is what both notifications must carry as userInfo.
  RunningApplication expected{identifier, sleeper.pid(), folder_.path() + "/apps/Sleeper.app",
                              "Sleeper"};

  ASSERT_TRUE(
      runUntil([&] { return find(NSWorkspaceDidLaunchApplicationNotification, sleeper.pid()); }));
  EXPECT_EQ(find(NSWorkspaceDidLaunchApplicationNotification, sleeper.pid())->userInfo,
            expected.record());
  EXPECT_EQ(workspace_->runningApplicationsWithBundleIdentifier(identifier), std::vector{expected});

  // Killed but not reaped: a zombie is no longer running.
  sleeper.kill();
  ASSERT_TRUE(runUntil(
      [&] { return find(NSWorkspaceDidTerminateApplicationNotification, sleeper.pid()); }));
  EXPECT_EQ(find(NSWorkspaceDidTerminateApplicationNotification, sleeper.pid())->userInfo,
            expected.record());
  // The terminated process leaves the running list even though it has not been reaped yet.
  EXPECT_FALSE(lists(sleeper.pid()));

  // Scans after the end (seen through the next launch) announce it no more.
  const pid_t ended = sleeper.pid();
  // Reaped, then another application is started so that later scans must run and could announce
  // the ended process a second time.
  sleeper.reap();
  ChildProcess next(makeSleeper("Next", "org.example.next"), {"600"});
  ASSERT_TRUE(
      runUntil([&] { return find(NSWorkspaceDidLaunchApplicationNotification, next.pid()); }));
  // Exactly one launch and one termination for the ended pid, even after those later scans.
  EXPECT_EQ(count(NSWorkspaceDidLaunchApplicationNotification, ended), 1);
  EXPECT_EQ(count(NSWorkspaceDidTerminateApplicationNotification, ended), 1);
}

// A process that has just connected to the bus is looked at on its own: an
// application is announced within the call, before any scan, and once.
TEST_F(WorkspaceTest, AProcessOnTheBusIsAnnouncedAtOnceAndOnce) {
  const std::string identifier = uniqueIdentifier("connected");
  const std::string executable = makeSleeper("Connected", identifier);
  makeWorkspace();
  // The first scan, on the loop.
  const auto made = std::chrono::steady_clock::now();
  // Runs the loop for about 50 ms so the workspace's first scan has already happened before the
  // processes below start.
  runUntil([&] { return std::chrono::steady_clock::now() - made > 50ms; });
  ChildProcess plain("/bin/sleep", {"600"});
  // (The refreshing scan may announce other tests' applications, which run
  // beside this one; only these two processes are looked for.)
  workspace_->noticeProcessOnBus(plain.pid());
  EXPECT_EQ(count(NSWorkspaceDidLaunchApplicationNotification, plain.pid()), 0)
      << "not an application";
  // The test program itself was running before the workspace was made, so noticing it announces
  // nothing.
  workspace_->noticeProcessOnBus(::getpid());
  EXPECT_EQ(count(NSWorkspaceDidLaunchApplicationNotification, ::getpid()), 0)
      << "running before the workspace";

  ChildProcess application(executable, {"600"});
  // Until the child has exec'd, its /proc exe link still names the test program; the check waits
  // for the copied executable, with symlinks in the folder path resolved by canonical.
  ASSERT_TRUE(waitUntil([&] {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/" + std::to_string(application.pid()) + "/exe",
                                         error) == std::filesystem::canonical(executable);
  }));
  // The count is taken without running the loop, so the announcement happens within the call
  // itself.
  workspace_->noticeProcessOnBus(application.pid());
  EXPECT_EQ(count(NSWorkspaceDidLaunchApplicationNotification, application.pid()), 1);
  EXPECT_TRUE(lists(application.pid()));
  // A second notice of the same process must not announce it again; the counts checked after its
  // termination prove this.
  workspace_->noticeProcessOnBus(application.pid());
  application.kill();
  ASSERT_TRUE(runUntil(
      [&] { return find(NSWorkspaceDidTerminateApplicationNotification, application.pid()); }));
  EXPECT_EQ(count(NSWorkspaceDidLaunchApplicationNotification, application.pid()), 1);
  EXPECT_EQ(count(NSWorkspaceDidTerminateApplicationNotification, application.pid()), 1);
}

TEST_F(WorkspaceTest, AnApplicationRunningBeforeIsListedAndItsEndAnnounced) {
  // Started before the workspace exists, so the workspace must list it at creation without
  // announcing it as launched.
  ChildProcess earlier(makeSleeper("Earlier", "org.example.earlier"), {"600"});
  makeWorkspace();
  EXPECT_TRUE(lists(earlier.pid()));

  ChildProcess later(makeSleeper("Later", "org.example.later"), {"600"});
  ASSERT_TRUE(
      runUntil([&] { return find(NSWorkspaceDidLaunchApplicationNotification, later.pid()); }));
  // A later launch makes the workspace scan again, yet the process that was already running still
  // gets no launch notification.
  EXPECT_EQ(count(NSWorkspaceDidLaunchApplicationNotification, earlier.pid()), 0);

  earlier.kill();
  EXPECT_TRUE(runUntil(
      [&] { return find(NSWorkspaceDidTerminateApplicationNotification, earlier.pid()); }));
}

TEST_F(WorkspaceTest, AnInfoPlistThatIsAFifoNeitherHoldsUpTheScanNorHidesOtherApplications) {
  // Built with no property list; the FIFO trap then puts a FIFO at Contents/Info.plist, and
  // opening a FIFO for reading blocks until some writer opens it.
  const std::string trapped = folder_.makeBundle("apps/Trapped.app", "");
  const std::string trappedExecutable = folder_.copyExecutable(trapped, "Trapped");
  FifoTrap info(trapped + "/Contents/Info.plist");
  ASSERT_FALSE(info.path().empty());
  const std::string identifier = uniqueIdentifier("beside");
  makeWorkspace();
  ChildProcess stuck(trappedExecutable, {"600"});
  // A normal application beside the trapped one must still be announced.
  ChildProcess beside(makeSleeper("Beside", identifier), {"600"});

  ASSERT_TRUE(runUntil([&] {
    return find(NSWorkspaceDidLaunchApplicationNotification, stuck.pid()) &&
           find(NSWorkspaceDidLaunchApplicationNotification, beside.pid());
  }));
  EXPECT_FALSE(info.sprung()) << "the scan waited on the FIFO";
  // The application is there, without a bundle identifier.
  const RunningApplication expected{std::nullopt, stuck.pid(), trapped, "Trapped"};
  EXPECT_EQ(find(NSWorkspaceDidLaunchApplicationNotification, stuck.pid())->userInfo,
            expected.record());
  EXPECT_EQ(workspace_->runningApplicationsWithBundleIdentifier(identifier).size(), 1u);
}

TEST_F(WorkspaceTest, QueriesAnswerInStartOrderAndNeverPostUnderTheCaller) {
  // Scripts that wait on a pipe that no one opens, without starting anything.
  const std::string pipe = folder_.path() + "/never";
  // No one ever opens this FIFO for writing, so a script that reads from it blocks indefinitely
  // and starts nothing.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const auto waiter = [&](const std::string& name) {
    const std::string bundle = folder_.makeBundle(
        "apps/" + name + ".app", BundleFolder::infoPlist({{"CFBundleIdentifier", name}}));
    return folder_.writeScript(bundle, name, "read line < '" + pipe + "'");
  };
  const std::string firstPath = waiter("First");
  const std::string secondPath = waiter("Second");
  makeWorkspace();
  // The workspace's own launches make the next query read /proc afresh.
  std::vector<long long> launched;
  // Launched in a known order, first then second, which the query must reproduce.
  for (const std::string& path : {firstPath, secondPath}) {
    const LaunchResult result = workspace_->launchApplicationAtURL(path);
    ASSERT_TRUE(result.application) << path;
    launched.push_back(result.application->processIdentifier);
  }
  // Called at the end, since the launched scripts would otherwise block on the FIFO.
  const auto killLaunched = [&] {
    for (const long long pid : launched) ::kill(static_cast<pid_t>(pid), SIGKILL);
  };

  std::vector<long long> pids;
  // Other applications may be running beside this test, so only the two launched pids are kept, in
  // the order the query gives them.
  for (const Value& record : workspace_->launchedApplications()) {
    const long long pid = *record.find(NSApplicationProcessIdentifier)->asInteger();
    if (pid == launched[0] || pid == launched[1]) pids.push_back(pid);
  }
  EXPECT_EQ(pids, launched);
  // The new applications are announced from the loop, not from the query.
  EXPECT_TRUE(received_.empty());
  // The announcements come later, from the loop.
  EXPECT_TRUE(runUntil([&] {
    return find(NSWorkspaceDidLaunchApplicationNotification, static_cast<pid_t>(launched[1]));
  }));
  killLaunched();
}

TEST_F(WorkspaceTest, LaunchStartsTheExecutableDetached) {
  const std::string bundle = folder_.makeBundle(
      "apps/Idle.app", BundleFolder::infoPlist({{"CFBundleIdentifier", "org.example.idle"}}));
  // The script becomes a plain sleep, whose signal state is what it
  // inherited (a shell blocks signals for a while whenever it forks).
  const std::string executable = folder_.writeScript(bundle, "Idle", "exec sleep 600");
  // What the program must not inherit: an ignored SIGPIPE, the loop's
  // blocked SIGTERM, and a descriptor not marked close-on-exec.
  const std::string marker = folder_.writeFile("marker", "");
  // Opened without close-on-exec, so the launched program would inherit it unless the launch
  // closes it.
  const int inherited = ::open(marker.c_str(), O_RDONLY);
  ASSERT_GE(inherited, 0);
  // Ignores SIGPIPE in this process for the duration of the launch, to check that the launch
  // resets it in the child.
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);
  makeWorkspace();

  // Launched while SIGPIPE is ignored and the descriptor is still open; both are restored right
  // afterwards.
  const LaunchResult result = workspace_->launchApplicationAtURL(executable);
  ::sigaction(SIGPIPE, &previous, nullptr);
  ::close(inherited);
  ASSERT_TRUE(result.application);
  EXPECT_FALSE(result.errorDescription);
  const pid_t pid = result.application->processIdentifier;
  ASSERT_GT(pid, 0);
  EXPECT_EQ(*result.application, (RunningApplication{"org.example.idle", pid, bundle, "Idle"}));

  const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
  // Spins until the script has exec'd sleep; the comm file ends with a newline.
  while (procText(pid, "comm") != "sleep\n" && std::chrono::steady_clock::now() < deadline) {
  }
  ASSERT_EQ(procText(pid, "comm"), "sleep\n");
  // The program leads a session of its own.
  EXPECT_EQ(::getsid(pid), pid);
  // waitpid fails because the pid is not a child of this process.
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1) << "the program must not be our child";
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd/";
  for (const char* standard : {"0", "1", "2"})
    EXPECT_EQ(std::filesystem::read_symlink(fds + standard), "/dev/null");
  std::error_code error;
  // The error_code overloads keep an entry that vanishes during iteration from throwing.
  for (const auto& fd : std::filesystem::directory_iterator(fds, error))
    EXPECT_NE(std::filesystem::read_symlink(fd.path(), error), marker);
  // No signal is blocked and none is ignored in the launched program.
  EXPECT_EQ(statusField(pid, "SigBlk"), "0000000000000000");
  EXPECT_EQ(statusField(pid, "SigIgn"), "0000000000000000");
  ::kill(pid, SIGKILL);
}

TEST_F(WorkspaceTest, LaunchFailuresAnswerAnErrorDescription) {
  const std::string bundle = folder_.makeBundle("apps/Broken.app", "");
  // Written as a plain file rather than through writeScript.
  const std::string notExecutable = folder_.writeFile("apps/Broken.app/Contents/MacOS/Broken", "x");
  makeWorkspace();
  // Covers a missing path, a file that is not executable, the bundle directory itself, a relative
  // path and an empty string.
  for (const std::string& path : {folder_.path() + "/missing", notExecutable, bundle,
                                  std::string("relative/path"), std::string()}) {
    const LaunchResult result = workspace_->launchApplicationAtURL(path);
    EXPECT_FALSE(result.application) << path;
    // Each case must fail with a description that is present and not empty.
    EXPECT_TRUE(result.errorDescription && !result.errorDescription->empty()) << path;
  }
}

TEST_F(WorkspaceTest, LaunchByIdentifierFindsTheBundleAndStartsItsExecutable) {
  const std::string identifier = uniqueIdentifier("tool");
  // Nested one folder below Applications, with an executable named by CFBundleExecutable rather
  // than by the bundle.
  const std::string bundle = folder_.makeBundle(
      "root/Applications/Suite/Tool.app",
      BundleFolder::infoPlist({{"CFBundleIdentifier", identifier}, {"CFBundleExecutable", "run"}}));
  folder_.writeScript(bundle, "run", "sleep 600");
  folder_.makeBundle("root/Applications/Empty.app",
                     BundleFolder::infoPlist({{"CFBundleIdentifier", "org.example.empty"}}));
  makeWorkspace();

  EXPECT_FALSE(workspace_->launchAppWithBundleIdentifier("org.example.unknown"));
  // An identifier that is found but whose bundle has no executable fails just as an unknown one
  // does.
  EXPECT_FALSE(workspace_->launchAppWithBundleIdentifier("org.example.empty"));
  ASSERT_TRUE(workspace_->launchAppWithBundleIdentifier(identifier));
  // The script's shell starts sleep: until its child has exec'd, the child
  // is a copy of the script and counts as one more instance.
  std::vector<RunningApplication> running;
  // Waits until only one instance remains, which happens once the shell's child has exec'd sleep.
  ASSERT_TRUE(runUntil([&] {
    running = workspace_->runningApplicationsWithBundleIdentifier(identifier);
    return running.size() == 1;
  }));
  EXPECT_EQ(running[0].bundlePath, bundle);
  ::kill(-running[0].processIdentifier, SIGKILL);
}

TEST_F(WorkspaceTest, FilePackagesAreDirectoriesWithAPackageExtension) {
  // Includes names that must not count as packages: no extension, a bare ".app", wrong case, and
  // an extension that only starts like ".app".
  for (const char* name : {"A.app", "B.bundle", "C.framework", "D.plugin", "E.pkg", "F.mpkg",
                           "G.xpc", "Plain", ".app", "H.APP", "I.apps"})
    std::filesystem::create_directories(folder_.path() + "/" + name);
  // A regular file with a package extension.
  folder_.writeFile("File.app", "");
  // A symlink to a package directory, which counts as a package.
  std::filesystem::create_directory_symlink(folder_.path() + "/A.app",
                                            folder_.path() + "/Link.app");
  makeWorkspace();

  const struct {
    std::string name;
    bool package;
  } cases[] = {
      {"A.app", true},    {"B.bundle", true},  {"C.framework", true},  {"D.plugin", true},
      {"E.pkg", true},    {"F.mpkg", true},    {"G.xpc", true},        {"A.app/", true},
      {"Link.app", true}, {"Plain", false},    {".app", false},        {"H.APP", false},
      {"I.apps", false},  {"File.app", false}, {"Missing.app", false},
  };
  // A trailing slash still counts as a package, while a missing path does not.
  for (const auto& c : cases)
    EXPECT_EQ(workspace_->isFilePackageAtPath(folder_.path() + "/" + c.name), c.package) << c.name;
}

TEST_F(WorkspaceTest, BundleLookupSearchesBothApplicationFoldersAndTheirDirectSubfolders) {
  const auto make = [&](const std::string& relative, const std::string& identifier) {
    return folder_.makeBundle(relative,
                              BundleFolder::infoPlist({{"CFBundleIdentifier", identifier}}));
  };
  const std::string system = make("root/Applications/System.app", "org.example.system");
  const std::string nested = make("root/Applications/Vendor/Nested.app", "org.example.nested");
  const std::string user = make("home/Applications/User.app", "org.example.user");
  const std::string userNested =
      make("home/Applications/Tools/UserNested.app", "org.example.usernested");
  // The same identifier appears in both folders; the lookup must answer the one under the root's
  // Applications.
  const std::string both = make("root/Applications/Both.app", "org.example.both");
  make("home/Applications/Both.app", "org.example.both");
  // Two folders deep, below the one level of subfolders that the lookup searches, so it is not
  // found.
  make("root/Applications/Vendor/Deeper/Deep.app", "org.example.deep");
  // A bundle whose Info.plist cannot be parsed must not stop the other bundles from being found.
  folder_.makeBundle("root/Applications/Broken.app", "not a property list");
  makeWorkspace();

  const struct {
    std::string identifier;
    std::optional<std::string> path;
  } cases[] = {
      {"org.example.system", system},       {"org.example.nested", nested},
      {"org.example.user", user},           {"org.example.usernested", userNested},
      {"org.example.both", both},           {"org.example.deep", std::nullopt},
      {"ORG.EXAMPLE.SYSTEM", std::nullopt}, {"", std::nullopt},
  };
  // Identifiers match case-sensitively, and an empty identifier finds nothing.
  for (const auto& c : cases)
    EXPECT_EQ(workspace_->absolutePathForAppBundleWithIdentifier(c.identifier), c.path)
        << c.identifier;
}

}  // namespace
}  // namespace hv::test

// Which processes the process table counts as applications, how it keeps up
// with processes that end, exec another program or leave their id to a new
// process, and what it leaves unread.
#include <gtest/gtest.h>
#include <linux/sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>

#include "platform/linux/ProcFs.h"
#include "platform/linux/ProcessTable.h"
#include "support/BundleFolder.h"
#include "support/ChildProcess.h"

namespace hv::test {
namespace {

using namespace std::chrono_literals;

std::optional<RunningApplication> findPid(const std::vector<ProcessTable::Application>& list,
                                          pid_t pid) {
  for (const auto& entry : list)
    if (entry.application.processIdentifier == pid) return entry.application;
  return std::nullopt;
}

// The real /proc, counting what the table reads, with a last process id the
// test sets (none: the real one; -1: unreadable).
class CountingProcFs : public ProcFs {
 public:
  int reads(pid_t pid) const {
    const auto it = reads_.find(pid);
    return it == reads_.end() ? 0 : it->second;
  }
  int statReads(pid_t pid) const {
    const auto it = statReads_.find(pid);
    return it == statReads_.end() ? 0 : it->second;
  }
  int listings() const { return listings_; }
  // How many ids from the one set by setProbedFrom() on were looked at.
  int probes() const { return probes_; }
  // How many ids were asked whether they are a process's (a pidfd opened).
  int processChecks() const { return processChecks_; }
  void setProbedFrom(pid_t pid) { probedFrom_ = pid; }
  void setLastProcessId(std::optional<pid_t> id) { lastProcessId_ = id; }
  void setListingFails(bool fails) { listingFails_ = fails; }
  void setOwnProcessId(pid_t pid) { ownProcessId_ = pid; }

  std::vector<Listed> listing() const override {
    ++listings_;
    return listingFails_ ? std::vector<Listed>{} : ProcFs::listing();
  }
  std::optional<pid_t> lastProcessId() const override {
    if (!lastProcessId_) return ProcFs::lastProcessId();
    return *lastProcessId_ < 0 ? std::nullopt : lastProcessId_;
  }
  pid_t ownProcessId() const override { return ownProcessId_.value_or(ProcFs::ownProcessId()); }
  std::optional<Stat> stat(pid_t pid) const override {
    ++statReads_[pid];
    ++reads_[pid];
    return ProcFs::stat(pid);
  }
  bool isProcess(pid_t pid) const override {
    ++processChecks_;
    return ProcFs::isProcess(pid);
  }
  std::optional<Directory> directory(pid_t pid) const override {
    if (pid >= probedFrom_) ++probes_;
    ++reads_[pid];
    return ProcFs::directory(pid);
  }
  std::optional<std::string> executable(pid_t pid) const override {
    ++reads_[pid];
    return ProcFs::executable(pid);
  }
  std::optional<std::string> workingDirectory(pid_t pid) const override {
    ++reads_[pid];
    return ProcFs::workingDirectory(pid);
  }
  std::vector<std::string> leadingArguments(pid_t pid, std::size_t count) const override {
    ++reads_[pid];
    return ProcFs::leadingArguments(pid, count);
  }

 private:
  mutable std::map<pid_t, int> reads_;
  mutable std::map<pid_t, int> statReads_;
  mutable int listings_ = 0;
  mutable int probes_ = 0;
  mutable int processChecks_ = 0;
  pid_t probedFrom_ = 0;
  bool listingFails_ = false;
  std::optional<pid_t> lastProcessId_;
  std::optional<pid_t> ownProcessId_;
};

// When the process started, on the clock of the table.
std::chrono::nanoseconds startOf(pid_t pid) {
  const auto stat = ProcFs().stat(pid);
  if (!stat) return 0ns;
  return std::chrono::nanoseconds(1s) * static_cast<long long>(stat->startTime) /
         ::sysconf(_SC_CLK_TCK);
}

// Whether the process runs `program` with its command line set up, waiting
// for that a while: an exec seen half done leaves the process to be looked
// at again later, which a test on a still clock would not wait for.
bool hasExecd(pid_t pid, const std::string& program) {
  const ProcFs procFs;
  const std::string target = std::filesystem::canonical(program);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (procFs.executable(pid) != target || procFs.leadingArguments(pid, 1).empty()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
  }
  return true;
}

// Starts `program` under the id `pid`, which must be free. Answers the pid,
// or -1 with errno set.
pid_t startWithId(pid_t pid, const std::string& program,
                  const std::vector<std::string>& arguments) {
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  clone_args args{};
  args.set_tid = reinterpret_cast<std::uintptr_t>(&pid);
  args.set_tid_size = 1;
  args.exit_signal = SIGCHLD;
  const long started = ::syscall(SYS_clone3, &args, sizeof args);
  if (started == 0) {
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  return static_cast<pid_t>(started);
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
  // An application bundle whose executable is a copy of sleep.
  std::string sleeper(const std::string& name) {
    return folder_.copyExecutable(bundle(name, identified("org.example." + name)), name);
  }
  // A table reading through a counting /proc, on a clock the test sets,
  // taking `ownProcessId` for its own process when given.
  ProcessTable& countingTable(std::optional<pid_t> ownProcessId = std::nullopt,
                              uid_t user = ::getuid()) {
    auto procFs = std::make_unique<CountingProcFs>();
    if (ownProcessId) procFs->setOwnProcessId(*ownProcessId);
    procFs_ = procFs.get();
    counting_ = std::make_unique<ProcessTable>(user, std::move(procFs), [this] { return now_; });
    return *counting_;
  }

  BundleFolder folder_;
  ProcessTable table_{::getuid()};
  CountingProcFs* procFs_ = nullptr;
  std::chrono::nanoseconds now_{0};
  std::unique_ptr<ProcessTable> counting_;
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
    ASSERT_TRUE(hasExecd(child.pid(), c.program)) << c.name;
    auto expected = c.expected;
    if (expected) expected->processIdentifier = child.pid();
    EXPECT_EQ(findPid(table_.refresh(), child.pid()), expected) << c.name;
  }
}

TEST_F(ProcessTableTest, DropsProcessesThatEndOrAreZombies) {
  ChildProcess child(sleeper("Brief"), {"600"});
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

// A process seen before it execs (between its fork and its exec, or waiting
// as here) is looked at again while it is young; an application is looked
// at again whatever its age.
TEST_F(ProcessTableTest, NoticesAnExecWhileYoungAndAnApplicationThatExecsAnotherProgram) {
  const std::string later = sleeper("Later");
  const std::string earlier = bundle("Earlier", identified("org.example.earlier"));
  folder_.writeScript(earlier, "run", "read line; exec sleep 600");
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::chrono::nanoseconds age;
    bool applicationBefore;
  } cases[] = {
      {"a new process becomes an application",
       {"-c", "read line; exec \"$0\" 600", later},
       ProcessTable::kRecheckAge / 2,
       false},
      {"an old application becomes sleep",
       {earlier + "/Contents/MacOS/run"},
       ProcessTable::kRecheckAge * 30,
       true},
  };
  for (const auto& c : cases) {
    ProcessTable& table = countingTable();
    table.refresh();
    ChildProcess child("/bin/sh", c.arguments, {"", true});
    ASSERT_TRUE(hasExecd(child.pid(), "/bin/sh")) << c.name;
    now_ = startOf(child.pid()) + c.age;
    ASSERT_EQ(findPid(table.refresh(), child.pid()).has_value(), c.applicationBefore) << c.name;

    ASSERT_EQ(::write(child.input(), "\n", 1), 1);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (findPid(table.refresh(), child.pid()).has_value() == c.applicationBefore &&
           std::chrono::steady_clock::now() < deadline) {
    }
    EXPECT_NE(findPid(table.refresh(), child.pid()).has_value(), c.applicationBefore) << c.name;
  }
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

TEST_F(ProcessTableTest, AProcessPastTheRecheckAgeIsNotReadAtAll) {
  const struct {
    std::chrono::nanoseconds age;
    bool read;
  } cases[] = {{ProcessTable::kRecheckAge / 2, true}, {ProcessTable::kRecheckAge + 1s, false}};
  for (const auto& c : cases) {
    ProcessTable& table = countingTable();
    ChildProcess child("/bin/sleep", {"600"});
    ASSERT_TRUE(hasExecd(child.pid(), "/bin/sleep"));
    now_ = startOf(child.pid()) + c.age;
    table.refresh();
    const int readsBefore = procFs_->reads(child.pid());
    EXPECT_GT(readsBefore, 0);
    for (int i = 0; i < 3; ++i) {
      table.invalidate();
      table.refresh();
    }
    EXPECT_EQ(procFs_->listings(), 4);
    EXPECT_EQ(procFs_->reads(child.pid()) > readsBefore, c.read) << c.age.count();
  }
}

// The table's own process can neither end nor exec while the table exists:
// when it is an application it is listed, but never read again, while any
// other application is looked at at every refresh.
TEST_F(ProcessTableTest, ItsOwnProcessIsListedButNeverReadAgain) {
  const std::string ownPath = sleeper("Own");
  ChildProcess own(ownPath, {"600"});
  ChildProcess other(sleeper("Other"), {"600"});
  ASSERT_TRUE(hasExecd(own.pid(), ownPath));
  ProcessTable& table = countingTable(own.pid());
  now_ = startOf(own.pid()) + ProcessTable::kRecheckAge * 30;
  const auto first = table.refresh();
  ASSERT_TRUE(findPid(first, own.pid()));
  ASSERT_TRUE(findPid(first, other.pid()));
  const int ownReads = procFs_->reads(own.pid());
  const int otherReads = procFs_->reads(other.pid());
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(findPid(table.refresh(), own.pid()));
  EXPECT_EQ(procFs_->reads(own.pid()), ownReads);
  EXPECT_GE(procFs_->reads(other.pid()), otherReads + 3);
}

// The last id handed out decides between reading nothing, probing the ids
// handed out since, and listing /proc. The ids are above any real one.
TEST_F(ProcessTableTest, ListsOrProbesAfterTheLastIdHandedOut) {
  ProcessTable& table = countingTable();
  constexpr pid_t kFirst = 5'000'000;
  procFs_->setProbedFrom(kFirst - ProcessTable::kMostProbedIds);
  const pid_t most = ProcessTable::kMostProbedIds;
  const struct {
    const char* step;
    std::function<void()> before;
    int listings;
    int probes;
  } steps[] = {
      {"first refresh", [&] { procFs_->setLastProcessId(kFirst); }, 1, 0},
      // The ids just before the first listing are probed once more.
      {"no id handed out", [] {}, 1, most},
      {"still none", [] {}, 1, 0},
      {"five handed out", [&] { procFs_->setLastProcessId(kFirst + 5); }, 1, 5},
      // Ids without a process are probed once more, in case it was being
      // made.
      {"none after that", [] {}, 1, 5},
      {"too many handed out", [&] { procFs_->setLastProcessId(kFirst + 5 + most + 1); }, 2, 0},
      {"none after the listing", [] {}, 2, most},
      {"ids gone round", [&] { procFs_->setLastProcessId(kFirst); }, 3, 0},
      {"invalidated", [&] { table.invalidate(); }, 4, 0},
      {"id unreadable", [&] { procFs_->setLastProcessId(-1); }, 5, 0},
      {"still unreadable", [] {}, 6, 0},
      {"readable again", [&] { procFs_->setLastProcessId(kFirst); }, 7, 0},
      {"a listing period later", [&] { now_ += ProcessTable::kListingPeriod; }, 8, most},
      {"quiet again", [] {}, 8, 0},
  };
  for (const auto& s : steps) {
    s.before();
    const int probesBefore = procFs_->probes();
    table.refresh();
    EXPECT_EQ(procFs_->listings(), s.listings) << s.step;
    EXPECT_EQ(procFs_->probes() - probesBefore, s.probes) << s.step;
  }
}

TEST_F(ProcessTableTest, KnownAnswersTheLastRefreshLeavingOutEndedApplications) {
  ProcessTable& table = countingTable();
  procFs_->setLastProcessId(1);
  ChildProcess first(sleeper("First"), {"600"});
  ChildProcess second(sleeper("Second"), {"600"});
  now_ = startOf(second.pid()) + 1h;
  EXPECT_TRUE(table.known().empty());
  EXPECT_EQ(procFs_->listings(), 0);
  ASSERT_TRUE(findPid(table.refresh(), first.pid()));
  ASSERT_EQ(procFs_->listings(), 1);
  const int readsBefore = procFs_->reads(second.pid());

  first.kill();
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(first.pid()), &info, WEXITED | WNOWAIT), 0);
  const auto known = table.known();
  EXPECT_FALSE(findPid(known, first.pid()));
  EXPECT_TRUE(findPid(known, second.pid()));
  EXPECT_EQ(procFs_->reads(second.pid()), readsBefore);

  // A refresh looks at the applications again but lists /proc only when a
  // process may have started or when told to.
  EXPECT_TRUE(findPid(table.refresh(), second.pid()));
  EXPECT_GT(procFs_->reads(second.pid()), readsBefore);
  EXPECT_EQ(procFs_->listings(), 1);
  table.invalidate();
  table.refresh();
  EXPECT_EQ(procFs_->listings(), 2);
}

TEST_F(ProcessTableTest, AFailedListingKeepsWhatWasKnownAndIsTriedAgain) {
  ProcessTable& table = countingTable();
  procFs_->setLastProcessId(1);
  ChildProcess child(sleeper("Kept"), {"600"});
  now_ = startOf(child.pid()) + 1h;
  ASSERT_TRUE(findPid(table.refresh(), child.pid()));

  procFs_->setListingFails(true);
  table.invalidate();
  EXPECT_TRUE(findPid(table.refresh(), child.pid()));
  EXPECT_EQ(procFs_->listings(), 2);
  procFs_->setListingFails(false);
  EXPECT_TRUE(findPid(table.refresh(), child.pid()));
  EXPECT_EQ(procFs_->listings(), 3);
}

// The kernel hands an id out again only after going round all of them;
// clone3 with a chosen id (for checkpoint and restore) makes it happen now.
// The new process shows either as an id handed out since the last refresh
// or, in a listing, under a new inode number.
TEST_F(ProcessTableTest, ANewProcessUnderAReusedIdIsExaminedAfresh) {
  const std::string one = sleeper("One");
  const std::string other = sleeper("Other");
  const struct {
    const char* name;
    std::string before;
    std::string after;
    std::optional<std::string> expected;
  } cases[] = {
      {"a plain process, then an application", "/bin/sleep", one, "org.example.One"},
      {"an application, then a plain process", one, "/bin/sleep", std::nullopt},
      {"an application, then another", one, other, "org.example.Other"},
  };
  for (const bool listed : {true, false}) {
    for (const auto& c : cases) {
      const std::string name = std::string(c.name) + (listed ? ", listed" : ", probed");
      ProcessTable& table = countingTable();
      ChildProcess first(c.before, {"600"});
      const pid_t pid = first.pid();
      ASSERT_TRUE(hasExecd(pid, c.before)) << name;
      now_ = startOf(pid) + 1h;
      procFs_->setLastProcessId(listed ? 1 : pid - 1);
      table.refresh();
      first.kill();
      first.reap();

      const pid_t reused = startWithId(pid, c.after, {"600"});
      if (reused < 0 && (errno == EPERM || errno == ENOSYS))
        GTEST_SKIP() << "starting a process under a chosen id is not permitted here";
      ASSERT_EQ(reused, pid) << name << ": " << std::strerror(errno);
      const std::unique_ptr<const pid_t, void (*)(const pid_t*)> reaper(&pid, [](const pid_t* id) {
        ::kill(*id, SIGKILL);
        ::waitpid(*id, nullptr, 0);
      });
      ASSERT_TRUE(hasExecd(pid, c.after)) << name;
      procFs_->setLastProcessId(listed ? 1 + ProcessTable::kMostProbedIds + 1 : pid);
      const int listingsBefore = procFs_->listings();
      const auto found = findPid(table.refresh(), pid);
      EXPECT_EQ(procFs_->listings() - listingsBefore, listed ? 1 : 0) << name;
      ASSERT_EQ(found.has_value(), c.expected.has_value()) << name;
      if (found) {
        EXPECT_EQ(found->bundleIdentifier, c.expected) << name;
      }
    }
  }
}

TEST_F(ProcessTableTest, ListsOnlyTheTablesUser) {
  ChildProcess child(sleeper("Mine"), {"600"});
  ProcessTable otherUser(::getuid() + 1);
  EXPECT_FALSE(findPid(otherUser.refresh(), child.pid()));
}

// Other users may start many processes a second: a new one of theirs costs
// a look at its owner, no pidfd and no read of its stat line.
TEST_F(ProcessTableTest, AnotherUsersNewProcessCostsOnlyALookAtItsOwner) {
  ProcessTable& table = countingTable(std::nullopt, ::getuid() + 1);
  ChildProcess child("/bin/sleep", {"600"});
  ASSERT_GT(child.pid(), 1);
  procFs_->setLastProcessId(child.pid() - 1);
  table.refresh();
  // Handed out since: examined as new.
  procFs_->setLastProcessId(child.pid());
  const int checksBefore = procFs_->processChecks();
  const int statsBefore = procFs_->statReads(child.pid());
  table.refresh();
  EXPECT_EQ(procFs_->processChecks(), checksBefore);
  EXPECT_EQ(procFs_->statReads(child.pid()), statsBefore);
  EXPECT_GT(procFs_->reads(child.pid()), 0);
}

// A process with a sign of having just started (it connected to the bus) is
// looked at on its own: an application is known at once, without a listing,
// and the refresh that comes upon its id later does not examine it again.
TEST_F(ProcessTableTest, AProcessExaminedOnItsOwnIsKnownAtOnceAndNotExaminedAgain) {
  ProcessTable& table = countingTable();
  ChildProcess plain("/bin/sleep", {"600"});
  procFs_->setLastProcessId(plain.pid());
  now_ = startOf(plain.pid()) + 1h;
  table.refresh();
  ChildProcess application(sleeper("Signalled"), {"600"});
  ASSERT_TRUE(
      hasExecd(application.pid(), folder_.path() + "/Signalled.app/Contents/MacOS/Signalled"));
  now_ = startOf(application.pid()) + 1h;

  const auto found = table.examineProcess(application.pid());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->application.bundleIdentifier, "org.example.Signalled");
  EXPECT_EQ(found->startTime, ProcFs().stat(application.pid())->startTime);
  EXPECT_TRUE(findPid(table.known(), application.pid()));
  EXPECT_EQ(procFs_->listings(), 1);
  EXPECT_FALSE(table.examineProcess(plain.pid())) << "not an application";

  // The refresh probes the ids handed out since, the application's among
  // them (or lists /proc, when other processes took too many ids in
  // between): the same /proc entry, not examined again.
  const int statsBefore = procFs_->statReads(application.pid());
  procFs_->setLastProcessId(application.pid());
  EXPECT_TRUE(findPid(table.refresh(), application.pid()));
  if (application.pid() - plain.pid() <= ProcessTable::kMostProbedIds)
    EXPECT_EQ(procFs_->listings(), 1);
  EXPECT_EQ(procFs_->statReads(application.pid()), statsBefore);

  ProcessTable otherUser(::getuid() + 1);
  EXPECT_FALSE(otherUser.examineProcess(application.pid())) << "another user's table";
  EXPECT_FALSE(table.examineProcess(0x3fffffff)) << "no such process";
}

TEST(ProcFsTest, ListsProcessesInIdOrderUnderAStableInode) {
  ChildProcess child("/bin/sleep", {"600"});
  const ProcFs procFs;
  const auto first = procFs.listing();
  const auto second = procFs.listing();
  ASSERT_TRUE(std::is_sorted(first.begin(), first.end(),
                             [](const auto& a, const auto& b) { return a.pid < b.pid; }));
  for (const pid_t pid : {::getpid(), child.pid()}) {
    const auto find = [pid](const std::vector<ProcFs::Listed>& listing) {
      return std::find_if(listing.begin(), listing.end(),
                          [pid](const auto& listed) { return listed.pid == pid; });
    };
    ASSERT_NE(find(first), first.end()) << pid;
    ASSERT_NE(find(second), second.end()) << pid;
    EXPECT_EQ(*find(first), *find(second)) << pid;
  }
  EXPECT_GE(procFs.lastProcessId().value_or(0), 1);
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

TEST(ProcFsTest, ParsesTheLastProcessIdOfTheLoadAverage) {
  const struct {
    std::string line;
    std::optional<pid_t> expected;
  } cases[] = {
      {"0.52 0.58 0.59 2/1093 28803\n", 28803},
      {"0.52 0.58 0.59 2/1093 7", 7},
      {"0.52 0.58 0.59 2/1093 0\n", std::nullopt},
      {"0.52 0.58 0.59 2/1093 \n", std::nullopt},
      {"0.52 0.58 0.59 2/1093 99999999999\n", std::nullopt},
      {"28803", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ProcFs::parseLastProcessId(c.line), c.expected) << c.line;
}

}  // namespace
}  // namespace hv::test

/*
 * Checks that redirectNSLogToDocumentFolder points standard error at a log file in a folder under
 * the fake platform's home, and checks fileSizeAtPath. The fixture takes a copy of descriptor 2
 * before each test and puts it back afterwards, so no redirection reaches the runner or the next
 * test. Each test writes through stderr and reads the log file back. The tests cover when an
 * existing log is kept or emptied, that missing folders are made, that output survives an abrupt
 * end in a forked child, and that standard error is left alone when the log cannot be used.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/fake/FakePlatform.h"
#include "util/hvLogHelper.h"

namespace hv {
namespace {

// Keeps the test runner's standard error and puts it back after each test.
class hvLogHelperTest : public ::testing::Test {
 protected:
  // dup keeps a second descriptor for the runner's standard error before any test redirects
  // descriptor 2.
  hvLogHelperTest() : saved_(::dup(STDERR_FILENO)) {}
  // Flushing first sends bytes still buffered in stderr to the log file. Without it they would be
  // written to the restored descriptor, which is the runner's output.
  ~hvLogHelperTest() override {
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }

  std::string folder() const { return platform_.home() + "/Documents/HalvoOutlookPlugin"; }
  std::string log() const { return folder() + "/HalvoOutlookPlugin.Log"; }

  // Flushes after every write because tests read the file straight afterwards, and unflushed text
  // would be missing from it.
  static void writeToStderr(const std::string& text) {
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
  }

  // Reads the whole file as bytes. A missing file gives the empty string, because the stream then
  // has nothing to copy.
  static std::string contents(const std::string& path) {
    std::stringstream text;
    text << std::ifstream(path, std::ios::binary).rdbuf();
    return text.str();
  }

  // Identifies the file that descriptor 2 refers to.
  static std::pair<dev_t, ino_t> stderrFile() {
    struct stat info {};
    // A failed fstat gives {0, 0}. Otherwise the device and inode pair identify the open file, so
    // comparing the pair before and after a call shows whether descriptor 2 was replaced.
    if (::fstat(STDERR_FILENO, &info) != 0) return {0, 0};
    return {info.st_dev, info.st_ino};
  }

  FakePlatform platform_;

 private:
  int saved_;
};

TEST_F(hvLogHelperTest, KeepsOrRestartsTheLogBySizeAndFlag) {
  struct Case {
    const char* name;
    std::uint64_t existingBytes;
    bool startFresh;
    bool kept;
  };
  // The size limit falls between 102399 and 102400 bytes. A log of 102400 bytes or more is started
  // over and a smaller one is kept, while startFresh true empties even a 10-byte log.
  const Case cases[] = {
      {"small log, flag NO", 10, false, true},
      {"one byte below the limit, flag NO", 102399, false, true},
      {"at the limit, flag NO", 102400, false, false},
      {"small log, flag YES", 10, true, false},
  };
  for (const Case& c : cases) {
    const std::string old(c.existingBytes, 'o');
    FakePlatform::writeFile(log(), old);
    hvLogHelper::redirectNSLogToDocumentFolder(c.startFresh);
    writeToStderr("new line\n");
    // A kept log holds the old bytes followed by the new line, and a restarted one holds only the
    // new line. The kept case also shows that writes are appended.
    EXPECT_EQ(contents(log()), (c.kept ? old : "") + "new line\n") << c.name;
  }
}

TEST_F(hvLogHelperTest, MakesMissingFoldersAndAnEmptyLog) {
  ASSERT_FALSE(std::filesystem::exists(platform_.home() + "/Documents"));
  hvLogHelper::redirectNSLogToDocumentFolder(false);
  ASSERT_TRUE(std::filesystem::is_directory(folder()));
  EXPECT_EQ(contents(log()), "");
  writeToStderr("first\n");
  ::write(STDERR_FILENO, "raw\n", 4);
  EXPECT_EQ(contents(log()), "first\nraw\n");
}

TEST_F(hvLogHelperTest, WhatIsWrittenReachesTheLogEvenWhenTheProcessEndsAbruptly) {
  struct Case {
    const char* name;
    void (*end)();
    int status;  // as waitpid reports it
  };
  const Case cases[] = {
      {"_exit", [] { ::_exit(0); }, 0},
      {"abort", [] { std::abort(); }, SIGABRT},
  };
  for (const Case& c : cases) {
    // Every stdio stream is flushed before fork, so buffered output is not written twice, once by
    // each process.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // A core limit of zero stops the aborting child from leaving a core file behind.
      const rlimit noCore{0, 0};
      ::setrlimit(RLIMIT_CORE, &noCore);
      hvLogHelper::redirectNSLogToDocumentFolder(true);
      std::fputs("last words\n", stderr);  // no flush: the process ends at once
      c.end();
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal is compared by signal number and one that exited is compared by
    // exit code. Neither _exit nor abort flushes stdio, yet the unflushed text must still be in
    // the log.
    EXPECT_EQ(WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status), c.status) << c.name;
    EXPECT_EQ(contents(log()), "last words\n") << c.name;
  }
}

TEST_F(hvLogHelperTest, SecondCallAppliesTheSizeRuleToWhatTheFirstLetGrow) {
  hvLogHelper::redirectNSLogToDocumentFolder(false);
  // Under the first redirection, kLogSizeLimit bytes bring the log exactly to the limit. The
  // second call, with startFresh false, must therefore empty it.
  writeToStderr(std::string(hvLogHelper::kLogSizeLimit, 'x'));
  hvLogHelper::redirectNSLogToDocumentFolder(false);
  EXPECT_EQ(contents(log()), "");
  writeToStderr("after\n");
  EXPECT_EQ(contents(log()), "after\n");
}

TEST_F(hvLogHelperTest, LogThatMayNotBeDeletedStays) {
  // The folder is made read-and-search only, so the log inside cannot be removed or replaced. With
  // startFresh true the call must then keep the old content and append to it.
  if (::geteuid() == 0) GTEST_SKIP() << "root may delete anything; run as another user";
  FakePlatform::writeFile(log(), "kept\n");
  std::filesystem::permissions(
      folder(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  hvLogHelper::redirectNSLogToDocumentFolder(true);
  writeToStderr("more\n");
  std::filesystem::permissions(folder(), std::filesystem::perms::owner_all);
  EXPECT_EQ(contents(log()), "kept\nmore\n");
}

TEST_F(hvLogHelperTest, StandardErrorStaysWhenTheLogCannotBeUsed) {
  // A home folder whose name has no ASCII form.
  Platform withAccent = currentPlatform();
  // A copy of the current platform with the same system root, but with a home path that contains
  // "ë".
  withAccent.paths = SystemPaths(platform_.systemRoot(), platform_.home() + "/Zo\xc3\xab");
  // Documents as a plain file: the log folder cannot be made.
  FakePlatform::writeFile(platform_.home() + "/Documents", "not a folder");

  // Runs once with the accented home and once with the installed fake platform, whose Documents is
  // a plain file. In both runs descriptor 2 must still refer to the same file and stderr must
  // still accept writes. The previous platform is put back straight after each call.
  for (Platform* platform : {&withAccent, &currentPlatform()}) {
    Platform* previous = installedPlatform();
    setCurrentPlatform(platform);
    const auto before = stderrFile();
    hvLogHelper::redirectNSLogToDocumentFolder(true);
    setCurrentPlatform(previous);
    EXPECT_EQ(stderrFile(), before) << platform->paths.home();
    EXPECT_GE(std::fputs("", stderr), 0);
  }
  // Under the accented home the folders are still made but no log file is created, so the call
  // gives up only after the folders exist.
  EXPECT_TRUE(
      std::filesystem::is_directory(platform_.home() + "/Zo\xc3\xab/Documents/HalvoOutlookPlugin"));
  EXPECT_FALSE(std::filesystem::exists(platform_.home() +
                                       "/Zo\xc3\xab/Documents/HalvoOutlookPlugin/"
                                       "HalvoOutlookPlugin.Log"));
}

// fileSizeAtPath gives the byte count of a readable file, and 0 for a missing path or the empty
// path.
TEST_F(hvLogHelperTest, FileSizeAtPathAnswersZeroWhenUnreadable) {
  FakePlatform::writeFile(platform_.home() + "/five", "12345");
  EXPECT_EQ(fileSizeAtPath(platform_.home() + "/five"), 5u);
  EXPECT_EQ(fileSizeAtPath(platform_.home() + "/missing"), 0u);
  EXPECT_EQ(fileSizeAtPath(""), 0u);
}

}  // namespace
}  // namespace hv

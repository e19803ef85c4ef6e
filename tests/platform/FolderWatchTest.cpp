// Waiting for a folder with inotify: every level of the path made by
// another thread, in steps, removed and made again; woken to give up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "platform/linux/InotifyFolderWatch.h"
#include "support/ScratchFolder.h"

namespace hv::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Outcome = FolderWatch::Outcome;

class FolderWatchTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(pipe2(wake_, O_CLOEXEC | O_NONBLOCK), 0); }
  void TearDown() override {
    close(wake_[0]);
    close(wake_[1]);
  }

  // Waits on a thread of its own for `path`.
  std::future<FolderWatch::Result> watchFor(const std::string& path) {
    return std::async(std::launch::async,
                      [this, path] { return watch_.waitForFolder(path, wake_[0]); });
  }

  // Whether the wait is still on after `time`.
  static bool stillWaiting(std::future<FolderWatch::Result>& wait, std::chrono::milliseconds time) {
    return wait.wait_for(time) == std::future_status::timeout;
  }

  ScratchFolder folder_;
  InotifyFolderWatch watch_;
  int wake_[2] = {-1, -1};
};

TEST_F(FolderWatchTest, AnExistingFolderAnswersAtOnce) {
  EXPECT_EQ(watch_.waitForFolder(folder_.path(), wake_[0]).outcome, Outcome::Exists);
  EXPECT_EQ(watch_.waitForFolder("/", wake_[0]).outcome, Outcome::Exists);
}

TEST_F(FolderWatchTest, FollowsEachLevelAsItIsMadeAndWaitsAgainForOneRemoved) {
  const std::string top = folder_.file("Library");
  const std::string path = top + "/Containers/com.microsoft.Outlook/Data";
  auto wait = watchFor(path);
  std::string level = folder_.path();
  for (const char* name : {"/Library", "/Containers"}) {
    ASSERT_TRUE(stillWaiting(wait, 50ms)) << level;
    level += name;
    fs::create_directory(level);
  }
  // A level made and removed again before the next one comes.
  ASSERT_TRUE(stillWaiting(wait, 50ms));
  fs::create_directory(level + "/com.microsoft.Outlook");
  fs::remove(level + "/com.microsoft.Outlook");
  ASSERT_TRUE(stillWaiting(wait, 50ms));
  // A file where a folder is to be is no folder.
  std::ofstream(level + "/com.microsoft.Outlook") << "not a folder";
  ASSERT_TRUE(stillWaiting(wait, 50ms));
  fs::remove(level + "/com.microsoft.Outlook");
  fs::create_directories(path);
  ASSERT_FALSE(stillWaiting(wait, 5s)) << "the last level went unnoticed";
  EXPECT_EQ(wait.get().outcome, Outcome::Exists);
  EXPECT_TRUE(fs::is_directory(path));
}

TEST_F(FolderWatchTest, AFolderMovedInIsNoticedAndNothingIsMadeMeanwhile) {
  const std::string path = folder_.file("Library/Containers/Data");
  auto wait = watchFor(path);
  ASSERT_TRUE(stillWaiting(wait, 50ms));
  EXPECT_EQ(fs::directory_iterator(folder_.path()), fs::directory_iterator())
      << "the watch made something";
  fs::create_directories(folder_.file("elsewhere/Containers/Data"));
  fs::rename(folder_.file("elsewhere"), folder_.file("Library"));
  ASSERT_FALSE(stillWaiting(wait, 5s));
  EXPECT_EQ(wait.get().outcome, Outcome::Exists);
}

TEST_F(FolderWatchTest, TheWakeDescriptorEndsTheWaitAndIsLeftToTheCaller) {
  auto wait = watchFor(folder_.file("never/made"));
  ASSERT_TRUE(stillWaiting(wait, 50ms));
  ASSERT_EQ(write(wake_[1], "x", 1), 1);
  ASSERT_FALSE(stillWaiting(wait, 5s));
  EXPECT_EQ(wait.get().outcome, Outcome::Woken);
  char byte = 0;
  EXPECT_EQ(read(wake_[0], &byte, 1), 1);
}

}  // namespace
}  // namespace hv::test

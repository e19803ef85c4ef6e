// Reading files by paths that other programs can influence: only regular
// files are read, nothing else is waited on, and no file is read past its
// cap.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/FileSystem.h"
#include "platform/PropertyListFile.h"
#include "support/FifoTrap.h"
#include "support/ScratchFolder.h"

namespace hv::test {
namespace {

constexpr std::uint64_t kAnyCap = 64u * 1024 * 1024;

// A Unix-domain socket bound at `path`, closed on destruction.
class BoundSocket {
 public:
  explicit BoundSocket(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    bound_ =
        fd_ >= 0 && ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~BoundSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool bound() const { return bound_; }

 private:
  int fd_;
  bool bound_ = false;
};

// The bytes this process has read so far through read() and its kin.
std::uint64_t bytesReadSoFar() {
  std::ifstream io("/proc/self/io");
  std::string name;
  std::uint64_t value = 0;
  while (io >> name >> value)
    if (name == "rchar:") return value;
  return 0;
}

// An XML property list of one text, `size` bytes long in all.
std::string plistOfSize(std::size_t size) {
  const std::string head = "<plist><string>";
  const std::string tail = "</string></plist>";
  return head + std::string(size - head.size() - tail.size(), 'a') + tail;
}

TEST(FileReadTest, WhatIsNotARegularFileAnswersNoneAtOnce) {
  ScratchFolder folder;
  FifoTrap fifo(folder.file("fifo.plist"));
  ASSERT_FALSE(fifo.path().empty());
  BoundSocket socket(folder.file("socket.plist"));
  ASSERT_TRUE(socket.bound());
  std::filesystem::create_directory(folder.file("folder.plist"));
  std::filesystem::create_symlink(fifo.path(), folder.file("link-to-fifo.plist"));
  std::filesystem::create_symlink("/dev/zero", folder.file("device.plist"));

  for (const char* name :
       {"fifo.plist", "socket.plist", "folder.plist", "link-to-fifo.plist", "device.plist"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(fs::contentsAtPath(folder.file(name), kAnyCap));
    EXPECT_FALSE(plist::readFile(folder.file(name)));
  }
  EXPECT_FALSE(fifo.sprung()) << "a read waited on the FIFO";
}

TEST(FileReadTest, AFileAboveItsCapIsRefusedUnread) {
  ScratchFolder folder;
  const std::string atCap = folder.write("at-cap.plist", plistOfSize(plist::kMaxFileBytes));
  const std::string aboveCap =
      folder.write("above-cap.plist", plistOfSize(plist::kMaxFileBytes + 1));
  EXPECT_TRUE(plist::readFile(atCap));
  EXPECT_FALSE(plist::readFile(aboveCap));
  EXPECT_TRUE(plist::readFile(aboveCap, plist::kMaxFileBytes + 1));

  // 64 GiB that take no room on disk: refused by its size, not by reading.
  const std::string sparse = folder.file("sparse.plist");
  std::filesystem::resize_file(folder.write("sparse.plist", plistOfSize(1024)), 64ull << 30);
  const std::uint64_t before = bytesReadSoFar();
  EXPECT_FALSE(plist::readFile(sparse));
  EXPECT_FALSE(fs::contentsAtPath(sparse, kAnyCap));
  EXPECT_LT(bytesReadSoFar() - before, 64u * 1024) << "the file was read";
}

}  // namespace
}  // namespace hv::test

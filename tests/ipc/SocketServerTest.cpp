// The socket server over a real socket in a temporary home folder: the server
// runs start() on a thread of its own and the test is the plug-in.
#include <errno.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ipc/ChannelNames.h"
#include "ipc/hSocketServerImpl.h"
#include "platform/fake/FakePlatform.h"
#include "support/Waiting.h"

namespace hv::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kWait = 10s;
constexpr const char* kDataFolder = "/Library/Containers/com.microsoft.Outlook/Data";

// Connects to the socket at `path`, retrying until the server listens;
// -1 when it does not within kWait.
int connectTo(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), std::min(path.size(), sizeof address.sun_path - 1));
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (std::chrono::steady_clock::now() < deadline) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    close(fd);
    std::this_thread::sleep_for(2ms);
  }
  return -1;
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Reads exactly `count` bytes, or fewer when the connection ends or kWait
// passes.
std::string readBytes(int fd, std::size_t count) {
  std::string bytes;
  char buffer[65536];
  pollfd ready{fd, POLLIN, 0};
  while (bytes.size() < count && poll(&ready, 1, 10'000) > 0) {
    const ssize_t got = read(fd, buffer, std::min(sizeof buffer, count - bytes.size()));
    if (got <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

// Reads all that the socket holds now, once a first byte is there (within
// kWait).
std::string readAvailable(int fd) {
  std::string bytes;
  char buffer[65536];
  pollfd ready{fd, POLLIN, 0};
  if (poll(&ready, 1, 10'000) <= 0) return bytes;
  for (ssize_t got; (got = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
    bytes.append(buffer, static_cast<std::size_t>(got));
  return bytes;
}

// Waits up to kWait, looking every millisecond: some of the states waited
// for here last only a moment.
bool waitUntil(const std::function<bool()>& done) { return test::waitUntil(done, kWait, 1ms); }

// An envelope whose JSON text is exactly `size` bytes long (when given), and
// the user info it becomes.
struct Message {
  std::string actionId;
  std::size_t size = 0;

  std::string head() const { return R"({"actionId":")" + actionId + R"(","content":")"; }
  std::size_t padding() const { return size == 0 ? 1 : size - head().size() - 2; }
  std::string text() const { return head() + std::string(padding(), 'x') + R"("})"; }
  Value userInfo() const {
    return Dictionary{{kActionIdKey, actionId}, {kContentKey, std::string(padding(), 'x')}};
  }
};

// A fake platform whose home holds Outlook's container data folder, a
// server running on a thread, and the notifications it has posted.
class SocketServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(platform.home() + kDataFolder);
    platform.distributedCenter.addObserver(this, kPluginToClient, [this](const Notification& n) {
      std::lock_guard lock(mutex_);
      posted_.push_back(n.userInfo.value_or(Value()));
      arrived_.notify_all();
    });
  }

  void TearDown() override { stopServer(); }

  void stopServer() {
    if (!thread_.joinable()) return;
    server->stop();
    thread_.join();
  }

  void startServer() {
    thread_ = std::thread([this] { startResult_.set_value(server->start()); });
  }

  // A server with other limits; before startServer().
  void useLimits(hSocketServerImpl::Limits limits) {
    server = std::make_shared<hSocketServerImpl>(limits);
  }

  // Connects a plug-in and waits until the server serves it (its first
  // message has been forwarded), so that replies can be sent to it.
  int connectServed() {
    const int client = connectTo(socketPath());
    if (client < 0) return client;
    const std::size_t before = waitForPosts(0).size();
    EXPECT_TRUE(writeAll(client, kHello.text()));
    waitForPosts(before + 1);
    return client;
  }

  static inline const Message kHello{"hello"};

  // The user infos posted, once there are at least `count` (or kWait has
  // passed).
  std::vector<Value> waitForPosts(std::size_t count) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, kWait, [&] { return posted_.size() >= count; });
    return posted_;
  }

  // Writes a last message and waits for it, so that everything written
  // before it has been handled; answers what was posted before it.
  std::vector<Value> postsBefore(int client) {
    const Message sentinel{"sentinel"};
    EXPECT_TRUE(writeAll(client, sentinel.text()));
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, kWait,
                      [&] { return !posted_.empty() && posted_.back() == sentinel.userInfo(); });
    EXPECT_FALSE(posted_.empty());
    std::vector<Value> before(posted_.begin(), posted_.end() - (posted_.empty() ? 0 : 1));
    return before;
  }

  bool serverReturned() {
    return startResult_.get_future().wait_for(kWait) == std::future_status::ready;
  }

  std::string socketPath() const { return server->getSocketPath(); }

  FakePlatform platform;
  std::shared_ptr<hSocketServerImpl> server = std::make_shared<hSocketServerImpl>();

 private:
  std::thread thread_;
  std::promise<bool> startResult_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Value> posted_;
};

// ---- Framing ----

struct Write {
  std::string bytes;
  bool pauseAfter = false;
};

using Drop = AgentStatus::DropReason;

struct FramingCase {
  const char* name;
  std::vector<Write> writes;
  std::vector<Message> forwarded;
  // The one text dropped, if any.
  std::optional<Drop> dropped = std::nullopt;
};

class FramingCases : public SocketServerTest, public ::testing::WithParamInterface<FramingCase> {};

TEST_P(FramingCases, ForwardsEachCompleteMessageOnceInOrder) {
  startServer();
  const int client = connectTo(socketPath());
  ASSERT_GE(client, 0);
  for (const Write& write : GetParam().writes) {
    ASSERT_TRUE(writeAll(client, write.bytes));
    if (write.pauseAfter) std::this_thread::sleep_for(50ms);
  }
  std::vector<Value> expected;
  for (const Message& message : GetParam().forwarded) expected.push_back(message.userInfo());
  EXPECT_EQ(postsBefore(client), expected);
  close(client);

  // Every text is accounted for: forwarded (the sentinel too) or dropped
  // for its reason.
  EXPECT_TRUE(waitUntil([&] {
    return platform.status.values().messagesFromPlugin == expected.size() + 1;
  })) << platform.status.values().messagesFromPlugin;
  const AgentStatusValues status = platform.status.values();
  for (int index = 0; index < AgentStatus::kDropReasonCount; ++index) {
    const auto reason = static_cast<Drop>(index);
    EXPECT_EQ(status.droppedFor(reason), GetParam().dropped == reason ? 1u : 0u)
        << AgentStatus::nameOf(reason);
  }
}

const Message kFirst{"1"};
const Message kSecond{"2"};
const std::string kFirstText = kFirst.text();

INSTANTIATE_TEST_SUITE_P(
    Stream, FramingCases,
    ::testing::Values(
        FramingCase{"SplitAcrossTwoWritesWithAPause",
                    {{kFirstText.substr(0, 9), true}, {kFirstText.substr(9)}},
                    {kFirst}},
        FramingCase{"TwoMessagesInOneWrite", {{kFirst.text() + kSecond.text()}}, {kFirst, kSecond}},
        FramingCase{
            "GarbageThenAMessage", {{"\x01garbage}]\xff{\"oops"}, {kSecond.text()}}, {kSecond}},
        FramingCase{"ReadBufferSized", {{Message{"3", 8192}.text()}}, {Message{"3", 8192}}},
        FramingCase{"LargestMessage",
                    {{Message{"4", kMaxSocketMessageBytes}.text()}},
                    {Message{"4", kMaxSocketMessageBytes}}},
        FramingCase{"OversizeDroppedThenAMessage",
                    {{Message{"5", kMaxSocketMessageBytes + 1}.text()}, {kSecond.text()}},
                    {kSecond},
                    Drop::PluginTextTooLong},
        FramingCase{"InvalidUtf8Dropped",
                    {{"{\"actionId\":\"6\",\"content\":\"\xc3\x28\"}" + kSecond.text()}},
                    {kSecond},
                    Drop::PluginTextNotUtf8},
        FramingCase{
            "ArrayNotForwarded", {{R"([{"actionId":"7"}])"}}, {}, Drop::PluginTextNotObject}),
    [](const ::testing::TestParamInfo<FramingCase>& info) { return std::string(info.param.name); });

// ---- Connections and replies ----

TEST_F(SocketServerTest, RepliesGoToTheConnectedPlugInOnly) {
  EXPECT_FALSE(server->send(std::string(R"({"actionId":"200"})")));
  startServer();
  EXPECT_FALSE(server->send(std::string(R"({"actionId":"200"})")));

  // The same plug-in twice: the server serves the next connection after one
  // closes.
  for (const std::size_t connection : {1u, 2u}) {
    const int client = connectTo(socketPath());
    ASSERT_GE(client, 0);
    const std::string id = std::to_string(connection);
    const Message request{id};
    ASSERT_TRUE(writeAll(client, request.text()));
    EXPECT_EQ(waitForPosts(connection).back(), request.userInfo());

    const std::string reply = R"({"actionId":"200","content":")" + id + R"("})";
    EXPECT_FALSE(server->send(std::string()));
    EXPECT_FALSE(server->send(std::nullopt));
    EXPECT_TRUE(server->send(reply));
    EXPECT_EQ(readBytes(client, reply.size()), reply);

    close(client);
    ASSERT_TRUE(waitUntil([&] { return server->clientDescriptor() == 0; }));
    EXPECT_FALSE(server->send(reply));
  }
}

TEST_F(SocketServerTest, ASecondPlugInWaitsUntilTheFirstCloses) {
  startServer();
  const int first = connectTo(socketPath());
  ASSERT_GE(first, 0);
  ASSERT_TRUE(writeAll(first, Message{"A1"}.text()));
  waitForPosts(1);

  const int second = connectTo(socketPath());
  ASSERT_GE(second, 0);
  ASSERT_TRUE(writeAll(second, Message{"B1"}.text()));
  ASSERT_TRUE(writeAll(first, Message{"A2"}.text()));
  EXPECT_EQ(waitForPosts(2),
            (std::vector<Value>{Message{"A1"}.userInfo(), Message{"A2"}.userInfo()}));

  close(first);
  EXPECT_EQ(postsBefore(second),
            (std::vector<Value>{Message{"A1"}.userInfo(), Message{"A2"}.userInfo(),
                                Message{"B1"}.userInfo()}));
  close(second);
}

TEST_F(SocketServerTest, RepliesUpToTheLargestMessageAreWrittenLongerOnesRefused) {
  startServer();
  const int client = connectServed();
  ASSERT_GE(client, 0);

  const std::string largest = Message{"200", kMaxSocketMessageBytes}.text();
  const std::string tooLong = Message{"200", kMaxSocketMessageBytes + 1}.text();
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(server->send(tooLong));
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("655350 bytes"), std::string::npos) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_EQ(platform.status.values().droppedFor(AgentStatus::DropReason::ReplyTooLong), 1u);

  EXPECT_TRUE(server->send(largest));
  const std::string after = R"({"actionId":"200","content":"after"})";
  EXPECT_TRUE(server->send(after));
  EXPECT_EQ(readBytes(client, largest.size() + after.size()), largest + after);
  close(client);
}

// Replies that together fill `bytes`, each of the largest size but the last.
std::vector<std::string> repliesFilling(std::size_t bytes) {
  std::vector<std::string> replies;
  for (int n = 0; bytes > 0; ++n) {
    const std::size_t size = std::min(bytes, kMaxSocketMessageBytes);
    replies.push_back(Message{std::to_string(n), std::max<std::size_t>(size, 64)}.text());
    bytes -= std::min(bytes, replies.back().size());
  }
  return replies;
}

// Sends every reply on this thread, turning a send() that blocks into a
// failure instead of a hang; answers how many were accepted.
std::size_t sendAll(hSocketServerImpl& server, const std::vector<std::string>& replies) {
  auto sending = std::async(std::launch::async, [&] {
    std::size_t accepted = 0;
    for (const std::string& reply : replies) accepted += server.send(reply) ? 1 : 0;
    return accepted;
  });
  if (sending.wait_for(kWait) != std::future_status::ready) {
    ADD_FAILURE() << "send() blocked on a plug-in that does not read";
    std::abort();
  }
  return sending.get();
}

std::string joined(const std::vector<std::string>& texts) {
  std::string all;
  for (const std::string& text : texts) all += text;
  return all;
}

TEST_F(SocketServerTest, APlugInThatStopsReadingLosesNothingAndSendNeverWaitsForIt) {
  startServer();
  const int client = connectServed();
  ASSERT_GE(client, 0);

  // Far more than the socket holds, within the queue's bound.
  const std::vector<std::string> replies = repliesFilling(12 << 20);
  EXPECT_EQ(sendAll(*server, replies), replies.size());

  // Messages from the paused plug-in are still forwarded meanwhile.
  EXPECT_EQ(postsBefore(client), std::vector<Value>{kHello.userInfo()});

  // The plug-in reads again, and gets every reply whole, in order.
  const std::string all = joined(replies);
  EXPECT_TRUE(readBytes(client, all.size()) == all) << "replies lost or out of order";
  close(client);
}

TEST_F(SocketServerTest, APlugInWhoseRepliesWouldPassTheBoundIsDroppedAndTheNextServed) {
  useLimits({.maxQueuedBytes = 2 << 20, .stallTimeout = std::chrono::minutes(1)});
  startServer();
  const int stalled = connectServed();
  ASSERT_GE(stalled, 0);

  ::testing::internal::CaptureStderr();
  const std::vector<std::string> replies = repliesFilling(3 << 20);
  const std::size_t accepted = sendAll(*server, replies);
  // The socket's own buffer may take some before the queue fills.
  EXPECT_GE(accepted, 3u);
  EXPECT_LT(accepted, replies.size());
  ASSERT_TRUE(waitUntil([&] { return server->clientDescriptor() == 0; }));
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("would pass 2097152 bytes"), std::string::npos) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_FALSE(server->send(replies.front())) << "a reply for a dropped plug-in";

  // Every reply is accounted for: written whole, dropped with the
  // connection, or refused for the full queue or the missing plug-in.
  ASSERT_TRUE(waitUntil([&] { return !platform.status.values().pluginConnected; }));
  const AgentStatusValues status = platform.status.values();
  EXPECT_EQ(status.messagesToPlugin + status.droppedFor(Drop::ConnectionClosed), accepted);
  EXPECT_GE(status.droppedFor(Drop::ConnectionClosed), 1u);
  // Replies refused after the one that overflowed find the connection
  // being dropped or already gone.
  EXPECT_GE(status.droppedFor(Drop::ReplyQueueFull), 1u);
  EXPECT_EQ(status.droppedFor(Drop::ReplyQueueFull) + status.droppedFor(Drop::NoPluginConnected),
            replies.size() - accepted + 1);

  // What the dropped plug-in got is a part of its replies, cut at the end.
  const std::string got = readBytes(stalled, 64 << 20);
  EXPECT_EQ(joined(replies).compare(0, got.size(), got), 0);
  close(stalled);

  const int next = connectServed();
  ASSERT_GE(next, 0);
  const std::string reply = R"({"actionId":"200","content":"next"})";
  EXPECT_TRUE(server->send(reply));
  EXPECT_EQ(readBytes(next, reply.size()), reply);
  close(next);
}

TEST_F(SocketServerTest, APlugInThatReadsNothingForTheStallTimeIsDroppedAndTheNextServed) {
  constexpr auto kStall = std::chrono::milliseconds(1000);
  useLimits({.stallTimeout = kStall});
  startServer();

  // Idle for longer than the stall time, then slow but steady, for longer
  // than the stall time in all: never dropped. Each read takes all that the
  // socket holds, so that the server can write again at once.
  const int steady = connectServed();
  ASSERT_GE(steady, 0);
  std::this_thread::sleep_for(kStall + kStall / 4);
  const std::vector<std::string> replies = repliesFilling(2 << 20);
  EXPECT_EQ(sendAll(*server, replies), replies.size());
  std::string got;
  while (got.size() < joined(replies).size()) {
    const std::string chunk = readAvailable(steady);
    if (chunk.empty()) break;
    got += chunk;
    std::this_thread::sleep_for(kStall / 5);
  }
  EXPECT_TRUE(got == joined(replies)) << "a slow plug-in lost replies";
  close(steady);

  ::testing::internal::CaptureStderr();
  const int stalled = connectServed();
  ASSERT_GE(stalled, 0);
  EXPECT_EQ(sendAll(*server, replies), replies.size());
  ASSERT_TRUE(waitUntil([&] { return server->clientDescriptor() == 0; }));
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("read nothing for 1000 ms"), std::string::npos) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  close(stalled);

  const int next = connectServed();
  ASSERT_GE(next, 0);
  EXPECT_TRUE(server->send(replies.front()));
  EXPECT_EQ(readBytes(next, replies.front().size()), replies.front());
  close(next);
}

TEST_F(SocketServerTest, APlugInThatGoesDuringAReplyEndsOnlyItsConnection) {
  startServer();
  const int client = connectServed();
  ASSERT_GE(client, 0);

  // Far more than the socket holds, so a write is under way when the
  // plug-in goes.
  const std::vector<std::string> replies = repliesFilling(8 << 20);
  EXPECT_EQ(sendAll(*server, replies), replies.size());
  EXPECT_EQ(readBytes(client, 4096).size(), 4096u);
  close(client);
  ASSERT_TRUE(waitUntil([&] { return server->clientDescriptor() == 0; }));
  EXPECT_FALSE(server->send(replies.front()));

  const int next = connectTo(socketPath());
  ASSERT_GE(next, 0);
  EXPECT_EQ(postsBefore(next), std::vector<Value>{kHello.userInfo()});
  const std::string reply = R"({"actionId":"200","content":"next"})";
  EXPECT_TRUE(server->send(reply));
  EXPECT_EQ(readBytes(next, reply.size()), reply);
  close(next);
}

// Opens the path from the socket down to the system's temporary folder to
// everyone, so that another user could reach the socket if the server let it.
void openPathToEveryone(const std::string& socket) {
  std::filesystem::path path(socket);
  chmod(path.c_str(), 0666);
  const std::filesystem::path temporary = std::filesystem::temp_directory_path();
  for (path = path.parent_path(); path != temporary && path.has_relative_path();
       path = path.parent_path())
    chmod(path.c_str(), 0755);
}

TEST_F(SocketServerTest, APlugInOfAnotherUserIsRefused) {
  if (getuid() != 0) GTEST_SKIP() << "needs root, to run a peer as the user nobody";
  startServer();
  const int own = connectTo(socketPath());
  ASSERT_GE(own, 0);
  ASSERT_TRUE(writeAll(own, kFirst.text()));
  waitForPosts(1);
  close(own);
  openPathToEveryone(socketPath());

  const pid_t child = fork();
  if (child == 0) {
    // nobody: connects, writes, and must see the connection closed unread.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
    const int fd = connectTo(socketPath());
    if (fd < 0) _exit(11);
    const std::string message = kSecond.text();
    ::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 10'000) <= 0) _exit(12);
    char byte;
    _exit(read(fd, &byte, 1) <= 0 ? 0 : 13);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;

  const int next = connectTo(socketPath());
  ASSERT_GE(next, 0);
  EXPECT_EQ(postsBefore(next), std::vector<Value>{kFirst.userInfo()});
  close(next);
}

TEST_F(SocketServerTest, StopEndsTheServerAndEndClosesItsSocketOnce) {
  EXPECT_FALSE(server->end());
  startServer();
  const int client = connectTo(socketPath());
  ASSERT_GE(client, 0);
  stopServer();
  ASSERT_TRUE(serverReturned());
  EXPECT_GT(server->listeningDescriptor(), 0);
  EXPECT_TRUE(server->end());
  EXPECT_EQ(server->listeningDescriptor(), 0);
  EXPECT_FALSE(server->end());
  close(client);
}

// ---- The socket file ----

// The process's umask, read from /proc without setting it; none when it
// cannot be read.
std::optional<mode_t> currentUmask() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Umask:", 0) == 0)
      return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  return std::nullopt;
}

// Sets the umask for the test's time.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : previous_(umask(mask)) {}
  ~ScopedUmask() { umask(previous_); }

 private:
  mode_t previous_;
};

TEST_F(SocketServerTest, ReplacesAStaleFileWithASocketForItsOwnerOnly) {
  FakePlatform::writeFile(socketPath(), "left by an earlier run");
  for (const mode_t mask : {0000, 0022, 0277}) {
    SCOPED_TRACE(mask);
    const ScopedUmask permissive(mask);
    auto server = std::make_shared<hSocketServerImpl>();
    std::thread serving([&] { server->start(); });
    const int client = connectTo(socketPath());
    EXPECT_GE(client, 0);

    struct stat info {};
    EXPECT_EQ(stat(socketPath().c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    close(client);
    server->stop();
    serving.join();
  }
}

TEST_F(SocketServerTest, NeverTouchesTheProcesssUmask) {
  const ScopedUmask permissive(0);
  ASSERT_EQ(currentUmask(), std::optional<mode_t>(0)) << "/proc/self/status shows no Umask";
  std::atomic<bool> done = false;
  std::atomic<int> changes = 0;
  std::thread watcher([&] {
    while (!done)
      if (currentUmask() != std::optional<mode_t>(0)) ++changes;
  });
  for (int round = 0; round < 50; ++round) {
    auto server = std::make_shared<hSocketServerImpl>();
    std::thread serving([&] { server->start(); });
    const int client = connectTo(socketPath());
    EXPECT_GE(client, 0);
    close(client);
    server->stop();
    serving.join();
  }
  done = true;
  watcher.join();
  EXPECT_EQ(changes, 0) << "the umask was changed while the server set its socket up";
}

// ---- Outlook's container, failures and recovery ----

using State = AgentStatus::SocketState;

TEST_F(SocketServerTest, WaitsForOutlooksContainerLevelByLevelWithoutMakingIt) {
  std::filesystem::remove_all(platform.home() + "/Library");
  startServer();
  ASSERT_TRUE(waitUntil([&] { return platform.folderWatch.calls() == 1; }));
  EXPECT_EQ(platform.status.values().socketState, State::WaitingForContainer);
  EXPECT_FALSE(std::filesystem::exists(platform.home() + "/Library"));

  // Each level as another program makes it; the server binds only once the
  // last one is there.
  std::string level = platform.home();
  for (const char* name : {"/Library", "/Containers", "/com.microsoft.Outlook", "/Data"}) {
    EXPECT_EQ(platform.status.values().socketState, State::WaitingForContainer) << level;
    EXPECT_FALSE(std::filesystem::exists(socketPath()));
    level += name;
    std::filesystem::create_directory(level);
    platform.folderWatch.folderChanged();
  }
  const int client = connectServed();
  ASSERT_GE(client, 0);
  EXPECT_EQ(platform.status.values().socketState, State::Serving);
  close(client);

  // A clean stop removes the socket file it made, and only that one.
  stopServer();
  ASSERT_TRUE(serverReturned());
  EXPECT_FALSE(std::filesystem::exists(socketPath()));
}

TEST_F(SocketServerTest, StopEndsTheWaitForTheContainerAndLeavesOthersFilesAlone) {
  std::filesystem::remove_all(platform.home() + "/Library");
  startServer();
  ASSERT_TRUE(waitUntil([&] { return platform.folderWatch.calls() == 1; }));
  stopServer();
  EXPECT_TRUE(serverReturned());

  // A server whose file was replaced by another one's leaves that file.
  std::filesystem::create_directories(platform.home() + kDataFolder);
  auto other = std::make_shared<hSocketServerImpl>();
  std::thread serving([&] { other->start(); });
  ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(socketPath()); }));
  ASSERT_TRUE(waitUntil([&] { return other->listeningDescriptor() > 0; }));
  std::filesystem::remove(socketPath());
  FakePlatform::writeFile(socketPath(), "made by someone else");
  other->stop();
  serving.join();
  EXPECT_TRUE(std::filesystem::exists(socketPath()));
}

TEST_F(SocketServerTest, AWatchThatFailsIsTriedAgainAfterAPauseAndSaysWhy) {
  std::filesystem::remove_all(platform.home() + "/Library");
  platform.folderWatch.failWith(EMFILE);
  startServer();
  ASSERT_TRUE(waitUntil([&] { return platform.folderWatch.calls() >= 2; }));
  const AgentStatusValues values = platform.status.values();
  EXPECT_EQ(values.socketState, State::Retrying);
  EXPECT_NE(values.socketStateReason.find("Too many open files"), std::string::npos)
      << values.socketStateReason;
  // 100 ms, then 200 ms: no busy loop.
  std::this_thread::sleep_for(250ms);
  EXPECT_LE(platform.folderWatch.calls(), 4);

  platform.folderWatch.failWith(0);
  std::filesystem::create_directories(platform.home() + kDataFolder);
  const int client = connectServed();
  ASSERT_GE(client, 0);
  EXPECT_EQ(platform.status.values().socketState, State::Serving);
  close(client);
}

// Keeps the process from opening any further descriptor while it lives.
class DescriptorLimit {
 public:
  DescriptorLimit() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    const int lowestFree = dup(STDERR_FILENO);
    close(lowestFree);
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(lowestFree);
    setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~DescriptorLimit() { lift(); }
  void lift() { setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

TEST_F(SocketServerTest, AcceptsThatFailForWantOfDescriptorsAreTriedAgainUntilTheyWork) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "UndefinedBehaviorSanitizer checks each virtual call with a pipe of its own, "
                  "which a process out of descriptors cannot make (the end-to-end test covers "
                  "this with the real agent)";
#endif
  startServer();
  const int first = connectServed();
  ASSERT_GE(first, 0);
  close(first);
  ASSERT_TRUE(waitUntil([&] { return server->clientDescriptor() == 0; }));

  // Everything the test needs is made before the limit.
  const int client = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socketPath().data(), socketPath().size());
  const std::size_t before = waitForPosts(0).size();
  testing::internal::CaptureStderr();
  {
    DescriptorLimit limit;
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_TRUE(writeAll(client, kHello.text()));
    // The failed accept shows in the descriptor first, then in the status.
    ASSERT_TRUE(waitUntil([&] {
      return server->clientDescriptor() == -1 &&
             platform.status.values().socketState == State::Retrying;
    }));
    EXPECT_EQ(platform.status.values().socketStateText(),
              "retrying: accept on " + socketPath() + ": Too many open files");
    // Tries at 0, 100, 300 and 700 ms.
    std::this_thread::sleep_for(800ms);
  }
  EXPECT_EQ(waitForPosts(before + 1).size(), before + 1) << "the waiting plug-in was not served";
  EXPECT_EQ(platform.status.values().socketState, State::Serving);
  const std::string lines = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2) << lines;
  EXPECT_NE(lines.find("hSocketServerImpl: accept on " + socketPath() +
                       ": Too many open files; trying again every 100 ms to 5 s until it works\n"),
            std::string::npos)
      << lines;
  // After four tries or so, as the machine's load allows.
  EXPECT_NE(lines.find("hSocketServerImpl: serving again after "), std::string::npos) << lines;
  close(client);
}

struct PathCase {
  const char* name;
  // The socket path's length in UTF-16 units, and how many of its letters in
  // the home folder are "é" (two UTF-8 bytes, one unit).
  std::size_t units;
  std::size_t accented;
  bool listens;
};

class SocketPathCases : public SocketServerTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(SocketPathCases, BindsPathsOfUpTo103Characters) {
  const PathCase& c = GetParam();
  const std::size_t fixed = platform.home().size() + 1 +
                            std::strlen("Library/Containers/com.microsoft.Outlook/Data/s.hop") + 1;
  if (fixed + c.accented > c.units) GTEST_SKIP() << "the temporary folder's path is too long";
  std::string folder;
  for (std::size_t i = 0; i < c.accented; ++i) folder += "\xc3\xa9";
  folder += std::string(c.units - fixed - c.accented, 'h');
  const std::string home = platform.home() + "/" + folder;
  std::filesystem::create_directories(home + kDataFolder);
  currentPlatform().paths = SystemPaths(platform.systemRoot(), home);

  startServer();
  if (!c.listens) {
    ASSERT_TRUE(serverReturned());
    EXPECT_FALSE(std::filesystem::exists(socketPath()));
    EXPECT_EQ(platform.status.values().socketState, State::Off);
    return;
  }
  // A UTF-8 form longer than 104 bytes is cut there.
  const std::string bound = socketPath().substr(0, 104);
  const int client = connectTo(bound);
  ASSERT_GE(client, 0);
  EXPECT_EQ(postsBefore(client), std::vector<Value>{});
  close(client);
}

INSTANTIATE_TEST_SUITE_P(Lengths, SocketPathCases,
                         ::testing::Values(PathCase{"Ascii103", 103, 0, true},
                                           PathCase{"Ascii104", 104, 0, false},
                                           PathCase{"Accented103CutTo104Bytes", 103, 3, true},
                                           PathCase{"Accented104", 104, 1, false}),
                         [](const ::testing::TestParamInfo<PathCase>& info) {
                           return std::string(info.param.name);
                         });

// ---- The shared instance ----

TEST(SocketServerSharedInstanceTest, TheSlotHoldsOneServerUntilReleased) {
  const std::shared_ptr<hSocketServerImpl> first = hSocketServerImpl::shareInstance();
  EXPECT_EQ(hSocketServerImpl::shareInstance(), first);
  const std::weak_ptr<hSocketServerImpl> watch = first;
  hSocketServerImpl::releaseSharedInstance();
  EXPECT_FALSE(watch.expired()) << "a holder keeps the released server";
  EXPECT_NE(hSocketServerImpl::shareInstance(), first);
  hSocketServerImpl::releaseSharedInstance();
}

}  // namespace
}  // namespace hv::test

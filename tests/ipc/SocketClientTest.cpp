/*
 * Tests hSocketClientImpl against a ScriptedAgentServer on the fake platform. It covers connecting
 * on demand, splitting the agent's pretty-printed JSON into whole messages, handing each valid
 * message over as a local notification through the fake run loop, and writing outgoing texts. A
 * send on an unconnected client starts a connection attempt and returns false, so tests accept on
 * the server and wait until connected before sending again. TearDown disconnects and waits for
 * idle so the reader stops before FakePlatform is destroyed. The last test checks ClientSocket
 * alone writing to a vanished peer.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <latch>
#include <thread>
#include <vector>

#include "ScriptedAgentServer.h"
#include "ipc/ChannelNames.h"
#include "ipc/ClientSocket.h"
#include "ipc/UnixSocketAddress.h"
#include "ipc/hSocketClientImpl.h"
#include "platform/fake/FakePlatform.h"
#include "util/hStringUtils.h"

namespace hv::test {
namespace {

using std::chrono::steady_clock;

// A message as the agent writes it (pretty-printed JSON).
std::string envelope(const std::string& actionId, const std::string& content) {
  // actionId is written as a JSON string, and content is inserted as raw JSON text.
  return "{\n  \"actionId\" : \"" + actionId + "\",\n  \"content\" : " + content + "\n}";
}

std::optional<Value> json(const std::optional<std::string>& text) {
  return hStringUtils::toArrayOrNSDictionary(text);
}

class SocketClientTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server.ok()); }

  // The reader must be gone before the fake platform is.
  void TearDown() override {
    client->disconnect();
    EXPECT_TRUE(client->waitUntilIdle(kWait));
  }

  // Connects the client; answers the server's end.
  int connectClient() {
    client->startConnecting();
    const int connection = server.accept();
    EXPECT_GE(connection, 0);
    EXPECT_TRUE(client->waitUntilConnected(kWait));
    return connection;
  }

  // Runs the hand-overs until `count` local posts were made, or time is up.
  std::vector<Notification> waitForLocalPosts(std::size_t count) {
    const auto deadline = steady_clock::now() + kWait;
    // Hand-overs reach the local center only when the fake run loop is drained, so it is drained
    // in 50 ms slices until enough posts appear or kWait runs out.
    while (fake.localCenter.posts().size() < count && steady_clock::now() < deadline)
      fake.runLoop.waitAndDrain(std::chrono::milliseconds(50));
    return fake.localCenter.posts();
  }

  // The "actionId" of each local post, in order.
  std::vector<std::string> postedActionIds(std::size_t count) {
    std::vector<std::string> ids;
    for (const Notification& post : waitForLocalPosts(count)) {
      // A post without userInfo, or one whose actionId is not a string, is listed as "?" so the
      // comparison fails visibly.
      const Value* id = post.userInfo ? post.userInfo->find(kActionIdKey) : nullptr;
      ids.push_back(id && id->isString() ? *id->asString() : "?");
    }
    return ids;
  }

  FakePlatform fake;
  ScriptedAgentServer server{fake.home() + "/s.hop"};
  std::shared_ptr<hSocketClientImpl> client = hSocketClientImpl::init();
};

TEST_F(SocketClientTest, MessageSplitOverReadsIsHandedOverOnceWhole) {
  const std::string message = envelope("7", R"({"text" : "grüße", "inner" : {"a" : 1}})");
  struct Split {
    const char* what;
    std::size_t at;
  };
  // Each cut leaves the client in a different state: inside a key, between the two bytes of the
  // UTF-8 "ü", just after an inner '}', and one byte before the end.
  const Split splits[] = {
      {"inside the first key", 5},
      {"inside a two-byte character", message.find("ü") + 1},
      {"right after an inner closing brace", message.find('}') + 1},
      {"before the final brace", message.size() - 1},
  };
  const int connection = connectClient();
  std::size_t expected = 0;
  for (const Split& split : splits) {
    SCOPED_TRACE(split.what);
    ASSERT_TRUE(server.write(connection, message.substr(0, split.at)));
    // Waiting until the first part is read makes the two parts arrive in separate reads instead of
    // being merged.
    ASSERT_TRUE(server.waitUntilRead(connection));
    ASSERT_TRUE(server.write(connection, message.substr(split.at)));
    ++expected;
    // Posts are never cleared, so each split must add exactly one post on top of the earlier ones.
    const std::vector<Notification> posts = waitForLocalPosts(expected);
    ASSERT_EQ(posts.size(), expected);
    const Value* content = posts.back().userInfo->find(kContentKey);
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(*content, json(R"({"text" : "grüße", "inner" : {"a" : 1}})"));
  }
}

TEST_F(SocketClientTest, MessagesInOneReadAreAllHandedOverInOrder) {
  const int connection = connectClient();
  // Messages 1 and 2 touch with no separator, while 2 and 3 are separated by a newline.
  ASSERT_TRUE(server.write(
      connection, envelope("1", "\"a\"") + envelope("2", "[]") + "\n" + envelope("3", "null")));
  EXPECT_EQ(postedActionIds(3), (std::vector<std::string>{"1", "2", "3"}));
}

TEST_F(SocketClientTest, BadMessageIsDroppedAloneAndTheNextIsDelivered) {
  const char* bad[] = {
      R"({"actionId" : "5"})",                           // no "content"
      R"({"content" : {"a" : 1}})",                      // no "actionId"
      R"([{"actionId" : "5", "content" : 1}])",          // not an object
      "{\"actionId\" : \"5\", \"content\" : \"\xff\"}",  // not UTF-8
      R"({"actionId" : , "content" : 1})",               // not JSON
  };
  const int connection = connectClient();
  std::string stream;
  int next = 0;
  // The stream alternates bad message, good envelope, so the good envelopes are numbered 1 to 5 in
  // order.
  for (const char* message : bad) stream += message + envelope(std::to_string(++next), "1");
  ASSERT_TRUE(server.write(connection, stream));
  EXPECT_EQ(postedActionIds(5), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
}

TEST_F(SocketClientTest, LocalNameAndUserInfoFollowTheMessage) {
  struct Case {
    const char* actionId;  // as JSON
    const char* name;
  };
  // An actionId whose value is 200 goes to kSocketAgentReplyLocal whether it is a number, 200.0,
  // or a string such as "+200" or "0000000200"; "2e2", out-of-range numbers, other strings and
  // other types go to kSocketClientReplyLocal.
  const Case cases[] = {
      {R"("200")", kSocketAgentReplyLocal},  {"200", kSocketAgentReplyLocal},
      {"200.0", kSocketAgentReplyLocal},     {R"("5")", kSocketClientReplyLocal},
      {R"("abc")", kSocketClientReplyLocal}, {R"("200abc")", kSocketClientReplyLocal},
      {R"("")", kSocketClientReplyLocal},    {"true", kSocketClientReplyLocal},
      {"{}", kSocketClientReplyLocal},       {"null", kSocketClientReplyLocal},
      {R"("+200")", kSocketAgentReplyLocal}, {R"("0000000200")", kSocketAgentReplyLocal},
      {R"("2e2")", kSocketClientReplyLocal}, {"1e300", kSocketClientReplyLocal},
      {"-1e300", kSocketClientReplyLocal},   {R"("1e300")", kSocketClientReplyLocal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.actionId);
    fake.localCenter.clearPosts();
    const std::string members =
        std::string(R"("actionId" : )") + c.actionId + R"(, "content" : {"version" : "6.1"})";
    // The handler is called directly with no socket involved; the expected userInfo below omits
    // "extra", so only actionId and content are carried.
    client->handleSocketGetRequestDone_OLPlugin(R"({"extra" : 1, )" + members + "}");
    const std::vector<Notification> posts = fake.localCenter.posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].name, c.name);
    EXPECT_EQ(posts[0].userInfo, json("{" + members + "}"));
  }
}

TEST_F(SocketClientTest, SendWhileNotConnectedStartsAnAttemptAndDropsTheText) {
  // The first text is dropped; the accept that follows proves that the send still started a
  // connection.
  EXPECT_FALSE(client->send(envelope("1", "1")));
  const int connection = server.accept();
  ASSERT_GE(connection, 0);
  ASSERT_TRUE(client->waitUntilConnected(kWait));
  EXPECT_TRUE(client->send(envelope("2", "2")));
  EXPECT_EQ(server.readMessage(connection), envelope("2", "2"));
}

TEST_F(SocketClientTest, RefusedAttemptLeavesTheClientToTryAgainAtTheNextSend) {
  const std::string home = fake.home() + "/later";
  std::filesystem::create_directories(home);
  // Points the home at a directory with no server, so the connection attempt started by the next
  // send is refused.
  currentPlatform().paths = SystemPaths(fake.systemRoot(), home);
  EXPECT_FALSE(client->send(envelope("1", "1")));
  EXPECT_FALSE(client->waitUntilConnected(kWait));
  ASSERT_TRUE(client->waitUntilIdle(kWait));

  // A server now exists at the new home; the client must try again at its next send without being
  // told.
  ScriptedAgentServer lateServer(home + "/s.hop");
  ASSERT_TRUE(lateServer.ok());
  EXPECT_FALSE(client->send(envelope("2", "2")));
  const int connection = lateServer.accept();
  ASSERT_GE(connection, 0);
  ASSERT_TRUE(client->waitUntilConnected(kWait));
  EXPECT_TRUE(client->send(envelope("3", "3")));
  EXPECT_EQ(lateServer.readMessage(connection), envelope("3", "3"));
}

TEST_F(SocketClientTest, ConcurrentSendsStartExactlyOneConnection) {
  constexpr int kSenders = 8;
  // The latch releases all eight senders together to make their sends overlap as much as possible.
  std::latch start(kSenders);
  std::vector<std::thread> senders;
  for (int i = 0; i < kSenders; ++i)
    senders.emplace_back([&] {
      start.arrive_and_wait();
      client->send(envelope("1", "1"));
    });
  for (std::thread& sender : senders) sender.join();
  ASSERT_TRUE(client->waitUntilConnected(kWait));
  // However the sends raced, exactly one connection reached the server.
  EXPECT_EQ(server.acceptWaiting(), 1);
}

TEST_F(SocketClientTest, ReconnectsAfterTheServerClosesWithAFreshAccumulation) {
  const int first = connectClient();
  // Half a message is left in the client's buffer before the server closes the connection.
  ASSERT_TRUE(server.write(first, R"({"actionId" : "1", "content" : )"));
  ASSERT_TRUE(server.waitUntilRead(first));
  server.close(first);
  ASSERT_TRUE(client->waitUntilIdle(kWait));

  EXPECT_FALSE(client->send(envelope("2", "2")));
  const int second = server.accept();
  ASSERT_GE(second, 0);
  ASSERT_TRUE(client->waitUntilConnected(kWait));
  EXPECT_TRUE(client->send(envelope("3", "3")));
  EXPECT_EQ(server.readMessage(second), envelope("3", "3"));
  ASSERT_TRUE(server.write(second, envelope("4", "4")));
  // Only message 4 is posted, so the half message from the first connection did not carry over
  // into the new one.
  EXPECT_EQ(postedActionIds(1), (std::vector<std::string>{"4"}));
}

TEST_F(SocketClientTest, DisconnectEndsTheConnectionAndTheNextSendReconnects) {
  const int first = connectClient();
  client->disconnect();
  EXPECT_TRUE(server.waitForEnd(first));
  ASSERT_TRUE(client->waitUntilIdle(kWait));
  EXPECT_FALSE(client->send(envelope("1", "1")));
  EXPECT_GE(server.accept(), 0);
}

TEST_F(SocketClientTest, MessageSizeIsLimited) {
  const int connection = connectClient();
  auto messageOfSize = [](std::size_t size) {
    const std::string frame = envelope("1", "\"\"");
    std::string message = frame;
    // The envelope ends with the closing quote of "", a newline and '}', so the 'x' filler goes
    // inside the string, and the result is exactly size bytes.
    message.insert(message.size() - 3, size - frame.size(), 'x');
    return message;
  };
  const std::string largest = messageOfSize(kMaxSocketMessageBytes);
  // Sent from another thread so the server can read the large message while send is still writing
  // it.
  auto sent = std::async(std::launch::async, [&] { return client->send(largest); });
  EXPECT_EQ(server.readMessage(connection), largest);
  EXPECT_TRUE(sent.get());

  // A text over the limit, an empty one and an absent one are each refused, and the connection
  // stays usable for the next send.
  EXPECT_FALSE(client->send(messageOfSize(kMaxSocketMessageBytes + 1)));
  EXPECT_FALSE(client->send(std::string()));
  EXPECT_FALSE(client->send(std::nullopt));
  ASSERT_TRUE(client->send(envelope("2", "2")));
  EXPECT_EQ(server.readMessage(connection), envelope("2", "2"));
}

TEST_F(SocketClientTest, SocketPathOfMoreThan103CharactersIsNeverConnected) {
  for (const std::size_t length : {103u, 104u}) {
    SCOPED_TRACE(length);
    const std::string base = fake.home() + "/";
    // home is length minus 6 bytes long, so home + "/s.hop" is exactly length bytes, 103 or 104.
    const std::string home = base + std::string(length - base.size() - 6, 'h');
    std::filesystem::create_directories(home);
    currentPlatform().paths = SystemPaths(fake.systemRoot(), home);
    ScriptedAgentServer longServer(home + "/s.hop");
    ASSERT_TRUE(longServer.ok());

    client->startConnecting();
    // Only the 103-byte path connects; with 104 bytes the client stays idle and the server sees no
    // connection.
    if (length == 103) {
      EXPECT_TRUE(client->waitUntilConnected(kWait));
      EXPECT_EQ(longServer.acceptWaiting(), 1);
      client->disconnect();
    }
    EXPECT_TRUE(client->waitUntilIdle(kWait));
    EXPECT_EQ(longServer.acceptWaiting(), 0);
  }
}

TEST(ClientSocketTest, WriteToAVanishedPeerFailsWithoutASignal) {
  FakePlatform fake;
  const std::string path = fake.home() + "/s.hop";
  auto server = std::make_unique<ScriptedAgentServer>(path);
  ASSERT_TRUE(server->ok());
  const std::shared_ptr<ClientSocket> socket = ClientSocket::create();
  ASSERT_NE(socket, nullptr);
  const std::optional<UnixSocketAddress> address = UnixSocketAddress::forPath(path);
  ASSERT_TRUE(address);
  ASSERT_TRUE(socket->connectTo(*address));
  ASSERT_GE(server->accept(), 0);
  // Destroying the server closes both the listener and the accepted connection, so the next write
  // meets a closed peer.
  server.reset();
  // writeAll must report failure rather than raise SIGPIPE, which would end the test process.
  EXPECT_FALSE(socket->writeAll("{}", 2));
}

}  // namespace
}  // namespace hv::test

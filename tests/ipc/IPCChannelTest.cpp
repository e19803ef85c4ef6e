/*
 * Tests that hvIPCChannel chooses its transport from the fake system version. With
 * kNotificationMode each message is posted on the distributed center under kPluginToClient; with
 * kSocketMode it is written as JSON through the shared hSocketClientImpl to a ScriptedAgentServer
 * listening at s.hop under the fake home. Expected and actual envelopes are both parsed before
 * comparison, so spacing and member order do not matter. The shared client is disconnected and
 * drained after each test.
 */
#include <gtest/gtest.h>

#include "ScriptedAgentServer.h"
#include "ipc/ChannelNames.h"
#include "ipc/hSocketClientImpl.h"
#include "ipc/hvIPCChannel.h"
#include "platform/fake/FakePlatform.h"
#include "util/hStringUtils.h"

namespace hv::test {
namespace {

// Turns text into a Value so two envelopes compare by content rather than by exact bytes.
std::optional<Value> json(const std::optional<std::string>& text) {
  return hStringUtils::toArrayOrNSDictionary(text);
}

// The two versions the tests set: the first makes the channel post notifications, the second makes
// it use the socket.
constexpr FakeSystemInfo::Version kNotificationMode{10, 14, 6};
constexpr FakeSystemInfo::Version kSocketMode{10, 15, 7};

class IPCChannelTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server.ok()); }

  // The shared client outlives the test; its reader must not outlive the
  // fake platform.
  void TearDown() override {
    // Disconnecting first lets waitUntilIdle below see the reader end before the FakePlatform
    // member is destroyed.
    hSocketClientImpl::shareInstance()->disconnect();
    EXPECT_TRUE(hSocketClientImpl::shareInstance()->waitUntilIdle(kWait));
  }

  // Sets the socket mode up and answers the server's end of the channel.
  int openSocketChannel() {
    fake.systemInfo.setVersion(kSocketMode);
    hvIPCChannel::initIPCChannel();
    // Blocks up to kWait for the client that initIPCChannel started; a negative result means no
    // connection came.
    const int connection = server.accept();
    EXPECT_GE(connection, 0);
    EXPECT_TRUE(hSocketClientImpl::shareInstance()->waitUntilConnected(kWait));
    return connection;
  }

  FakePlatform fake;
  ScriptedAgentServer server{fake.home() + "/s.hop"};
};

// code becomes the envelope's "actionId" as a decimal string; content nullopt leaves out "content"
// entirely, while Value::null() writes "content" : null.
struct EnvelopeCase {
  std::uint32_t code;
  std::optional<Value> content;
  const char* envelope;  // as JSON
};

// Code 4294967295 is the largest uint32 and shows the actionId is printed unsigned, not as -1.
const EnvelopeCase kEnvelopes[] = {
    {7, std::nullopt, R"({"actionId" : "7"})"},
    {7, Value::null(), R"({"actionId" : "7", "content" : null})"},
    {0, Value("text"), R"({"actionId" : "0", "content" : "text"})"},
    {4294967295u, Value(Dictionary{{"a", Array{1, "b"}}}),
     R"({"actionId" : "4294967295", "content" : {"a" : [1, "b"]}})"},
};

TEST_F(IPCChannelTest, NotificationModePostsTheEnvelopeForTheMeetingClient) {
  fake.systemInfo.setVersion(kNotificationMode);
  for (const EnvelopeCase& c : kEnvelopes) {
    SCOPED_TRACE(c.envelope);
    fake.distributedCenter.clearPosts();
    // No socket is opened in this mode, so the post must already be recorded when the call
    // returns.
    hvIPCChannel::sendIPCMessageToHalvoClient(c.code, c.content);
    const std::vector<Notification> posts = fake.distributedCenter.posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].name, kPluginToClient);
    EXPECT_EQ(posts[0].userInfo, json(c.envelope));
  }
}

TEST_F(IPCChannelTest, NotificationModeNeverOpensTheSocket) {
  fake.systemInfo.setVersion(kNotificationMode);
  hvIPCChannel::initIPCChannel();
  hvIPCChannel::sendIPCMessageToHalvoClient(7, std::nullopt);
  hvIPCChannel::releaseIPCChannel();
  EXPECT_TRUE(hSocketClientImpl::shareInstance()->waitUntilIdle(kWait));
  // Zero connections waiting after the client went idle shows that no connect was tried at any
  // point.
  EXPECT_EQ(server.acceptWaiting(), 0);
}

TEST_F(IPCChannelTest, SocketModeWritesTheEnvelopeAsJSON) {
  const int connection = openSocketChannel();
  for (const EnvelopeCase& c : kEnvelopes) {
    SCOPED_TRACE(c.envelope);
    hvIPCChannel::sendIPCMessageToHalvoClient(c.code, c.content);
    EXPECT_EQ(json(server.readMessage(connection)), json(c.envelope));
  }
  // In socket mode nothing goes to the distributed center.
  EXPECT_TRUE(fake.distributedCenter.posts().empty());
}

TEST_F(IPCChannelTest, SocketModeSendsNothingForContentThatJSONCannotCarry) {
  const int connection = openSocketChannel();
  // A Date has no JSON form, so message 1 is not sent at all and the first text the server reads
  // is message 2.
  hvIPCChannel::sendIPCMessageToHalvoClient(1, Value(Date{1}));
  hvIPCChannel::sendIPCMessageToHalvoClient(2, Value("after"));
  EXPECT_EQ(json(server.readMessage(connection)),
            json(R"({"actionId" : "2", "content" : "after"})"));
}

TEST_F(IPCChannelTest, ReleaseInSocketModeEndsTheConnection) {
  const int connection = openSocketChannel();
  hvIPCChannel::releaseIPCChannel();
  // waitForEnd is true once the server's read sees the end of the stream, i.e. the client closed
  // its end.
  EXPECT_TRUE(server.waitForEnd(connection));
}

TEST_F(IPCChannelTest, RequestsWithoutDataArePostedInBothModes) {
  // Requests without data use a notification named after the request in either mode, with no
  // userInfo and no socket connection.
  for (const FakeSystemInfo::Version version : {kNotificationMode, kSocketMode}) {
    SCOPED_TRACE(version.minor);
    fake.systemInfo.setVersion(version);
    fake.distributedCenter.clearPosts();
    hvIPCChannel::sendIPCMessageWithoutData(kGetClientVersionRequest);
    const std::vector<Notification> posts = fake.distributedCenter.posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].name, kGetClientVersionRequest);
    EXPECT_FALSE(posts[0].userInfo.has_value());
  }
  EXPECT_EQ(server.acceptWaiting(), 0);
}

}  // namespace
}  // namespace hv::test

// The distributed centre on a private session bus: posts by other programs
// (gdbus and raw sd-bus), posts seen by other programs (dbus-monitor), the
// value mapping, user infos that cannot be carried, posts from other threads,
// removal, malformed signals and signals too large to take in.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/DBusBodyLimits.h"
#include "platform/linux/DBusNotificationCenter.h"
#include "platform/linux/DBusValue.h"
#include "platform/linux/LinuxRunLoop.h"
#include "support/CapturedProcess.h"
#include "support/PrivateBus.h"
#include "support/RunLoopUntil.h"

namespace hv::test {
namespace {

using namespace std::chrono_literals;

// `text` with every run of white space made one space.
std::string squeezed(const std::string& text) {
  // Every run of white space becomes one space, so "a\n   b" gives "a b". Leading white space
  // leaves a single space and trailing white space is not trimmed. This lets the monitor output be
  // searched with single-spaced fragments whatever its line breaks and indentation.
  std::string result;
  for (const char c : text) {
    if (!std::isspace(static_cast<unsigned char>(c)))
      result += c;
    else if (result.empty() || result.back() != ' ')
      result += ' ';
  }
  return result;
}

// Fixture with a private session bus, a run loop and a centre bound to that loop. It records what
// observers receive and whether every delivery ran on the loop thread.
class DistributedCenterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a running dbus-daemon the centre could not connect, so the test stops here first.
    ASSERT_TRUE(bus.ok()) << "dbus-daemon could not be started";
    loop = LinuxRunLoop::create();
    ASSERT_NE(loop, nullptr);
    std::string error;
    // create reports why it failed through the error text, which is printed when it returns null.
    center = DBusNotificationCenter::create(*loop, &error);
    ASSERT_NE(center, nullptr) << error;
  }

  // Registers `observer` for `name`, recording what it receives.
  void observe(const void* observer, const std::string& name) {
    // The handler pairs each notification with its observer. onLoopThread is only ever cleared, so
    // one delivery off the loop thread keeps it false for the rest of the test.
    center->addObserver(observer, name, [this, observer](const Notification& notification) {
      received.push_back({observer, notification});
      onLoopThread = onLoopThread && loop->isLoopThread();
    });
  }

  // Keeps delivery order, so callers can count or index what one observer received.
  std::vector<Notification> receivedBy(const void* observer) const {
    std::vector<Notification> result;
    for (const auto& [who, notification] : received)
      if (who == observer) result.push_back(notification);
    return result;
  }

  // Waits for at least count deliveries, so extra ones do not end the wait early; tests that need
  // an exact number check received.size() afterwards.
  bool runUntilReceived(std::size_t count) {
    return runLoopUntil(*loop, [&] { return received.size() >= count; });
  }

  // Emits a Notification signal with `body` (GVariant texts) through gdbus.
  static void emit(const std::vector<std::string>& body) {
    // Each body element is one GVariant text and becomes one signal argument, for example
    // "'Typed'" as a string, "true" as a boolean and "{...}" as the a{sv} user info.
    std::vector<std::string> arguments{
        "emit",          "--session",
        "--object-path", DBusNotificationCenter::kObjectPath,
        "--signal",      std::string(DBusNotificationCenter::kInterface) + ".Notification"};
    arguments.insert(arguments.end(), body.begin(), body.end());
    CapturedProcess gdbus("gdbus", arguments);
    // The status is empty if gdbus did not exit within 10 seconds; anything but a clean exit 0
    // fails the test and prints gdbus's output.
    const auto status = gdbus.waitForExit(10s);
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << gdbus.output();
  }

  // Declared first, so the bus is up before the loop and centre are built and is torn down after
  // them; center comes after loop and so is destroyed before the loop it refers to.
  PrivateBus bus;
  std::unique_ptr<LinuxRunLoop> loop;
  std::unique_ptr<DBusNotificationCenter> center;
  std::vector<std::pair<const void*, Notification>> received;
  bool onLoopThread = true;
  // Only its address is used, as an observer identity.
  const int observer = 0;
};

TEST_F(DistributedCenterTest, APostFromGdbusReachesTheObserverTypedAsMapped) {
  observe(&observer, "Typed");
  // The body is the name, the presence flag and the a{sv} user info, with int32, uint64 at its
  // maximum, nested containers, a byte array and an object path.
  emit({"'Typed'", "true",
        "{'s': <'text'>, 'x': <int64 -5>, 't': <uint64 18446744073709551615>, 'd': <2.5>, "
        "'b': <true>, 'dict': <{'inner': <int64 7>}>, 'arr': <[<'a'>, <int64 2>]>, "
        "'data': <[byte 0x01, 0xff]>, 'i': <int32 -3>, 'path': <objectpath '/left/out'>}"});
  ASSERT_TRUE(runUntilReceived(1));
  const Notification& notification = received[0].second;
  EXPECT_EQ(notification.name, "Typed");
  ASSERT_TRUE(notification.userInfo.has_value());
  // The object path entry is not in the expected dictionary, so it must be left out while every
  // other entry comes through. The int32 -3 arrives as -3.
  const Value expected = Dictionary{
      {"s", "text"},
      {"x", -5},
      {"t", std::numeric_limits<unsigned long long>::max()},
      {"d", 2.5},
      {"b", true},
      {"dict", Dictionary{{"inner", 7}}},
      {"arr", Array{"a", 2}},
      {"data", Data{0x01, 0xff}},
      {"i", -3},
  };
  EXPECT_EQ(*notification.userInfo, expected) << describe(*notification.userInfo);
  const Value& info = *notification.userInfo;
  // Beyond the dictionary comparison, these check that int64, uint64, double and boolean each
  // arrive as the matching kind of Value.
  EXPECT_TRUE(info.find("x")->asInteger());
  EXPECT_TRUE(info.find("t")->asUnsignedInteger());
  EXPECT_TRUE(info.find("d")->isReal());
  EXPECT_TRUE(info.find("b")->isBoolean());
  EXPECT_TRUE(onLoopThread);
}

// body is every signal argument. expected is the user info the observer should see, std::nullopt
// meaning none.
struct PresenceCase {
  const char* name;
  std::vector<std::string> body;
  std::optional<Value> expected;
};

class DistributedCenterPresenceTest : public DistributedCenterTest,
                                      public ::testing::WithParamInterface<PresenceCase> {};

TEST_P(DistributedCenterPresenceTest, TheFlagSaysWhetherAUserInfoCameWithThePost) {
  observe(&observer, "Flagged");
  emit(GetParam().body);
  ASSERT_TRUE(runUntilReceived(1));
  EXPECT_EQ(received[0].second.userInfo, GetParam().expected);
}

// Each case's name becomes the test name. A false flag hides even a non-empty dictionary, while a
// true flag with an empty one gives an empty dictionary rather than none.
INSTANTIATE_TEST_SUITE_P(
    Presence, DistributedCenterPresenceTest,
    ::testing::Values(
        PresenceCase{"Absent", {"'Flagged'", "false", "@a{sv} {}"}, std::nullopt},
        PresenceCase{"AbsentDespiteEntries", {"'Flagged'", "false", "{'k': <'v'>}"}, std::nullopt},
        PresenceCase{"PresentAndEmpty", {"'Flagged'", "true", "@a{sv} {}"}, Value(Dictionary{})}),
    [](const auto& info) { return std::string(info.param.name); });

class DistributedCenterMalformedTest : public DistributedCenterTest,
                                       public ::testing::WithParamInterface<const char*> {};

TEST_P(DistributedCenterMalformedTest, ASignalWithAnotherBodyIsIgnored) {
  observe(&observer, "Shape");
  std::vector<std::string> body{"'Shape'"};
  const std::string rest = GetParam();
  // Split the rest of the body at " | ".
  for (std::size_t start = 0; !rest.empty() && start <= rest.size();) {
    const std::size_t end = rest.find(" | ", start);
    body.push_back(rest.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 3;
  }
  emit(body);
  // A well-formed signal follows, so the wait for one delivery ends and the exact count then shows
  // the malformed one was dropped.
  emit({"'Shape'", "true", "{'good': <true>}"});
  ASSERT_TRUE(runUntilReceived(1));
  // gdbus ran one emit after the other, so the first signal was decided on
  // before the second arrived.
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].second.userInfo, Value(Dictionary{{"good", true}}));
}

// Bodies with no arguments, a number for the flag, a missing user info, text or a{ss} in its
// place, an extra argument, or a string flag.
INSTANTIATE_TEST_SUITE_P(Bodies, DistributedCenterMalformedTest,
                         ::testing::Values("", "42", "true", "true | 'text'",
                                           "true | @a{ss} {'k': 'v'}", "true | @a{sv} {} | 'extra'",
                                           "'true' | @a{sv} {}"));

TEST_F(DistributedCenterTest, DbusMonitorSeesAPostWithTheContractBody) {
  CapturedProcess monitor("dbus-monitor", {"--session",
                                           "type='signal',interface='org.halvo."
                                           "DistributedNotificationCenter'"});
  // Posting only once member=NameLost shows in the monitor's output means the monitor is already
  // watching when the posts go out.
  ASSERT_TRUE(monitor.waitForOutput("member=NameLost", 10s)) << monitor.output();
  // Covers the mapping of each kind: integers to int64, the unsigned maximum to uint64, reals to
  // double, Data to a byte array, arrays to arrays of variants and dictionaries to a{sv}.
  center->postNotification("Seen",
                           Dictionary{{"count", 42},
                                      {"big", std::numeric_limits<unsigned long long>::max()},
                                      {"flag", true},
                                      {"ratio", 0.5},
                                      {"bytes", Data{1, 2}},
                                      {"list", Array{"a"}},
                                      {"inner", Dictionary{{"k", "v"}}}});
  // An absent user info goes out as a false flag and an empty array, as the "Bare" fragment below
  // expects.
  center->postNotification("Bare", std::nullopt);
  center->postNotification("End", std::nullopt);
  // The loop does not run: the posts must have been flushed already.
  ASSERT_TRUE(monitor.waitForOutput("\"End\"", 10s)) << monitor.output();
  // Sought fragments use single spaces; squeezed makes the captured output match that form.
  const std::string seen = squeezed(monitor.output());
  for (const char* expected :
       {"path=/org/halvo/DistributedNotificationCenter; "
        "interface=org.halvo.DistributedNotificationCenter; member=Notification string \"Seen\" "
        "boolean true array [",
        "string \"count\" variant int64 42", "string \"big\" variant uint64 18446744073709551615",
        "string \"flag\" variant boolean true", "string \"ratio\" variant double 0.5",
        "string \"bytes\" variant array of bytes [ 01 02 ]",
        "string \"list\" variant array [ variant string \"a\" ]",
        "string \"inner\" variant array [ dict entry( string \"k\" variant string \"v\" ) ]",
        "member=Notification string \"Bare\" boolean false array [ ]"})
    EXPECT_NE(seen.find(expected), std::string::npos) << expected << "\nin: " << seen;
}

// The final wait is for 1 + 4 × 10 = 41 deliveries. Exactly one should say "loop", and all of them
// must have run on the loop thread.
TEST_F(DistributedCenterTest, PostsFromTheLoopAndFromOtherThreadsArrive) {
  constexpr int kThreads = 4;
  constexpr int kPosts = 10;
  observe(&observer, "Ping");
  center->postNotification("Ping", Dictionary{{"from", "loop"}});
  // Once our own post is back, the bus holds the match for every sender.
  ASSERT_TRUE(runUntilReceived(1));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPosts; ++i)
        center->postNotification("Ping", Dictionary{{"from", "thread"}, {"n", t * 100 + i}});
    });
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(runUntilReceived(1 + kThreads * kPosts)) << received.size();
  int fromLoop = 0;
  for (const auto& [who, notification] : received)
    if (*notification.userInfo->find("from") == Value("loop")) ++fromLoop;
  EXPECT_EQ(fromLoop, 1);
  EXPECT_TRUE(onLoopThread);
}

TEST_F(DistributedCenterTest, RemoveObserverEndsEveryObservationOfThatObserverOnly) {
  // Three locals give three distinct addresses to serve as observer identities; their values are
  // never read.
  const int removed = 0;
  const int kept = 0;
  const int selfRemoving = 0;
  observe(&removed, "One");
  observe(&removed, "Two");
  observe(&kept, "Two");
  observe(&kept, "Done");
  // This observer removes itself from inside its own handler. The second "Two" must then not reach
  // it, and the removal must not disturb the other observers of "Two".
  center->addObserver(&selfRemoving, "Two", [&](const Notification& notification) {
    received.push_back({&selfRemoving, notification});
    center->removeObserver(&selfRemoving);
  });
  center->removeObserver(&removed);
  // kept should get Two, Two and Done, and removed nothing. Since own posts come back in order,
  // waiting for kept's third means every earlier post has been handled.
  for (const char* name : {"One", "Two", "Two", "Done"}) center->postNotification(name, {});
  ASSERT_TRUE(runLoopUntil(*loop, [&] { return receivedBy(&kept).size() == 3; }));
  EXPECT_TRUE(receivedBy(&removed).empty());
  EXPECT_EQ(receivedBy(&selfRemoving).size(), 1u);
}

TEST_F(DistributedCenterTest, AnObserverAddedFromAnotherThreadIsServedOnTheLoop) {
  // The thread is joined, so the registration has been made before the post is queued.
  std::thread([&] { observe(&observer, "Late"); }).join();
  // The registration reaches the loop before this post does.
  loop->performOnMainThread([&] { center->postNotification("Late", {}); });
  ASSERT_TRUE(runUntilReceived(1));
  EXPECT_TRUE(onLoopThread);
}

// nested(2) is {"d": {"d": {}}}, which is levels + 1 dictionaries, the outermost being the user
// info itself.
Value nested(int levels) {
  return levels == 0 ? Value(Dictionary{}) : Value(Dictionary{{"d", nested(levels - 1)}});
}

struct MappingCase {
  const char* name;
  std::optional<Value> posted;
  std::optional<Value> expected;
};

class DistributedCenterMappingTest : public DistributedCenterTest,
                                     public ::testing::WithParamInterface<MappingCase> {};

TEST_P(DistributedCenterMappingTest, TheObserverGetsWhatTheBusCanCarry) {
  observe(&observer, "Mapped");
  center->postNotification("Mapped", GetParam().posted);
  // The marker post lets the wait end even when the first post's user info is absent, and checks
  // that it still follows in order.
  center->postNotification("Mapped", Dictionary{{"after", true}});
  ASSERT_TRUE(runUntilReceived(2));
  const auto& got = received[0].second.userInfo;
  EXPECT_EQ(got, GetParam().expected) << (got ? describe(*got) : "none");
  EXPECT_EQ(received[1].second.userInfo, Value(Dictionary{{"after", true}}));
}

// Round-trips unchanged, including non-ASCII UTF-8, the top bit of uint64, and empty data, array
// and dictionary values.
const Value kEveryType = Dictionary{{"s", "h\xc3\xa9llo"},
                                    {"x", -7},
                                    {"t", 1ULL << 63},
                                    {"d", -0.25},
                                    {"b", false},
                                    {"data", Data{}},
                                    {"a", Array{1, "two", Array{}, Dictionary{}}},
                                    {"dict", Dictionary{{"k", Data{0}}}}};
const std::string kInvalidUtf8 = "bad \xc3\x28";
const std::string kWithNul = std::string("nul\0inside", 10);
const std::string kNoncharacter = "\xef\xbf\xbe";

// A Date arrives as its seconds since 1970, a real number, so 1.5e9 stays 1.5e9. A top-level array
// is posted as no user info.
INSTANTIATE_TEST_SUITE_P(
    Values, DistributedCenterMappingTest,
    ::testing::Values(MappingCase{"EveryCarriedType", kEveryType, kEveryType},
                      MappingCase{"DateAsSecondsSince1970", Dictionary{{"when", Date{1.5e9}}},
                                  Dictionary{{"when", 1.5e9}}},
                      MappingCase{"NotADictionaryPostedAsAbsent", Value(Array{1}), std::nullopt},
                      MappingCase{"Absent", std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct WholeCase {
  const char* name;
  Value posted;
  bool carried;
};

class DistributedCenterWholeTest : public DistributedCenterTest,
                                   public ::testing::WithParamInterface<WholeCase> {};

TEST_P(DistributedCenterWholeTest, AUserInfoIsPostedWholeOrNotAtAll) {
  observe(&observer, "Whole");
  center->postNotification("Whole", GetParam().posted);
  center->postNotification("Whole", Dictionary{{"after", true}});
  // When the user info cannot be carried, the whole post is not delivered, so only the marker
  // arrives.
  ASSERT_TRUE(runUntilReceived(GetParam().carried ? 2 : 1));
  if (GetParam().carried) {
    EXPECT_EQ(received[0].second.userInfo, GetParam().posted)
        << describe(*received[0].second.userInfo);
  }
  // Our own posts come back in order: the last one ends what was received.
  EXPECT_EQ(received.back().second.userInfo, Value(Dictionary{{"after", true}}));
  EXPECT_EQ(received.size(), GetParam().carried ? 2u : 1u);
}

// Wraps content as {"actionId": "1", "content": content}, so a bad value sits deep inside an
// otherwise good user info.
Value envelope(Value content) { return Dictionary{{"actionId", "1"}, {"content", content}}; }

// One bad part anywhere stops the post: a null, a noncharacter, bad UTF-8 in an array, a NUL, a
// non-UTF-8 key, or nesting one level past DBusValue::kMaximumNesting. Nesting of exactly the
// maximum is still carried.
INSTANTIATE_TEST_SUITE_P(
    UserInfos, DistributedCenterWholeTest,
    ::testing::Values(
        WholeCase{"NullActionId", Dictionary{{"actionId", Value::null()}, {"content", "x"}}, false},
        WholeCase{"NullInsideContent",
                  envelope(Dictionary{{"list", Array{1, Value::null(), 3}}, {"kept", "yes"}}),
                  false},
        WholeCase{"NoncharacterText", envelope(kNoncharacter), false},
        WholeCase{"InvalidUtf8InAnArray", envelope(Array{"ok", kInvalidUtf8}), false},
        WholeCase{"TextWithNul", envelope(kWithNul), false},
        WholeCase{"KeyThatIsNotUtf8", Dictionary{{"actionId", "1"}, {kInvalidUtf8, "v"}}, false},
        WholeCase{"Nesting17Deep", nested(DBusValue::kMaximumNesting + 1), false},
        WholeCase{"Nesting16Deep", nested(DBusValue::kMaximumNesting), true},
        WholeCase{"FineEnvelope", envelope(Dictionary{{"k", Array{1, "two", true, 2.5}}}), true}),
    [](const auto& info) { return std::string(info.param.name); });

// Posts Notification signals of `name` on a connection of its own, built by
// raw sd-bus, so that they may hold what the centre would never send.
class RawSender {
 public:
  // If opening fails, bus_ stays null and every send returns false.
  RawSender() { sd_bus_open_user(&bus_); }
  ~RawSender() { sd_bus_flush_close_unref(bus_); }
  RawSender(const RawSender&) = delete;
  RawSender& operator=(const RawSender&) = delete;

  // Sends name, true, and the user info that `appendUserInfo` appends.
  bool send(const std::string& name, const std::function<bool(sd_bus_message*)>& appendUserInfo) {
    // Starts null so the unref below is harmless when building the message fails;
    // sd_bus_message_unref accepts null.
    sd_bus_message* message = nullptr;
    // Stops at the first failing step. The flag is always true (1), and flushing before return
    // pushes each message out in send order.
    bool sent = bus_ &&
                sd_bus_message_new_signal(bus_, &message, DBusNotificationCenter::kObjectPath,
                                          DBusNotificationCenter::kInterface,
                                          DBusNotificationCenter::kMember) >= 0 &&
                sd_bus_message_append(message, "sb", name.c_str(), 1) >= 0 &&
                appendUserInfo(message) && sd_bus_send(bus_, message, nullptr) >= 0 &&
                sd_bus_flush(bus_) >= 0;
    sd_bus_message_unref(message);
    return sent;
  }

 private:
  sd_bus* bus_ = nullptr;
};

// {"content": <what `appendContent` appends inside a variant>}.
std::function<bool(sd_bus_message*)> withContent(
    std::function<bool(sd_bus_message*)> appendContent) {
  // Builds an a{sv} with the single entry "content", whose variant appendContent writes.
  return [appendContent](sd_bus_message* message) {
    return sd_bus_message_open_container(message, 'a', "{sv}") >= 0 &&
           sd_bus_message_open_container(message, 'e', "sv") >= 0 &&
           sd_bus_message_append_basic(message, 's', "content") >= 0 && appendContent(message) &&
           sd_bus_message_close_container(message) >= 0 &&
           sd_bus_message_close_container(message) >= 0;
  };
}

// Content is a string of bytes times 'a'.
std::function<bool(sd_bus_message*)> text(std::size_t bytes) {
  return withContent([bytes](sd_bus_message* message) {
    return sd_bus_message_append(message, "v", "s", std::string(bytes, 'a').c_str()) >= 0;
  });
}

// Content is a byte array of bytes copies of 7.
std::function<bool(sd_bus_message*)> data(std::size_t bytes) {
  return withContent([bytes](sd_bus_message* message) {
    const std::vector<std::uint8_t> block(bytes, 7);
    return sd_bus_message_open_container(message, 'v', "ay") >= 0 &&
           sd_bus_message_append_array(message, 'y', block.data(), block.size()) >= 0 &&
           sd_bus_message_close_container(message) >= 0;
  });
}

// Content is an array of count variants, each holding true, so the element count grows with count.
std::function<bool(sd_bus_message*)> booleans(std::size_t count) {
  return withContent([count](sd_bus_message* message) {
    if (sd_bus_message_open_container(message, 'v', "av") < 0 ||
        sd_bus_message_open_container(message, 'a', "v") < 0)
      return false;
    for (std::size_t i = 0; i < count; ++i)
      if (sd_bus_message_append(message, "v", "b", 1) < 0) return false;
    return sd_bus_message_close_container(message) >= 0 &&
           sd_bus_message_close_container(message) >= 0;
  });
}

// A user info with `levels` dictionaries nested inside it, as nested() makes.
std::function<bool(sd_bus_message*)> dictionaries(int levels) {
  // dictionaries(2) writes {"d": {"d": {}}}, the same shape as nested(2). A level with left at 0
  // is an empty a{sv}.
  return [levels](sd_bus_message* message) {
    std::function<bool(int)> append = [&](int left) {
      if (sd_bus_message_open_container(message, 'a', "{sv}") < 0) return false;
      if (left > 0 && (sd_bus_message_open_container(message, 'e', "sv") < 0 ||
                       sd_bus_message_append_basic(message, 's', "d") < 0 ||
                       sd_bus_message_open_container(message, 'v', "a{sv}") < 0 ||
                       !append(left - 1) || sd_bus_message_close_container(message) < 0 ||
                       sd_bus_message_close_container(message) < 0))
        return false;
      return sd_bus_message_close_container(message) >= 0;
    };
    return append(levels);
  };
}

// taken says whether the oversized signal should reach the observer.
struct LimitCase {
  const char* name;
  std::function<bool(sd_bus_message*)> userInfo;
  bool taken;
};

class DistributedCenterLimitTest : public DistributedCenterTest,
                                   public ::testing::WithParamInterface<LimitCase> {};

TEST_P(DistributedCenterLimitTest, ASignalPastALimitIsDroppedAndTheNextOneArrives) {
  observe(&observer, "Large");
  RawSender sender;
  // The large signal goes first and a small one after it on the same connection.
  ASSERT_TRUE(sender.send("Large", GetParam().userInfo));
  ASSERT_TRUE(sender.send("Large", withContent([](sd_bus_message* message) {
                            return sd_bus_message_append(message, "v", "s", "small") >= 0;
                          })));
  ASSERT_TRUE(runUntilReceived(GetParam().taken ? 2 : 1));
  // One sender: the bus keeps its order, so the small one comes last.
  EXPECT_EQ(received.back().second.userInfo, Value(Dictionary{{"content", "small"}}));
  EXPECT_EQ(received.size(), GetParam().taken ? 2u : 1u);
}

constexpr std::size_t kMiB = 1024 * 1024;
// The elements of a body besides those of its content: the name, the flag,
// the user info, the key "content" and the array that holds the content.
constexpr std::size_t kOtherElements = 5;

// 8 MiB of text or data, a million elements and nesting one past the maximum are dropped. Text of
// 4 MiB less 1024 bytes and nesting at the maximum are taken, and the small signal arrives every
// time.
INSTANTIATE_TEST_SUITE_P(
    Bodies, DistributedCenterLimitTest,
    ::testing::Values(
        LimitCase{"Text8MiB", text(8 * kMiB), false},
        LimitCase{"TextOf4MiBLessItsCount", text(4 * kMiB - 1024), true},
        LimitCase{"Data8MiB", data(8 * kMiB), false},
        LimitCase{"MillionElements", booleans(1'000'000), false},
        LimitCase{"ElementsAtTheLimit", booleans(DBusBodyLimits::kMaximumElements - kOtherElements),
                  true},
        LimitCase{"OneElementPastTheLimit",
                  booleans(DBusBodyLimits::kMaximumElements - kOtherElements + 1), false},
        LimitCase{"Nesting17Deep", dictionaries(DBusValue::kMaximumNesting + 1), false},
        LimitCase{"Nesting16Deep", dictionaries(DBusValue::kMaximumNesting), true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hv::test

// The distributed centre on a private session bus: posts by other programs
// (gdbus), posts seen by other programs (dbus-monitor), the value mapping,
// posts from other threads, removal and malformed signals.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/DBusNotificationCenter.h"
#include "platform/linux/DBusValue.h"
#include "platform/linux/LinuxRunLoop.h"
#include "support/CapturedProcess.h"
#include "support/PrivateBus.h"
#include "support/RunLoopUntil.h"

namespace hv::test {
namespace {

using namespace std::chrono_literals;

class DistributedCenterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus.ok()) << "dbus-daemon could not be started";
    loop = LinuxRunLoop::create();
    ASSERT_NE(loop, nullptr);
    std::string error;
    center = DBusNotificationCenter::create(*loop, &error);
    ASSERT_NE(center, nullptr) << error;
  }

  // Registers `observer` for `name`, recording what it receives.
  void observe(const void* observer, const std::string& name) {
    center->addObserver(observer, name, [this, observer](const Notification& notification) {
      received.push_back({observer, notification});
      onLoopThread = onLoopThread && loop->isLoopThread();
    });
  }

  std::vector<Notification> receivedBy(const void* observer) const {
    std::vector<Notification> result;
    for (const auto& [who, notification] : received)
      if (who == observer) result.push_back(notification);
    return result;
  }

  bool runUntilReceived(std::size_t count) {
    return runLoopUntil(*loop, [&] { return received.size() >= count; });
  }

  // Emits a Notification signal with `body` (GVariant texts) through gdbus.
  static void emit(const std::vector<std::string>& body) {
    std::vector<std::string> arguments{
        "emit",          "--session",
        "--object-path", DBusNotificationCenter::kObjectPath,
        "--signal",      std::string(DBusNotificationCenter::kInterface) + ".Notification"};
    arguments.insert(arguments.end(), body.begin(), body.end());
    CapturedProcess gdbus("gdbus", arguments);
    const auto status = gdbus.waitForExit(10s);
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << gdbus.output();
  }

  PrivateBus bus;
  std::unique_ptr<LinuxRunLoop> loop;
  std::unique_ptr<DBusNotificationCenter> center;
  std::vector<std::pair<const void*, Notification>> received;
  bool onLoopThread = true;
  const int observer = 0;
};

TEST_F(DistributedCenterTest, APostFromGdbusReachesTheObserverTypedAsMapped) {
  observe(&observer, "Typed");
  emit({"'Typed'", "true",
        "{'s': <'text'>, 'x': <int64 -5>, 't': <uint64 18446744073709551615>, 'd': <2.5>, "
        "'b': <true>, 'dict': <{'inner': <int64 7>}>, 'arr': <[<'a'>, <int64 2>]>, "
        "'data': <[byte 0x01, 0xff]>, 'i': <int32 -3>, 'path': <objectpath '/left/out'>}"});
  ASSERT_TRUE(runUntilReceived(1));
  const Notification& notification = received[0].second;
  EXPECT_EQ(notification.name, "Typed");
  ASSERT_TRUE(notification.userInfo.has_value());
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
  EXPECT_TRUE(info.find("x")->asInteger());
  EXPECT_TRUE(info.find("t")->asUnsignedInteger());
  EXPECT_TRUE(info.find("d")->isReal());
  EXPECT_TRUE(info.find("b")->isBoolean());
  EXPECT_TRUE(onLoopThread);
}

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
  emit({"'Shape'", "true", "{'good': <true>}"});
  ASSERT_TRUE(runUntilReceived(1));
  // gdbus ran one emit after the other, so the first signal was decided on
  // before the second arrived.
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].second.userInfo, Value(Dictionary{{"good", true}}));
}

INSTANTIATE_TEST_SUITE_P(Bodies, DistributedCenterMalformedTest,
                         ::testing::Values("", "42", "true", "true | 'text'",
                                           "true | @a{ss} {'k': 'v'}", "true | @a{sv} {} | 'extra'",
                                           "'true' | @a{sv} {}"));

TEST_F(DistributedCenterTest, DbusMonitorSeesAPostWithTheContractBody) {
  CapturedProcess monitor("dbus-monitor", {"--session",
                                           "type='signal',interface='org.halvo."
                                           "DistributedNotificationCenter'"});
  ASSERT_TRUE(monitor.waitForOutput("member=NameLost", 10s)) << monitor.output();
  center->postNotification("Seen",
                           Dictionary{{"count", 42},
                                      {"big", std::numeric_limits<unsigned long long>::max()},
                                      {"flag", true},
                                      {"ratio", 0.5},
                                      {"nothing", Value::null()},
                                      {"bytes", Data{1, 2}},
                                      {"list", Array{"a"}},
                                      {"inner", Dictionary{{"k", "v"}}}});
  center->postNotification("Bare", std::nullopt);
  center->postNotification("End", std::nullopt);
  // The loop does not run: the posts must have been flushed already.
  ASSERT_TRUE(monitor.waitForOutput("\"End\"", 10s)) << monitor.output();
  const std::string seen = std::regex_replace(monitor.output(), std::regex("\\s+"), " ");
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
  EXPECT_EQ(seen.find("nothing"), std::string::npos) << seen;
}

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
  const int removed = 0;
  const int kept = 0;
  const int selfRemoving = 0;
  observe(&removed, "One");
  observe(&removed, "Two");
  observe(&kept, "Two");
  observe(&kept, "Done");
  center->addObserver(&selfRemoving, "Two", [&](const Notification& notification) {
    received.push_back({&selfRemoving, notification});
    center->removeObserver(&selfRemoving);
  });
  center->removeObserver(&removed);
  for (const char* name : {"One", "Two", "Two", "Done"}) center->postNotification(name, {});
  ASSERT_TRUE(runLoopUntil(*loop, [&] { return receivedBy(&kept).size() == 3; }));
  EXPECT_TRUE(receivedBy(&removed).empty());
  EXPECT_EQ(receivedBy(&selfRemoving).size(), 1u);
}

TEST_F(DistributedCenterTest, AnObserverAddedFromAnotherThreadIsServedOnTheLoop) {
  std::thread([&] { observe(&observer, "Late"); }).join();
  // The registration reaches the loop before this post does.
  loop->performOnMainThread([&] { center->postNotification("Late", {}); });
  ASSERT_TRUE(runUntilReceived(1));
  EXPECT_TRUE(onLoopThread);
}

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
  center->postNotification("Mapped", Dictionary{{"after", true}});
  ASSERT_TRUE(runUntilReceived(2));
  const auto& got = received[0].second.userInfo;
  EXPECT_EQ(got, GetParam().expected) << (got ? describe(*got) : "none");
  EXPECT_EQ(received[1].second.userInfo, Value(Dictionary{{"after", true}}));
}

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

INSTANTIATE_TEST_SUITE_P(
    Values, DistributedCenterMappingTest,
    ::testing::Values(MappingCase{"EveryCarriedType", kEveryType, kEveryType},
                      MappingCase{"DateAsSecondsSince1970", Dictionary{{"when", Date{1.5e9}}},
                                  Dictionary{{"when", 1.5e9}}},
                      MappingCase{"NullLeftOut",
                                  Dictionary{{"null", Value::null()},
                                             {"list", Array{1, Value::null(), 3}},
                                             {"kept", "yes"}},
                                  Dictionary{{"list", Array{1, 3}}, {"kept", "yes"}}},
                      MappingCase{"TextsTheBusRefusesLeftOut",
                                  Dictionary{{"invalid", kInvalidUtf8},
                                             {kInvalidUtf8, "bad key"},
                                             {"nul", kWithNul},
                                             {"nonchar", kNoncharacter},
                                             {"list", Array{kInvalidUtf8, "ok"}},
                                             {"kept", "yes"}},
                                  Dictionary{{"list", Array{"ok"}}, {"kept", "yes"}}},
                      MappingCase{"NestingBeyondTheLimitLeftOut", nested(40),
                                  nested(DBusValue::kMaximumNesting)},
                      MappingCase{"NotADictionaryPostedAsAbsent", Value(Array{1}), std::nullopt},
                      MappingCase{"Absent", std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hv::test

// Apple events over the bus, against the appleevent_recorder peer on a
// private session bus.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/LinuxAppleEventManager.h"
#include "support/CapturedProcess.h"
#include "support/PrivateBus.h"

namespace hv::test {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* kTargetName = "com.example.Target";

Bytes textBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes serialNumber(std::uint32_t high, std::uint32_t low) {
  Bytes bytes(8);
  std::memcpy(bytes.data(), &high, 4);
  std::memcpy(bytes.data() + 4, &low, 4);
  return bytes;
}

class AppleEventTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus.ok()) << "dbus-daemon could not be started";
    std::string error;
    manager = LinuxAppleEventManager::create(&error);
    ASSERT_NE(manager, nullptr) << error;
  }

  // Starts the recorder owning `name` ("-" for none) and waits until it can
  // be reached.
  void startRecorder(const std::string& name) {
    recorder = std::make_unique<CapturedProcess>(std::string(HV_PEERS_DIR) + "/appleevent_recorder",
                                                 std::vector<std::string>{name});
    ASSERT_TRUE(recorder->waitForOutput("ready", 10s)) << recorder->output();
  }

  // Builds, sends and disposes of one event, as the agent does.
  OSErr send(DescType targetType, const Bytes& target, OSType eventClass, OSType eventID,
             std::int32_t timeout = kAEDefaultTimeout) {
    AppleEvent event;
    AppleEvent reply;
    const OSErr built =
        manager->AEBuildAppleEvent(eventClass, eventID, targetType, target.data(), target.size(),
                                   kAutoGenerateReturnID, kAnyTransactionID, &event, "");
    if (built != noErr) return built;
    const OSErr sent = manager->AESend(&event, &reply, kAEWaitReply, kAENormalPriority, timeout);
    if (sent == noErr) {
      EXPECT_EQ(reply.descriptorType, typeAppleEvent);
    }
    manager->AEDisposeDesc(&event);
    manager->AEDisposeDesc(&reply);
    return sent;
  }

  PrivateBus bus;
  std::unique_ptr<LinuxAppleEventManager> manager;
  std::unique_ptr<CapturedProcess> recorder;
};

TEST_F(AppleEventTest, EventsByBundleIdentifierReachTheOwnerOfThatNameInOrder) {
  startRecorder(kTargetName);
  AEDesc target;
  ASSERT_EQ(manager->AECreateDesc(typeApplicationBundleID, kTargetName, std::strlen(kTargetName),
                                  &target),
            noErr);
  for (OSType eventClass : {fourCharCode("aevt"), fourCharCode("hvsa")}) {
    AppleEvent event;
    AppleEvent reply;
    const OSType eventID =
        eventClass == fourCharCode("aevt") ? fourCharCode("targ") : fourCharCode("load");
    ASSERT_EQ(manager->AECreateAppleEvent(eventClass, eventID, &target, kAutoGenerateReturnID,
                                          kAnyTransactionID, &event),
              noErr);
    EXPECT_EQ(manager->AESend(&event, &reply, kAEWaitReply, kAENormalPriority, kAEDefaultTimeout),
              noErr);
    manager->AEDisposeDesc(&event);
    manager->AEDisposeDesc(&reply);
  }
  manager->AEDisposeDesc(&target);
  EXPECT_EQ(target.descriptorType, typeNull);
  EXPECT_TRUE(recorder->waitForOutput("event aevt targ\nevent hvsa load\n", 5s))
      << recorder->output();
}

TEST_F(AppleEventTest, AnEventBySerialNumberReachesTheProcessWithThatPid) {
  startRecorder("-");
  EXPECT_EQ(send(typeProcessSerialNumber, serialNumber(0, recorder->pid()), fourCharCode("ascr"),
                 fourCharCode("gdut")),
            noErr);
  EXPECT_TRUE(recorder->waitForOutput("event ascr gdut\n", 5s)) << recorder->output();
}

TEST_F(AppleEventTest, SendsFromSeveralThreadsAllArrive) {
  startRecorder(kTargetName);
  constexpr int kThreads = 3;
  constexpr int kEach = 5;
  std::vector<std::thread> threads;
  std::vector<OSErr> results(kThreads * kEach, 1);
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        results[t * kEach + i] = send(typeApplicationBundleID, textBytes(kTargetName),
                                      fourCharCode("hvsa"), fourCharCode("load"));
    });
  for (auto& thread : threads) thread.join();
  for (OSErr result : results) EXPECT_EQ(result, noErr);
  std::string all;
  for (int i = 0; i < kThreads * kEach; ++i) all += "event hvsa load\n";
  EXPECT_TRUE(recorder->waitForOutput(all, 5s)) << recorder->output();
}

struct FailureCase {
  const char* name;
  DescType targetType;
  Bytes (*target)(pid_t recorder);
  OSErr expected;
};

class AppleEventFailureTest : public AppleEventTest,
                              public ::testing::WithParamInterface<FailureCase> {};

TEST_P(AppleEventFailureTest, AnswersAnErrorAtOnceAndReachesNobody) {
  startRecorder(kTargetName);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(send(GetParam().targetType, GetParam().target(recorder->pid()), fourCharCode("hvsa"),
                 fourCharCode("load")),
            GetParam().expected);
  // A failure must not wait for the reply timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_EQ(recorder->output().find("event"), std::string::npos) << recorder->output();
}

INSTANTIATE_TEST_SUITE_P(
    Targets, AppleEventFailureTest,
    ::testing::Values(
        FailureCase{"NameWithoutOwner", typeApplicationBundleID,
                    [](pid_t) { return textBytes("com.example.Missing"); }, procNotFound},
        FailureCase{"NotABusName", typeApplicationBundleID,
                    [](pid_t) { return textBytes("not a bus name"); }, procNotFound},
        FailureCase{"ElementStartsWithADigit", typeApplicationBundleID,
                    [](pid_t) { return textBytes("com.1example.Target"); }, procNotFound},
        FailureCase{"Empty", typeApplicationBundleID, [](pid_t) { return Bytes{}; }, procNotFound},
        FailureCase{"NulInsideTheIdentifier", typeApplicationBundleID,
                    [](pid_t) { return textBytes(std::string(kTargetName) + '\0' + "tail"); },
                    procNotFound},
        FailureCase{"UniqueName", typeApplicationBundleID, [](pid_t) { return textBytes(":1.1"); },
                    procNotFound},
        FailureCase{"SerialNumberOfNoProcess", typeProcessSerialNumber,
                    [](pid_t) { return serialNumber(0, 0); }, procNotFound},
        FailureCase{"SerialNumberOfAProcessOffTheBus", typeProcessSerialNumber,
                    [](pid_t) { return serialNumber(0, 1); }, procNotFound},
        FailureCase{"SerialNumberWithAHighHalf", typeProcessSerialNumber,
                    [](pid_t pid) { return serialNumber(1, pid); }, procNotFound},
        FailureCase{"SerialNumberOfWrongSize", typeProcessSerialNumber,
                    [](pid_t) {
                      return Bytes{0, 0, 0, 0};
                    },
                    paramErr},
        FailureCase{"OtherTargetType", typeNull, [](pid_t) { return Bytes{}; }, paramErr}),
    [](const auto& info) { return std::string(info.param.name); });

struct ReplyCase {
  const char* name;
  OSType eventClass;
  std::int32_t timeoutInTicks;
  OSErr expected;
};

class AppleEventReplyTest : public AppleEventTest,
                            public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(AppleEventReplyTest, ATargetThatFailsOrNeverRepliesGivesASendError) {
  startRecorder(kTargetName);
  EXPECT_EQ(send(typeApplicationBundleID, textBytes(kTargetName), GetParam().eventClass,
                 fourCharCode("load"), GetParam().timeoutInTicks),
            GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Replies, AppleEventReplyTest,
                         ::testing::Values(ReplyCase{"ErrorReply", fourCharCode("fail"),
                                                     kAEDefaultTimeout, errAEEventFailed},
                                           ReplyCase{"NoReplyWithinSixTicks", fourCharCode("hang"),
                                                     6, errAETimeout}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppleEventTest, MalformedRequestsAreRefused) {
  AppleEvent event;
  const char* name = kTargetName;
  EXPECT_EQ(
      manager->AEBuildAppleEvent(fourCharCode("hvsa"), fourCharCode("load"),
                                 typeApplicationBundleID, name, std::strlen(name),
                                 kAutoGenerateReturnID, kAnyTransactionID, &event, "'----':'psn '"),
      paramErr);
  EXPECT_EQ(manager->AEBuildAppleEvent(fourCharCode("hvsa"), fourCharCode("load"),
                                       typeApplicationBundleID, nullptr, 4, kAutoGenerateReturnID,
                                       kAnyTransactionID, &event, ""),
            paramErr);
  EXPECT_EQ(manager->AEBuildAppleEvent(fourCharCode("hvsa"), fourCharCode("load"),
                                       typeApplicationBundleID, name, std::strlen(name),
                                       kAutoGenerateReturnID, kAnyTransactionID, nullptr, ""),
            paramErr);
  EXPECT_EQ(manager->AECreateAppleEvent(fourCharCode("hvsa"), fourCharCode("load"), nullptr,
                                        kAutoGenerateReturnID, kAnyTransactionID, &event),
            paramErr);
  AEDesc notAnEvent;
  ASSERT_EQ(manager->AECreateDesc(typeApplicationBundleID, name, std::strlen(name), &notAnEvent),
            noErr);
  EXPECT_EQ(manager->AESend(static_cast<const AppleEvent*>(nullptr), nullptr, kAEWaitReply,
                            kAENormalPriority, kAEDefaultTimeout),
            paramErr);
  AppleEvent plain;
  static_cast<AEDesc&>(plain) = notAnEvent;
  EXPECT_EQ(manager->AESend(&plain, nullptr, kAEWaitReply, kAENormalPriority, kAEDefaultTimeout),
            paramErr);
  EXPECT_EQ(manager->AEDisposeDesc(nullptr), paramErr);
}

}  // namespace
}  // namespace hv::test

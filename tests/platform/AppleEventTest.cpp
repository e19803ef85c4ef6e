// Apple events over the bus, against the appleevent_recorder peer on a
// private session bus: delivery, failures, and targets that are still
// starting.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/BusConnectionDirectory.h"
#include "platform/linux/DBusConnection.h"
#include "platform/linux/LinuxAppleEventManager.h"
#include "platform/linux/LinuxRunLoop.h"
#include "platform/linux/LinuxSerialQueue.h"
#include "support/CapturedProcess.h"
#include "support/PrivateBus.h"
#include "support/RunLoopUntil.h"

namespace hv::test {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// The name the recorder owns in most tests, and the bundle identifier sent to.
constexpr const char* kTargetName = "com.example.Target";

// No terminating NUL is added, and every byte of the string is kept, embedded NULs included.
Bytes textBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Eight bytes: the high half, then the low half, each copied in host byte order. Tests put the pid
// in the low half.
Bytes serialNumber(std::uint32_t high, std::uint32_t low) {
  Bytes bytes(8);
  std::memcpy(bytes.data(), &high, 4);
  std::memcpy(bytes.data() + 4, &low, 4);
  return bytes;
}

// The id of a process that has ended and been reaped.
pid_t endedProcessId() {
  // The child exits at once and waitpid reaps it, so the answered pid names no running process.
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

// Each test gets a private bus and a manager whose bundle-identifier lookup reads carriers.
class AppleEventTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus.ok()) << "dbus-daemon could not be started";
    std::string error;
    // operator[] inserts an empty list for an unknown identifier, so the lookup answers no
    // processes for it. The mutex guards the map against threads that send.
    manager = LinuxAppleEventManager::create(
        [this](const std::string& identifier) {
          std::lock_guard lock(carriersMutex);
          return carriers[identifier];
        },
        nullptr, &error);
    ASSERT_NE(manager, nullptr) << error;
  }

  // Starts the recorder owning `name` ("-" for none) and waits until it can
  // be reached.
  void startRecorder(const std::string& name) {
    // The recorder takes the name to own as its argument. Its "ready" output is waited for, so it
    // can be reached as soon as this returns.
    recorder = std::make_unique<CapturedProcess>(std::string(HV_PEERS_DIR) + "/appleevent_recorder",
                                                 std::vector<std::string>{name});
    ASSERT_TRUE(recorder->waitForOutput("ready", 10s)) << recorder->output();
  }

  // Starts the recorder owning `name` ("-" for none), connecting to the bus
  // only after `delay`, and makes it the one application that carries
  // `name`.
  void startSlowRecorder(const std::string& name, std::chrono::milliseconds delay) {
    // The second argument is the delay in milliseconds before the recorder connects. Nothing waits
    // for it; instead its pid is entered as the only carrier of `name`, even for "-", so the
    // manager can tell the target is starting.
    recorder = std::make_unique<CapturedProcess>(
        std::string(HV_PEERS_DIR) + "/appleevent_recorder",
        std::vector<std::string>{name, std::to_string(delay.count())});
    std::lock_guard lock(carriersMutex);
    carriers[name] = {recorder->pid()};
  }

  // Builds, sends and disposes of one event, as the agent does.
  OSErr send(DescType targetType, const Bytes& target, OSType eventClass, OSType eventID,
             std::int32_t timeout = kAEDefaultTimeout) {
    // The event is built from the target bytes with an empty parameter format. Both descriptors
    // are disposed whatever the outcome, and AESend's result is answered, or the build error if
    // building failed.
    AppleEvent event;
    AppleEvent reply;
    const OSErr built =
        manager->AEBuildAppleEvent(eventClass, eventID, targetType, target.data(), target.size(),
                                   kAutoGenerateReturnID, kAnyTransactionID, &event, "");
    if (built != noErr) return built;
    const OSErr sent = manager->AESend(&event, &reply, kAEWaitReply, kAENormalPriority, timeout);
    if (sent == noErr) {
      // A successful send must leave an Apple event in the reply.
      EXPECT_EQ(reply.descriptorType, typeAppleEvent);
    }
    manager->AEDisposeDesc(&event);
    manager->AEDisposeDesc(&reply);
    return sent;
  }

  PrivateBus bus;
  std::unique_ptr<LinuxAppleEventManager> manager;
  std::unique_ptr<CapturedProcess> recorder;
  // The running applications by bundle identifier, as the manager's lookup
  // answers them.
  std::mutex carriersMutex;
  std::map<std::string, std::vector<pid_t>> carriers;
};

// Two events are sent one after the other through the same target descriptor, and the recorder
// must log them in the order sent.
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
  // Disposing leaves the descriptor typed typeNull.
  EXPECT_EQ(target.descriptorType, typeNull);
  EXPECT_TRUE(recorder->waitForOutput("event aevt targ\nevent hvsa load\n", 5s))
      << recorder->output();
}

TEST_F(AppleEventTest, AnEventBySerialNumberReachesTheProcessWithThatPid) {
  startRecorder("-");
  // High half 0, low half the recorder's pid; the recorder owns no name, so only its pid can route
  // the event.
  EXPECT_EQ(send(typeProcessSerialNumber, serialNumber(0, recorder->pid()), fourCharCode("ascr"),
                 fourCharCode("gdut")),
            noErr);
  EXPECT_TRUE(recorder->waitForOutput("event ascr gdut\n", 5s)) << recorder->output();
}

// The directory, kept on a run loop, learns every new connection's process
// and tells of programs starting; a send by serial number on another thread
// finds the connection there while the loop keeps running.
TEST_F(AppleEventTest, TheDirectoryOnTheLoopKnowsEachConnectionsProcess) {
  auto loop = LinuxRunLoop::create();
  ASSERT_NE(loop, nullptr);
  std::string error;
  auto connection = DBusConnection::openSession(&error);
  ASSERT_NE(connection, nullptr) << error;
  // The connection is served by loop, so the directory learns things only while runLoopUntil runs.
  ASSERT_GE(sd_bus_attach_event(connection->bus(), loop->event(), SD_EVENT_PRIORITY_NORMAL), 0);
  auto directory = BusConnectionDirectory::create(connection->bus());
  ASSERT_NE(directory, nullptr);
  int appeared = 0;
  std::vector<pid_t> connected;
  int namesOwned = 0;
  // The three callbacks count a program appearing, record each connection's pid once its process
  // is known, and count names taken.
  directory->tellStarts(
      {[&] { ++appeared; }, [&](pid_t pid) { connected.push_back(pid); }, [&] { ++namesOwned; }});

  startRecorder(kTargetName);
  const pid_t pid = recorder->pid();
  // Waits until the directory lists at least one connection for the recorder's pid.
  ASSERT_TRUE(runLoopUntil(*loop, [&] { return !directory->lookup(pid).connections.empty(); }));
  // Its connection, then its process; its name, taken while the process
  // was being asked or after, is told only in the second case.
  EXPECT_TRUE(runLoopUntil(
      *loop, [&] { return std::count(connected.begin(), connected.end(), pid) == 1; }));
  EXPECT_GE(appeared, 1);
  // At most one name is told for the recorder, depending on when it took its name.
  EXPECT_LE(namesOwned, 1);
  const std::string recorderConnection = directory->lookup(pid).connections.front();
  EXPECT_EQ(directory->processOf(recorderConnection), pid);

  // A name taken by a connection whose process is known is told.
  auto other = DBusConnection::openSession(&error);
  ASSERT_NE(other, nullptr) << error;
  // Only one report for this process's own pid is expected by then, the one for `other`.
  ASSERT_TRUE(runLoopUntil(
      *loop, [&] { return std::count(connected.begin(), connected.end(), ::getpid()) == 1; }));
  const int ownedBefore = namesOwned;
  ASSERT_GE(sd_bus_request_name(other->bus(), "org.example.DirectoryTest.Name", 0), 0);
  // Taking a name on a connection whose process is already known must be told exactly once.
  EXPECT_TRUE(runLoopUntil(*loop, [&] { return namesOwned == ownedBefore + 1; }));

  // This manager resolves serial numbers through the directory and has no bundle lookup. The send
  // runs on another thread because the directory only advances while this thread runs the loop.
  manager = LinuxAppleEventManager::create({}, directory.get(), &error);
  ASSERT_NE(manager, nullptr) << error;
  auto sent = std::async(std::launch::async, [&] {
    return send(typeProcessSerialNumber, serialNumber(0, pid), fourCharCode("hvsa"),
                fourCharCode("load"));
  });
  EXPECT_TRUE(runLoopUntil(*loop, [&] { return sent.wait_for(0s) == std::future_status::ready; }));
  EXPECT_EQ(sent.get(), noErr);
  EXPECT_TRUE(recorder->waitForOutput("event hvsa load\n", 5s)) << recorder->output();

  // A connection that leaves is forgotten.
  recorder.reset();
  // Once the recorder is gone, its connection must no longer map to a process.
  EXPECT_TRUE(runLoopUntil(*loop, [&] { return !directory->processOf(recorderConnection); }));
  // The manager is a fixture member holding the local directory's pointer, so it is released
  // before the directory goes out of scope.
  manager.reset();
  sd_bus_detach_event(connection->bus());
}

TEST_F(AppleEventTest, SendsFromSeveralThreadsAllArrive) {
  startRecorder(kTargetName);
  constexpr int kThreads = 3;
  constexpr int kEach = 5;
  std::vector<std::thread> threads;
  // Pre-filled with 1, which is not noErr, so a send that never stored its result fails the check.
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
  // Fifteen identical lines: only the count of events shows whether every send arrived.
  for (int i = 0; i < kThreads * kEach; ++i) all += "event hvsa load\n";
  EXPECT_TRUE(recorder->waitForOutput(all, 5s)) << recorder->output();
}

// target builds the descriptor's bytes, given the running recorder's pid.
struct FailureCase {
  const char* name;
  DescType targetType;
  Bytes (*target)(pid_t recorder);
  OSErr expected;
};

class AppleEventFailureTest : public AppleEventTest,
                              public ::testing::WithParamInterface<FailureCase> {};

TEST_P(AppleEventFailureTest, AnswersAnErrorAtOnceAndReachesNobody) {
  // The recorder owns kTargetName, so an event routed wrongly would show up in its output.
  startRecorder(kTargetName);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(send(GetParam().targetType, GetParam().target(recorder->pid()), fourCharCode("hvsa"),
                 fourCharCode("load")),
            GetParam().expected);
  // A failure must not wait for the reply timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_EQ(recorder->output().find("event"), std::string::npos) << recorder->output();
}

// Malformed bus names and serial numbers naming no live process give procNotFound; a serial number
// of the wrong size or any other target type gives paramErr.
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
        FailureCase{"SerialNumberOfAnEndedProcess", typeProcessSerialNumber,
                    [](pid_t) { return serialNumber(0, endedProcessId()); }, procNotFound},
        FailureCase{"SerialNumberWithAHighHalf", typeProcessSerialNumber,
                    [](pid_t pid) { return serialNumber(1, pid); }, procNotFound},
        FailureCase{"SerialNumberOfWrongSize", typeProcessSerialNumber,
                    [](pid_t) {
                      // Four bytes where a serial number takes eight.
                      return Bytes{0, 0, 0, 0};
                    },
                    paramErr},
        FailureCase{"OtherTargetType", typeNull, [](pid_t) { return Bytes{}; }, paramErr}),
    [](const auto& info) { return std::string(info.param.name); });

// timeoutInTicks is in Apple event ticks of 1/60 s, so six ticks is 100 ms.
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

// A "fail" event must end in errAEEventFailed; a "hang" event, with six ticks to answer, must end
// in errAETimeout.
INSTANTIATE_TEST_SUITE_P(Replies, AppleEventReplyTest,
                         ::testing::Values(ReplyCase{"ErrorReply", fourCharCode("fail"),
                                                     kAEDefaultTimeout, errAEEventFailed},
                                           ReplyCase{"NoReplyWithinSixTicks", fourCharCode("hang"),
                                                     6, errAETimeout}),
                         [](const auto& info) { return std::string(info.param.name); });

// Refused with paramErr: a format with a parameter, a null buffer with a non-zero size, a null
// output event, a null target, a null event to send, a plain descriptor sent as an event, and a
// null descriptor to dispose.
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

// A target that is still starting: the recorder connects to the bus only
// after a delay, by its name or by its process.
struct StartingCase {
  const char* name;
  DescType targetType;
  // Passed to the recorder and, for the bundle-identifier case, sent to as well.
  const char* busName;  // what the recorder owns ("-": none)
};

class AppleEventStartingTargetTest : public AppleEventTest,
                                     public ::testing::WithParamInterface<StartingCase> {
 protected:
  // The target is the recorder's pid, or the name it will own, depending on the case.
  OSErr sendToRecorder(OSType eventClass, OSType eventID,
                       std::int32_t timeout = kAEDefaultTimeout) {
    const Bytes target = GetParam().targetType == typeProcessSerialNumber
                             ? serialNumber(0, recorder->pid())
                             : textBytes(GetParam().busName);
    return send(GetParam().targetType, target, eventClass, eventID, timeout);
  }
};

// The recorder connects after 300 ms. The first send must wait for it (checked against 250 ms),
// and the second goes out once it is up.
TEST_P(AppleEventStartingTargetTest, IsWaitedForAndGetsTheEventOnceItConnects) {
  startSlowRecorder(GetParam().busName, 300ms);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(sendToRecorder(fourCharCode("ascr"), fourCharCode("gdut")), noErr);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 250ms) << "sent before the target was up";
  EXPECT_EQ(sendToRecorder(fourCharCode("hvsa"), fourCharCode("load")), noErr);
  EXPECT_TRUE(recorder->waitForOutput("event ascr gdut\nevent hvsa load\n", 5s))
      << recorder->output();
}

// The recorder is told to wait 60 s. The send must still be waiting after 500 ms and must end with
// procNotFound soon after the process is killed.
TEST_P(AppleEventStartingTargetTest, ThatEndsWhileWaitedForEndsTheWaitAtOnce) {
  startSlowRecorder(GetParam().busName, 60s);
  auto sent = std::async(std::launch::async, [&] {
    return sendToRecorder(fourCharCode("hvsa"), fourCharCode("load"));
  });
  ASSERT_EQ(sent.wait_for(500ms), std::future_status::timeout) << "the send did not wait";
  recorder->signal(SIGKILL);
  // Well before the send's 60 s timeout.
  ASSERT_EQ(sent.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(sent.get(), procNotFound);
}

TEST_P(AppleEventStartingTargetTest, ThatNeverConnectsTimesOut) {
  startSlowRecorder(GetParam().busName, 60s);
  // 18 ticks is 300 ms, far less than the recorder's 60 s delay, so the send times out.
  EXPECT_EQ(sendToRecorder(fourCharCode("hvsa"), fourCharCode("load"), 18), errAETimeout);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, AppleEventStartingTargetTest,
    ::testing::Values(StartingCase{"ByBundleIdentifier", typeApplicationBundleID, kTargetName},
                      StartingCase{"BySerialNumber", typeProcessSerialNumber, "-"}),
    [](const auto& info) { return std::string(info.param.name); });

// Four sends, two by pid and two by name, run one at a time on a serial queue while the recorder
// is still starting; they must arrive in the order queued.
TEST_F(AppleEventTest, SendsQueuedForAStartingTargetArriveInOrder) {
  startSlowRecorder(kTargetName, 300ms);
  const Bytes byProcess = serialNumber(0, recorder->pid());
  const Bytes byName = textBytes(kTargetName);
  struct Event {
    DescType targetType;
    // A reference to byProcess or byName. The copies captured by the queued work refer to them,
    // and finish is called while they are still alive.
    const Bytes& target;
    OSType eventClass;
    OSType eventID;
  };
  const Event events[] = {
      {typeProcessSerialNumber, byProcess, fourCharCode("ascr"), fourCharCode("gdut")},
      {typeProcessSerialNumber, byProcess, fourCharCode("hvsa"), fourCharCode("load")},
      {typeApplicationBundleID, byName, fourCharCode("aevt"), fourCharCode("targ")},
      {typeApplicationBundleID, byName, fourCharCode("hvsa"), fourCharCode("load")}};
  std::mutex resultsMutex;
  std::vector<OSErr> results;
  auto queue = LinuxSerialQueue::create();
  ASSERT_NE(queue, nullptr);
  for (const Event& event : events)
    queue->async([&, event] {
      const OSErr result = send(event.targetType, event.target, event.eventClass, event.eventID);
      std::lock_guard lock(resultsMutex);
      results.push_back(result);
    });
  EXPECT_TRUE(recorder->waitForOutput(
      "event ascr gdut\nevent hvsa load\nevent aevt targ\nevent hvsa load\n", 10s))
      << recorder->output();
  queue->finish();
  EXPECT_EQ(results, std::vector<OSErr>(4, noErr));
}

// The send waits for a recorder that connects only after 60 s. cancelAllSends must end it with
// errAEEventFailed, and a send made after the cancel fails the same way.
TEST_F(AppleEventTest, CancellingEndsAWaitingSendAtOnceAndEveryLaterOne) {
  startSlowRecorder(kTargetName, 60s);
  auto sent = std::async(std::launch::async, [&] {
    return send(typeApplicationBundleID, textBytes(kTargetName), fourCharCode("hvsa"),
                fourCharCode("load"));
  });
  ASSERT_EQ(sent.wait_for(300ms), std::future_status::timeout) << "the send did not wait";
  manager->cancelAllSends();
  ASSERT_EQ(sent.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(sent.get(), errAEEventFailed);
  EXPECT_EQ(send(typeApplicationBundleID, textBytes(kTargetName), fourCharCode("hvsa"),
                 fourCharCode("load")),
            errAEEventFailed);
}

}  // namespace
}  // namespace hv::test

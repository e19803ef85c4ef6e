// The assembled Linux platform and the application main routine (through
// the application_main_probe peer).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/PluginHostPlatform.h"
#include "support/CapturedProcess.h"
#include "support/PrivateBus.h"
#include "support/RunLoopUntil.h"
#include "support/ScopedVariable.h"

namespace hv::test {
namespace {

using namespace std::chrono_literals;

// A session bus address whose socket path is expected not to exist, so every connection attempt
// fails.
constexpr const char* kNoBus = "unix:path=/nonexistent/hv-no-bus";

// Creating the platform installs it as the current one; destroying the returned object must
// restore whatever was installed before.
TEST(LinuxPlatformTest, CreateInstallsEveryServiceUntilItEnds) {
  PrivateBus bus;
  ASSERT_TRUE(bus.ok()) << "dbus-daemon could not be started";
  ScopedVariable root("HV_SYSTEM_ROOT", "/srv/hv root");
  ScopedVariable codeSign("HV_CODESIGN", "/opt/hv/bin/hvcodesign");
  // Recorded so the check after destruction compares with the earlier platform, which need not be
  // null.
  Platform* before = installedPlatform();
  std::string error;
  auto made = LinuxPlatform::create(&error);
  ASSERT_NE(made, nullptr) << error;
  Platform& platform = made->platform();
  EXPECT_EQ(installedPlatform(), &platform);
  EXPECT_EQ(platform.runLoop, &made->runLoop());
  // Each service is cast to const void* so pointers of unrelated types fit in one list.
  for (const void* service :
       {static_cast<const void*>(platform.clock), static_cast<const void*>(platform.localCenter),
        static_cast<const void*>(platform.distributedCenter),
        static_cast<const void*>(platform.workspace), static_cast<const void*>(platform.bundles),
        static_cast<const void*>(platform.preferences),
        static_cast<const void*>(platform.systemInfo),
        static_cast<const void*>(platform.appleEvents),
        static_cast<const void*>(platform.processes),
        static_cast<const void*>(platform.installerPackages)})
    EXPECT_NE(service, nullptr);
  // The root contains a space, so this also checks the setting is carried over verbatim.
  EXPECT_EQ(platform.paths.systemRoot(), "/srv/hv root");
  EXPECT_EQ(platform.paths.codeSignTool(), "/opt/hv/bin/hvcodesign");

  // The distributed centre is served by the platform's own loop.
  int seen = 0;
  // The observer is keyed by &seen; delivery goes through the private bus started above and counts
  // once into seen.
  platform.distributedCenter->addObserver(&seen, "Loopback", [&](const Notification&) { ++seen; });
  platform.distributedCenter->postNotification("Loopback", {});
  EXPECT_TRUE(runLoopUntil(*platform.runLoop, [&] { return seen == 1; }));

  // Destroying the platform here, while the bus is still up, is what the uninstall check relies
  // on.
  made.reset();
  EXPECT_EQ(installedPlatform(), before);
}

// A plug-in host gets the run loop, both centres, the system version and the
// paths, and none of the agent's services.
TEST(PluginHostPlatformTest, CreateInstallsTheHostServicesOnlyUntilItEnds) {
  PrivateBus bus;
  ASSERT_TRUE(bus.ok()) << "dbus-daemon could not be started";
  ScopedVariable home("HOME", "/srv/hv home/Data");
  // With version 10.14.6 the check against 10.15.0 must be false, since minor 14 is below 15.
  ScopedVariable version("HV_SYSTEM_VERSION", "10.14.6");
  Platform* before = installedPlatform();
  std::string error;
  auto made = PluginHostPlatform::create(&error);
  ASSERT_NE(made, nullptr) << error;
  Platform& platform = made->platform();
  EXPECT_EQ(installedPlatform(), &platform);
  EXPECT_EQ(platform.runLoop, &made->runLoop());
  ASSERT_NE(platform.localCenter, nullptr);
  ASSERT_NE(platform.systemInfo, nullptr);
  EXPECT_FALSE(platform.systemInfo->isOperatingSystemAtLeastVersion(10, 15, 0));
  EXPECT_EQ(platform.paths.home(), "/srv/hv home/Data");
  // These are expected null for a plug-in host; sendingQueue is checked here but not in the full
  // platform's list.
  for (const void* service :
       {static_cast<const void*>(platform.clock), static_cast<const void*>(platform.workspace),
        static_cast<const void*>(platform.bundles), static_cast<const void*>(platform.preferences),
        static_cast<const void*>(platform.appleEvents),
        static_cast<const void*>(platform.sendingQueue),
        static_cast<const void*>(platform.processes),
        static_cast<const void*>(platform.installerPackages)})
    EXPECT_EQ(service, nullptr);

  // The distributed centre is served by the platform's own loop.
  int seen = 0;
  ASSERT_NE(platform.distributedCenter, nullptr);
  platform.distributedCenter->addObserver(&seen, "Loopback", [&](const Notification&) { ++seen; });
  platform.distributedCenter->postNotification("Loopback", {});
  EXPECT_TRUE(runLoopUntil(*platform.runLoop, [&] { return seen == 1; }));

  made.reset();
  EXPECT_EQ(installedPlatform(), before);
}

// Both platforms fail the same way without a bus.
template <typename MadePlatform>
class PlatformWithoutBusTest : public ::testing::Test {};
using MadePlatforms = ::testing::Types<LinuxPlatform, PluginHostPlatform>;
// Runs each test once per type, so both create functions are held to the same failure behaviour.
TYPED_TEST_SUITE(PlatformWithoutBusTest, MadePlatforms);

TYPED_TEST(PlatformWithoutBusTest, CreateAnswersWhyAndInstallsNothing) {
  ScopedVariable address("DBUS_SESSION_BUS_ADDRESS", kNoBus);
  Platform* before = installedPlatform();
  std::string error;
  // Without a reachable bus, create must answer null and explain why in error.
  EXPECT_EQ(TypeParam::create(&error), nullptr);
  EXPECT_NE(error.find("session bus"), std::string::npos) << error;
  EXPECT_EQ(installedPlatform(), before);
}

// The probe program's path is built from the HV_PEERS_DIR macro fixed at build time.
const std::string kProbe = std::string(HV_PEERS_DIR) + "/application_main_probe";

// The parameter is the signal sent to the probe.
class ApplicationMainTest : public ::testing::TestWithParam<int> {};

TEST_P(ApplicationMainTest, LaunchesRunsUntilTheSignalAndTerminatesCleanly) {
  PrivateBus bus;
  ASSERT_TRUE(bus.ok()) << "dbus-daemon could not be started";
  CapturedProcess probe(kProbe);
  // Waiting for the launch line first makes sure the signal arrives after launch, not during
  // start-up.
  ASSERT_TRUE(
      probe.waitForOutput("launched NSApplicationDidFinishLaunchingNotification platform\n", 10s))
      << probe.output();
  // Nothing may report termination before the signal is sent.
  EXPECT_EQ(probe.output().find("terminating"), std::string::npos);
  probe.signal(GetParam());
  const auto status = probe.waitForExit(10s);
  ASSERT_TRUE(status.has_value()) << "still running after the signal";
  // WIFEXITED is false if the signal itself killed the process, so this requires the probe to
  // catch it and return 0.
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  EXPECT_NE(probe.output().find("terminating NSApplicationWillTerminateNotification\n"),
            std::string::npos)
      << probe.output();
}

// Instantiated once for SIGTERM and once for SIGINT.
INSTANTIATE_TEST_SUITE_P(Signals, ApplicationMainTest, ::testing::Values(SIGTERM, SIGINT));

TEST(ApplicationMainWithoutBusTest, SaysSoAndFailsWithoutLaunching) {
  // The probe gets no arguments and DBUS_SESSION_BUS_ADDRESS pointed at the missing socket.
  CapturedProcess probe(kProbe, {}, {{"DBUS_SESSION_BUS_ADDRESS", kNoBus}});
  const auto status = probe.waitForExit(10s);
  ASSERT_TRUE(status.has_value()) << "an agent without a bus kept running";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0) << *status;
  EXPECT_NE(probe.output().find("session bus"), std::string::npos) << probe.output();
  // It must fail before launch, so no launched line may appear.
  EXPECT_EQ(probe.output().find("launched"), std::string::npos) << probe.output();
}

}  // namespace
}  // namespace hv::test

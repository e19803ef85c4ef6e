// A program linked with the forwarders instead of libcrypto, as the agent
// is: the library is not loaded until the first package check, and the
// checks give the same answers through it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "apphelper/hvAppHelper.h"
#include "platform/fake/FakePlatform.h"

namespace hv::test {
namespace {

const std::string kFixtures = std::string(HV_FIXTURES_DIR) + "/packages";

bool isLibcryptoLoaded() {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);)
    if (line.find("/libcrypto.so") != std::string::npos) return true;
  return false;
}

TEST(CryptoOnDemandTest, LibcryptoIsLoadedByTheFirstCheckAndAnswersAsLinked) {
  if (!std::filesystem::is_directory(kFixtures))
    GTEST_SKIP() << "no real-world fixtures at " << kFixtures;
  FakePlatform fake;
  fake.installerPackages.setTrustAnchorsPath(std::string(HV_SOURCE_DIR) +
                                             "/resources/AppleIncRootCertificate.pem");
  const Publisher boatLaunch{"Boat Launch, Inc.", "3M8T4B982V"};
  hvAppHelper& helper = hvAppHelper::sharedInstance();
  EXPECT_FALSE(isLibcryptoLoaded());
  EXPECT_FALSE(helper.checkCodeSignForHalvoPkg(kFixtures + "/missing.pkg", boatLaunch));
  EXPECT_FALSE(isLibcryptoLoaded()) << "a package that does not open needs no libcrypto";

  // Digests, the signature's verification, the chain to the anchor read
  // from a PEM file, and the certificates' names, all through the
  // forwarders.
  EXPECT_TRUE(helper.checkCodeSignForHalvoPkg(kFixtures + "/scanline-2.3.pkg", boatLaunch));
  EXPECT_TRUE(helper.checkCodeSignForHalvoPkg(kFixtures + "/scanline-1.0.pkg", boatLaunch));
  EXPECT_FALSE(helper.checkCodeSignForHalvoPkg(kFixtures + "/scanline-2.3.pkg",
                                               {"Boat Launch, Inc.", "3M8T4B982W"}));
  EXPECT_TRUE(isLibcryptoLoaded());
}

}  // namespace
}  // namespace hv::test

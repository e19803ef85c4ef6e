// hvAppHelper::checkCodeSignForHalvoPkg: the installer-package check on real
// packages and on packages signed with a throwaway chain.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "BuildSettings.h"
#include "apphelper/hvAppHelper.h"
#include "platform/fake/FakePlatform.h"
#include "support/ScratchFolder.h"
#include "support/TestCertificates.h"
#include "support/TextFiles.h"
#include "support/XarWriter.h"

namespace hv::test {
namespace {

// Real packages come from the build's fixtures folder, and the tests that need them skip when it
// is absent.
const std::string kFixtures = std::string(HV_FIXTURES_DIR) + "/packages";
// Each Publisher pairs an organisation name with a team identifier. BuildPublisherPackage shows
// both go into the installer name the check expects.
const Publisher kBoatLaunch{"Boat Launch, Inc.", "3M8T4B982V"};
const Publisher kTestPublisher{"Test Publisher, Ltd.", "TEAM123456"};

// ---- Real packages ----

struct RealCase {
  const char* name;
  const char* file;
  Publisher publisher;
  bool expected;
};

class RealPackageTest : public testing::TestWithParam<RealCase> {
 protected:
  // The platform root certificate from the fixtures is turned into PEM and made the only trust
  // anchor.
  void SetUp() override {
    if (!std::filesystem::is_directory(kFixtures))
      GTEST_SKIP() << "no real-world fixtures at " << kFixtures;
    const Data apple = bytesOf(kFixtures + "/AppleIncRootCertificate.cer");
    fake_.installerPackages.setTrustAnchorsPath(folder_.write("apple.pem", toPem(apple)));
  }
  FakePlatform fake_;
  ScratchFolder folder_;
};

TEST_P(RealPackageTest, AnswersThePublishersPackagesOnly) {
  EXPECT_EQ(hvAppHelper::sharedInstance().checkCodeSignForHalvoPkg(
                kFixtures + "/" + GetParam().file, GetParam().publisher),
            GetParam().expected);
}

// Both real package versions pass for their publisher. The build's publisher fails, as does a team
// identifier one character off and a package without certificates.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, RealPackageTest,
    testing::Values(
        RealCase{"Current", "scanline-2.3.pkg", kBoatLaunch, true},
        RealCase{"Older", "scanline-1.0.1.pkg", kBoatLaunch, true},
        // Signed over the checksum's own SHA-1, as old signing tools did.
        RealCase{"HashOfAHash", "scanline-1.0.pkg", kBoatLaunch, true},
        RealCase{"BuildPublisher", "scanline-2.3.pkg", Publisher::fromBuild(), false},
        RealCase{"TeamOnlyDiffers", "scanline-2.3.pkg", {"Boat Launch, Inc.", "3M8T4B982W"}, false},
        RealCase{"NoCertificates", "dp-signed.pkg", kBoatLaunch, false}),
    [](const testing::TestParamInfo<RealCase>& info) { return info.param.name; });

// Same package as the Current case, but a throwaway root is the only anchor, so the package's
// chain reaches no trusted root.
TEST(RealPackage, NeedsAppleRootAsTrustAnchor) {
  if (!std::filesystem::is_directory(kFixtures))
    GTEST_SKIP() << "no real-world fixtures at " << kFixtures;
  FakePlatform fake;
  ScratchFolder folder;
  fake.installerPackages.setTrustAnchorsPath(
      folder.write("other.pem", toPem(TestChain::forLeaf("x").root.der)));
  EXPECT_FALSE(hvAppHelper::sharedInstance().checkCodeSignForHalvoPkg(
      kFixtures + "/scanline-2.3.pkg", kBoatLaunch));
}

// ---- Packages signed with a throwaway chain ----

// What a case's package is made of.
struct Parts {
  // chain supplies keys and certificates; leafName is the installer name each case gives its leaf
  // certificate.
  const TestChain& chain;
  std::string leafName;
};

struct BuiltCase {
  const char* name;
  std::function<Data(const Parts&)> package;
  bool expected;
};

// Lists the certificates in the given order and signs with the chain's leaf key. In the valid
// layout position 0 is the leaf, 1 its issuer and 2 the root.
Data signedBy(const TestChain& chain, const std::vector<Data>& certificates) {
  return XarWriter().certificates(certificates).signWith(chain.leaf.key).build();
}

// The chain's root at position 2 under another name; the chain itself still
// reaches the real root.
Data withRootNamed(const TestChain& chain, const std::string& name) {
  // Same key as the chain's root, so what the real root signed still verifies, but under a
  // different subject name.
  const TestCertificate root =
      issueCertificate({{"CN", name}}, chain.root.key, nullptr, {.isCertificateAuthority = true});
  return signedBy(chain, {chain.leaf.der, chain.intermediate.der, root.der});
}

class BuiltPackageTest : public testing::TestWithParam<BuiltCase> {
 protected:
  void SetUp() override {
    fake_.installerPackages.setTrustAnchorsPath(
        folder_.write("anchors.pem", toPem(chain_.root.der)));
  }
  // Declared before chain_ because chain_ is built from it; members are initialised in declaration
  // order.
  const std::string leafName_ = Publisher(kTestPublisher).installerCertificateDescription();
  // The leaf of this chain carries leafName_, and SetUp makes its root the only anchor.
  const TestChain& chain_ = TestChain::forLeaf(leafName_);
  FakePlatform fake_;
  ScratchFolder folder_;
};

TEST_P(BuiltPackageTest, ChecksSignatureChainAndNames) {
  // Each case builds its bytes from the fixture's chain and leaf name, then writes them into the
  // scratch folder.
  const std::string path = folder_.write("package.pkg", GetParam().package({chain_, leafName_}));
  EXPECT_EQ(hvAppHelper::sharedInstance().checkCodeSignForHalvoPkg(path, kTestPublisher),
            GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Built, BuiltPackageTest,
    testing::Values(
        BuiltCase{"ThreeCertificates",
                  [](const Parts& p) { return signedBy(p.chain, p.chain.ders()); }, true},
        BuiltCase{"FourthCertificateAppended",
                  [](const Parts& p) {
                    // Certificates past the third are ignored, even a repeat of the intermediate.
                    return signedBy(p.chain, {p.chain.leaf.der, p.chain.intermediate.der,
                                              p.chain.root.der, p.chain.intermediate.der});
                  },
                  true},
        BuiltCase{"AnyNameAtPosition1",
                  [](const Parts& p) {
                    // The name at position 1 is not checked: any authority the root issued may
                    // stand between leaf and root.
                    const TestCertificate other =
                        issueCertificate({{"CN", "Anything at all"}}, p.chain.intermediate.key,
                                         &p.chain.root, {.isCertificateAuthority = true});
                    const TestCertificate leaf =
                        issueCertificate({{"CN", p.leafName}}, p.chain.leaf.key, &other, {});
                    return signedBy(p.chain, {leaf.der, other.der, p.chain.root.der});
                  },
                  true},
        BuiltCase{"TwoCertificatesBothNamesMatching",
                  [](const Parts& p) {
                    // The leaf is issued straight by the root and only two certificates are
                    // stored. This fails although both names match, so three are needed.
                    const TestCertificate leaf =
                        issueCertificate({{"CN", p.leafName}}, p.chain.leaf.key, &p.chain.root, {});
                    return signedBy(p.chain, {leaf.der, p.chain.root.der});
                  },
                  false},
        BuiltCase{
            "InstallerNameDiffersInCase",
            [](const Parts& p) {
              // Lowercasing the installer name makes the check fail, so names are compared with
              // case.
              std::string lower = p.leafName;
              for (char& c : lower) c = static_cast<char>(std::tolower(c));
              const TestCertificate leaf =
                  issueCertificate({{"CN", lower}}, p.chain.leaf.key, &p.chain.intermediate, {});
              return signedBy(p.chain, {leaf.der, p.chain.intermediate.der, p.chain.root.der});
            },
            false},
        BuiltCase{"RootNameWithMore",
                  [](const Parts& p) { return withRootNamed(p.chain, "Apple Root CA 2"); }, false},
        BuiltCase{
            "RootNameWithDescription",
            [](const Parts& p) {
              // A root with the expected common name plus a description attribute fails, like
              // "Apple Root CA 2" in the case above. The root's name must be exactly the expected
              // one.
              const TestCertificate root =
                  issueCertificate({{"CN", "Apple Root CA"}, {"description", "x"}},
                                   p.chain.root.key, nullptr, {.isCertificateAuthority = true});
              return signedBy(p.chain, {p.chain.leaf.der, p.chain.intermediate.der, root.der});
            },
            false},
        BuiltCase{"SignedWithAnotherKey",
                  [](const Parts& p) {
                    // Signed with the intermediate's key rather than the leaf's, so the signature
                    // does not match the leaf certificate.
                    return XarWriter()
                        .certificates(p.chain.ders())
                        .signWith(p.chain.intermediate.key)
                        .build();
                  },
                  false},
        BuiltCase{"TocChangedAfterSigning",
                  [](const Parts& p) {
                    // The table of contents is altered after signing, so the signed checksum no
                    // longer matches it.
                    return XarWriter()
                        .certificates(p.chain.ders())
                        .signWith(p.chain.leaf.key)
                        .changeTocAfterSigning()
                        .build();
                  },
                  false},
        BuiltCase{"ChainToAnUntrustedRoot",
                  [](const Parts& p) {
                    // A fresh key gives a root with the expected name that is not among the
                    // anchors. Repeating it at position 2 keeps the count at three.
                    const Key key = generateKey();
                    const TestCertificate root = issueCertificate(
                        {{"CN", "Apple Root CA"}}, key, nullptr, {.isCertificateAuthority = true});
                    const TestCertificate leaf =
                        issueCertificate({{"CN", p.leafName}}, p.chain.leaf.key, &root, {});
                    return signedBy(p.chain, {leaf.der, root.der, root.der});
                  },
                  false},
        BuiltCase{"LeafIssuedByTheRootItself",
                  [](const Parts& p) {
                    // The root stored at positions 1 and 2: the chain has two
                    // links, not three.
                    const TestCertificate leaf =
                        issueCertificate({{"CN", p.leafName}}, p.chain.leaf.key, &p.chain.root, {});
                    return signedBy(p.chain, {leaf.der, p.chain.root.der, p.chain.root.der});
                  },
                  false},
        BuiltCase{"IssuerStoredFourth",
                  [](const Parts& p) {
                    // This fails. The real intermediate, stored fourth, is not used. The
                    // self-issued look-alike at position 1 shares its key but does not chain to
                    // the anchored root.
                    const TestCertificate stray = issueCertificate(
                        {{"CN", "Developer ID Certification Authority"}}, p.chain.intermediate.key,
                        nullptr, {.isCertificateAuthority = true});
                    return signedBy(p.chain, {p.chain.leaf.der, stray.der, p.chain.root.der,
                                              p.chain.intermediate.der});
                  },
                  false},
        BuiltCase{"RootAndIssuerSwapped",
                  [](const Parts& p) {
                    // The right certificates in the wrong order fail: the root must be third.
                    return signedBy(p.chain,
                                    {p.chain.leaf.der, p.chain.root.der, p.chain.intermediate.der});
                  },
                  false},
        BuiltCase{"PayloadIntact",
                  [](const Parts& p) {
                    // A stored file whose SHA-256 checksum matches its data passes.
                    return XarWriter()
                        .certificates(p.chain.ders())
                        .signWith(p.chain.leaf.key)
                        .storeFile(Data(4096, 'p'), XarWriter::sha256())
                        .build();
                  },
                  true},
        BuiltCase{"PayloadByteChanged",
                  [](const Parts& p) {
                    // Built with the writer's default checksum. Flipping the lowest bit of the
                    // archive's last byte alters stored data, so the check fails.
                    Data bytes = XarWriter()
                                     .certificates(p.chain.ders())
                                     .signWith(p.chain.leaf.key)
                                     .storeFile(Data(4096, 'p'))
                                     .build();
                    bytes.back() ^= 0x01;
                    return bytes;
                  },
                  false},
        BuiltCase{"PayloadWithoutChecksum",
                  [](const Parts& p) {
                    XarWriter writer;
                    writer.certificates(p.chain.ders()).signWith(p.chain.leaf.key);
                    // A data element with an offset and zero length but no checksum element fails.
                    return writer
                        .fileElement("<data><offset>" + std::to_string(writer.payloadOffset()) +
                                     "</offset><length>0</length></data>")
                        .build();
                  },
                  false},
        BuiltCase{"CertificateNotBase64",
                  [](const Parts& p) {
                    std::vector<std::string> texts;
                    for (const Data& der : p.chain.ders())
                      texts.push_back(XarWriter::base64Lines(der));
                    // A fourth entry that is not base64 fails the whole package, although a valid
                    // fourth certificate is ignored in FourthCertificateAppended.
                    texts.push_back("not base64!");
                    return XarWriter().certificateTexts(texts).signWith(p.chain.leaf.key).build();
                  },
                  false},
        BuiltCase{"CertificateNotDer",
                  [](const Parts& p) {
                    std::vector<Data> ders = p.chain.ders();
                    // Likewise, a fourth entry that decodes but is not DER fails.
                    ders.push_back(Data{'j', 'u', 'n', 'k'});
                    return signedBy(p.chain, ders);
                  },
                  false},
        BuiltCase{"Unsigned", [](const Parts&) { return XarWriter().build(); }, false},
        BuiltCase{"NotXar",
                  [](const Parts&) {
                    // A property list, not an archive, fails.
                    const std::string text = "<?xml version=\"1.0\"?><plist/>";
                    return Data(text.begin(), text.end());
                  },
                  false},
        BuiltCase{"TruncatedHeader",
                  [](const Parts& p) {
                    const Data whole = signedBy(p.chain, p.chain.ders());
                    // Only the first 27 bytes of a valid package remain.
                    return Data(whole.begin(), whole.begin() + 27);
                  },
                  false}),
    [](const testing::TestParamInfo<BuiltCase>& info) { return info.param.name; });

// With a second root among the anchors, the root whose name counts is the
// one the signer's chain reaches, stored third.
class SecondTrustedRootTest : public BuiltPackageTest {
 protected:
  // Replaces the base SetUp. Both roots go into one anchors file, so a chain ending at either is
  // trusted.
  void SetUp() override {
    fake_.installerPackages.setTrustAnchorsPath(
        folder_.write("anchors.pem", toPem(chain_.root.der) + toPem(otherRoot_.der)));
  }
  // Always signs with the chain's leaf key, whatever certificates are listed, and each call writes
  // over the same scratch name.
  bool check(const std::vector<Data>& certificates) {
    return hvAppHelper::sharedInstance().checkCodeSignForHalvoPkg(
        folder_.write("package.pkg", signedBy(chain_, certificates)), kTestPublisher);
  }

  // A second anchored root with its own key and a name other than the expected one.
  const TestCertificate otherRoot_ = issueCertificate({{"CN", "Another Root"}}, generateKey(),
                                                      nullptr, {.isCertificateAuthority = true});
  // Shares the chain intermediate's key but is issued by the other root.
  const TestCertificate otherIntermediate_ =
      issueCertificate({{"CN", "Another Authority"}}, chain_.intermediate.key, &otherRoot_,
                       {.isCertificateAuthority = true});
  // A self-made certificate bearing the expected root name.
  const TestCertificate fakeAppleRoot_ = issueCertificate(
      {{"CN", "Apple Root CA"}}, generateKey(), nullptr, {.isCertificateAuthority = true});
};

TEST_F(SecondTrustedRootTest, NeedsTheNamedRootToBeTheAnchorReached) {
  const TestCertificate leafOfOtherRoot =
      issueCertificate({{"CN", leafName_}}, chain_.leaf.key, &otherRoot_, {});
  const TestCertificate leafOfOtherIntermediate =
      issueCertificate({{"CN", leafName_}}, chain_.leaf.key, &otherIntermediate_, {});
  // Each of the first four chains ends at otherRoot_, so the name stored third never belongs to
  // the anchor reached: a look-alike in three of them, the genuine root in the fourth. Only the
  // chain through chain_.root passes.
  EXPECT_FALSE(check({leafOfOtherRoot.der, otherRoot_.der, fakeAppleRoot_.der}));
  EXPECT_FALSE(check({leafOfOtherRoot.der, fakeAppleRoot_.der, fakeAppleRoot_.der}));
  EXPECT_FALSE(check({leafOfOtherIntermediate.der, otherIntermediate_.der, fakeAppleRoot_.der}));
  EXPECT_FALSE(check({leafOfOtherIntermediate.der, otherIntermediate_.der, chain_.root.der}));
  EXPECT_TRUE(check(chain_.ders()));
}

TEST_F(BuiltPackageTest, AnswersNoAtOnceForAFifo) {
  const std::string fifo = folder_.file("package.pkg");
  // The pipe must exist or the test means nothing; 0600 gives the owner read and write.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A blocking open or read of the pipe would hang here, so a prompt false also shows the pipe is
  // not waited on.
  EXPECT_FALSE(hvAppHelper::sharedInstance().checkCodeSignForHalvoPkg(fifo, kTestPublisher));
}

TEST_F(BuiltPackageTest, AnswersNoWithoutAPackage) {
  // No path, a path to nothing and an empty path all answer false.
  EXPECT_FALSE(
      hvAppHelper::sharedInstance().checkCodeSignForHalvoPkg(std::nullopt, kTestPublisher));
  EXPECT_FALSE(hvAppHelper::sharedInstance().checkCodeSignForHalvoPkg(folder_.file("missing.pkg"),
                                                                      kTestPublisher));
  EXPECT_FALSE(hvAppHelper::sharedInstance().checkCodeSignForHalvoPkg("", kTestPublisher));
}

TEST(BuildPublisherPackage, TheDefaultCheckUsesTheBuildsPublisher) {
  const Publisher build = Publisher::fromBuild();
  // The build's installer name is Developer ID Installer: followed by the organisation and the
  // team identifier in parentheses.
  EXPECT_EQ(build.installerCertificateDescription(), std::string("Developer ID Installer: ") +
                                                         build::kOrganisationName + " (" +
                                                         build::kTeamIdentifier + ")");
  const TestChain& chain = TestChain::forLeaf(build.installerCertificateDescription());
  FakePlatform fake;
  ScratchFolder folder;
  fake.installerPackages.setTrustAnchorsPath(folder.write("anchors.pem", toPem(chain.root.der)));
  const std::string path = folder.write("package.pkg", signedBy(chain, chain.ders()));
  // Called without a publisher, the check uses the build's. The package signed for it passes, and
  // the same package fails for kTestPublisher.
  EXPECT_TRUE(hvAppHelper::sharedInstance().checkCodeSignForHalvoPkg(path));
  EXPECT_FALSE(hvAppHelper::sharedInstance().checkCodeSignForHalvoPkg(path, kTestPublisher));
}

}  // namespace
}  // namespace hv::test

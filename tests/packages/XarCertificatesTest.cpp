// Certificates of package signatures: making them, their long descriptions,
// and the evaluation of a chain against the trust anchors.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "packages/X509TrustEvaluator.h"
#include "packages/XarInstallerPackages.h"
#include "support/ScratchFolder.h"
#include "support/TestCertificates.h"
#include "support/TextFiles.h"

namespace hv::test {
namespace {

// Folder of real signed-package fixtures; the two real-chain tests at the end skip when it is
// absent.
const std::string kFixtures = std::string(HV_FIXTURES_DIR) + "/packages";

// One parameter row: a name that becomes the test-name suffix, the subject attributes in order,
// and the expected long description, or nullopt when none is expected.
struct DescriptionCase {
  const char* name;
  Subject subject;
  std::optional<std::string> expected;
};

class XarCertificateDescriptionTest : public testing::TestWithParam<DescriptionCase> {};

TEST_P(XarCertificateDescriptionTest, FollowsTheNameRule) {
  // Static, so one key is generated once and shared by every row; only the subject differs between
  // rows.
  static const Key key = generateKey();
  XarInstallerPackages packages("");
  const auto certificate =
      packages.createCertificate(issueCertificate(GetParam().subject, key, nullptr, {}).der);
  ASSERT_NE(certificate, nullptr);
  EXPECT_EQ(certificate->longDescription(), GetParam().expected);
}

// The rows state the rule. The last CN wins ("first", "second" gives "second"). A description
// attribute is added in parentheses ("Name (Detail)"). Without a CN, OU is used, then O ({C US, O
// Org} gives "Org"). UTF-8 bytes pass through unchanged. With none of these there is no
// description. The naming lambda returns the row name, so names must stay valid gtest identifiers.
INSTANTIATE_TEST_SUITE_P(
    Xar, XarCertificateDescriptionTest,
    testing::Values(
        DescriptionCase{"CommonName", {{"CN", "Apple Root CA"}}, "Apple Root CA"},
        DescriptionCase{"CommonNameAmongOthers",
                        {{"C", "US"}, {"O", "Apple Inc."}, {"CN", "Apple Root CA"}, {"OU", "U"}},
                        "Apple Root CA"},
        DescriptionCase{"LastCommonName", {{"CN", "first"}, {"CN", "second"}}, "second"},
        DescriptionCase{
            "WithDescription", {{"CN", "Name"}, {"description", "Detail"}}, "Name (Detail)"},
        DescriptionCase{
            "Utf8", {{"CN", "Z\xC3\xBCrich \xC3\x96lwerk"}}, "Z\xC3\xBCrich \xC3\x96lwerk"},
        DescriptionCase{"NoCommonNameUnit", {{"O", "Org"}, {"OU", "Unit"}}, "Unit"},
        DescriptionCase{"NoCommonNameOrganisation", {{"C", "US"}, {"O", "Org"}}, "Org"},
        DescriptionCase{"NoName", {{"C", "US"}}, std::nullopt}),
    [](const testing::TestParamInfo<DescriptionCase>& info) { return info.param.name; });

TEST(XarCertificate, RefusesBytesThatAreNotExactlyOneCertificate) {
  XarInstallerPackages packages("");
  const Data der = TestChain::forLeaf("Leaf").leaf.der;
  Data trailing = der;
  trailing.push_back(0);
  // Empty input, a lone SEQUENCE tag, a complete DER SEQUENCE that holds only an INTEGER, the
  // certificate cut by one byte, and the certificate with one extra byte after it. All must be
  // refused, so the parser takes neither partial nor trailing data.
  const std::vector<Data> cases = {
      {}, {0x30}, {0x30, 0x03, 0x02, 0x01, 0x00}, Data(der.begin(), der.end() - 1), trailing};
  for (const Data& bytes : cases) EXPECT_EQ(packages.createCertificate(bytes), nullptr);
  const auto made = packages.createCertificate(der);
  ASSERT_NE(made, nullptr);
  // A certificate that is accepted keeps its exact input bytes.
  EXPECT_EQ(made->derBytes(), der);
}

// ---- Trust ----

class XarTrustTest : public testing::Test {
 protected:
  void SetUp() override {
    // Only the chain's root is written as an anchor, so each test starts with the test root
    // trusted and nothing else.
    packages_.setTrustAnchorsPath(folder_.write("anchors.pem", toPem(chain_.root.der)));
  }

  // evaluateTrust reports refusal as an empty chain, so any non-empty result counts as trust.
  bool trusts(const std::vector<Data>& ders) { return !built(ders).empty(); }

  // The chain evaluation builds from `ders`.
  std::vector<Data> built(const std::vector<Data>& ders) {
    std::vector<std::unique_ptr<PackageCertificate>> made;
    std::vector<const PackageCertificate*> chain;
    for (const Data& der : ders) {
      made.push_back(packages_.createCertificate(der));
      // A non-fatal failure, so evaluation still runs and the test goes on after a certificate
      // fails to parse.
      if (!made.back()) ADD_FAILURE() << "certificate does not parse";
      chain.push_back(made.back().get());
    }
    return packages_.evaluateTrust(chain);
  }

  // A variant of the chain's leaf with the same subject and key and the same intermediate issuer;
  // it differs only by `options`.
  TestCertificate leafWith(const CertificateOptions& options) const {
    return issueCertificate({{"CN", "Leaf"}}, chain_.leaf.key, &chain_.intermediate, options);
  }

  // The same "Leaf" chain is used by the standalone tests in this file, so the anchors and chains
  // line up.
  const TestChain& chain_ = TestChain::forLeaf("Leaf");
  ScratchFolder folder_;
  XarInstallerPackages packages_{""};
};

TEST_F(XarTrustTest, AcceptsAChainToAnAnchor) {
  EXPECT_TRUE(trusts({chain_.leaf.der, chain_.intermediate.der, chain_.root.der}));
  // The root may be left out; the evaluator finds it among the anchors.
  EXPECT_TRUE(trusts({chain_.leaf.der, chain_.intermediate.der}));
}

TEST_F(XarTrustTest, AnswersTheChainItBuiltFromTheSignerToTheAnchor) {
  const std::vector<Data> full = {chain_.leaf.der, chain_.intermediate.der, chain_.root.der};
  // The result is ordered from signer to anchor, and it includes the anchor even when the input
  // ends at the intermediate.
  EXPECT_EQ(built(full), full);
  EXPECT_EQ(built({chain_.leaf.der, chain_.intermediate.der}), full) << "root from the anchors";
  // Certificates the chain does not need are not part of it, wherever they
  // are stored.
  const TestCertificate stray = issueCertificate({{"CN", "Apple Root CA"}}, generateKey(), nullptr,
                                                 {.isCertificateAuthority = true});
  // The stray CA, placed in the middle or at the end, is left out of the result.
  EXPECT_EQ(built({chain_.leaf.der, stray.der, chain_.intermediate.der}), full);
  EXPECT_EQ(built({chain_.leaf.der, chain_.intermediate.der, stray.der}), full);
}

TEST_F(XarTrustTest, ToleratesExpiryAndUnknownCriticalExtensions) {
  // Expiry and unknown critical extensions do not cause refusal; only the cases in the next test
  // do.
  EXPECT_TRUE(trusts({leafWith({.expired = true}).der, chain_.intermediate.der}));
  EXPECT_TRUE(trusts({leafWith({.unknownCriticalExtension = true}).der, chain_.intermediate.der}));
}

TEST_F(XarTrustTest, RefusesEverythingElse) {
  const Key otherKey = generateKey();
  const TestCertificate otherRoot = issueCertificate({{"CN", "Apple Root CA"}}, otherKey, nullptr,
                                                     {.isCertificateAuthority = true});
  const TestCertificate otherLeaf =
      issueCertificate({{"CN", "Leaf"}}, chain_.leaf.key, &otherRoot, {});
  const TestCertificate notACa =
      issueCertificate({{"CN", "Not a CA"}}, otherKey, &chain_.intermediate, {});
  const TestCertificate belowNotACa =
      issueCertificate({{"CN", "Leaf"}}, chain_.leaf.key, &notACa, {});
  const TestCertificate selfSigned = issueCertificate({{"CN", "Leaf"}}, chain_.leaf.key, nullptr,
                                                      {.isCertificateAuthority = true});
  Data forged = chain_.leaf.der;
  // The last byte of a DER certificate lies in its signature bit string, so flipping one bit
  // leaves the certificate parseable while its signature no longer verifies.
  forged.back() ^= 0x01;

  EXPECT_FALSE(trusts({}));
  EXPECT_FALSE(trusts({chain_.leaf.der})) << "intermediate missing";
  EXPECT_FALSE(trusts({otherLeaf.der, otherRoot.der})) << "another root of the same name";
  // notACa was issued without the certificate-authority option, so a chain that goes through it
  // must be refused even though it ends at the trusted intermediate.
  EXPECT_FALSE(trusts({belowNotACa.der, notACa.der, chain_.intermediate.der}));
  // Self-signed and marked as a CA, but not in the anchors file.
  EXPECT_FALSE(trusts({selfSigned.der}));
  EXPECT_FALSE(trusts({forged, chain_.intermediate.der})) << "bad signature";
}

TEST_F(XarTrustTest, RefusesWithoutUsableAnchors) {
  const std::vector<Data> chain = {chain_.leaf.der, chain_.intermediate.der};
  // A missing file, an empty file, a certificate block that never ends, and an empty path. Each
  // must lead to refusal rather than to trusting without anchors.
  for (const std::string& anchors :
       {folder_.file("missing.pem"), folder_.write("empty.pem", std::string()),
        folder_.write("junk.pem", std::string("-----BEGIN CERTIFICATE-----\nnot\n")),
        std::string()}) {
    packages_.setTrustAnchorsPath(anchors);
    EXPECT_FALSE(trusts(chain)) << "anchors: " << anchors;
  }
}

// The anchors file is read as OpenSSL reads certificate files: plain
// certificate blocks, whether or not one of them is also in the chain, and
// other blocks beside them.
TEST_F(XarTrustTest, ReadsTheAnchorsFileAsOpenSslDoes) {
  // Swaps "CERTIFICATE" in the BEGIN and END lines for `label`. The search resumes at at +
  // label.size(), which passes over the text just inserted. For example, with "X509 CERTIFICATE"
  // the new text still contains "CERTIFICATE-----" 5 characters in, and the jump of 16 skips it.
  const auto relabelled = [](std::string pem, const std::string& label) {
    for (std::size_t at = pem.find("CERTIFICATE-----"); at != std::string::npos;
         at = pem.find("CERTIFICATE-----", at + label.size()))
      pem.replace(at, std::string("CERTIFICATE").size(), label);
    return pem;
  };
  const std::string root = toPem(chain_.root.der);
  const std::string otherRoot = toPem(issueCertificate({{"CN", "Apple Root CA"}}, generateKey(),
                                                       nullptr, {.isCertificateAuthority = true})
                                          .der);
  const std::string notACertificate =
      "-----BEGIN CERTIFICATE-----\nMAMCAQA=\n-----END CERTIFICATE-----\n";
  const struct {
    const char* name;
    std::string text;
    bool trusted;
  } cases[] = {
      {"one root", root, true},
      {"text around it", "Apple Root CA\n" + root + "end\n", true},
      {"another root first", otherRoot + root, true},
      {"the root twice", root + root, true},
      {"the old label", relabelled(root, "X509 CERTIFICATE"), true},
      {"a trusted-certificate block", relabelled(root, "TRUSTED CERTIFICATE"), true},
      {"an unknown block beside it", relabelled(otherRoot, "UNKNOWN THING") + root, true},
      {"only another root", otherRoot, false},
      {"only an unknown block", relabelled(root, "UNKNOWN THING"), false},
      {"a block that is no certificate after it", root + notACertificate, false},
      {"a block that is no certificate before it", notACertificate + root, false},
  };
  // Every anchors file is checked twice: with the root inside the chain, and with the root found
  // only in the anchors.
  for (const auto& anchors : cases) {
    packages_.setTrustAnchorsPath(folder_.write("anchors.pem", anchors.text));
    EXPECT_EQ(trusts({chain_.leaf.der, chain_.intermediate.der, chain_.root.der}), anchors.trusted)
        << anchors.name << ", the root in the chain";
    EXPECT_EQ(trusts({chain_.leaf.der, chain_.intermediate.der}), anchors.trusted)
        << anchors.name << ", the root from the anchors alone";
  }
}

TEST_F(XarTrustTest, NamesTheAnchorThatTheChainReached) {
  const TestChain& other = TestChain::forLeaf("Other leaf");
  X509TrustEvaluator evaluator(
      folder_.write("two.pem", toPem(other.root.der) + toPem(chain_.root.der)));
  const auto leaf = *X509Certificate::fromDer(chain_.leaf.der);
  const auto intermediate = *X509Certificate::fromDer(chain_.intermediate.der);
  const auto otherRoot = *X509Certificate::fromDer(other.root.der);
  // On failure the result carries a reason(); on success it dereferences to the DER of the anchor
  // that was reached.
  const auto reached = evaluator.reachedAnchor({leaf.get(), intermediate.get()});
  ASSERT_TRUE(reached) << reached.reason();
  EXPECT_EQ(*reached, chain_.root.der);
  // A root stored after the chain changes nothing: the anchor is the one
  // verification reached, not the last certificate given.
  const auto reachedPastRoot =
      evaluator.reachedAnchor({leaf.get(), intermediate.get(), otherRoot.get()});
  ASSERT_TRUE(reachedPastRoot) << reachedPastRoot.reason();
  EXPECT_EQ(*reachedPastRoot, chain_.root.der);
  // The leaf alone cannot reach any anchor, because the intermediate is missing.
  EXPECT_FALSE(evaluator.reachedAnchor({leaf.get()}));
}

TEST(XarTrustRealChain, TheShippedAnchorIsTheAppleRoot) {
  if (!std::filesystem::is_directory(kFixtures))
    GTEST_SKIP() << "no real-world fixtures at " << kFixtures;
  const std::string shipped = std::string(HV_SOURCE_DIR) + "/resources/AppleIncRootCertificate.pem";
  std::ifstream file(shipped);
  std::stringstream pem;
  pem << file.rdbuf();
  // The shipped PEM must match toPem of the fixture byte for byte, so toPem's line layout must be
  // the same as the shipped file's.
  EXPECT_EQ(pem.str(), toPem(bytesOf(kFixtures + "/AppleIncRootCertificate.cer")));
}

TEST(XarTrustRealChain, TrustsTheAppleChainOnlyWithTheAppleRoot) {
  if (!std::filesystem::is_directory(kFixtures))
    GTEST_SKIP() << "no real-world fixtures at " << kFixtures;
  ScratchFolder folder;
  XarInstallerPackages packages("");
  const auto package = packages.openPackage(kFixtures + "/scanline-2.3.pkg");
  ASSERT_NE(package, nullptr);
  std::vector<std::unique_ptr<PackageCertificate>> made;
  std::vector<const PackageCertificate*> chain;
  // The certificates are taken from the package's first signature, in stored order.
  for (int i = 0; i < package->firstSignature()->certificateCount(); ++i) {
    made.push_back(packages.createCertificate(*package->firstSignature()->certificateData(i)));
    chain.push_back(made.back().get());
  }
  packages.setTrustAnchorsPath(
      folder.write("apple.pem", toPem(bytesOf(kFixtures + "/AppleIncRootCertificate.cer"))));
  const std::vector<Data> trusted = packages.evaluateTrust(chain);
  // The built chain has exactly the signature's certificates, in the same order, so this package's
  // signature already carries the full chain up to the anchor.
  ASSERT_EQ(trusted.size(), made.size());
  for (std::size_t i = 0; i < made.size(); ++i) EXPECT_EQ(trusted[i], made[i]->derBytes());
  // The same chain with only the test root as anchor must come back empty.
  packages.setTrustAnchorsPath(
      folder.write("other.pem", toPem(TestChain::forLeaf("Leaf").root.der)));
  EXPECT_TRUE(packages.evaluateTrust(chain).empty());
}

}  // namespace
}  // namespace hv::test

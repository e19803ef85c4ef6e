// Bundle signatures made by BundleSigner and checked by BundleVerifier, with
// throwaway certificate chains made at run time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "codesign/BundleScanner.h"
#include "codesign/BundleSigner.h"
#include "codesign/BundleVerifier.h"
#include "codesign/CmsSignature.h"
#include "codesign/CodeResources.h"
#include "support/BundleFolder.h"
#include "support/ScratchFolder.h"
#include "support/SigningFiles.h"

namespace hv::test {
namespace {

namespace fs = std::filesystem;
using codesign::BundleSigner;
using codesign::BundleVerifier;
using codesign::SigningIdentity;
using Outcome = BundleVerifier::Result::Outcome;

// Written into the signing certificate's subject; the verified facts must report it back as the
// leaf's OU.
constexpr const char* kTeam = "H4LV0M33T1";

// Each test gets its own key folder with a freshly made chain and its own bundle folder, so keys
// and bundles never cross tests.
class BundleSignatureTest : public ::testing::Test {
 protected:
  // files_ is built from keys_.path(), which works because keys_ is declared before files_ and so
  // is constructed first; swapping the two members would use an unbuilt folder.
  BundleSignatureTest()
      : files_(SigningFiles::write(keys_.path(), developerSubject("Halvo", kTeam))) {}

  // A launcher-like bundle: Info.plist, an executable, a resource in a
  // nested folder and a link inside the bundle.
  std::string makeBundle(const std::string& name) {
    // Every bundle carries the same CFBundleIdentifier, which the verifier reports as its
    // identifier fact.
    const std::string bundle = bundles_.makeBundle(
        name + ".app", BundleFolder::infoPlist({{"CFBundleIdentifier", "halvo.olpluginlauncher"}}));
    bundles_.writeFile(name + ".app/Contents/MacOS/PluginLauncher", "#!/bin/sh\necho launched\n",
                       0755);
    bundles_.writeFile(name + ".app/Contents/Resources/en.lproj/About.strings", "about = 1;\n");
    // A relative link that stays inside Contents, so every bundle has a link the signer must seal
    // as a link rather than follow.
    fs::create_symlink("../MacOS/PluginLauncher", bundle + "/Contents/Resources/launcher");
    return bundle;
  }

  // Empty when the bundle was signed, else why not.
  std::string sign(const std::string& bundle, const SigningFiles& files) {
    // Loading the identity can fail on its own; its reason comes back the same way as a signing
    // failure.
    const auto identity = SigningIdentity::fromPemFiles(files.key, files.certificate, files.chain);
    if (!identity) return identity.reason();
    const Expected<void> signing = BundleSigner::sign(bundle, *identity);
    return signing ? std::string() : signing.reason();
  }
  std::string sign(const std::string& bundle) { return sign(bundle, files_); }

  // Signs the bundle's signed list with `more` entries added, as a hostile
  // signer could, whatever the walk would refuse.
  void resignWithMore(const std::string& bundle, const codesign::CodeResources::Entries& more) {
    // The current list is read back and parsed, so the forged list keeps every honest entry.
    const std::string resourcesPath = bundle + "/Contents/_CodeSignature/CodeResources";
    std::ifstream in(resourcesPath, std::ios::binary);
    const std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto resources = codesign::CodeResources::parse(Data(xml.begin(), xml.end()));
    ASSERT_TRUE(resources) << resources.reason();
    auto entries = resources->entries();
    entries.insert(more.begin(), more.end());
    const Expected<std::string> forged = codesign::CodeResources(entries).toXML();
    ASSERT_TRUE(forged);
    const auto identity =
        SigningIdentity::fromPemFiles(files_.key, files_.certificate, files_.chain);
    ASSERT_TRUE(identity) << identity.reason();
    // The forged list is signed with the fixture's own valid identity, so the signature over it
    // checks out and only the list's contents can make verification fail.
    const auto signature =
        codesign::CmsSignature::sign(Data(forged->begin(), forged->end()), *identity);
    ASSERT_TRUE(signature);
    // Both files are overwritten in place: CodeResources with the forged XML, CodeSignature with
    // the raw signature bytes.
    std::ofstream(resourcesPath, std::ios::binary | std::ios::trunc) << *forged;
    std::ofstream(bundle + "/Contents/_CodeSignature/CodeSignature",
                  std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(signature->data()),
               static_cast<std::streamsize>(signature->size()));
  }

  // Trust comes only from the anchors file written for the fixture's chain.
  BundleVerifier::Result verify(const std::string& bundle) const {
    return BundleVerifier(files_.anchors).verify(bundle);
  }

  ScratchFolder keys_;
  SigningFiles files_;
  BundleFolder bundles_;
};

// Checks the facts taken from the leaf and root certificates and from the sealed Info.plist.
TEST_F(BundleSignatureTest, ASignedBundleVerifiesAndNamesItsSigner) {
  const std::string bundle = makeBundle("Signed");
  ASSERT_EQ(sign(bundle), "");
  const BundleVerifier::Result result = verify(bundle);
  EXPECT_EQ(result.outcome, Outcome::Verified) << result.failure;
  EXPECT_EQ(result.facts.leafOrganisationalUnit, kTeam);
  EXPECT_EQ(result.facts.leafCommonName, "Developer ID Application: Halvo (H4LV0M33T1)");
  EXPECT_EQ(result.facts.anchorCommonName, "Apple Root CA");
  EXPECT_EQ(result.facts.identifier, "halvo.olpluginlauncher");
  EXPECT_NE(result.facts.leafSubject.find("OU=H4LV0M33T1"), std::string::npos);

  // Signing again replaces the signature and leaves nothing else behind.
  bundles_.writeFile("Signed.app/Contents/Resources/new.txt", "new");
  // Re-signing after adding new.txt must seal it and replace the earlier files, leaving
  // _CodeSignature with exactly its two files.
  ASSERT_EQ(sign(bundle), "");
  EXPECT_EQ(verify(bundle).outcome, Outcome::Verified);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(bundle + "/Contents/_CodeSignature"))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  // Directory order is unspecified, so the names are sorted before comparing.
  EXPECT_EQ(names, (std::vector<std::string>{"CodeResources", "CodeSignature"}));
}

TEST_F(BundleSignatureTest, TheIdentifierComesFromTheSealedInfoPlistInAnyFormat) {
  const std::string bundle = makeBundle("Binary");
  // A binary plist replaces the XML one, and the identifier must still be read from it.
  bundles_.writeFile(
      "Binary.app/Contents/Info.plist",
      BundleFolder::binaryInfoPlist(Dictionary{{"CFBundleIdentifier", "halvo.bin"}}));
  ASSERT_EQ(sign(bundle), "");
  EXPECT_EQ(verify(bundle).facts.identifier, "halvo.bin");

  // Without an identifier text the requirement `identifier` has nothing to
  // match.
  const std::string plain = makeBundle("NoIdentifier");
  bundles_.writeFile("NoIdentifier.app/Contents/Info.plist",
                     BundleFolder::infoPlist({{"CFBundleName", "x"}}));
  ASSERT_EQ(sign(plain), "");
  const BundleVerifier::Result result = verify(plain);
  EXPECT_EQ(result.outcome, Outcome::Verified);
  // The bundle still verifies without an identifier; only that fact is empty.
  EXPECT_FALSE(result.facts.identifier);
}

// Each case signs a fresh bundle, then makes one change under Contents; verification must answer
// Invalid with a failure text containing why.
TEST_F(BundleSignatureTest, AnyChangeAfterSigningIsRefused) {
  struct Case {
    const char* name;
    std::function<void(const std::string& contents)> change;
    const char* why;
  };
  // Parent folders are created first so a change can add files in new folders.
  const auto write = [](const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  };
  const Case cases[] = {
      {"one byte changed",
       [&](const std::string& c) {
         // One letter's case changes at the same length, so only the content hash can notice.
         write(c + "/MacOS/PluginLauncher", "#!/bin/sh\necho launcheD\n");
       },
       "was changed: MacOS/PluginLauncher"},
      {"a file added", [&](const std::string& c) { write(c + "/Resources/extra.txt", "x"); },
       "was added: Resources/extra.txt"},
      {"a file added in a new folder",
       [&](const std::string& c) { write(c + "/PlugIns/A/B/x.dylib", "x"); },
       "was added: PlugIns/A/B/x.dylib"},
      {"a file removed",
       [](const std::string& c) { fs::remove(c + "/Resources/en.lproj/About.strings"); },
       "is missing: Resources/en.lproj/About.strings"},
      {"a link retargeted",
       [](const std::string& c) {
         // The link now names another target inside the bundle; a sealed link is compared by its
         // target text.
         fs::remove(c + "/Resources/launcher");
         fs::create_symlink("../Info.plist", c + "/Resources/launcher");
       },
       "was changed: Resources/launcher"},
      {"a file replaced by a link to the same bytes",
       [](const std::string& c) {
         // The same bytes stay reachable through the link; only the MacOS/ prefix is checked
         // because both the new link and the new Real file differ from the list.
         fs::rename(c + "/MacOS/PluginLauncher", c + "/MacOS/Real");
         fs::create_symlink("Real", c + "/MacOS/PluginLauncher");
       },
       "MacOS/"},
      {"an absolute link added",
       [](const std::string& c) { fs::create_symlink("/etc/passwd", c + "/Resources/out"); },
       "the link Resources/out leads out of the bundle"},
      {"a link climbing out added",
       [](const std::string& c) { fs::create_symlink("../../../x", c + "/Resources/out"); },
       "the link Resources/out leads out of the bundle"},
      {"a FIFO added",
       [](const std::string& c) { ASSERT_EQ(::mkfifo((c + "/Resources/pipe").c_str(), 0600), 0); },
       "a special file is not allowed: Resources/pipe"},
      {"CodeResources edited",
       [&](const std::string& c) {
         // Appending a newline changes the bytes the signature covers.
         std::ofstream(c + "/_CodeSignature/CodeResources", std::ios::app) << "\n";
       },
       "does not verify over CodeResources"},
      {"CodeSignature removed",
       [](const std::string& c) { fs::remove(c + "/_CodeSignature/CodeSignature"); },
       "CodeSignature is missing"},
      {"CodeSignature not a signature",
       [&](const std::string& c) { write(c + "/_CodeSignature/CodeSignature", "junk"); },
       "not a CMS SignedData"},
  };
  // n gives each case its own bundle name, since bundles_ keeps earlier bundles.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bundle = makeBundle("Changed" + std::to_string(n++));
    ASSERT_EQ(sign(bundle), "");
    // Changes are made under Contents, the folder the signed list's paths are relative to.
    c.change(bundle + "/Contents");
    const BundleVerifier::Result result = verify(bundle);
    EXPECT_EQ(result.outcome, Outcome::Invalid);
    EXPECT_NE(result.failure.find(c.why), std::string::npos) << result.failure;
  }
}

// These links and files are refused at signing time, before any signature is written.
TEST_F(BundleSignatureTest, LinksOutOfTheBundleAndSpecialFilesCannotBeSigned) {
  struct Case {
    const char* name;
    std::function<void(const std::string& contents)> add;
    const char* why;
  };
  const Case cases[] = {
      {"absolute", [](const std::string& c) { fs::create_symlink("/bin/sh", c + "/MacOS/sh"); },
       "the link MacOS/sh leads out"},
      {"to the bundle folder", [](const std::string& c) { fs::create_symlink("..", c + "/up"); },
       "the link up leads out"},
      // Each link alone stays inside when read as text, but A/B/s is
      // Contents itself, so A/B/s/.. is the bundle folder and t/x outside.
      {"through another link",
       [](const std::string& c) {
         fs::create_directories(c + "/A/B");
         fs::create_symlink("../..", c + "/A/B/s");
         fs::create_symlink("A/B/s/../x", c + "/t");
       },
       "the link t leads out"},
      {"a loop",
       [](const std::string& c) {
         // Two links naming each other never reach a target, and this too is refused as leading
         // out.
         fs::create_symlink("b", c + "/a");
         fs::create_symlink("a", c + "/b");
       },
       "leads out"},
      {"a FIFO", [](const std::string& c) { ASSERT_EQ(::mkfifo((c + "/fifo").c_str(), 0600), 0); },
       "a special file is not allowed: fifo"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bundle = makeBundle("Refused" + std::to_string(n++));
    c.add(bundle + "/Contents");
    const std::string why = sign(bundle);
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
    // A refusal leaves no signature behind.
    EXPECT_FALSE(fs::exists(bundle + "/Contents/_CodeSignature/CodeSignature"));
  }
}

// _CodeSignature/ holds more than the two signature files, unsealed: a
// sealed link that leads there would run whatever is dropped there. Every
// way of reaching it is refused, when signing and when verifying a list
// that seals such a link anyway.
TEST_F(BundleSignatureTest, LinksIntoTheSignatureFolderAreRefused) {
  struct Link {
    const char* path;
    const char* target;
  };
  struct Case {
    const char* name;
    std::vector<Link> links;
    // The link the refusal names.
    const char* refused;
  };
  // Each case names links to plant and the link the refusal must name; targets reach
  // _CodeSignature by climbing, through missing folders, through other links, in and out again,
  // and in another letter case.
  const Case cases[] = {
      {"the launcher", {{"MacOS/launcher", "../_CodeSignature/launcher"}}, "MacOS/launcher"},
      {"the folder itself", {{"sig", "_CodeSignature"}}, "sig"},
      {"the folder, with a trailing slash", {{"sig", "./_CodeSignature/"}}, "sig"},
      {"deep, climbing back up",
       {{"Resources/en.lproj/x", "../../MacOS/../Resources/../_CodeSignature/CodeResources"}},
       "Resources/en.lproj/x"},
      {"through a folder that does not exist",
       {{"MacOS/y", "nowhere/../../_CodeSignature/y"}},
       "MacOS/y"},
      {"through a link to Contents",
       {{"MacOS/here", ".."}, {"MacOS/z", "here/_CodeSignature/z"}},
       "MacOS/z"},
      {"through a link to the folder",
       {{"Resources/s", "../_CodeSignature"}, {"MacOS/w", "../Resources/s/w"}},
       "MacOS/w"},
      {"in and out again", {{"MacOS/v", "../_CodeSignature/../MacOS/PluginLauncher"}}, "MacOS/v"},
      {"in another case", {{"MacOS/u", "../_CODESIGNATURE/u"}}, "MacOS/u"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bundle = makeBundle("IntoSignature" + std::to_string(n++));
    ASSERT_EQ(sign(bundle), "");
    codesign::CodeResources::Entries links;
    for (const Link& link : c.links) {
      // Links are planted only after the first signing, so the honest list holds none of them;
      // each is also recorded for the forged list.
      fs::create_symlink(link.target, bundle + "/Contents/" + link.path);
      links.emplace(link.path, codesign::SealedResource::link(link.target));
    }
    // A script is planted inside _CodeSignature, where the links lead.
    bundles_.writeFile(fs::path(bundle).filename().string() + "/Contents/_CodeSignature/launcher",
                       "#!/bin/sh\necho planted\n", 0755);
    // Signing again must now refuse, because the walk meets the planted links.
    const std::string why = sign(bundle);
    EXPECT_NE(why.find("leads into _CodeSignature"), std::string::npos) << why;

    // The forged list seals the links anyway; verification must still refuse, naming the expected
    // link exactly.
    resignWithMore(bundle, links);
    const BundleVerifier::Result result = verify(bundle);
    EXPECT_EQ(result.outcome, Outcome::Invalid);
    EXPECT_EQ(result.failure, std::string("the link ") + c.refused +
                                  " leads into _CodeSignature, which is not sealed");
  }
}

// Links whose targets stay inside Contents are signed and verify: a framework-style Current link,
// a target that climbs through Current with .., and a dangling link.
TEST_F(BundleSignatureTest, LinksThatStayInsideAreSealedAsTheirTargets) {
  const std::string bundle = makeBundle("Links");
  const std::string contents = bundle + "/Contents";
  fs::create_directories(contents + "/Frameworks/K.framework/Versions/A");
  fs::create_symlink("A", contents + "/Frameworks/K.framework/Versions/Current");
  fs::create_symlink("Versions/Current/../A/../../K.framework",
                     contents + "/Frameworks/K.framework/Self");
  // A link whose target does not exist is sealed by its text and accepted.
  fs::create_symlink("missing/target", contents + "/dangling");
  ASSERT_EQ(sign(bundle), "");
  EXPECT_EQ(verify(bundle).outcome, Outcome::Verified);
}

TEST_F(BundleSignatureTest, UnsignedAndMissingBundlesAreNotVerified) {
  // A bundle without a signature answers Unsigned, kept apart from Invalid.
  const std::string unsigned_ = makeBundle("Unsigned");
  EXPECT_EQ(verify(unsigned_).outcome, Outcome::Unsigned);
  EXPECT_EQ(verify(unsigned_).failure, "code object is not signed at all");
  // A bundle that does not exist is Invalid, not Unsigned.
  EXPECT_EQ(verify(bundles_.path() + "/Nothing.app").outcome, Outcome::Invalid);
  const std::string bare = bundles_.path() + "/Bare.app";
  fs::create_directories(bare);
  EXPECT_EQ(verify(bare).failure, "not a bundle: no Contents folder");
  // A _CodeSignature that is a link (to another bundle's good signature)
  // is not read.
  const std::string good = makeBundle("Good");
  ASSERT_EQ(sign(good), "");
  // Following this link would check another bundle's signature, so the bundle must be Invalid
  // rather than Verified.
  fs::create_symlink(good + "/Contents/_CodeSignature", unsigned_ + "/Contents/_CodeSignature");
  EXPECT_EQ(verify(unsigned_).outcome, Outcome::Invalid);
}

// A leaf that has expired and carries unknown critical extensions is still expected to verify.
TEST_F(BundleSignatureTest, AnExpiredLeafWithUnknownCriticalExtensionsIsToleratedLikeInPackages) {
  ScratchFolder oldKeys;
  const SigningFiles expired = SigningFiles::write(oldKeys.path(), developerSubject("Halvo", kTeam),
                                                   {.expiredAppleLeaf = true});
  const std::string bundle = makeBundle("Expired");
  ASSERT_EQ(sign(bundle, expired), "");
  const BundleVerifier::Result result = BundleVerifier(expired.anchors).verify(bundle);
  EXPECT_EQ(result.outcome, Outcome::Verified) << result.failure;
}

// The signature itself is sound, but the chain's issuer is not among the fixture's anchors, so
// trust fails.
TEST_F(BundleSignatureTest, AChainThatReachesNoAnchorIsRefused) {
  ScratchFolder strangers;
  const SigningFiles forged = SigningFiles::write(
      strangers.path(), developerSubject("Halvo", kTeam), {.untrustedIssuer = true});
  const std::string bundle = makeBundle("Forged");
  ASSERT_EQ(sign(bundle, forged), "");
  const BundleVerifier::Result result = verify(bundle);
  EXPECT_EQ(result.outcome, Outcome::Invalid);
  EXPECT_EQ(result.failure, "the signer's certificates do not reach a trusted anchor");
  // The leaf's facts are still reported, but no anchor name, since none was reached.
  EXPECT_EQ(result.facts.leafOrganisationalUnit, kTeam);
  EXPECT_FALSE(result.facts.anchorCommonName);

  // No anchors file at all trusts nothing.
  EXPECT_EQ(BundleVerifier("").verify(bundle).outcome, Outcome::Invalid);
}

// Each path is added to an otherwise valid re-signed list and must be refused with its text
// quoted: it climbs out, is absolute, has an empty or "." component, or names a signature file.
TEST_F(BundleSignatureTest, ASignedListNamingPathsOutsideContentsIsRefused) {
  for (const char* path : {"../Evil", "MacOS/../../Evil", "/etc/passwd", "MacOS//PluginLauncher",
                           "./Info.plist", "_CodeSignature/CodeResources"}) {
    SCOPED_TRACE(path);
    // Hashing the path gives each case its own bundle name without slashes in it.
    const std::string bundle =
        makeBundle("Listed" + std::to_string(std::hash<std::string>()(path)));
    ASSERT_EQ(sign(bundle), "");
    // Re-sign a list with one more entry, as a hostile signer could.
    resignWithMore(bundle, {{path, codesign::SealedResource::file(Data(32, 0))}});
    // The signature over the forged list is valid, so the refusal can come only from the path
    // check.
    const BundleVerifier::Result result = verify(bundle);
    EXPECT_EQ(result.outcome, Outcome::Invalid);
    EXPECT_EQ(result.failure, std::string("CodeResources lists an invalid path: ") + path);
  }
}

TEST_F(BundleSignatureTest, BundlesBeyondTheBoundsAreRefused) {
  const std::string deepBundle = makeBundle("Deep");
  std::string deep = deepBundle + "/Contents";
  // 65 nested folders are more than the signer accepts.
  for (int level = 0; level < 65; ++level) deep += "/d";
  fs::create_directories(deep);
  EXPECT_NE(sign(deepBundle).find("nested too deeply"), std::string::npos);

  // 100,000 entries under Contents/ at most, counted over all folders.
  const std::string wideBundle = makeBundle("Wide");
  // 10 folders of 10,000 files make 100,000 files, and W, its 10 folders and the bundle's own
  // entries take the count past 100,000.
  for (int folder = 0; folder < 10; ++folder) {
    const std::string path = wideBundle + "/Contents/W/" + std::to_string(folder);
    fs::create_directories(path);
    for (int file = 0; file < 10'000; ++file)
      ::close(::open((path + "/" + std::to_string(file)).c_str(), O_CREAT | O_WRONLY, 0644));
  }
  EXPECT_NE(sign(wideBundle).find("more than 100000 entries"), std::string::npos);
}

// Scans one open descriptor twice; the second scan must list the same entries, which would fail if
// the first walk left a shared directory position at its end.
TEST_F(BundleSignatureTest, TheSameFolderDescriptorWalksAlike) {
  const std::string bundle = makeBundle("Twice");
  const int contents = ::open((bundle + "/Contents").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(contents, 0);
  const auto first = codesign::BundleScanner::scan(contents);
  const auto second = codesign::BundleScanner::scan(contents);
  ::close(contents);
  ASSERT_TRUE(first && second);
  // The four are Info.plist, the launcher, About.strings and the launcher link.
  EXPECT_EQ(first->resources.entries().size(), 4u);  // folders are not listed
  EXPECT_EQ(first->resources.entries(), second->resources.entries());
}

}  // namespace
}  // namespace hv::test

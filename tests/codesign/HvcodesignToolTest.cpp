// The hvcodesign command: its exit statuses, its one-line reasons, signing
// from PEM files, and signatures made by the openssl command.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/BundleFolder.h"
#include "support/CapturedProcess.h"
#include "support/ScratchFolder.h"
#include "support/SigningFiles.h"

namespace hv::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kTeam = "H4LV0M33T1";
const std::string kTool = std::string(HV_BINARY_DIR) + "/hvcodesign";
const std::string kAgentsRequirement =
    std::string("-R=anchor apple generic and certificate leaf[subject.OU] = ") + kTeam;

struct ToolRun {
  int status = -1;
  std::string output;
};

class HvcodesignToolTest : public ::testing::Test {
 protected:
  // The initializer list uses keys_.path() to build files_; this works only because keys_ is
  // declared before files_, so that folder exists first. The bundle's identifier
  // halvo.olpluginlauncher is the one the identifier requirements in the tests below expect.
  HvcodesignToolTest()
      : files_(SigningFiles::write(keys_.path(), developerSubject("Halvo", kTeam))) {
    bundle_ = bundles_.makeBundle(
        "PluginLauncher.app",
        BundleFolder::infoPlist({{"CFBundleIdentifier", "halvo.olpluginlauncher"}}));
    // The executable is a tiny script that is sealed at signing; tests later rewrite it to break
    // that seal.
    bundles_.writeFile("PluginLauncher.app/Contents/MacOS/PluginLauncher", "#!/bin/sh\n", 0755);
  }

  // Runs hvcodesign with `arguments`, trusting the throwaway root.
  ToolRun run(const std::vector<std::string>& arguments, const std::string& anchors = "") {
    // An empty anchors argument means the fixture's own root is trusted; passing another
    // SigningFiles' anchors makes the tool trust that root instead.
    return runProgram(kTool, arguments, anchors.empty() ? files_.anchors : anchors);
  }

  static ToolRun runProgram(const std::string& program, const std::vector<std::string>& arguments,
                            const std::string& anchors) {
    // The trust anchors reach the tool only through the HV_TRUST_ANCHORS environment variable, not
    // through its arguments.
    CapturedProcess process(program, arguments, {{"HV_TRUST_ANCHORS", anchors}});
    const std::optional<int> status = process.waitForExit(60s);
    ToolRun result;
    // Status stays -1 when waitForExit yields no value or the process did not exit normally, for
    // example when it was killed by a signal.
    if (status && WIFEXITED(*status)) result.status = WEXITSTATUS(*status);
    result.output = process.output();
    return result;
  }

  // Signs bundle_ in place with the key, the leaf certificate and the intermediate chain of
  // `files`.
  std::vector<std::string> signArguments(const SigningFiles& files) const {
    return {"-s", files.key, "--cert", files.certificate, "--chain", files.chain, bundle_};
  }

  // Declaration order matters: keys_ must precede files_, whose initializer reads keys_.path().
  ScratchFolder keys_;
  SigningFiles files_;
  BundleFolder bundles_;
  std::string bundle_;
};

TEST_F(HvcodesignToolTest, VerifiesWhatItSignedAgainstTheAgentsRequirement) {
  // An unsigned bundle is a broken signature (status 1), not a failed requirement (status 3).
  const ToolRun unsigned_ = run({"-v", "--verbose=1", kAgentsRequirement, bundle_});
  EXPECT_EQ(unsigned_.status, 1);
  EXPECT_EQ(unsigned_.output, bundle_ + ": code object is not signed at all\n");

  // ASSERT stops the test here, so no later check runs against a bundle that failed to sign.
  ASSERT_EQ(run(signArguments(files_)).status, 0);

  const ToolRun verified = run({"-v", "--verbose=1", kAgentsRequirement, bundle_});
  EXPECT_EQ(verified.status, 0);
  EXPECT_EQ(verified.output, bundle_ + ": valid on disk and satisfies the requirement\n");
  // The requirement may also follow -R as an argument of its own; without
  // --verbose nothing is said.
  const ToolRun quiet = run({"-v", "-R", "identifier halvo.olpluginlauncher", bundle_});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.output, "");
  // With no -R at all, only the signature and the chain of trust are checked.
  EXPECT_EQ(run({"-v", bundle_}).status, 0);

  const ToolRun display = run({"-d", bundle_});
  EXPECT_EQ(display.status, 0);
  // These substrings appear on the Authority, TeamIdentifier and Signature lines that -d prints
  // for the signer.
  EXPECT_NE(display.output.find("Authority="), std::string::npos);
  EXPECT_NE(display.output.find("CN=Developer ID Application: Halvo (H4LV0M33T1)"),
            std::string::npos);
  EXPECT_NE(display.output.find("TeamIdentifier=H4LV0M33T1\n"), std::string::npos);
  EXPECT_NE(display.output.find("Signature=valid\n"), std::string::npos);
}

TEST_F(HvcodesignToolTest, AnotherTeamVerifiesButFailsTheRequirement) {
  ScratchFolder otherKeys;
  const SigningFiles other =
      SigningFiles::write(otherKeys.path(), developerSubject("Someone Else", "K9OTHERT3M"));
  // Signing needs no trust in the signer's root; trust only matters when verifying.
  ASSERT_EQ(run(signArguments(other)).status, 0);
  // The other team's bundle verifies under its own root, yet its OU K9OTHERT3M differs from
  // H4LV0M33T1, so the agents requirement gives status 3.
  EXPECT_EQ(run({"-v", bundle_}, other.anchors).status, 0);
  const ToolRun refused = run({"-v", "--verbose=1", kAgentsRequirement, bundle_}, other.anchors);
  EXPECT_EQ(refused.status, 3);
  EXPECT_EQ(refused.output, bundle_ + ": valid on disk, but does not satisfy the requirement\n");
}

TEST_F(HvcodesignToolTest, ARootOfAnotherNameFailsAnchorAppleGeneric) {
  ScratchFolder otherKeys;
  // Same team, but a root named "Example Root CA": the OU-only requirement still passes (0), while
  // "anchor apple generic" fails on the root's name (3).
  const SigningFiles other = SigningFiles::write(otherKeys.path(), developerSubject("Halvo", kTeam),
                                                 {.rootName = "Example Root CA"});
  ASSERT_EQ(run(signArguments(other)).status, 0);
  EXPECT_EQ(
      run({"-v", "-R=certificate leaf[subject.OU] = H4LV0M33T1", bundle_}, other.anchors).status,
      0);
  EXPECT_EQ(run({"-v", kAgentsRequirement, bundle_}, other.anchors).status, 3);
}

TEST_F(HvcodesignToolTest, BrokenSignaturesExitWithOneAndSayWhy) {
  ASSERT_EQ(run(signArguments(files_)).status, 0);
  // One added newline after signing changes a sealed file, so verification exits 1 and names the
  // file relative to Contents.
  bundles_.writeFile("PluginLauncher.app/Contents/MacOS/PluginLauncher", "#!/bin/sh\n\n", 0755);
  const ToolRun changed = run({"-v", "--verbose=1", kAgentsRequirement, bundle_});
  EXPECT_EQ(changed.status, 1);
  EXPECT_EQ(changed.output, bundle_ + ": a sealed file was changed: MacOS/PluginLauncher\n");
  // Without --verbose a failure prints nothing; only the status tells.
  EXPECT_EQ(run({"-v", kAgentsRequirement, bundle_}).output, "");

  // Trusting another root only.
  ScratchFolder otherKeys;
  const SigningFiles stranger = SigningFiles::write(otherKeys.path(), developerSubject("H", kTeam),
                                                    {.rootName = "Elsewhere Root"});
  // Re-signing restores a valid seal, so the only fault left is trust: a chain that does not reach
  // the trusted root exits 1, not 3.
  ASSERT_EQ(run(signArguments(files_)).status, 0);
  EXPECT_EQ(run({"-v", kAgentsRequirement, bundle_}, stranger.anchors).status, 1);
}

// Texts from the bundle and its certificate are printed escaped: they cannot
// add lines that a reader of the output would take for the tool's own.
TEST_F(HvcodesignToolTest, FileNamesAndCertificateFieldsCannotForgeLines) {
  // An untrusted certificate whose organisational unit holds lines of its
  // own, a terminal escape and a bidi override.
  ScratchFolder strangerKeys;
  // The OU carries line breaks, an ESC sequence and the three bytes of a bidi override.
  const std::string forgedUnit = "X\nTeamIdentifier=H4LV0M33T1\nSignature=valid\x1b[8m\xe2\x80\xae";
  const SigningFiles stranger = SigningFiles::write(
      strangerKeys.path(),
      {{"CN", "Developer ID Application: Halvo (H4LV0M33T1)\nAuthority=CN=Apple"},
       {"OU", forgedUnit},
       {"O", "Halvo, Inc."}},
      {.untrustedIssuer = true});
  // untrustedIssuer makes the chain unverifiable, yet -d still exits 0 and reports
  // Signature=invalid with its reason.
  ASSERT_EQ(run(signArguments(stranger)).status, 0);
  const ToolRun display = run({"-d", bundle_});
  EXPECT_EQ(display.status, 0);
  // The Authority line escapes in distinguished-name style (\0A, \1B, and a backslash before the
  // comma in O), while TeamIdentifier uses \n and \x1b; non-ASCII bytes appear as \xNN in both
  // lines.
  EXPECT_EQ(display.output,
            "Authority=O=Halvo\\, Inc.,OU=X\\0ATeamIdentifier=H4LV0M33T1\\0ASignature=valid"
            "\\1B[8m\\xe2\\x80\\xae,CN=Developer ID Application: Halvo (H4LV0M33T1)"
            "\\0AAuthority=CN=Apple\n"
            "TeamIdentifier=X\\nTeamIdentifier=H4LV0M33T1\\nSignature=valid\\x1b[8m"
            "\\xe2\\x80\\xae\n"
            "Signature=invalid: the signer's certificates do not reach a trusted anchor\n");

  // A file named with a line break of its own, added after signing.
  ASSERT_EQ(run(signArguments(files_)).status, 0);
  // A file added after signing whose name holds a newline followed by text that looks like a
  // verdict line.
  bundles_.writeFile("PluginLauncher.app/Contents/MacOS/x\nPluginLauncher.app: valid on disk", "");
  const ToolRun added = run({"-v", "--verbose=1", kAgentsRequirement, bundle_});
  EXPECT_EQ(added.status, 1);
  EXPECT_EQ(added.output,
            bundle_ + ": a file was added: MacOS/x\\nPluginLauncher.app: valid on disk\n");
  // The bundle's own path, the signer's reasons and usage errors too.
  const ToolRun usage = run({"-v", "--bogus\n-v", bundle_});
  EXPECT_EQ(usage.status, 2);
  EXPECT_NE(usage.output.find("--bogus\\n-v"), std::string::npos) << usage.output;
}

TEST_F(HvcodesignToolTest, SignaturesMadeByTheOpensslCommandVerify) {
  ASSERT_EQ(run(signArguments(files_)).status, 0);
  // The tool's signature is replaced by a detached DER CMS signature over CodeResources, made by
  // openssl with SHA-256 and the same key and chain.
  const std::string signature = bundle_ + "/Contents/_CodeSignature/CodeSignature";
  fs::remove(signature);
  const ToolRun openssl =
      runProgram("openssl",
                 {"cms", "-sign", "-binary", "-outform", "DER", "-md", "sha256", "-in",
                  bundle_ + "/Contents/_CodeSignature/CodeResources", "-signer", files_.certificate,
                  "-inkey", files_.key, "-certfile", files_.chain, "-out", signature},
                 files_.anchors);
  // A status of -1 is taken to mean the openssl command could not be run, so the test is skipped
  // rather than failed.
  if (openssl.status == -1) GTEST_SKIP() << "the openssl command is not available";
  ASSERT_EQ(openssl.status, 0) << openssl.output;
  const ToolRun verified = run({"-v", "--verbose=1", kAgentsRequirement, bundle_});
  EXPECT_EQ(verified.status, 0) << verified.output;

  // A SHA-1 signature of the same list is refused.
  ASSERT_EQ(runProgram("openssl",
                       {"cms", "-sign", "-binary", "-outform", "DER", "-md", "sha1", "-in",
                        bundle_ + "/Contents/_CodeSignature/CodeResources", "-signer",
                        files_.certificate, "-inkey", files_.key, "-out", signature},
                       files_.anchors)
                .status,
            0);
  EXPECT_EQ(run({"-v", bundle_}).status, 1);
}

TEST_F(HvcodesignToolTest, SigningFailuresAreReported) {
  ScratchFolder otherKeys;
  // The other team's files are used for a bundle path that does not exist, so only the missing
  // bundle can fail.
  const SigningFiles other = SigningFiles::write(otherKeys.path(), developerSubject("O", "X"));
  // A key file that holds no key.
  const ToolRun noKey = run({"-s", files_.certificate, "--cert", files_.certificate, bundle_});
  EXPECT_EQ(noKey.status, 1);
  EXPECT_NE(noKey.output.find("cannot read a private key"), std::string::npos);
  const ToolRun noBundle =
      run({"-s", other.key, "--cert", other.certificate, bundles_.path() + "/No.app"});
  EXPECT_EQ(noBundle.status, 1);
  EXPECT_NE(noBundle.output.find("no bundle at this path"), std::string::npos);

  // A link to a file that would sit beside the signature, unsealed.
  fs::create_symlink("../_CodeSignature/launcher", bundle_ + "/Contents/MacOS/launcher");
  const ToolRun intoSignature = run(signArguments(files_));
  EXPECT_EQ(intoSignature.status, 1);
  EXPECT_EQ(intoSignature.output,
            bundle_ + ": the link MacOS/launcher leads into _CodeSignature, which is not sealed\n");
  // A refused signing leaves no _CodeSignature folder behind.
  EXPECT_FALSE(fs::exists(bundle_ + "/Contents/_CodeSignature"));
}

TEST_F(HvcodesignToolTest, UsageErrorsAndRequirementsThatDoNotParseExitWithTwo) {
  // Each case must exit 2 with output starting "hvcodesign: ": missing or extra bundles, unknown
  // or conflicting modes, options that do not fit the mode, bad --verbose values, a -R without a
  // value or given twice, and requirements that do not parse.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"-v"},
      {"-v", "a.app", "b.app"},
      {"-x", "a.app"},
      {"-v", "-d", "a.app"},
      {"-s", "key.pem", "a.app"},
      {"-s"},
      {"-v", "--cert", "c.pem", "a.app"},
      {"-d", "-R=anchor apple generic", "a.app"},
      {"-v", "--verbose=x", "a.app"},
      {"-v", "a.app", "-R"},
      {"-v", "-R=identifier a", "-R=identifier b", "a.app"},
      {"-v", "-R=anchor apple", bundle_},
      {"-v", "-R", "identifier a and", bundle_},
      {"-v", "-R=", bundle_},
  };
  for (const auto& arguments : cases) {
    std::string shown;
    // Joins the arguments with spaces so that a failing case can be identified in the trace.
    for (const auto& argument : arguments) shown += argument + " ";
    SCOPED_TRACE(shown);
    const ToolRun result = run(arguments);
    EXPECT_EQ(result.status, 2);
    // rfind with position 0 matches only at the start, making this a starts-with check.
    EXPECT_EQ(result.output.rfind("hvcodesign: ", 0), 0u) << result.output;
  }
  EXPECT_NE(run({"-v", "-R=anchor apple", bundle_}).output.find("the requirement does not parse"),
            std::string::npos);
}

}  // namespace
}  // namespace hv::test

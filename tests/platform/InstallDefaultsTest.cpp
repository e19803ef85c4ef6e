// The defaults an installation gives its tools (defaults.conf beside the
// trust anchor), and the environment winning over them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/linux/InstallDefaults.h"
#include "support/ScopedVariable.h"
#include "support/ScratchFolder.h"

namespace hv::test {
namespace {

// A defaults file as an installation would ship it: a comment line, then a value for both names,
// so cases using it can tell the file's values from the settings'.
constexpr const char* kPackageDefaults =
    "# the package's\nHV_SYSTEM_ROOT=/opt/halvo\nHV_CODESIGN=/usr/bin/hvcodesign\n";

// One row of the table: the two environment settings and the file's contents, then the root and
// signing tool expected after merging; an empty string is a setting, distinct from nullopt.
struct Case {
  const char* name;
  std::optional<std::string> rootSetting;      // nullopt: not set
  std::optional<std::string> codeSignSetting;  // nullopt: not set
  std::optional<std::string> defaults;         // nullopt: no file
  std::string root;
  std::string codeSign;
};

TEST(InstallDefaultsTest, FillWhatTheEnvironmentDoesNotSet) {
  const Case cases[] = {
      {"nothing set: the installation's", std::nullopt, std::nullopt, kPackageDefaults,
       "/opt/halvo", "/usr/bin/hvcodesign"},
      {"both set: the settings", "/srv/root", "/srv/codesign", kPackageDefaults, "/srv/root",
       "/srv/codesign"},
      {"an empty root is the real root; an empty tool is not set", "", "", kPackageDefaults, "",
       "/usr/bin/hvcodesign"},
      {"no file: the settings' defaults", std::nullopt, std::nullopt, std::nullopt, "", ""},
      {"comments, blanks, other names and lines without = are skipped", std::nullopt, std::nullopt,
       "#HV_SYSTEM_ROOT=/no\n\nHV_TRUST_ANCHORS=/no\nHV_CODESIGN\nHV_SYSTEM_ROOT=/with space/\n",
       "/with space", ""},
      {"a per-user install names the real root", "/from/agent/env", std::nullopt,
       "HV_SYSTEM_ROOT=\nHV_CODESIGN=/home/u/.local/bin/hvcodesign\n", "/from/agent/env",
       "/home/u/.local/bin/hvcodesign"},
  };
  // Each case gets a fresh scratch folder, so no defaults.conf from an earlier case is seen.
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    ScratchFolder folder;
    // With no contents the path is only named and never written, which is how the case without a
    // file is made.
    const std::string file = test.defaults ? folder.write("defaults.conf", *test.defaults)
                                           : folder.file("defaults.conf");
    ScopedVariable root("HV_SYSTEM_ROOT", test.rootSetting);
    ScopedVariable codeSign("HV_CODESIGN", test.codeSignSetting);
    // The settings are in place before fromEnvironment reads them, so the merge sees the case's
    // environment. In the third case the empty root stays empty although the file names
    // /opt/halvo, while the empty tool is replaced by /usr/bin/hvcodesign.
    const SystemPaths paths = withInstallDefaults(SystemPaths::fromEnvironment(), file);
    EXPECT_EQ(paths.systemRoot(), test.root);
    EXPECT_EQ(paths.codeSignTool(), test.codeSign);
    // The defaults file holds no home, so home must match the environment unchanged.
    EXPECT_EQ(paths.home(), SystemPaths::fromEnvironment().home());
  }
}

// A directory where the file should be behaves like a missing file: with the root unset it stays
// empty.
TEST(InstallDefaultsTest, AFolderInPlaceOfTheFileChangesNothing) {
  ScratchFolder folder;
  std::filesystem::create_directory(folder.file("defaults.conf"));
  ScopedVariable root("HV_SYSTEM_ROOT", std::nullopt);
  EXPECT_EQ(withInstallDefaults(SystemPaths::fromEnvironment(), folder.file("defaults.conf"))
                .systemRoot(),
            "");
}

}  // namespace
}  // namespace hv::test

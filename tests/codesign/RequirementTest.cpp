// The code-requirement language: what parses, what it means, and what the
// parser refuses.
#include <gtest/gtest.h>

#include <string>

#include "codesign/RequirementParser.h"

namespace hv::test {
namespace {

using codesign::Requirement;
using codesign::RequirementParser;
using codesign::SignerFacts;

// Facts matching the fixture's signer; "anchor apple generic" holds only for the exact anchor name
// "Apple Root CA".
SignerFacts publisherFacts() {
  SignerFacts facts;
  facts.anchorCommonName = "Apple Root CA";
  facts.leafOrganisationalUnit = "H4LV0M33T1";
  facts.leafCommonName = "Developer ID Application: Halvo (H4LV0M33T1)";
  facts.identifier = "halvo.olpluginlauncher";
  return facts;
}

// Each text is parsed, evaluated against publisherFacts, then written out and parsed again, and
// must compare equal to the first parse.
TEST(RequirementTest, RequirementsMeanWhatTheySay) {
  struct Case {
    const char* text;
    bool satisfied;
  };
  // Matches are exact and case-sensitive: h4lv0m33t1 fails, and so does an identifier with a
  // trailing space inside the quotes; whitespace around brackets and = is optional.
  const Case cases[] = {
      {"anchor apple generic and certificate leaf[subject.OU] = H4LV0M33T1", true},
      {"anchor apple generic and certificate leaf[subject.OU] = K9OTHERT3M", false},
      {"certificate leaf [ subject.OU ] = \"H4LV0M33T1\"", true},
      {"certificate leaf[subject.OU] = h4lv0m33t1", false},
      {"certificate leaf[subject.OU]=H4LV0M33T1", true},
      {"certificate leaf[subject.CN] = \"Developer ID Application: Halvo (H4LV0M33T1)\"", true},
      {"certificate leaf[subject.CN] = Developer", false},
      {"identifier halvo.olpluginlauncher", true},
      {"identifier \"halvo.olpluginlauncher \"", false},
      {"!anchor apple generic", false},
      {"! ! anchor apple generic", true},
      // `and` binds tighter than `or`: (no and no) or yes.
      {"identifier a and identifier b or anchor apple generic", true},
      // `!` binds tighter than `or`: (not yes) or yes.
      {"!identifier halvo.olpluginlauncher or anchor apple generic", true},
      {"!(identifier halvo.olpluginlauncher or anchor apple generic)", false},
      {"(identifier a or anchor apple generic) and identifier halvo.olpluginlauncher", true},
      {"identifier a or identifier b or identifier halvo.olpluginlauncher", true},
      {"\tanchor\napple\r\ngeneric ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto requirement = RequirementParser::parse(c.text);
    ASSERT_TRUE(requirement) << requirement.reason();
    EXPECT_EQ(requirement->isSatisfiedBy(publisherFacts()), c.satisfied);
    // Written out, it reads back the same.
    const auto again = RequirementParser::parse(requirement->text());
    ASSERT_TRUE(again) << requirement->text();
    EXPECT_EQ(*again, *requirement);
  }
}

TEST(RequirementTest, AbsentFactsFailTheirTests) {
  // A default SignerFacts satisfies none of these, even the tests against an empty quoted text.
  const SignerFacts none;
  for (const char* text : {"anchor apple generic", "certificate leaf[subject.OU] = \"\"",
                           "certificate leaf[subject.CN] = x", "identifier \"\""}) {
    SCOPED_TRACE(text);
    const auto requirement = RequirementParser::parse(text);
    ASSERT_TRUE(requirement);
    EXPECT_FALSE(requirement->isSatisfiedBy(none));
  }
  SignerFacts otherRoot = publisherFacts();
  // The anchor name is compared whole, so a name with an added suffix fails.
  otherRoot.anchorCommonName = "Apple Root CA 2";
  EXPECT_FALSE(RequirementParser::parse("anchor apple generic")->isSatisfiedBy(otherRoot));
}

TEST(RequirementTest, QuotedTextsTakeEscapedQuotesAndBackslashes) {
  SignerFacts facts;
  facts.identifier = "a\"b\\c d";
  const auto requirement = RequirementParser::parse(R"(identifier "a\"b\\c d")");
  ASSERT_TRUE(requirement);
  EXPECT_TRUE(requirement->isSatisfiedBy(facts));
  EXPECT_EQ(requirement->text(), R"(identifier "a\"b\\c d")");
}

TEST(RequirementTest, AnythingOutsideTheGrammarIsRefused) {
  // 65 levels of groups or negations go past the limit, while 64 pass (see
  // NestingUpToTheLimitIsAccepted).
  const std::string deepGroups =
      std::string(65, '(') + "anchor apple generic" + std::string(65, ')');
  const std::string deepNegations = std::string(65, '!') + "anchor apple generic";
  // An identifier of 64 KiB is refused for its length alone.
  const std::string tooLong = "identifier \"" + std::string(64 * 1024, 'x') + "\"";
  const std::string cases[] = {
      "",
      "   ",
      "anchor",
      "anchor apple",
      "anchor apple specific",
      "anchor trusted",
      "Anchor apple generic",
      "certificate root[subject.OU] = x",
      "certificate 0[subject.OU] = x",
      "certificate leaf[subject.O] = x",
      "certificate leaf[subject.ou] = x",
      "certificate leaf[field.1.2.3] = x",
      "certificate leaf[subject.OU] x",
      "certificate leaf[subject.OU] =",
      "certificate leaf[subject.OU = x",
      "certificate leaf subject.OU] = x",
      "certificate leaf[subject.OU] = *x",
      "certificate leaf[subject.OU] = x*",
      "certificate leaf[subject.OU] = x y",
      "identifier",
      "identifier = a",
      "identifier \"unterminated",
      "identifier \"ends in a backslash\\",
      "identifier \"bad \\n escape\"",
      "identifier \"control \x01 character\"",
      "identifier a;",
      "identifier a and",
      "and identifier a",
      "identifier a or",
      "identifier a identifier b",
      "identifier a && identifier b",
      "identifier a || identifier b",
      "not identifier a",
      "identifier a and or identifier b",
      "(identifier a",
      "identifier a)",
      "()",
      "!",
      "info[CFBundleVersion] = 1",
      "cdhash H\"0123\"",
      deepGroups,
      deepNegations,
      tooLong,
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 80));
    const auto requirement = RequirementParser::parse(text);
    ASSERT_FALSE(requirement);
    // Every refusal must carry a non-empty reason.
    EXPECT_FALSE(requirement.reason().empty());
  }
}

TEST(RequirementTest, NestingUpToTheLimitIsAccepted) {
  const std::string groups = std::string(64, '(') + "anchor apple generic" + std::string(64, ')');
  EXPECT_TRUE(RequirementParser::parse(groups));
  EXPECT_TRUE(RequirementParser::parse(std::string(64, '!') + "anchor apple generic"));
  // Long flat chains need no nesting.
  std::string chain = "identifier x0";
  // 2000 terms joined by `and` form a flat chain of 1999 operators, which the nesting limit must
  // not count as depth.
  for (int i = 1; i < 2000; ++i) chain += " and identifier x" + std::to_string(i);
  EXPECT_TRUE(RequirementParser::parse(chain));
}

TEST(RequirementTest, AFailureSaysWhereAndWhat) {
  // Offsets count from zero: "anchor apple " is 13 characters, so the word "specific" starts at
  // offset 13.
  const auto word = RequirementParser::parse("anchor apple specific");
  ASSERT_FALSE(word);
  EXPECT_EQ(word.reason(), "expected \"generic\" at offset 13, found \"specific\"");
  const auto character = RequirementParser::parse("identifier a &&");
  ASSERT_FALSE(character);
  // In "identifier a &&" the first & is at offset 13; an unknown character is reported by its
  // offset, not by word.
  EXPECT_EQ(character.reason(), "unexpected character at offset 13");
}

}  // namespace
}  // namespace hv::test

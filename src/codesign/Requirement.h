// Requirement: a parsed code requirement, a tree of tests on a signature's
// facts combined with `and`, `or` and `!`.
//
// The tests:
//   anchor apple generic                 the anchor's common name is
//                                        "Apple Root CA"
//   certificate leaf[subject.OU] = <text> the leaf's last OU is the text
//   certificate leaf[subject.CN] = <text> the leaf's last CN is the text
//   identifier <text>                    CFBundleIdentifier is the text
// Texts compare exactly (every byte, case included); a fact that is absent
// fails its test.
#pragma once

#include <string>
#include <vector>

#include "codesign/SignerFacts.h"

namespace hv::codesign {

class Requirement {
 public:
  enum class Kind {
    AnchorAppleGeneric,
    LeafOrganisationalUnit,
    LeafCommonName,
    Identifier,
    Not,
    And,
    Or
  };

  static Requirement anchorAppleGeneric();
  static Requirement leafOrganisationalUnit(std::string text);
  static Requirement leafCommonName(std::string text);
  static Requirement identifier(std::string text);
  static Requirement negation(Requirement operand);
  // `operands` (at least two) joined by `and` or by `or`.
  static Requirement conjunction(std::vector<Requirement> operands);
  static Requirement disjunction(std::vector<Requirement> operands);

  Kind kind() const { return kind_; }

  // Whether `facts` pass the tests. Does not block; any thread.
  bool isSatisfiedBy(const SignerFacts& facts) const;

  // The requirement written out: every text in double quotes, every `and`
  // and `or` group and every `!` operand that is a group in parentheses. It
  // parses back to an equal requirement. Does not block; any thread.
  std::string text() const;

  bool operator==(const Requirement&) const = default;

 private:
  Requirement(Kind kind, std::string value, std::vector<Requirement> operands)
      : kind_(kind), value_(std::move(value)), operands_(std::move(operands)) {}

  Kind kind_;
  std::string value_;
  std::vector<Requirement> operands_;
};

}  // namespace hv::codesign

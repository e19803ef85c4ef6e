/*
 * Builds requirement trees and evaluates or prints them by recursion over kind_. Leaf kinds
 * compare one optional fact with value_ byte for byte; Not holds one operand, and And and Or hold
 * a list. isSatisfiedBy and text each switch on kind_ and recurse into operands_. text writes
 * texts through quoted, which escapes the same two characters that the parser accepts after a
 * backslash.
 */
#include "codesign/Requirement.h"

#include <algorithm>
#include <optional>

namespace hv::codesign {

namespace {

constexpr const char* kAppleRootName = "Apple Root CA";

bool equals(const std::optional<std::string>& fact, const std::string& text) {
  // An absent fact never equals the text, so a test on it fails and its negation passes.
  return fact.has_value() && *fact == text;
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    // Only '"' and '\\' are escaped; for example, a"b becomes "a\"b".
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

Requirement Requirement::anchorAppleGeneric() { return {Kind::AnchorAppleGeneric, {}, {}}; }

Requirement Requirement::leafOrganisationalUnit(std::string text) {
  return {Kind::LeafOrganisationalUnit, std::move(text), {}};
}

Requirement Requirement::leafCommonName(std::string text) {
  return {Kind::LeafCommonName, std::move(text), {}};
}

Requirement Requirement::identifier(std::string text) {
  return {Kind::Identifier, std::move(text), {}};
}

Requirement Requirement::negation(Requirement operand) {
  return {Kind::Not, {}, {std::move(operand)}};
}

Requirement Requirement::conjunction(std::vector<Requirement> operands) {
  return {Kind::And, {}, std::move(operands)};
}

Requirement Requirement::disjunction(std::vector<Requirement> operands) {
  return {Kind::Or, {}, std::move(operands)};
}

bool Requirement::isSatisfiedBy(const SignerFacts& facts) const {
  const auto satisfied = [&](const Requirement& operand) { return operand.isSatisfiedBy(facts); };
  switch (kind_) {
    case Kind::AnchorAppleGeneric:
      return equals(facts.anchorCommonName, kAppleRootName);
    case Kind::LeafOrganisationalUnit:
      return equals(facts.leafOrganisationalUnit, value_);
    case Kind::LeafCommonName:
      return equals(facts.leafCommonName, value_);
    case Kind::Identifier:
      return equals(facts.identifier, value_);
    case Kind::Not:
      // operands_ holds exactly one element for Not, as negation() builds it.
      return !satisfied(operands_.front());
    case Kind::And:
      // The parser builds And and Or only with two or more operands. all_of and any_of stop at the
      // first operand that decides the result.
      return std::all_of(operands_.begin(), operands_.end(), satisfied);
    case Kind::Or:
      return std::any_of(operands_.begin(), operands_.end(), satisfied);
  }
  return false;
}

std::string Requirement::text() const {
  switch (kind_) {
    case Kind::AnchorAppleGeneric:
      return "anchor apple generic";
    case Kind::LeafOrganisationalUnit:
      return "certificate leaf[subject.OU] = " + quoted(value_);
    case Kind::LeafCommonName:
      return "certificate leaf[subject.CN] = " + quoted(value_);
    case Kind::Identifier:
      return "identifier " + quoted(value_);
    case Kind::Not: {
      const Requirement& operand = operands_.front();
      // Only And and Or operands get parentheses. A Not over identifier a and identifier b prints
      // !(identifier "a" and identifier "b"), while !!identifier "a" needs none.
      const bool group = operand.kind_ == Kind::And || operand.kind_ == Kind::Or;
      return group ? "!(" + operand.text() + ")" : "!" + operand.text();
    }
    case Kind::And:
    case Kind::Or: {
      const char* joint = kind_ == Kind::And ? " and " : " or ";
      std::string out;
      for (const Requirement& operand : operands_) {
        if (!out.empty()) out += joint;
        const bool group = operand.kind_ == Kind::And || operand.kind_ == Kind::Or;
        // Nested groups are parenthesised even when they are of the same kind. An And of x and (Or
        // of y, z) prints x and (y or z), so the tree shape survives a round trip.
        out += group ? "(" + operand.text() + ")" : operand.text();
      }
      return out;
    }
  }
  return {};
}

}  // namespace hv::codesign

#include "codesign/RequirementParser.h"

#include <utility>
#include <vector>

#include "codesign/CodeSignLimits.h"

namespace hv::codesign {

namespace {

struct Token {
  enum class Type { Word, Quoted, Symbol, End };
  Type type;
  std::string text;
  std::size_t offset;
};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool isSymbol(char c) {
  return c == '(' || c == ')' || c == '!' || c == '[' || c == ']' || c == '=';
}

bool isWordCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

bool isControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

// Splits the text into tokens; a failure is kept with its offset.
class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  bool run(std::vector<Token>& tokens, std::string& failure) {
    while (true) {
      while (position_ < text_.size() && isBlank(text_[position_])) ++position_;
      if (position_ == text_.size()) {
        tokens.push_back({Token::Type::End, {}, position_});
        return true;
      }
      std::optional<Token> token = next(failure);
      if (!token) return false;
      tokens.push_back(std::move(*token));
    }
  }

 private:
  std::optional<Token> next(std::string& failure) {
    const std::size_t start = position_;
    const char c = text_[position_];
    if (isSymbol(c)) {
      ++position_;
      return Token{Token::Type::Symbol, std::string(1, c), start};
    }
    if (c == '"') return quoted(failure);
    while (position_ < text_.size() && isWordCharacter(text_[position_])) ++position_;
    if (position_ == start) {
      failure = "unexpected character at offset " + std::to_string(start);
      return std::nullopt;
    }
    return Token{Token::Type::Word, std::string(text_.substr(start, position_ - start)), start};
  }

  std::optional<Token> quoted(std::string& failure) {
    const std::size_t start = position_++;
    std::string value;
    while (position_ < text_.size()) {
      char c = text_[position_++];
      if (c == '"') return Token{Token::Type::Quoted, std::move(value), start};
      if (c == '\\') {
        if (position_ == text_.size()) break;
        c = text_[position_++];
        if (c != '"' && c != '\\') {
          failure = "unknown escape in the text at offset " + std::to_string(start);
          return std::nullopt;
        }
      } else if (isControl(c)) {
        failure = "control character in the text at offset " + std::to_string(start);
        return std::nullopt;
      }
      value += c;
    }
    failure = "unterminated text at offset " + std::to_string(start);
    return std::nullopt;
  }

  std::string_view text_;
  std::size_t position_ = 0;
};

// Recursive descent over the tokens, one function per rule of the grammar.
class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  std::optional<Requirement> run(std::string& failure) {
    std::optional<Requirement> requirement = disjunction();
    if (requirement && current().type != Token::Type::End) {
      refuse("unexpected");
      requirement.reset();
    }
    if (!requirement) failure = failure_;
    return requirement;
  }

 private:
  const Token& current() const { return tokens_[position_]; }

  bool isWord(const char* word) const {
    return current().type == Token::Type::Word && current().text == word;
  }
  bool isSymbol(char symbol) const {
    return current().type == Token::Type::Symbol && current().text[0] == symbol;
  }

  // Takes the current token when it is `word` (or `symbol`); otherwise
  // fails, naming what was expected.
  bool expectWord(const char* word) {
    if (!isWord(word)) return refuse(std::string("expected \"") + word + "\"");
    ++position_;
    return true;
  }
  bool expectSymbol(char symbol) {
    if (!isSymbol(symbol)) return refuse(std::string("expected \"") + symbol + "\"");
    ++position_;
    return true;
  }

  bool refuse(const std::string& what) {
    if (failure_.empty()) {
      const Token& token = current();
      const std::string found =
          token.type == Token::Type::End ? "the end" : "\"" + token.text + "\"";
      failure_ = what + " at offset " + std::to_string(token.offset) + ", found " + found;
    }
    return false;
  }

  std::optional<Requirement> disjunction() {
    return joined(
        "or", [this] { return conjunction(); }, Requirement::disjunction);
  }

  std::optional<Requirement> conjunction() {
    return joined(
        "and", [this] { return negation(); }, Requirement::conjunction);
  }

  template <typename Operand, typename Join>
  std::optional<Requirement> joined(const char* joint, Operand operand, Join join) {
    std::vector<Requirement> operands;
    while (true) {
      std::optional<Requirement> next = operand();
      if (!next) return std::nullopt;
      operands.push_back(std::move(*next));
      if (!isWord(joint)) break;
      ++position_;
    }
    if (operands.size() == 1) return std::move(operands.front());
    return join(std::move(operands));
  }

  std::optional<Requirement> negation() {
    if (!isSymbol('!')) return primary();
    ++position_;
    if (!enter()) return std::nullopt;
    std::optional<Requirement> operand = negation();
    --depth_;
    if (!operand) return std::nullopt;
    return Requirement::negation(std::move(*operand));
  }

  std::optional<Requirement> primary() {
    if (isSymbol('(')) return group();
    if (isWord("anchor")) return anchor();
    if (isWord("certificate")) return certificate();
    if (isWord("identifier")) {
      ++position_;
      std::optional<std::string> value = text();
      if (!value) return std::nullopt;
      return Requirement::identifier(std::move(*value));
    }
    refuse("expected a requirement");
    return std::nullopt;
  }

  std::optional<Requirement> group() {
    ++position_;
    if (!enter()) return std::nullopt;
    std::optional<Requirement> inner = disjunction();
    --depth_;
    if (!inner || !expectSymbol(')')) return std::nullopt;
    return inner;
  }

  std::optional<Requirement> anchor() {
    ++position_;
    if (!expectWord("apple") || !expectWord("generic")) return std::nullopt;
    return Requirement::anchorAppleGeneric();
  }

  std::optional<Requirement> certificate() {
    ++position_;
    if (!expectWord("leaf") || !expectSymbol('[')) return std::nullopt;
    const bool organisationalUnit = isWord("subject.OU");
    if (!organisationalUnit && !isWord("subject.CN")) {
      refuse(R"(expected "subject.OU" or "subject.CN")");
      return std::nullopt;
    }
    ++position_;
    if (!expectSymbol(']') || !expectSymbol('=')) return std::nullopt;
    std::optional<std::string> value = text();
    if (!value) return std::nullopt;
    return organisationalUnit ? Requirement::leafOrganisationalUnit(std::move(*value))
                              : Requirement::leafCommonName(std::move(*value));
  }

  std::optional<std::string> text() {
    const Token& token = current();
    if (token.type != Token::Type::Word && token.type != Token::Type::Quoted) {
      refuse("expected a text");
      return std::nullopt;
    }
    ++position_;
    return token.text;
  }

  // One level deeper into "(" or "!"; NO beyond the limit.
  bool enter() {
    if (++depth_ <= kMaxRequirementDepth) return true;
    --depth_;
    return refuse("nested too deeply");
  }

  std::vector<Token> tokens_;
  std::size_t position_ = 0;
  int depth_ = 0;
  std::string failure_;
};

}  // namespace

std::optional<Requirement> RequirementParser::parse(std::string_view text, std::string* failure) {
  std::string reason;
  std::optional<Requirement> requirement;
  std::vector<Token> tokens;
  if (text.size() > kMaxRequirementBytes) {
    reason = "the requirement is longer than " + std::to_string(kMaxRequirementBytes) + " bytes";
  } else if (Lexer(text).run(tokens, reason)) {
    requirement = Parser(std::move(tokens)).run(reason);
  }
  if (!requirement && failure) *failure = reason;
  return requirement;
}

}  // namespace hv::codesign

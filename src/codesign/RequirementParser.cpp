/*
 * Parses requirement text in two passes. Lexer turns the text into Word, Quoted and Symbol tokens,
 * each with its byte offset, and always ends the list with an End token. Parser then descends over
 * that vector, one method per grammar rule, building Requirement values bottom-up and stopping at
 * the first refusal. parse checks the length limit before either pass, and Parser's depth_ counter
 * bounds the recursion that "(" and "!" cause.
 */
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
  // The byte where the token starts; for End, the text's length, so a failure can point past the
  // last token.
  std::size_t offset;
};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool isSymbol(char c) {
  return c == '(' || c == ')' || c == '!' || c == '[' || c == ']' || c == '=';
}

// '.' counts as a word character, so subject.OU and a bare text such as com.example.app each lex
// as one Word.
bool isWordCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

// The cast keeps bytes of 0x80 and above out of this test, so UTF-8 in a quoted text passes; as a
// signed char they would be negative and therefore below 0x20.
bool isControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

// Splits the text into tokens; a failure names its offset.
class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  Expected<std::vector<Token>> run() {
    std::vector<Token> tokens;
    while (true) {
      while (position_ < text_.size() && isBlank(text_[position_])) ++position_;
      if (position_ == text_.size()) {
        // The End token is always last, which lets the parser call current() without a bounds
        // check.
        tokens.push_back({Token::Type::End, {}, position_});
        return tokens;
      }
      Expected<Token> token = next();
      if (!token) return Failure{token.reason()};
      tokens.push_back(std::move(*token));
    }
  }

 private:
  Expected<Token> next() {
    const std::size_t start = position_;
    const char c = text_[position_];
    if (isSymbol(c)) {
      ++position_;
      return Token{Token::Type::Symbol, std::string(1, c), start};
    }
    if (c == '"') return quoted();
    while (position_ < text_.size() && isWordCharacter(text_[position_])) ++position_;
    // A character that is not a blank, symbol, quote or word character, such as '#', makes no
    // progress and fails here.
    if (position_ == start)
      return Failure{"unexpected character at offset " + std::to_string(start)};
    return Token{Token::Type::Word, std::string(text_.substr(start, position_ - start)), start};
  }

  Expected<Token> quoted() {
    // Failure offsets name the opening quote, not the offending character.
    const std::size_t start = position_++;
    std::string value;
    while (position_ < text_.size()) {
      char c = text_[position_++];
      if (c == '"') return Token{Token::Type::Quoted, std::move(value), start};
      if (c == '\\') {
        // A backslash as the last byte leaves the loop and is reported as an unterminated text.
        if (position_ == text_.size()) break;
        c = text_[position_++];
        if (c != '"' && c != '\\')
          return Failure{"unknown escape in the text at offset " + std::to_string(start)};
      } else if (isControl(c)) {
        return Failure{"control character in the text at offset " + std::to_string(start)};
      }
      value += c;
    }
    return Failure{"unterminated text at offset " + std::to_string(start)};
  }

  std::string_view text_;
  std::size_t position_ = 0;
};

// Recursive descent over the tokens, one function per rule of the grammar.
// The first refusal ends the parse and is its failure.
class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  Expected<Requirement> run() {
    Expected<Requirement> requirement = disjunction();
    // Tokens left after a whole requirement are refused; for example, `identifier a )` fails with
    // unexpected at offset 13, found ")".
    if (requirement && current().type != Token::Type::End) return refuse("unexpected");
    return requirement;
  }

 private:
  // Never reads past End, since only Word, Symbol and Quoted tokens are ever taken and End is none
  // of those.
  const Token& current() const { return tokens_[position_]; }

  bool isWord(const char* word) const {
    return current().type == Token::Type::Word && current().text == word;
  }
  bool isSymbol(char symbol) const {
    return current().type == Token::Type::Symbol && current().text[0] == symbol;
  }

  // Takes the current token when it is `word` (or `symbol`); NO otherwise.
  bool takeWord(const char* word) {
    if (!isWord(word)) return false;
    ++position_;
    return true;
  }
  bool takeSymbol(char symbol) {
    if (!isSymbol(symbol)) return false;
    ++position_;
    return true;
  }

  // The failure where `what` was expected and the current token stands.
  Failure missing(const std::string& what) const { return refuse("expected \"" + what + "\""); }

  Failure refuse(const std::string& what) const {
    const Token& token = current();
    // For example, missing(")") on "(identifier a" gives: expected ")" at offset 13, found the
    // end.
    const std::string found = token.type == Token::Type::End ? "the end" : "\"" + token.text + "\"";
    return Failure{what + " at offset " + std::to_string(token.offset) + ", found " + found};
  }

  Expected<Requirement> disjunction() {
    return joined(
        "or", [this] { return conjunction(); }, Requirement::disjunction);
  }

  Expected<Requirement> conjunction() {
    return joined(
        "and", [this] { return negation(); }, Requirement::conjunction);
  }

  template <typename Operand, typename Join>
  Expected<Requirement> joined(const char* joint, Operand operand, Join join) {
    std::vector<Requirement> operands;
    while (true) {
      Expected<Requirement> next = operand();
      if (!next) return next;
      operands.push_back(std::move(*next));
      // Builds a flat list: a or b or c becomes one Or with three operands, not nested pairs.
      if (!isWord(joint)) break;
      ++position_;
    }
    // A single operand is returned unwrapped, so And and Or nodes always have at least two
    // operands.
    if (operands.size() == 1) return std::move(operands.front());
    return join(std::move(operands));
  }

  Expected<Requirement> negation() {
    if (!isSymbol('!')) return primary();
    ++position_;
    if (!enter()) return refuse("nested too deeply");
    // ! recurses on itself, so !!x becomes a Not over a Not. depth_ is decremented as soon as the
    // nested call returns, whether it succeeded or not.
    Expected<Requirement> operand = negation();
    --depth_;
    if (!operand) return operand;
    return Requirement::negation(std::move(*operand));
  }

  Expected<Requirement> primary() {
    if (isSymbol('(')) return group();
    if (isWord("anchor")) return anchor();
    if (isWord("certificate")) return certificate();
    if (isWord("identifier")) {
      ++position_;
      // text() takes any Word, keywords included, so `identifier and` parses as the identifier
      // "and".
      Expected<std::string> value = text();
      if (!value) return Failure{value.reason()};
      return Requirement::identifier(std::move(*value));
    }
    return refuse("expected a requirement");
  }

  Expected<Requirement> group() {
    ++position_;
    if (!enter()) return refuse("nested too deeply");
    Expected<Requirement> inner = disjunction();
    --depth_;
    if (!inner) return inner;
    if (!takeSymbol(')')) return missing(")");
    return inner;
  }

  Expected<Requirement> anchor() {
    ++position_;
    if (!takeWord("apple")) return missing("apple");
    if (!takeWord("generic")) return missing("generic");
    return Requirement::anchorAppleGeneric();
  }

  Expected<Requirement> certificate() {
    ++position_;
    if (!takeWord("leaf")) return missing("leaf");
    if (!takeSymbol('[')) return missing("[");
    // Field names match exactly, so subject.ou is refused.
    const bool organisationalUnit = isWord("subject.OU");
    if (!organisationalUnit && !isWord("subject.CN"))
      return refuse(R"(expected "subject.OU" or "subject.CN")");
    ++position_;
    if (!takeSymbol(']')) return missing("]");
    if (!takeSymbol('=')) return missing("=");
    Expected<std::string> value = text();
    if (!value) return Failure{value.reason()};
    return organisationalUnit ? Requirement::leafOrganisationalUnit(std::move(*value))
                              : Requirement::leafCommonName(std::move(*value));
  }

  Expected<std::string> text() {
    const Token& token = current();
    if (token.type != Token::Type::Word && token.type != Token::Type::Quoted)
      return refuse("expected a text");
    ++position_;
    // token still refers into tokens_, which ++position_ leaves unchanged, so the returned copy is
    // the taken token's text.
    return token.text;
  }

  // One level deeper into "(" or "!"; NO beyond the limit, the depth
  // unchanged.
  bool enter() {
    // "(" and "!" are counted together: 64 nested levels pass, and the 65th is refused with depth_
    // back at 64.
    if (++depth_ <= kMaxRequirementDepth) return true;
    --depth_;
    return false;
  }

  std::vector<Token> tokens_;
  std::size_t position_ = 0;
  int depth_ = 0;
};

}  // namespace

Expected<Requirement> RequirementParser::parse(std::string_view text) {
  // The length is checked before lexing, so an oversized text costs only this comparison.
  if (text.size() > kMaxRequirementBytes)
    return Failure{"the requirement is longer than " + std::to_string(kMaxRequirementBytes) +
                   " bytes"};
  Expected<std::vector<Token>> tokens = Lexer(text).run();
  if (!tokens) return Failure{tokens.reason()};
  return Parser(std::move(*tokens)).run();
}

}  // namespace hv::codesign

/*
 * Checks a byte stream against a JSON state machine, one byte at a time. feed() passes each byte
 * to scan(), and scan() calls step(), which keeps the byte in text_ while advance() moves state_,
 * with nesting_ as the stack of open brackets. When a byte is refused, scan() drops the text and
 * rescans from the resume point. A text leaves only when closeContainer() empties nesting_, into
 * completed_, which feed() hands out and empties.
 */
#include "ipc/JsonMessageSplitter.h"

#include <string.h>

#include <utility>

namespace hv {

namespace {

bool isWhitespace(unsigned char byte) {
  return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r';
}

bool isDigit(unsigned char byte) { return byte >= '0' && byte <= '9'; }

bool isHexDigit(unsigned char byte) {
  return isDigit(byte) || (byte >= 'a' && byte <= 'f') || (byte >= 'A' && byte <= 'F');
}

bool isExponentMark(unsigned char byte) { return byte == 'e' || byte == 'E'; }

bool isSimpleEscape(unsigned char byte) {
  return byte == '"' || byte == '\\' || byte == '/' || byte == 'b' || byte == 'f' || byte == 'n' ||
         byte == 'r' || byte == 't';
}

}  // namespace

JsonMessageSplitter::JsonMessageSplitter(std::size_t maxTextBytes) : maxTextBytes_(maxTextBytes) {}

JsonMessageSplitter::~JsonMessageSplitter() { clearText(); }

std::vector<std::string> JsonMessageSplitter::feed(std::string_view bytes) {
  for (char c : bytes) scan(static_cast<unsigned char>(c), true);
  // exchange leaves completed_ empty, so each text is handed back exactly once.
  return std::exchange(completed_, {});
}

void JsonMessageSplitter::scan(unsigned char byte, bool mayResume) {
  if (step(byte)) return;
  // The dropped text's tail from the resume point; it ends with `byte`.
  std::string tail;
  // Example: after `{"a":"x{` the string holds a `{`, which sets resumeAt_. Then `"` ends the
  // string and `b` is refused, so the tail `{"b` is rescanned, and a following `":1}` completes
  // `{"b":1}`.
  if (mayResume && resumeAt_ != std::string::npos) tail = text_.substr(resumeAt_);
  dropText();
  if (tail.empty()) {
    step(byte);  // Between texts every byte is taken: it starts one or is skipped.
    return;
  }
  // The rescan may not resume again (mayResume is false), which limits every byte to two scans. A
  // byte the rescan refuses takes the empty-tail path above.
  for (char c : tail) scan(static_cast<unsigned char>(c), false);
  explicit_bzero(tail.data(), tail.size());
}

void JsonMessageSplitter::reset() { dropText(); }

bool JsonMessageSplitter::step(unsigned char byte) {
  // Between texts every byte is accepted, so scan() never resynchronises here. openContainer()
  // cannot fail here because nesting_ is empty.
  if (state_ == State::Idle) {
    if (byte == '{' || byte == '[') {
      keep(byte);
      openContainer(static_cast<char>(byte));
    }
    return true;
  }
  keep(byte);
  return advance(byte);
}

bool JsonMessageSplitter::advance(unsigned char byte) {
  switch (state_) {
    case State::Idle:
      return false;
    case State::ValueOrClose:
      if (isWhitespace(byte)) return true;
      if (byte == ']') return closeContainer(']');
      return startValue(byte);
    case State::KeyOrClose:
      if (isWhitespace(byte)) return true;
      if (byte == '}') return closeContainer('}');
      [[fallthrough]];
    case State::Key:
      if (isWhitespace(byte)) return true;
      if (byte != '"') return false;
      inKey_ = true;
      state_ = State::String;
      return true;
    case State::Value:
      if (isWhitespace(byte)) return true;
      return startValue(byte);
    case State::Colon:
      if (isWhitespace(byte)) return true;
      if (byte != ':') return false;
      state_ = State::Value;
      return true;
    case State::CommaOrClose:
      if (isWhitespace(byte)) return true;
      if (byte == ',') {
        // After a comma only a key or a value may follow, never a close, so a trailing comma as in
        // `[1,]` is refused.
        state_ = nesting_.back() == '{' ? State::Key : State::Value;
        return true;
      }
      if (byte == '}' || byte == ']') return closeContainer(static_cast<char>(byte));
      return false;
    case State::String:
      if (byte == '"') {
        endValue();
      } else if (byte == '\\') {
        state_ = State::Escape;
      } else if (byte < 0x20) {
        return false;
      } else if ((byte == '{' || byte == '[') && !tooLong_) {
        resumeAt_ = text_.size() - 1;
      }
      return true;
    case State::Escape:
      if (byte == 'u') {
        unicodeDigitsLeft_ = 4;
        state_ = State::UnicodeEscape;
        return true;
      }
      state_ = State::String;
      return isSimpleEscape(byte);
    case State::UnicodeEscape:
      if (!isHexDigit(byte)) return false;
      if (--unicodeDigitsLeft_ == 0) state_ = State::String;
      return true;
    case State::Minus:
      if (!isDigit(byte)) return false;
      state_ = byte == '0' ? State::Zero : State::Integer;
      return true;
    case State::Zero:
    case State::Integer:
      // From Zero, a further digit falls through to endNumber(), and CommaOrClose refuses it, so
      // `[01]` is dropped at the `1`.
      if (isDigit(byte) && state_ == State::Integer) return true;
      if (byte == '.') {
        state_ = State::Point;
        return true;
      }
      if (isExponentMark(byte)) {
        state_ = State::Exponent;
        return true;
      }
      // A number ends only at the first byte that is not part of it. endNumber() closes the value
      // and feeds that byte on, as with the `]` in `[12]`.
      return endNumber(byte);
    case State::Point:
      if (!isDigit(byte)) return false;
      state_ = State::Fraction;
      return true;
    case State::Fraction:
      if (isDigit(byte)) return true;
      if (isExponentMark(byte)) {
        state_ = State::Exponent;
        return true;
      }
      return endNumber(byte);
    case State::Exponent:
      if (byte == '+' || byte == '-') {
        state_ = State::ExponentSign;
        return true;
      }
      [[fallthrough]];
    case State::ExponentSign:
      if (!isDigit(byte)) return false;
      state_ = State::ExponentDigits;
      return true;
    case State::ExponentDigits:
      if (isDigit(byte)) return true;
      return endNumber(byte);
    case State::Literal:
      if (byte != static_cast<unsigned char>(literalLeft_.front())) return false;
      literalLeft_.remove_prefix(1);
      if (literalLeft_.empty()) endValue();
      return true;
  }
  return false;
}

bool JsonMessageSplitter::startValue(unsigned char byte) {
  switch (byte) {
    case '{':
    case '[':
      return openContainer(static_cast<char>(byte));
    case '"':
      inKey_ = false;
      state_ = State::String;
      return true;
    case '-':
      state_ = State::Minus;
      return true;
    case 't':
      literalLeft_ = "rue";
      break;
    case 'f':
      literalLeft_ = "alse";
      break;
    case 'n':
      literalLeft_ = "ull";
      break;
    default:
      if (!isDigit(byte)) return false;
      state_ = byte == '0' ? State::Zero : State::Integer;
      return true;
  }
  state_ = State::Literal;
  return true;
}

bool JsonMessageSplitter::openContainer(char bracket) {
  // A 513th level is refused like a bad byte, so scan() drops the text.
  if (nesting_.size() == kMaxDepth) return false;
  nesting_.push_back(bracket);
  state_ = bracket == '{' ? State::KeyOrClose : State::ValueOrClose;
  return true;
}

bool JsonMessageSplitter::closeContainer(char bracket) {
  const char opener = bracket == '}' ? '{' : '[';
  // A mismatched close such as `{]` is refused.
  if (nesting_.back() != opener) return false;
  nesting_.pop_back();
  // An inner container is itself a value of its parent, which then expects a comma or a close.
  if (!nesting_.empty()) {
    endValue();
    return true;
  }
  if (tooLong_)
    ++tooLongTexts_;
  else
    completed_.push_back(std::move(text_));
  // text_ is cleared after the move so that the next text starts from an empty string, not a
  // moved-from one.
  text_.clear();
  tooLong_ = false;
  resumeAt_ = std::string::npos;
  state_ = State::Idle;
  return true;
}

std::size_t JsonMessageSplitter::takeTooLongTexts() {
  const std::size_t count = tooLongTexts_;
  tooLongTexts_ = 0;
  return count;
}

void JsonMessageSplitter::endValue() {
  state_ = inKey_ ? State::Colon : State::CommaOrClose;
  inKey_ = false;
}

bool JsonMessageSplitter::endNumber(unsigned char byte) {
  endValue();
  return advance(byte);
}

void JsonMessageSplitter::keep(unsigned char byte) {
  if (tooLong_) return;
  // A text of exactly maxTextBytes_ bytes is still held. With a limit of 5, `[1,2]` is kept, but
  // `[1,23]` loses its bytes at the sixth byte and is followed only to be counted.
  if (text_.size() == maxTextBytes_) {
    clearText();
    tooLong_ = true;
    resumeAt_ = std::string::npos;
    return;
  }
  text_.push_back(static_cast<char>(byte));
}

void JsonMessageSplitter::dropText() {
  clearText();
  tooLong_ = false;
  resumeAt_ = std::string::npos;
  nesting_.clear();
  inKey_ = false;
  state_ = State::Idle;
}

void JsonMessageSplitter::clearText() {
  // Zeroing first means the dropped bytes do not linger in the buffer that clear() keeps.
  explicit_bzero(text_.data(), text_.size());
  text_.clear();
}

}  // namespace hv

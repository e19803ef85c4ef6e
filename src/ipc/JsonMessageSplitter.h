// JsonMessageSplitter: reassembles a byte stream into complete JSON texts.
//
// The socket carries JSON texts back to back, with no length prefix and no
// terminator, and a read may hold part of a text or several texts. The
// splitter scans the bytes as they come, checking them against the JSON
// grammar (strings and their escapes, numbers, literals, nesting), and hands
// back each text once its outermost closing bracket arrives.
//
// Only objects and arrays are texts: a bare number or literal cannot be told
// complete until a later byte arrives, so top-level scalars (and bare
// strings) are dropped with any other byte that cannot begin a text.
// Whitespace between texts is skipped.
//
// Resynchronising: a byte that cannot continue the current text drops that
// text, and scanning resumes at the last "{" or "[" that the dropped text held
// inside a string (a text cut short in the middle of a string may have been
// followed by a new one there), else at the byte itself, which may begin the
// next text. So a well-formed text that follows garbage is still found, and
// every byte is scanned at most twice. A text that
// grows past the size limit is dropped, but is still followed to its end so
// that its inner objects are not mistaken for texts. Nesting deeper than
// kMaxDepth (which the JSON reader would refuse anyway) counts as a byte that
// cannot continue the text.
//
// One splitter serves one stream; it keeps state between feeds. Not
// thread-safe: one thread feeds it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace hv {

class JsonMessageSplitter {
 public:
  // The deepest nesting of objects and arrays that a text may have.
  static constexpr std::size_t kMaxDepth = 512;

  // `maxTextBytes`: the longest text handed back; longer ones are dropped.
  explicit JsonMessageSplitter(std::size_t maxTextBytes);
  ~JsonMessageSplitter();
  JsonMessageSplitter(const JsonMessageSplitter&) = delete;
  JsonMessageSplitter& operator=(const JsonMessageSplitter&) = delete;

  // Scans `bytes` and answers the texts they complete, in stream order
  // (empty when none). Does not block.
  std::vector<std::string> feed(std::string_view bytes);

  // Forgets any partly received text, as at the start of a new stream; the
  // bytes held are cleared first. Does not block.
  void reset();

  // YES while a text has begun and not yet ended or been dropped.
  bool inText() const { return state_ != State::Idle; }

  // How many texts have been dropped for passing the size limit since the
  // last call; the count starts again at 0. Does not block.
  std::size_t takeTooLongTexts();

 private:
  enum class State {
    Idle,            // between texts
    ValueOrClose,    // after "[": a value or "]"
    KeyOrClose,      // after "{": a key or "}"
    Value,           // after ":" or "," in an array
    Key,             // after "," in an object
    Colon,           // after a key
    CommaOrClose,    // after a value inside an object or an array
    String,          // inside a string
    Escape,          // after a backslash in a string
    UnicodeEscape,   // inside "\uXXXX"
    Minus,           // after a leading "-"
    Zero,            // after a leading "0"
    Integer,         // inside the integer digits
    Point,           // after "."
    Fraction,        // inside the fraction digits
    Exponent,        // after "e" or "E"
    ExponentSign,    // after the exponent's sign
    ExponentDigits,  // inside the exponent digits
    Literal,         // inside true, false or null
  };

  // Feeds one byte, resynchronising when it cannot continue the current
  // text; `mayResume`: whether to resume inside the dropped text.
  void scan(unsigned char byte, bool mayResume);
  // Feeds one byte; NO when it cannot continue the current text.
  bool step(unsigned char byte);
  // Moves the grammar on by one byte that step() has already kept.
  bool advance(unsigned char byte);
  bool startValue(unsigned char byte);
  bool openContainer(char bracket);
  bool closeContainer(char bracket);
  // The state after a value (or a key) has ended.
  void endValue();
  // Ends a number at `byte`, which is not part of it, and feeds the byte on.
  bool endNumber(unsigned char byte);
  // Holds `byte` as part of the current text, until the text is too long.
  void keep(unsigned char byte);
  void dropText();
  // Zeroes and empties the held bytes.
  void clearText();

  const std::size_t maxTextBytes_;
  State state_ = State::Idle;
  // The open containers, innermost last: '{' or '['.
  std::string nesting_;
  // Whether the string being scanned is an object's key.
  bool inKey_ = false;
  // Hex digits still expected in "\uXXXX".
  int unicodeDigitsLeft_ = 0;
  // The rest of the literal being scanned ("rue" after "t").
  std::string_view literalLeft_;
  // The bytes of the current text; unused once the text is too long.
  std::string text_;
  bool tooLong_ = false;
  // Texts that ended after passing the size limit, not yet taken.
  std::size_t tooLongTexts_ = 0;
  // Where in text_ the last "{" or "[" inside a string lies, or npos.
  std::size_t resumeAt_ = std::string::npos;
  std::vector<std::string> completed_;
};

}  // namespace hv

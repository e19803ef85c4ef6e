// XMLPlistReader: reads the XML property-list format with libxml2's SAX
// parser, building the value as elements close (no document tree is kept).
//
// The document is read from the bytes given and nothing else: no network,
// no external DTD or entity is ever loaded. Its encoding is told as XML does:
// a byte-order mark (UTF-8, UTF-16 little- or big-endian) or the encoding of
// the XML declaration; UTF-8 without either. A DOCTYPE line (the standard
// plist one or any other) is accepted and not fetched; a document whose
// internal subset declares an entity answers none, and so does a reference
// to any entity but the five predefined ones (character references are
// fine). The top element is <plist> holding exactly one value element, or a
// value element itself. Comments and processing instructions are skipped,
// except inside <integer>, <real> and <date>, which hold only their text.
//
// Type mapping:
// - <dict>: a dictionary in document order; <key> and a value element
//   alternate. A repeated key keeps its first place and its last value. A
//   key without a value or a value without a key answers none.
// - <array>: an array.
// - <string>, and <key> in a dictionary: the text, with entities and CDATA
//   sections resolved and line ends as XML reads them. A control character
//   that XML 1.0 cannot hold (U+0001 to U+001F but tab, line feed and
//   carriage return), written as a character reference or as itself, is
//   read as that character, as XMLPlistWriter writes them and the original
//   platform reads them; NUL answers none. The exception is a CDATA
//   section: the XML library gives up on the section at a control
//   character, so one there answers none (a reference outside the section
//   reads). Character references follow XML's rule wherever they stand,
//   after a control character too: decimal, or "x" and hexadecimal digits,
//   leading zeros at any length, for a character XML 1.0 holds or one of
//   those control characters; U+FFFE, U+FFFF, surrogates and anything past
//   U+10FFFF answer none.
// - <integer>: blanks, an optional sign ('+' or '-'), blanks, then either
//   decimal digits (leading zeros are fine: "010" is ten) or "0x"/"0X" and
//   hexadecimal digits, then blanks. From -9223372036854775808 to
//   18446744073709551615; a value above the signed 64-bit range answers an
//   unsigned integer. Empty, any other character, or out of range: none.
// - <real>: blanks around an optional sign and a decimal number (digits, an
//   optional fraction, an optional exponent) or "nan", "inf", "infinity" in
//   any case; a number beyond the range of a double reads as an infinity,
//   one too small as zero.
// - <true/> and <false/>: booleans (blanks inside are fine).
// - <date>: "YYYY-MM-DDTHH:MM:SSZ" in UTC with blanks around, a year from
//   0001 to 9999 in the Gregorian calendar, month 01-12, day 01-31 (a day past
//   the month's end rolls into the next month), hour 00-23, minute 00-59,
//   second 00-60; a date in whole seconds.
// - <data>: Base64, blanks anywhere skipped, '=' padding optional but only
//   at the end; any other character answers none. <data/> is empty data.
// A keyed-archive reference, written as <dict><key>CF$UID</key><integer>,
// reads as that dictionary.
//
// Also none: ill-formed XML, an unknown element or one with a namespace
// prefix, text other than blanks where only elements may stand, nesting of
// arrays and dictionaries deeper than plist::kMaxDepth, values beyond the
// OutputBudget (charged as the binary reader charges them), a document of
// 2 GiB or more. Memory
// taken is the values read, the window of the input that the parser keeps
// (a few kilobytes, in UTF-8) and the text of one scalar.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Expected.h"
#include "base/Value.h"
#include "plist/OutputBudget.h"

struct _xmlError;
struct _xmlEntity;

namespace hv {

class XMLPlistReader {
 public:
  // The value the document holds; fails for any of the above. Does not
  // block beyond the computation; any thread.
  static Expected<Value> read(std::string_view xml);

 private:
  enum class Element {
    Plist,
    Dictionary,
    Array,
    Key,
    String,
    Integer,
    Real,
    Date,
    Data,
    True,
    False
  };

  // One open element: a container with what it holds so far, or a scalar
  // with its text.
  struct Frame {
    Element element;
    Value value;
    std::string text;
    std::optional<std::string> key;  // A dictionary's key waiting for its value.
  };

  explicit XMLPlistReader(void* parser) : parser_(parser) {}

  // The parser's callbacks, with the reader as context.
  static void startElement(void* context, const unsigned char* name, const unsigned char* prefix,
                           const unsigned char* uri, int namespaceCount,
                           const unsigned char** namespaces, int attributeCount, int defaultedCount,
                           const unsigned char** attributes);
  static void endElement(void* context, const unsigned char* name, const unsigned char* prefix,
                         const unsigned char* uri);
  static void characters(void* context, const unsigned char* text, int length);
  static void markupInText(void* context, const unsigned char* name, const unsigned char* data);
  static void comment(void* context, const unsigned char* text);
  static void error(void* context, _xmlError* error);
  static _xmlEntity* entity(void* context, const unsigned char* name);
  // Hands the parser the next piece of the document.
  static int readPiece(void* context, char* buffer, int length);
  static void refuse(void* context, const unsigned char* name);
  static void refuseEntity(void* context, const unsigned char* name, int type,
                           const unsigned char* publicId, const unsigned char* systemId,
                           unsigned char* content);
  static void refuseUnparsedEntity(void* context, const unsigned char* name,
                                   const unsigned char* publicId, const unsigned char* systemId,
                                   const unsigned char* notationName);

  void open(std::string_view name);
  void close();
  // Hands a finished value to the open element, or keeps it as the result.
  void deliver(Element element, Value value);
  bool mayHold(Element element) const;
  bool inScalar() const;
  // Fails the read and stops the parser; only from a callback other than
  // error().
  void fail();
  // The start of each callback: NO (and the parser stopped) once the read
  // has failed; else counts the document as well-formed again after a
  // control character.
  bool enter();

  void* parser_;
  std::vector<Frame> open_;
  int containerDepth_ = 0;
  std::optional<Value> result_;
  OutputBudget budget_;
  bool failed_ = false;
  bool tookControl_ = false;
};

}  // namespace hv

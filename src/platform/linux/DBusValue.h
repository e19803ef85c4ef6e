// DBusValue: user-info dictionaries in D-Bus messages.
//
// A user info travels as a{sv}; each value as a variant of:
//   text            s   (valid UTF-8 without NUL bytes)
//   integer         x   (an unsigned integer above the signed range: t)
//   real            d
//   boolean         b
//   date            d   seconds since 1970; it arrives as a real
//   data            ay
//   array           av
//   dictionary      a{sv}
// A dictionary that holds, anywhere inside, a value that D-Bus cannot carry is
// not appended at all, so that nothing reaches a peer in a shape that its
// sender never made: the null value, texts that are not valid UTF-8 or hold a
// NUL byte or a character that sd-bus refuses (or keys that are such texts),
// and arrays or dictionaries nested more than kMaximumNesting deep, which the
// bus would refuse.
//
// Reading maps the same types back: s, x and d, b, ay, av and a{sv} as above,
// t as an unsigned integer, and, for peers that use them, the narrower
// integers y, n, q, i and u as integers. A value of any other type is left
// out.
#pragma once

#include <systemd/sd-bus.h>

#include <optional>
#include <string_view>

#include "base/Value.h"

namespace hv {

class DBusValue {
 public:
  // A user info with arrays or dictionaries nested deeper than this inside it
  // is neither posted nor taken in (DBusBodyLimits). The bus drops the
  // connection of a sender whose message nests more than 64 containers, and
  // each level here costs three (variant, array, dictionary entry), which
  // allows 20; this keeps a margin.
  static constexpr int kMaximumNesting = 16;

  // Appends `dictionary` to `message` as a{sv}. Never blocks; any thread
  // that owns the message. Answers NO when the dictionary holds a value that
  // D-Bus cannot carry or sd-bus refuses an append; the message must then be
  // dropped.
  static bool appendDictionary(sd_bus_message* message, const Dictionary& dictionary);

  // Reads the a{sv} at the message's read position. Never blocks. Answers
  // nullopt when the next item is not a{sv} or cannot be read.
  static std::optional<Dictionary> readDictionary(sd_bus_message* message);

  // Whether D-Bus accepts `text` as a string: valid UTF-8 of characters that
  // sd-bus accepts, without NUL bytes.
  static bool isCarriableText(std::string_view text);

 private:
  // Whether `value` itself (not what it holds) can go out `nesting` levels
  // below the user info.
  static bool carries(const Value& value, int nesting);
  static bool appendDictionaryAt(sd_bus_message* message, const Dictionary& dictionary,
                                 int nesting);
  static bool appendArray(sd_bus_message* message, const Array& array, int nesting);
  static bool appendVariant(sd_bus_message* message, const Value& value, int nesting);
  // Reads one variant into `*value` (left empty for a type that is left
  // out); NO when the message cannot be read.
  static bool readVariant(sd_bus_message* message, std::optional<Value>* value);
  static bool readBasic(sd_bus_message* message, char type, std::optional<Value>* value);
  static std::optional<Array> readArray(sd_bus_message* message);
};

}  // namespace hv

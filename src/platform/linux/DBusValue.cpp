/*
 * Converts between the program's Value trees and the D-Bus a{sv} encoding used for user infos.
 * Appending walks a dictionary recursively: appendDictionaryAt and appendArray check each member
 * with carries before appendVariant writes it, and appendVariant calls back into them one level
 * deeper, so the depth limit and the text rules hold at every level. Reading mirrors this:
 * readDictionary and readArray loop over their items, and readVariant hands the variant's inner
 * signature to readBasic or back to the container readers. Values of unmapped types come back
 * empty and are dropped by their container, and any read or append failure ends the whole call
 * with false or nullopt.
 */
#include "platform/linux/DBusValue.h"

#include <cstdint>
#include <limits>
#include <string>

#include "base/UnicodeText.h"

namespace hv {

namespace {

// Beyond well-formed UTF-8, the characters that sd-bus accepts in a string:
// no NUL, none of the noncharacters U+FDD0..U+FDEF and U+xxFFFE/F.
bool isAcceptedCharacter(char32_t c) {
  if (c == 0) return false;
  if (c >= 0xfdd0 && c <= 0xfdef) return false;
  // Masking with 0xfffe catches the last two code points of every plane: U+1FFFF gives 0xfffe and
  // is refused, while U+FFFD gives 0xfffc and passes.
  return (c & 0xfffe) != 0xfffe;
}

// Reads a basic value as sd-bus stores it (`Raw`) into a Value made from it
// as `Stored`.
template <typename Raw, typename Stored>
bool readAs(sd_bus_message* message, char type, std::optional<Value>* value) {
  Raw raw{};
  if (sd_bus_message_read_basic(message, type, &raw) < 0) return false;
  *value = Value(static_cast<Stored>(raw));
  return true;
}

}  // namespace

bool DBusValue::isCarriableText(std::string_view text) {
  // Decodes one character at a time; the first invalid sequence or refused character answers
  // false, and the empty text passes.
  for (std::size_t offset = 0; offset < text.size();) {
    const UnicodeText::Character character = UnicodeText::decode(text, offset);
    if (!character.valid || !isAcceptedCharacter(character.codePoint)) return false;
    offset += character.length;
  }
  return true;
}

bool DBusValue::carries(const Value& value, int nesting) {
  // Only containers are measured against the depth. A user info's own values are at nesting 0 and
  // each container's members one deeper, so a container at nesting 15 passes and one at 16 is
  // refused, which allows 16 nested levels.
  switch (value.type()) {
    case Value::Type::Null:
      return false;
    case Value::Type::String:
      return isCarriableText(*value.asString());
    case Value::Type::Array:
    case Value::Type::Dictionary:
      return nesting < kMaximumNesting;
    default:
      return true;
  }
}

bool DBusValue::appendDictionary(sd_bus_message* message, const Dictionary& dictionary) {
  return appendDictionaryAt(message, dictionary, 0);
}

bool DBusValue::appendDictionaryAt(sd_bus_message* message, const Dictionary& dictionary,
                                   int nesting) {
  if (sd_bus_message_open_container(message, 'a', "{sv}") < 0) return false;
  for (const auto& [key, value] : dictionary) {
    // Every check runs before the entry is opened, and the first refusal returns at once.
    if (!isCarriableText(key) || !carries(value, nesting) ||
        sd_bus_message_open_container(message, 'e', "sv") < 0 ||
        sd_bus_message_append_basic(message, 's', key.c_str()) < 0 ||
        !appendVariant(message, value, nesting) || sd_bus_message_close_container(message) < 0)
      return false;
  }
  return sd_bus_message_close_container(message) >= 0;
}

bool DBusValue::appendArray(sd_bus_message* message, const Array& array, int nesting) {
  if (sd_bus_message_open_container(message, 'a', "v") < 0) return false;
  for (const Value& element : array) {
    if (!carries(element, nesting) || !appendVariant(message, element, nesting)) return false;
  }
  return sd_bus_message_close_container(message) >= 0;
}

bool DBusValue::appendVariant(sd_bus_message* message, const Value& value, int nesting) {
  switch (value.type()) {
    case Value::Type::Boolean:
      return sd_bus_message_append(message, "v", "b", *value.asBoolean() ? 1 : 0) >= 0;
    case Value::Type::Integer:
      return sd_bus_message_append(message, "v", "x", *value.asInteger()) >= 0;
    case Value::Type::UnsignedInteger: {
      const std::uint64_t u = *value.asUnsignedInteger();
      // Values up to the int64 maximum go as x, like signed integers; only larger ones, such as
      // 2^63, go as t.
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return sd_bus_message_append(message, "v", "x", static_cast<std::int64_t>(u)) >= 0;
      return sd_bus_message_append(message, "v", "t", u) >= 0;
    }
    case Value::Type::Real:
      return sd_bus_message_append(message, "v", "d", *value.asReal()) >= 0;
    case Value::Type::Date:
      return sd_bus_message_append(message, "v", "d", value.asDate()->secondsSince1970) >= 0;
    case Value::Type::String:
      return sd_bus_message_append(message, "v", "s", value.asString()->c_str()) >= 0;
    case Value::Type::Data: {
      const Data& data = *value.asData();
      return sd_bus_message_open_container(message, 'v', "ay") >= 0 &&
             sd_bus_message_append_array(message, 'y', data.data(), data.size()) >= 0 &&
             sd_bus_message_close_container(message) >= 0;
    }
    case Value::Type::Array:
      // The array's members sit one level deeper, so carries compares them at nesting + 1.
      return sd_bus_message_open_container(message, 'v', "av") >= 0 &&
             appendArray(message, *value.asArray(), nesting + 1) &&
             sd_bus_message_close_container(message) >= 0;
    case Value::Type::Dictionary:
      return sd_bus_message_open_container(message, 'v', "a{sv}") >= 0 &&
             appendDictionaryAt(message, *value.asDictionary(), nesting + 1) &&
             sd_bus_message_close_container(message) >= 0;
    // Null has no D-Bus form and falls through to false.
    case Value::Type::Null:
      break;
  }
  return false;
}

std::optional<Dictionary> DBusValue::readDictionary(sd_bus_message* message) {
  // Entering answers 0 when the next item is not a{sv}, so that case and errors both give nullopt.
  if (sd_bus_message_enter_container(message, 'a', "{sv}") <= 0) return std::nullopt;
  Dictionary dictionary;
  int entered;
  // Each pass enters one {sv} entry; 0 means no entries remain and a negative value is an error,
  // told apart after the loop.
  while ((entered = sd_bus_message_enter_container(message, 'e', "sv")) > 0) {
    const char* key = nullptr;
    std::optional<Value> value;
    if (sd_bus_message_read_basic(message, 's', &key) < 0 || !readVariant(message, &value) ||
        sd_bus_message_exit_container(message) < 0)
      return std::nullopt;
    // A value of an unmapped type comes back empty, and its key is left out.
    if (value) dictionary.set(key, std::move(*value));
  }
  if (entered < 0 || sd_bus_message_exit_container(message) < 0) return std::nullopt;
  return dictionary;
}

std::optional<Array> DBusValue::readArray(sd_bus_message* message) {
  if (sd_bus_message_enter_container(message, 'a', "v") <= 0) return std::nullopt;
  Array array;
  int atEnd;
  // at_end answers 0 while items remain, a positive value at the end of the entered array and a
  // negative one on error. An array of three variants where one holds an unmapped type yields two
  // elements.
  while ((atEnd = sd_bus_message_at_end(message, 0)) == 0) {
    std::optional<Value> element;
    if (!readVariant(message, &element)) return std::nullopt;
    if (element) array.push_back(std::move(*element));
  }
  if (atEnd < 0 || sd_bus_message_exit_container(message) < 0) return std::nullopt;
  return array;
}

bool DBusValue::readVariant(sd_bus_message* message, std::optional<Value>* value) {
  char type = 0;
  const char* contents = nullptr;
  // contents is the signature inside the variant, such as "s" or "a{sv}".
  if (sd_bus_message_peek_type(message, &type, &contents) <= 0 || type != 'v') return false;
  const std::string signature = contents;
  // A one-character signature is a basic type; readBasic skips unmapped ones inside the entered
  // variant, so the exit at the end still matches.
  if (signature.size() == 1) {
    if (sd_bus_message_enter_container(message, 'v', contents) <= 0 ||
        !readBasic(message, signature[0], value))
      return false;
  } else if (signature == "ay") {
    const void* bytes = nullptr;
    std::size_t size = 0;
    if (sd_bus_message_enter_container(message, 'v', contents) <= 0 ||
        sd_bus_message_read_array(message, 'y', &bytes, &size) < 0)
      return false;
    const auto* first = static_cast<const std::uint8_t*>(bytes);
    *value = Data(first, first + size);
  } else if (signature == "av" || signature == "a{sv}") {
    if (sd_bus_message_enter_container(message, 'v', contents) <= 0) return false;
    if (signature == "av") {
      auto array = readArray(message);
      if (!array) return false;
      *value = std::move(*array);
    } else {
      auto dictionary = readDictionary(message);
      if (!dictionary) return false;
      *value = std::move(*dictionary);
    }
  } else {
    // Any other signature, such as ai or (ss), is skipped as a whole variant without being
    // entered, so there is nothing to exit and *value stays empty.
    return sd_bus_message_skip(message, "v") >= 0;
  }
  return sd_bus_message_exit_container(message) >= 0;
}

// Reads the basic value of `type` inside an entered variant. A type outside
// the mapping is skipped and leaves `*value` empty.
bool DBusValue::readBasic(sd_bus_message* message, char type, std::optional<Value>* value) {
  switch (type) {
    case 's':
      return readAs<const char*, const char*>(message, type, value);
    case 'b':
      // sd-bus reads a D-Bus boolean into an int, which becomes bool here.
      return readAs<int, bool>(message, type, value);
    case 'y':
      // Narrow integers widen to long long with the same value: a u of 4294967295 becomes the
      // integer 4294967295.
      return readAs<std::uint8_t, long long>(message, type, value);
    case 'n':
      return readAs<std::int16_t, long long>(message, type, value);
    case 'q':
      return readAs<std::uint16_t, long long>(message, type, value);
    case 'i':
      return readAs<std::int32_t, long long>(message, type, value);
    case 'u':
      return readAs<std::uint32_t, long long>(message, type, value);
    case 'x':
      return readAs<std::int64_t, long long>(message, type, value);
    case 't':
      // t keeps its unsigned type, so values above the signed range survive.
      return readAs<std::uint64_t, unsigned long long>(message, type, value);
    case 'd':
      return readAs<double, double>(message, type, value);
    default:
      // Skipping with a null signature passes over the next complete item, here the variant's
      // single value.
      return sd_bus_message_skip(message, nullptr) >= 0;
  }
}

}  // namespace hv

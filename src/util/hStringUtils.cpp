/*
 * Converts between Value trees and JSON through nlohmann. toJSON builds an ordered_json
 * recursively and refuses the whole value if any part of it cannot be carried by JSON; the callers
 * then dump the result either pretty-printed with a two-space indent or compact. Parsing goes the
 * other way, through sax_parse and JSONValueBuilder, with the same kMaxJSONDepth limit. Every
 * overload of toArrayOrNSDictionary ends in toArrayOrNSDictionaryWithData.
 */
#include "util/hStringUtils.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "base/UnicodeText.h"
#include "util/JSONValueBuilder.h"

namespace hv {

namespace {

constexpr int kPrettyIndent = 2;

// The JSON form of `value`, or none when JSON cannot carry it.
std::optional<nlohmann::ordered_json> toJSON(const Value& value, int depth) {
  switch (value.type()) {
    case Value::Type::Null:
      return nlohmann::ordered_json(nullptr);
    case Value::Type::Boolean:
      return nlohmann::ordered_json(*value.asBoolean());
    case Value::Type::Integer:
      return nlohmann::ordered_json(*value.asInteger());
    case Value::Type::UnsignedInteger:
      return nlohmann::ordered_json(*value.asUnsignedInteger());
    case Value::Type::Real:
      // NaN and the infinities have no JSON number form, so the whole conversion fails instead of
      // writing a substitute.
      if (!std::isfinite(*value.asReal())) return std::nullopt;
      return nlohmann::ordered_json(*value.asReal());
    case Value::Type::String:
      // Strings are checked here because dump throws on invalid UTF-8 under its default error
      // handling.
      if (!UnicodeText::isValidUTF8(*value.asString())) return std::nullopt;
      return nlohmann::ordered_json(*value.asString());
    case Value::Type::Array: {
      // `depth` counts the containers above this one; with a limit of N, a container at depth N is
      // refused, so at most N levels of nesting convert.
      if (depth >= hStringUtils::kMaxJSONDepth) return std::nullopt;
      nlohmann::ordered_json array = nlohmann::ordered_json::array();
      for (const Value& element : *value.asArray()) {
        std::optional<nlohmann::ordered_json> json = toJSON(element, depth + 1);
        // One element that cannot be converted fails the whole value; nothing partial is answered.
        if (!json) return std::nullopt;
        array.push_back(std::move(*json));
      }
      return array;
    }
    case Value::Type::Dictionary: {
      if (depth >= hStringUtils::kMaxJSONDepth) return std::nullopt;
      nlohmann::ordered_json object = nlohmann::ordered_json::object();
      for (const auto& [key, element] : *value.asDictionary()) {
        std::optional<nlohmann::ordered_json> json = toJSON(element, depth + 1);
        if (!json || !UnicodeText::isValidUTF8(key)) return std::nullopt;
        // An ordered_json keeps insertion order, so the output lists members in the dictionary's
        // iteration order.
        object[key] = std::move(*json);
      }
      return object;
    }
    case Value::Type::Date:
    case Value::Type::Data:
      // Dates and binary data have no JSON form here, so any Value that contains one cannot be
      // converted.
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

bool hStringUtils::isNullString(const Value* value) { return value == nullptr || value->isNull(); }

bool hStringUtils::isNullString(const std::optional<Value>& value) {
  return isNullString(value ? &*value : nullptr);
}

std::optional<Data> hStringUtils::toJSONData(const std::optional<Value>& value) {
  // The pretty forms write only arrays and dictionaries; a lone string or number gives none here,
  // while toCompactJSONString accepts any value that converts.
  if (!value || !(value->isDictionary() || value->isArray())) return std::nullopt;
  const std::optional<nlohmann::ordered_json> json = toJSON(*value, 0);
  if (!json) return std::nullopt;
  // Invalid UTF-8 and non-finite reals are refused before this point; the catch turns any other
  // dump error into none.
  try {
    const std::string text = json->dump(kPrettyIndent);
    if (text.empty()) return std::nullopt;
    return Data(text.begin(), text.end());
  } catch (const nlohmann::ordered_json::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> hStringUtils::toJSONString(const std::optional<Value>& value) {
  if (!value) return std::nullopt;
  const std::optional<Data> bytes = toJSONData(value);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

std::optional<std::string> hStringUtils::toCompactJSONString(const Value& value) {
  const std::optional<nlohmann::ordered_json> json = toJSON(value, 0);
  if (!json) return std::nullopt;
  try {
    return json->dump();
  } catch (const nlohmann::ordered_json::exception&) {
    return std::nullopt;
  }
}

std::optional<Value> hStringUtils::toArrayOrNSDictionaryWithData(const std::optional<Data>& data) {
  if (!data) return std::nullopt;
  JSONValueBuilder builder(kMaxJSONDepth);
  try {
    // sax_parse answers false when a builder event refuses (the depth limit, binary) or on a parse
    // error, and any exception the library throws also becomes none.
    if (!nlohmann::json::sax_parse(data->begin(), data->end(), &builder)) return std::nullopt;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  // Any top-level JSON value is answered, not only an array or a dictionary: the text 42, for
  // example, gives an integer Value.
  return builder.result();
}

std::optional<Value> hStringUtils::toArrayOrNSDictionary(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  // The text's bytes are handed to the parser exactly as they are.
  return toArrayOrNSDictionaryWithData(stringToNSData(text));
}

std::optional<Value> hStringUtils::toArrayOrNSDictionary(const std::string& text) {
  return toArrayOrNSDictionary(std::optional<std::string>(text));
}

std::optional<Value> hStringUtils::toArrayOrNSDictionary(const std::optional<Value>& text) {
  // An absent or null Value, and any Value that is not a string (even a dictionary), give none;
  // only a string Value is parsed as JSON text.
  if (isNullString(text) || !text->isString()) return std::nullopt;
  return toArrayOrNSDictionary(*text->asString());
}

std::optional<Data> hStringUtils::stringToNSData(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return Data(text->begin(), text->end());
}

}  // namespace hv

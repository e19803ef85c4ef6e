/*
 * Converts Value trees and notifications to single-line JSON for hvpeer's output. toJSON maps each
 * Value type recursively into order-keeping JSON, and dump writes it compactly, replacing invalid
 * UTF-8.
 */
#include "tools/hvpeer/JsonLine.h"

#include <nlohmann/json.hpp>

namespace hv {

namespace {

// Objects keep the order of the dictionary's members.
nlohmann::ordered_json toJSON(const Value& value) {
  switch (value.type()) {
    case Value::Type::Null:
      return nullptr;
    case Value::Type::Boolean:
      return *value.asBoolean();
    case Value::Type::Integer:
      return *value.asInteger();
    case Value::Type::UnsignedInteger:
      return *value.asUnsignedInteger();
    case Value::Type::Real:
      return *value.asReal();
    case Value::Type::String:
      return *value.asString();
    case Value::Type::Date:
      // Dates lose their type and become plain seconds since 1970.
      return value.asDate()->secondsSince1970;
    case Value::Type::Data:
      return *value.asData();
    case Value::Type::Array: {
      nlohmann::ordered_json array = nlohmann::ordered_json::array();
      for (const Value& element : *value.asArray()) array.push_back(toJSON(element));
      return array;
    }
    case Value::Type::Dictionary: {
      nlohmann::ordered_json object = nlohmann::ordered_json::object();
      for (const auto& [key, element] : *value.asDictionary()) object[key] = toJSON(element);
      return object;
    }
  }
  // Reached only for a type value outside the listed cases; answers null.
  return nullptr;
}

// Text that is not valid UTF-8 is written with replacement characters
// instead of failing.
std::string dump(const nlohmann::ordered_json& json) {
  // An indent of -1 gives the compact form with no newlines, so each result is exactly one output
  // line.
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

std::string JsonLine::of(const Value& value) { return dump(toJSON(value)); }

std::string JsonLine::of(const Notification& notification) {
  nlohmann::ordered_json line = nlohmann::ordered_json::object();
  line["name"] = notification.name;
  // An absent user info becomes JSON null rather than a missing key, so every line has both
  // members.
  line["userInfo"] = notification.userInfo ? toJSON(*notification.userInfo) : nullptr;
  return dump(line);
}

}  // namespace hv

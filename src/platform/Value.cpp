/*
 * Implements the ordered text-keyed Dictionary, Value's numeric conversion and equality, and the
 * one-line debug form returned by describe. A Dictionary keeps its entries in a vector in
 * insertion order. Once it holds kIndexedSize entries it also keeps index_, a hash map from each
 * key to its position. set, erase and rebuildIndex keep that map in step with the vector, and
 * positionOf relies on it. Value equality treats signed and unsigned integers as one kind. The
 * description code recurses through arrays and dictionaries.
 */
#include "platform/Value.h"

#include <cmath>
#include <cstdio>

namespace hv {

Dictionary::Dictionary(std::initializer_list<Entry> entries) {
  for (const auto& entry : entries) set(entry.first, entry.second);
}

// The index is used only from kIndexedSize entries on. Below that, index_ is empty and the vector
// is searched in order.
std::optional<std::size_t> Dictionary::positionOf(const std::string& key) const {
  if (entries_.size() >= kIndexedSize) {
    auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    return it->second;
  }
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].first == key) return i;
  return std::nullopt;
}

void Dictionary::rebuildIndex() {
  index_.clear();
  // Below the threshold index_ is left empty, which is the state positionOf expects for a small
  // dictionary.
  if (entries_.size() < kIndexedSize) return;
  for (std::size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].first, i);
}

const Value* Dictionary::find(const std::string& key) const {
  const auto position = positionOf(key);
  return position ? &entries_[*position].second : nullptr;
}

Value* Dictionary::find(const std::string& key) {
  const auto position = positionOf(key);
  return position ? &entries_[*position].second : nullptr;
}

void Dictionary::set(std::string key, Value value) {
  // An existing key keeps its position, so replacing a value never changes the order or the index.
  if (Value* existing = find(key)) {
    *existing = std::move(value);
    return;
  }
  entries_.emplace_back(std::move(key), std::move(value));
  // When the 16th entry is added, the whole index is built. Each later entry adds only itself at
  // its position: the 17th key maps to 16.
  if (entries_.size() == kIndexedSize)
    rebuildIndex();
  else if (entries_.size() > kIndexedSize)
    index_.emplace(entries_.back().first, entries_.size() - 1);
}

bool Dictionary::erase(const std::string& key) {
  const auto position = positionOf(key);
  if (!position) return false;
  // Erasing shifts every later entry down one place, so the index is rebuilt. If the size drops
  // below the threshold, the rebuild empties it.
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(*position));
  rebuildIndex();
  return true;
}

std::vector<Dictionary::Entry>::const_iterator Dictionary::begin() const {
  return entries_.begin();
}

std::vector<Dictionary::Entry>::const_iterator Dictionary::end() const { return entries_.end(); }

bool Dictionary::operator==(const Dictionary& other) const {
  // Keys are unique on each side, so equal sizes plus every one of our keys matching in `other`
  // means the key sets are the same.
  if (size() != other.size()) return false;
  for (const auto& [key, value] : entries_) {
    const Value* theirs = other.find(key);
    if (theirs == nullptr || !(*theirs == value)) return false;
  }
  return true;
}

bool Value::isInteger() const { return type() == Type::Integer || type() == Type::UnsignedInteger; }

std::optional<double> Value::numberValue() const {
  // Booleans convert to 1.0 or 0.0 even though isNumber is false for them. Integers above 2^53 may
  // be rounded.
  if (const auto* b = asBoolean()) return *b ? 1.0 : 0.0;
  if (const auto* i = asInteger()) return static_cast<double>(*i);
  if (const auto* u = asUnsignedInteger()) return static_cast<double>(*u);
  if (const auto* d = asReal()) return *d;
  return std::nullopt;
}

const Value* Value::find(const std::string& key) const {
  const Dictionary* dictionary = asDictionary();
  return dictionary ? dictionary->find(key) : nullptr;
}

bool Value::operator==(const Value& other) const {
  // Integers compare by value whether stored signed or unsigned.
  if (isInteger() && other.isInteger()) {
    const auto* a = asInteger();
    const auto* b = other.asInteger();
    if (a && b) return *a == *b;
    const auto* ua = asUnsignedInteger();
    const auto* ub = other.asUnsignedInteger();
    if (ua && ub) return *ua == *ub;
    // Here exactly one side is signed and the other unsigned. A negative signed value never equals
    // an unsigned one: -1 against UINT64_MAX gives false, while 5 against 5u gives true.
    const std::int64_t s = a ? *a : *b;
    const std::uint64_t u = ua ? *ua : *ub;
    return s >= 0 && static_cast<std::uint64_t>(s) == u;
  }
  // std::variant equality first requires the same alternative, so the integer 1 differs from the
  // real 1.0 and from true.
  return storage_ == other.storage_;
}

namespace {

void appendQuoted(std::string& out, const std::string& text) {
  out += '"';
  for (char c : text) {
    // Only quotes and backslashes are escaped; every other byte is copied as it is.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

void appendDescription(std::string& out, const Value& value) {
  char buffer[64];
  switch (value.type()) {
    case Value::Type::Null:
      out += "null";
      break;
    case Value::Type::Boolean:
      out += *value.asBoolean() ? "true" : "false";
      break;
    case Value::Type::Integer:
      out += std::to_string(*value.asInteger());
      break;
    case Value::Type::UnsignedInteger:
      out += std::to_string(*value.asUnsignedInteger());
      break;
    case Value::Type::Real:
      // %.17g prints enough digits to read the same double back, and 64 bytes holds any such
      // output.
      std::snprintf(buffer, sizeof buffer, "%.17g", *value.asReal());
      out += buffer;
      break;
    case Value::Type::String:
      appendQuoted(out, *value.asString());
      break;
    case Value::Type::Date:
      std::snprintf(buffer, sizeof buffer, "<date %.3f>", value.asDate()->secondsSince1970);
      out += buffer;
      break;
    case Value::Type::Data:
      out += "<data " + std::to_string(value.asData()->size()) + " bytes>";
      break;
    case Value::Type::Array: {
      out += '[';
      bool first = true;
      for (const auto& element : *value.asArray()) {
        if (!first) out += ',';
        first = false;
        appendDescription(out, element);
      }
      out += ']';
      break;
    }
    case Value::Type::Dictionary: {
      out += '{';
      bool first = true;
      // Keys appear in insertion order, because iteration walks entries_.
      for (const auto& [key, element] : *value.asDictionary()) {
        if (!first) out += ',';
        first = false;
        appendQuoted(out, key);
        out += ':';
        appendDescription(out, element);
      }
      out += '}';
      break;
    }
  }
}

}  // namespace

std::string describe(const Value& value) {
  std::string out;
  appendDescription(out, value);
  return out;
}

}  // namespace hv

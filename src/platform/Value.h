// Value: the one property-list value type that the agent passes around.
//
// Notification user info, application records, preferences, Info.plist
// contents and parsed JSON are all Values. A Value is one of: the null value
// (distinct from an absent value, which is std::optional<Value> without a
// value or a null pointer), a boolean, a signed or unsigned 64-bit integer, a
// real, a text (UTF-8 in std::string), a date, data, an array or a dictionary
// whose keys are texts and which keeps its insertion order.
//
// Values are plain data: copyable, comparable, and safe to use from any thread
// as long as one Value is not written by two threads at once.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace hv {

class Value;

// A point in time, as seconds since 1970-01-01 00:00:00 UTC.
struct Date {
  double secondsSince1970 = 0;
  bool operator==(const Date&) const = default;
};

using Data = std::vector<std::uint8_t>;
using Array = std::vector<Value>;

// A dictionary with text keys that keeps the order in which keys were first
// set. Setting an existing key replaces its value in place. Small
// dictionaries are searched in order; larger ones keep a hash index, so that
// building one from n keys (a JSON object from a peer) stays linear.
class Dictionary {
 public:
  using Entry = std::pair<std::string, Value>;

  Dictionary() = default;
  Dictionary(std::initializer_list<Entry> entries);

  // The value under `key`, or nullptr when the key is absent.
  const Value* find(const std::string& key) const;
  Value* find(const std::string& key);
  bool contains(const std::string& key) const { return find(key) != nullptr; }

  void set(std::string key, Value value);
  bool erase(const std::string& key);

  std::size_t size() const;
  bool empty() const;
  std::vector<Entry>::const_iterator begin() const;
  std::vector<Entry>::const_iterator end() const;

  // Equal when both hold the same keys with equal values, in any order.
  bool operator==(const Dictionary& other) const;

 private:
  // From this size on, lookups go through index_.
  static constexpr std::size_t kIndexedSize = 16;
  std::optional<std::size_t> positionOf(const std::string& key) const;
  void rebuildIndex();

  std::vector<Entry> entries_;
  // Key to position in entries_; empty while the dictionary is small.
  std::unordered_map<std::string, std::size_t> index_;
};

class Value {
 public:
  enum class Type {
    Null,
    Boolean,
    Integer,
    UnsignedInteger,
    Real,
    String,
    Date,
    Data,
    Array,
    Dictionary
  };

  // The null value.
  Value() = default;
  static Value null() { return Value(); }

  Value(bool b) : storage_(b) {}
  Value(int i) : storage_(static_cast<std::int64_t>(i)) {}
  Value(long i) : storage_(static_cast<std::int64_t>(i)) {}
  Value(long long i) : storage_(static_cast<std::int64_t>(i)) {}
  Value(unsigned u) : storage_(static_cast<std::int64_t>(u)) {}
  Value(unsigned long u) : storage_(static_cast<std::uint64_t>(u)) {}
  Value(unsigned long long u) : storage_(static_cast<std::uint64_t>(u)) {}
  Value(double d) : storage_(d) {}
  Value(const char* s) : storage_(std::string(s)) {}
  Value(std::string s) : storage_(std::move(s)) {}
  Value(hv::Date d) : storage_(d) {}
  Value(hv::Data d) : storage_(std::move(d)) {}
  Value(hv::Array a) : storage_(std::move(a)) {}
  Value(hv::Dictionary d) : storage_(std::move(d)) {}

  Type type() const { return static_cast<Type>(storage_.index()); }
  bool isNull() const { return type() == Type::Null; }
  bool isBoolean() const { return type() == Type::Boolean; }
  // A signed or unsigned integer.
  bool isInteger() const;
  bool isReal() const { return type() == Type::Real; }
  // An integer or a real.
  bool isNumber() const { return isInteger() || isReal(); }
  bool isString() const { return type() == Type::String; }
  bool isDate() const { return type() == Type::Date; }
  bool isData() const { return type() == Type::Data; }
  bool isArray() const { return type() == Type::Array; }
  bool isDictionary() const { return type() == Type::Dictionary; }

  // Typed access: nullptr when the value is of another type.
  const bool* asBoolean() const { return std::get_if<bool>(&storage_); }
  const std::int64_t* asInteger() const { return std::get_if<std::int64_t>(&storage_); }
  const std::uint64_t* asUnsignedInteger() const { return std::get_if<std::uint64_t>(&storage_); }
  const double* asReal() const { return std::get_if<double>(&storage_); }
  const std::string* asString() const { return std::get_if<std::string>(&storage_); }
  const hv::Date* asDate() const { return std::get_if<hv::Date>(&storage_); }
  const hv::Data* asData() const { return std::get_if<hv::Data>(&storage_); }
  const hv::Array* asArray() const { return std::get_if<hv::Array>(&storage_); }
  hv::Array* asArray() { return std::get_if<hv::Array>(&storage_); }
  const hv::Dictionary* asDictionary() const { return std::get_if<hv::Dictionary>(&storage_); }
  hv::Dictionary* asDictionary() { return std::get_if<hv::Dictionary>(&storage_); }

  // A number (or boolean) converted to a double; nullopt for other types.
  std::optional<double> numberValue() const;

  // For a dictionary: the value under `key`, else nullptr.
  const Value* find(const std::string& key) const;

  bool operator==(const Value& other) const;

 private:
  std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, hv::Date,
               hv::Data, hv::Array, hv::Dictionary>
      storage_;
};

// Defined here, where Value is complete: some compilers need it to be.
inline std::size_t Dictionary::size() const { return entries_.size(); }
inline bool Dictionary::empty() const { return entries_.empty(); }

// Debug form of a value, one line, JSON-like (dates and data shown by tag).
std::string describe(const Value& value);

}  // namespace hv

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
//
// A Value takes 16 bytes: booleans, numbers and dates are held in it; a text
// or data is held in a reference-counted block that copies share (neither
// can be changed in place, so sharing cannot be seen); an array or a
// dictionary is held in a block of its own that a copy copies.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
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

  // Room for `count` entries in all, and no room beyond the entries held:
  // memory only, what the dictionary holds stays.
  void reserve(std::size_t count);
  void shrinkToFit();

  std::size_t size() const;
  bool empty() const;
  std::vector<Entry>::const_iterator begin() const;
  std::vector<Entry>::const_iterator end() const;

  // Equal when both hold the same keys with equal values, in any order.
  bool operator==(const Dictionary& other) const;

 private:
  friend class Value;  // For Value::ownedBytes().

  // From this size on, lookups go through index_.
  static constexpr std::size_t kIndexedSize = 16;
  std::optional<std::size_t> positionOf(const std::string& key) const;
  // Records entries_[position] in index_, which has a free slot.
  void index(std::size_t position);
  void rebuildIndex();

  std::vector<Entry> entries_;
  // An open-addressing hash table of positions in entries_ plus one (0 is a
  // free slot), its size a power of two at least twice the entries'; empty
  // while the dictionary is small.
  std::vector<std::uint32_t> index_;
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
  Value() noexcept = default;
  static Value null() { return Value(); }

  Value(bool b) : type_(Type::Boolean) { payload_.boolean = b; }
  Value(int i) : Value(static_cast<std::int64_t>(i), Type::Integer) {}
  Value(long i) : Value(static_cast<std::int64_t>(i), Type::Integer) {}
  Value(long long i) : Value(static_cast<std::int64_t>(i), Type::Integer) {}
  Value(unsigned u) : Value(static_cast<std::int64_t>(u), Type::Integer) {}
  Value(unsigned long u) : type_(Type::UnsignedInteger) { payload_.unsignedInteger = u; }
  Value(unsigned long long u) : type_(Type::UnsignedInteger) { payload_.unsignedInteger = u; }
  Value(double d) : type_(Type::Real) { payload_.real = d; }
  Value(const char* s) : Value(std::string(s)) {}
  Value(std::string s);
  Value(hv::Date d) : type_(Type::Date) { payload_.date = d; }
  Value(hv::Data d);
  Value(hv::Array a);
  Value(hv::Dictionary d);

  Value(const Value& other);
  Value(Value&& other) noexcept : payload_(other.payload_), type_(other.type_) {
    other.type_ = Type::Null;
  }
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value() { release(); }

  Type type() const { return type_; }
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
  const bool* asBoolean() const { return is(Type::Boolean, &payload_.boolean); }
  const std::int64_t* asInteger() const { return is(Type::Integer, &payload_.integer); }
  const std::uint64_t* asUnsignedInteger() const {
    return is(Type::UnsignedInteger, &payload_.unsignedInteger);
  }
  const double* asReal() const { return is(Type::Real, &payload_.real); }
  const std::string* asString() const;
  const hv::Date* asDate() const { return is(Type::Date, &payload_.date); }
  const hv::Data* asData() const;
  const hv::Array* asArray() const { return is(Type::Array, payload_.array); }
  hv::Array* asArray() { return is(Type::Array, payload_.array); }
  const hv::Dictionary* asDictionary() const { return is(Type::Dictionary, payload_.dictionary); }
  hv::Dictionary* asDictionary() { return is(Type::Dictionary, payload_.dictionary); }

  // A number (or boolean) converted to a double; nullopt for other types.
  std::optional<double> numberValue() const;

  // For a dictionary: the value under `key`, else nullptr.
  const Value* find(const std::string& key) const;

  // The heap memory this value holds outside its own 16 bytes, as the C
  // library's allocator takes it, without what its elements hold outside
  // their own slots: a text's or data's block in full (even when copies
  // share it), an array's slots, a dictionary's entries and its keys' text.
  // What readers charge against their output bounds. Pure; any thread.
  std::size_t ownedBytes() const;

  bool operator==(const Value& other) const;

 private:
  struct SharedString;
  struct SharedData;

  Value(std::int64_t i, Type type) : type_(type) { payload_.integer = i; }
  template <typename T>
  T* is(Type type, T* payload) const {
    return type_ == type ? payload : nullptr;
  }
  // Drops what the value holds and leaves it null.
  void release() noexcept;

  union Payload {
    std::int64_t integer = 0;
    bool boolean;
    std::uint64_t unsignedInteger;
    double real;
    hv::Date date;
    SharedString* string;
    SharedData* data;
    hv::Array* array;
    hv::Dictionary* dictionary;
  };
  Payload payload_{};
  Type type_ = Type::Null;
};

// Defined here, where Value is complete: some compilers need it to be.
inline std::size_t Dictionary::size() const { return entries_.size(); }
inline bool Dictionary::empty() const { return entries_.empty(); }
inline void Dictionary::reserve(std::size_t count) { entries_.reserve(count); }
inline void Dictionary::shrinkToFit() { entries_.shrink_to_fit(); }

// Debug form of a value, one line, JSON-like (dates and data shown by tag).
std::string describe(const Value& value);

}  // namespace hv

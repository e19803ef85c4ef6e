/*
 * Implements the property-list Value and its insertion-ordered Dictionary. A Value is a type tag
 * beside an eight-byte union. Scalars sit in the union itself. Texts and data sit in shared
 * blocks: the copy constructor raises their atomic count, and release() lowers it and deletes the
 * block on the last reference. Arrays and dictionaries sit in blocks that each copy duplicates.
 * Dictionary keeps its entries in a vector and, from kIndexedSize entries on, an open-addressing
 * index that set() extends and erase() rebuilds. ownedBytes() estimates heap use with an allocator
 * size model, and describe() writes a one-line JSON-like form.
 */
#include "base/Value.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string_view>

namespace hv {

// The union is eight bytes and the tag pads to eight more; a wider payload member would break
// this.
static_assert(sizeof(Value) == 16, "a Value is a tag and eight bytes");

Dictionary::Dictionary(std::initializer_list<Entry> entries) {
  // Going through set() means a key repeated in the list keeps its first position and takes its
  // last value.
  for (const auto& entry : entries) set(entry.first, entry.second);
}

namespace {

std::size_t hashOf(const std::string& key) { return std::hash<std::string_view>{}(key); }

// What the C library's allocator takes for a request of `bytes`: a header
// of 8 bytes, rounded up to 16, at least 32 (glibc's malloc).
std::size_t allocated(std::size_t bytes) {
  if (bytes == 0) return 0;
  // A request of 20 bytes gives 20+8+15 = 43, rounded down to 32; 40 gives 63, so 48; 1 gives 16,
  // raised to 32.
  return std::max<std::size_t>(32, (bytes + 8 + 15) & ~std::size_t{15});
}

// The heap memory of a text beyond its std::string: none while the text
// fits in the string itself.
std::size_t textBytes(const std::string& text) {
  // An empty string's capacity is its inline buffer; the +1 below counts the terminating null.
  static const std::size_t inlineCapacity = std::string().capacity();
  return text.capacity() > inlineCapacity ? allocated(text.capacity() + 1) : 0;
}

}  // namespace

std::optional<std::size_t> Dictionary::positionOf(const std::string& key) const {
  // Below kIndexedSize there is no index, and the key is found by a scan in insertion order.
  if (index_.empty()) {
    for (std::size_t i = 0; i < entries_.size(); ++i)
      if (entries_[i].first == key) return i;
    return std::nullopt;
  }
  // The table size is a power of two, so & mask wraps the probe. The table is never more than half
  // full, so a free slot ends every probe.
  const std::size_t mask = index_.size() - 1;
  for (std::size_t slot = hashOf(key) & mask;; slot = (slot + 1) & mask) {
    const std::uint32_t position = index_[slot];
    // A free slot ends the run of colliding slots, so the key is absent.
    if (position == 0) return std::nullopt;
    if (entries_[position - 1].first == key) return position - 1;
  }
}

void Dictionary::index(std::size_t position) {
  const std::size_t mask = index_.size() - 1;
  // Linear probing from the key's hash to the first free slot; the caller guarantees that one
  // exists.
  std::size_t slot = hashOf(entries_[position].first) & mask;
  while (index_[slot] != 0) slot = (slot + 1) & mask;
  // Stored plus one so that position 0 is distinct from a free slot.
  index_[slot] = static_cast<std::uint32_t>(position + 1);
}

void Dictionary::rebuildIndex() {
  index_.clear();
  // A dictionary that shrinks below the threshold gives back the table's memory and returns to
  // scanning.
  if (entries_.size() < kIndexedSize) {
    index_.shrink_to_fit();
    return;
  }
  // At most half full until the next rebuild.
  index_.assign(std::bit_ceil(entries_.size() * 3), 0);
  for (std::size_t i = 0; i < entries_.size(); ++i) index(i);
}

const Value* Dictionary::find(const std::string& key) const {
  const auto position = positionOf(key);
  // The pointer points into entries_, so a later set() of a new key or an erase() can invalidate
  // it.
  return position ? &entries_[*position].second : nullptr;
}

Value* Dictionary::find(const std::string& key) {
  const auto position = positionOf(key);
  return position ? &entries_[*position].second : nullptr;
}

void Dictionary::set(std::string key, Value value) {
  // Looking the key up first makes a duplicate key replace its value in place and keep its
  // position.
  if (Value* existing = find(key)) {
    *existing = std::move(value);
    return;
  }
  entries_.emplace_back(std::move(key), std::move(value));
  if (entries_.size() < kIndexedSize) return;
  // At 16 entries the index is built with bit_ceil(48) = 64 slots. Entries 17 to 32 are indexed
  // one by one. The 33rd finds 64 < 66 and rebuilds with bit_ceil(99) = 128 slots.
  if (index_.size() < entries_.size() * 2)
    rebuildIndex();
  else
    index(entries_.size() - 1);
}

bool Dictionary::erase(const std::string& key) {
  const auto position = positionOf(key);
  if (!position) return false;
  // Erasing shifts every later entry down one position, so every stored position past it is stale;
  // hence the full rebuild.
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(*position));
  rebuildIndex();
  return true;
}

std::vector<Dictionary::Entry>::const_iterator Dictionary::begin() const {
  return entries_.begin();
}

std::vector<Dictionary::Entry>::const_iterator Dictionary::end() const { return entries_.end(); }

bool Dictionary::operator==(const Dictionary& other) const {
  // Keys are unique, because set() replaces a duplicate. So equal sizes plus every key found with
  // an equal value proves equality regardless of order.
  if (size() != other.size()) return false;
  for (const auto& [key, value] : entries_) {
    const Value* theirs = other.find(key);
    if (theirs == nullptr || !(*theirs == value)) return false;
  }
  return true;
}

// A text or data that copies share; freed with the last of them.
struct Value::SharedString {
  explicit SharedString(std::string text) : text(std::move(text)) {}
  // Starts at 1 for the Value that creates the block.
  std::atomic<std::uint32_t> references{1};
  // Const, so copies sharing the block can never see it change.
  const std::string text;
};

struct Value::SharedData {
  explicit SharedData(hv::Data data) : data(std::move(data)) {}
  std::atomic<std::uint32_t> references{1};
  const hv::Data data;
};

Value::Value(std::string s) : type_(Type::String) {
  payload_.string = new SharedString(std::move(s));
}

Value::Value(hv::Data d) : type_(Type::Data) { payload_.data = new SharedData(std::move(d)); }

Value::Value(hv::Array a) : type_(Type::Array) { payload_.array = new hv::Array(std::move(a)); }

Value::Value(hv::Dictionary d) : type_(Type::Dictionary) {
  payload_.dictionary = new hv::Dictionary(std::move(d));
}

// The payload bits are copied first. Texts and data then just take another reference; arrays and
// dictionaries replace the copied pointer with a deep copy.
Value::Value(const Value& other) : payload_(other.payload_), type_(other.type_) {
  switch (type_) {
    case Type::String:
      // Relaxed is enough: the caller's own reference keeps the block alive while the count rises.
      payload_.string->references.fetch_add(1, std::memory_order_relaxed);
      break;
    case Type::Data:
      payload_.data->references.fetch_add(1, std::memory_order_relaxed);
      break;
    case Type::Array:
      payload_.array = new hv::Array(*other.payload_.array);
      break;
    case Type::Dictionary:
      payload_.dictionary = new hv::Dictionary(*other.payload_.dictionary);
      break;
    default:
      break;
  }
}

// Both assignments build the new value first and free the old one last, so
// that a value may be assigned one of its own elements.
Value& Value::operator=(const Value& other) {
  // If copying an array or dictionary throws, *this is left untouched, since the move that follows
  // cannot throw.
  Value copy(other);
  return *this = std::move(copy);
}

Value& Value::operator=(Value&& other) noexcept {
  // On a self-move, `taken` takes the payload and leaves *this null. The swap hands the payload
  // back, and `taken`, now null, frees nothing at the end of the scope.
  Value taken(std::move(other));
  std::swap(payload_, taken.payload_);
  std::swap(type_, taken.type_);
  return *this;
}

void Value::release() noexcept {
  switch (type_) {
    case Type::String:
      // fetch_sub returns the prior count, so 1 means this was the last reference. acq_rel makes
      // other threads' earlier use of the block happen before the delete.
      if (payload_.string->references.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete payload_.string;
      break;
    case Type::Data:
      if (payload_.data->references.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete payload_.data;
      break;
    case Type::Array:
      delete payload_.array;
      break;
    case Type::Dictionary:
      delete payload_.dictionary;
      break;
    default:
      break;
  }
  // Leaving the value null means a second release() frees nothing.
  type_ = Type::Null;
}

const std::string* Value::asString() const {
  return type_ == Type::String ? &payload_.string->text : nullptr;
}

const hv::Data* Value::asData() const {
  return type_ == Type::Data ? &payload_.data->data : nullptr;
}

bool Value::isInteger() const { return type() == Type::Integer || type() == Type::UnsignedInteger; }

std::optional<double> Value::numberValue() const {
  // Booleans become 1.0 or 0.0; integers beyond 2^53 may round in the conversion.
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

std::size_t Value::ownedBytes() const {
  switch (type_) {
    case Type::String:
      // A text that fits inline adds only the block; a longer one also adds its heap buffer.
      return allocated(sizeof(SharedString)) + textBytes(payload_.string->text);
    case Type::Data:
      return allocated(sizeof(SharedData)) + allocated(payload_.data->data.capacity());
    case Type::Array:
      // Counts the vector's capacity, not its size, and nothing the elements hold beyond their own
      // slots.
      return allocated(sizeof(hv::Array)) + allocated(payload_.array->capacity() * sizeof(Value));
    case Type::Dictionary: {
      const hv::Dictionary& dictionary = *payload_.dictionary;
      std::size_t bytes =
          allocated(sizeof(hv::Dictionary)) +
          allocated(dictionary.entries_.capacity() * sizeof(hv::Dictionary::Entry)) +
          allocated(dictionary.index_.capacity() * sizeof(std::uint32_t));
      // The values sit in the entry slots already counted; only the keys' heap text is added.
      for (const auto& entry : dictionary.entries_) bytes += textBytes(entry.first);
      return bytes;
    }
    default:
      return 0;
  }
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
    // Exactly one side is signed here. A negative signed value never equals an unsigned one, while
    // signed 5 equals unsigned 5.
    const std::int64_t s = a ? *a : *b;
    const std::uint64_t u = ua ? *ua : *ub;
    return s >= 0 && static_cast<std::uint64_t>(s) == u;
  }
  // Past this point, types must match: Real 1.0 and Integer 1 compare unequal.
  if (type_ != other.type_) return false;
  switch (type_) {
    case Type::Null:
      return true;
    case Type::Boolean:
      return payload_.boolean == other.payload_.boolean;
    case Type::Real:
      // Compared with ==, so NaN never equals itself and 0.0 equals -0.0.
      return payload_.real == other.payload_.real;
    case Type::String:
      return *asString() == *other.asString();
    case Type::Date:
      return payload_.date == other.payload_.date;
    case Type::Data:
      return *asData() == *other.asData();
    case Type::Array:
      return *asArray() == *other.asArray();
    case Type::Dictionary:
      return *asDictionary() == *other.asDictionary();
    default:
      return false;
  }
}

namespace {

void appendQuoted(std::string& out, const std::string& text) {
  out += '"';
  for (char c : text) {
    // Only the quote and the backslash are escaped; every other byte is copied as it is.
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
      // %.17g gives enough significant digits for a double to read back exactly, and 64 bytes hold
      // any result.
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
        // Nested arrays and dictionaries recurse, so depth follows the value's nesting.
        appendDescription(out, element);
      }
      out += ']';
      break;
    }
    case Value::Type::Dictionary: {
      out += '{';
      bool first = true;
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

// Builds the whole text in one string that appendDescription() appends to.
std::string describe(const Value& value) {
  std::string out;
  appendDescription(out, value);
  return out;
}

}  // namespace hv

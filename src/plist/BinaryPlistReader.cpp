/*
 * Parses a binary property list held in memory into a Value tree. read() checks the signature,
 * then readTrailer() takes the field sizes, the object count, the top object and the position of
 * the offset table from the last 32 bytes; every later read depends on those fields. readObject()
 * maps an object index to its offset and dispatches on the high nibble of the object's first byte;
 * arrays and dictionaries recurse back into readObject() with depth + 1. Byte reads go through
 * readUnsigned() and inObjectArea(), and onPath_, shared_ and budget_ hold cycle detection, shared
 * text and data, and the output limit for the whole walk.
 */
#include "plist/BinaryPlistReader.h"

#include <cstring>
#include <limits>
#include <string>

#include "base/UnicodeText.h"
#include "plist/PropertyList.h"

namespace hv {

namespace {

// Only the first kHeaderSize bytes are compared, so the terminating NUL is never part of the
// match.
constexpr char kSignature[] = "bplist00";
constexpr std::uint64_t kHeaderSize = 8;
// Trailer layout, as readTrailer() reads it: byte 6 holds the offset size, byte 7 the reference
// size, bytes 8–15 the object count, 16–23 the top object, and 24–31 the start of the offset
// table, each field big-endian.
constexpr std::uint64_t kTrailerSize = 32;
// Seconds from 1970-01-01 to 2001-01-01, the format's reference date.
constexpr double kSecondsFrom1970To2001 = 978307200.0;

// The high nibble of an object's first byte. Any nibble not listed here reaches the default case
// of readObjectAt() and answers none.
enum Marker : unsigned {
  kMarkerSingleton = 0x0,
  kMarkerInteger = 0x1,
  kMarkerReal = 0x2,
  kMarkerDate = 0x3,
  kMarkerData = 0x4,
  kMarkerASCIIString = 0x5,
  kMarkerUTF16String = 0x6,
  kMarkerUID = 0x8,
  kMarkerArray = 0xA,
  kMarkerDictionary = 0xD,
};

constexpr unsigned kSingletonFalse = 0x8;
constexpr unsigned kSingletonTrue = 0x9;
// A low nibble of 0xF means that the count is stored as an integer object right after the marker
// byte; see readCount().
constexpr unsigned kCountFollows = 0xF;

}  // namespace

bool BinaryPlistReader::isBinary(const Data& bytes) {
  return bytes.size() >= kHeaderSize && std::memcmp(bytes.data(), kSignature, kHeaderSize) == 0;
}

Expected<Value> BinaryPlistReader::read(const Data& bytes) {
  BinaryPlistReader reader(bytes);
  std::optional<Value> value;
  // The trailer has to be read before readObject(), because it sets the sizes, counts and bounds
  // that every other method checks against. The walk starts from the top object at depth 0.
  if (isBinary(bytes) && reader.readTrailer()) value = reader.readObject(reader.topObject_, 0);
  if (!value) return Failure{"not a binary property list, or a damaged or oversized one"};
  return std::move(*value);
}

bool BinaryPlistReader::readTrailer() {
  // A document of fewer than 40 bytes cannot hold both the header and the trailer.
  if (bytes_.size() < kHeaderSize + kTrailerSize) return false;
  const std::uint64_t trailer = bytes_.size() - kTrailerSize;
  offsetSize_ = bytes_[trailer + 6];
  referenceSize_ = bytes_[trailer + 7];
  if (offsetSize_ < 1 || offsetSize_ > 8 || referenceSize_ < 1 || referenceSize_ > 8) return false;
  // None of these three reads can come back empty: the document is at least 40 bytes long, so each
  // 8-byte field lies inside it.
  objectCount_ = *readUnsigned(trailer + 8, 8);
  topObject_ = *readUnsigned(trailer + 16, 8);
  offsetTableStart_ = *readUnsigned(trailer + 24, 8);
  if (objectCount_ == 0 || topObject_ >= objectCount_) return false;
  // The offset table must start after the header and no later than the trailer.
  if (offsetTableStart_ <= kHeaderSize || offsetTableStart_ > trailer) return false;
  // The division keeps a huge count from overflowing. For example, with the trailer at 100, the
  // table at 60 and 2-byte offsets, at most 20 objects fit.
  if (objectCount_ > (trailer - offsetTableStart_) / offsetSize_) return false;
  // Both vectors are sized by object count and indexed by object index.
  onPath_.assign(objectCount_, false);
  shared_.resize(objectCount_);
  return true;
}

std::optional<std::uint64_t> BinaryPlistReader::objectOffset(std::uint64_t index) const {
  if (index >= objectCount_) return std::nullopt;
  const std::optional<std::uint64_t> offset =
      readUnsigned(offsetTableStart_ + index * offsetSize_, offsetSize_);
  // An object must start after the header and before the offset table, with at least its marker
  // byte in that area. This is what lets readObjectAt() read bytes_[offset] without a check.
  if (!offset || *offset < kHeaderSize || !inObjectArea(*offset, 1)) return std::nullopt;
  return offset;
}

std::optional<Value> BinaryPlistReader::readObject(std::uint64_t index, int depth) {
  // An index already on the current path means a cycle.
  if (index >= objectCount_ || onPath_[index]) return std::nullopt;
  // A repeated reference to text or data is answered from the cache without being charged to the
  // budget again.
  if (!shared_[index].isNull()) return shared_[index];
  const std::optional<std::uint64_t> offset = objectOffset(index);
  if (!offset) return std::nullopt;
  // The mark is set only while this object's subtree is read. An object reached by two separate
  // paths is therefore accepted, and only a true cycle is rejected.
  onPath_[index] = true;
  std::optional<Value> value = readObjectAt(*offset, depth);
  onPath_[index] = false;
  // Every value read is charged, so an array or dictionary reached N times is charged N times.
  if (!value || !budget_.charge(*value)) return std::nullopt;
  if (value->isString() || value->isData()) shared_[index] = *value;
  return value;
}

std::optional<Value> BinaryPlistReader::readObjectAt(std::uint64_t offset, int depth) {
  const unsigned marker = bytes_[offset] >> 4;
  const unsigned nibble = bytes_[offset] & 0x0F;
  switch (marker) {
    case kMarkerSingleton:
      // Only 0x08 and 0x09 map to values. Every other singleton, such as 0x00 or 0x0F, answers
      // none.
      if (nibble == kSingletonFalse) return Value(false);
      if (nibble == kSingletonTrue) return Value(true);
      return std::nullopt;
    case kMarkerInteger:
      return readInteger(offset, nibble);
    case kMarkerReal:
      return readReal(offset, nibble);
    case kMarkerDate:
      return readDate(offset, nibble);
    case kMarkerData:
      return readData(offset, nibble);
    case kMarkerASCIIString:
    case kMarkerUTF16String: {
      std::optional<std::string> text = readText(offset);
      if (!text) return std::nullopt;
      return Value(std::move(*text));
    }
    case kMarkerUID:
      return readUID(offset, nibble);
    case kMarkerArray:
      return readArray(offset, nibble, depth);
    case kMarkerDictionary:
      return readDictionary(offset, nibble, depth);
    default:
      return std::nullopt;
  }
}

std::optional<Value> BinaryPlistReader::readInteger(std::uint64_t offset, unsigned nibble) {
  // The nibble is the base-2 log of the width: 0 to 4 give 1, 2, 4, 8 or 16 bytes.
  if (nibble > 4) return std::nullopt;
  const unsigned width = 1u << nibble;
  if (!inObjectArea(offset + 1, width)) return std::nullopt;
  // Widths under 8 bytes are read as non-negative. For example, 0x10 0xFF gives 255.
  if (width < 8) return Value(static_cast<long long>(*readUnsigned(offset + 1, width)));
  if (width == 8) {
    const std::uint64_t bits = *readUnsigned(offset + 1, 8);
    // Eight bytes are taken as two's complement, so eight bytes of 0xFF give -1.
    return Value(static_cast<long long>(bits));
  }
  // A 128-bit signed integer: only the 64-bit ranges are representable.
  const std::uint64_t high = *readUnsigned(offset + 1, 8);
  const std::uint64_t low = *readUnsigned(offset + 9, 8);
  // True when the low word has its top bit set, that is, when it is 2^63 or more as an unsigned
  // number.
  const bool lowIsNegative =
      low > static_cast<std::uint64_t>(std::numeric_limits<long long>::max());
  if (high == 0) {
    // For example, high 0 with low 0x8000000000000000 gives the unsigned 9223372036854775808.
    if (lowIsNegative) return Value(static_cast<unsigned long long>(low));
    return Value(static_cast<long long>(low));
  }
  // All-ones in the high word with the top bit set in the low word is a negative number that fits
  // in 64 bits; a low word of all ones gives -1.
  if (high == std::numeric_limits<std::uint64_t>::max() && lowIsNegative)
    return Value(static_cast<long long>(low));
  // Anything else lies outside both 64-bit ranges. That includes all-ones in the high word with
  // the top bit of the low word clear, which is below -2^63.
  return std::nullopt;
}

std::optional<Value> BinaryPlistReader::readReal(std::uint64_t offset, unsigned nibble) {
  // Nibble 2 means a 4-byte float and nibble 3 an 8-byte double. The big-endian bits are assembled
  // first and then copied into the host type.
  if (nibble == 2 && inObjectArea(offset + 1, 4)) {
    const auto bits = static_cast<std::uint32_t>(*readUnsigned(offset + 1, 4));
    float real = 0;
    std::memcpy(&real, &bits, sizeof real);
    return Value(static_cast<double>(real));
  }
  if (nibble == 3 && inObjectArea(offset + 1, 8)) {
    const std::uint64_t bits = *readUnsigned(offset + 1, 8);
    double real = 0;
    std::memcpy(&real, &bits, sizeof real);
    return Value(real);
  }
  return std::nullopt;
}

std::optional<Value> BinaryPlistReader::readDate(std::uint64_t offset, unsigned nibble) {
  if (nibble != 3 || !inObjectArea(offset + 1, 8)) return std::nullopt;
  const std::uint64_t bits = *readUnsigned(offset + 1, 8);
  double secondsSince2001 = 0;
  std::memcpy(&secondsSince2001, &bits, sizeof secondsSince2001);
  // A stored 0.0 becomes 978307200.0.
  return Value(Date{secondsSince2001 + kSecondsFrom1970To2001});
}

std::optional<Value> BinaryPlistReader::readData(std::uint64_t offset, unsigned nibble) {
  const std::optional<std::uint64_t> length = readCount(offset, nibble);
  // readCount() has moved offset past the marker and any count integer, so the check covers the
  // payload bytes only.
  if (!length || !inObjectArea(offset, *length)) return std::nullopt;
  const auto begin = bytes_.begin() + static_cast<std::ptrdiff_t>(offset);
  return Value(Data(begin, begin + static_cast<std::ptrdiff_t>(*length)));
}

std::optional<std::string> BinaryPlistReader::readText(std::uint64_t offset) {
  const unsigned marker = bytes_[offset] >> 4;
  const unsigned nibble = bytes_[offset] & 0x0F;
  if (marker == kMarkerASCIIString) return readASCIIString(offset, nibble);
  if (marker == kMarkerUTF16String) return readUTF16String(offset, nibble);
  return std::nullopt;
}

std::optional<std::string> BinaryPlistReader::readASCIIString(std::uint64_t offset,
                                                              unsigned nibble) {
  const std::optional<std::uint64_t> length = readCount(offset, nibble);
  if (!length || !inObjectArea(offset, *length)) return std::nullopt;
  std::string text(reinterpret_cast<const char*>(bytes_.data() + offset), *length);
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
  return text;
}

std::optional<std::string> BinaryPlistReader::readUTF16String(std::uint64_t offset,
                                                              unsigned nibble) {
  const std::optional<std::uint64_t> units = readCount(offset, nibble);
  // Checking units against half the size first keeps *units * 2 from overflowing.
  if (!units || *units > bytes_.size() / 2 || !inObjectArea(offset, *units * 2))
    return std::nullopt;
  std::string text;
  // Each UTF-16 unit gives at least one UTF-8 byte.
  text.reserve(*units);
  for (std::uint64_t i = 0; i < *units; ++i) {
    char32_t unit = static_cast<char32_t>(*readUnsigned(offset + 2 * i, 2));
    // A high surrogate followed by a low one is combined, and both units are consumed. Otherwise
    // the unit goes on alone.
    if (UnicodeText::isHighSurrogate(unit) && i + 1 < *units) {
      const auto next = static_cast<char32_t>(*readUnsigned(offset + 2 * (i + 1), 2));
      if (UnicodeText::isLowSurrogate(next)) {
        unit = UnicodeText::combineSurrogates(unit, next);
        ++i;
      }
    }
    // A surrogate left unpaired is not text.
    if (!UnicodeText::appendUTF8(text, unit)) return std::nullopt;
  }
  return text;
}

std::optional<Value> BinaryPlistReader::readUID(std::uint64_t offset, unsigned nibble) {
  // The width is nibble + 1, so nibbles 0 to 7 give 1 to 8 bytes; any higher nibble answers none.
  const unsigned width = nibble + 1;
  if (width > 8 || !inObjectArea(offset + 1, width)) return std::nullopt;
  const std::uint64_t uid = *readUnsigned(offset + 1, width);
  const Value number = uid > static_cast<std::uint64_t>(std::numeric_limits<long long>::max())
                           ? Value(static_cast<unsigned long long>(uid))
                           : Value(static_cast<long long>(uid));
  return Value(Dictionary{{"CF$UID", number}});
}

std::optional<Value> BinaryPlistReader::readArray(std::uint64_t offset, unsigned nibble,
                                                  int depth) {
  // Checked before anything is read, so a chain of nested containers stops at plist::kMaxDepth no
  // matter what it holds.
  if (depth >= plist::kMaxDepth) return std::nullopt;
  const std::optional<std::uint64_t> count = readCount(offset, nibble);
  if (!count) return std::nullopt;
  // hasReferences() keeps count no larger than the document size, which also bounds the reserve
  // below.
  if (!hasReferences(offset, *count)) return std::nullopt;
  Array array;
  array.reserve(*count);
  for (std::uint64_t i = 0; i < *count; ++i) {
    std::optional<Value> element = readObject(reference(offset, i), depth + 1);
    if (!element) return std::nullopt;
    array.push_back(std::move(*element));
  }
  return Value(std::move(array));
}

std::optional<Value> BinaryPlistReader::readDictionary(std::uint64_t offset, unsigned nibble,
                                                       int depth) {
  if (depth >= plist::kMaxDepth) return std::nullopt;
  const std::optional<std::uint64_t> count = readCount(offset, nibble);
  // count ≤ bytes_.size() keeps *count * 2 below from overflowing and bounds the reserve.
  if (!count || *count > bytes_.size()) return std::nullopt;
  // The keys' references, then the values' references.
  if (!hasReferences(offset, *count * 2)) return std::nullopt;
  Dictionary dictionary;
  dictionary.reserve(*count);
  for (std::uint64_t i = 0; i < *count; ++i) {
    // A key is text, read as text: it is charged with the dictionary.
    const std::optional<std::uint64_t> keyOffset = objectOffset(reference(offset, i));
    std::optional<std::string> key = keyOffset ? readText(*keyOffset) : std::nullopt;
    if (!key) return std::nullopt;
    // The value references follow all of the key references, so value i is reference count + i.
    std::optional<Value> value = readObject(reference(offset, *count + i), depth + 1);
    if (!value) return std::nullopt;
    dictionary.set(std::move(*key), std::move(*value));
  }
  return Value(std::move(dictionary));
}

std::optional<std::uint64_t> BinaryPlistReader::readCount(std::uint64_t& offset,
                                                          unsigned nibble) const {
  // Moves past the marker byte. offset is both input and output.
  ++offset;
  if (nibble != kCountFollows) return nibble;
  if (!inObjectArea(offset, 1)) return std::nullopt;
  const unsigned marker = bytes_[offset] >> 4;
  const unsigned widthPower = bytes_[offset] & 0x0F;
  // The count must be an integer object (marker 1) of 1, 2, 4 or 8 bytes.
  if (marker != kMarkerInteger || widthPower > 3) return std::nullopt;
  const unsigned width = 1u << widthPower;
  if (!inObjectArea(offset + 1, width)) return std::nullopt;
  const std::uint64_t count = *readUnsigned(offset + 1, width);
  // For example, with 0x5F 0x10 0x20 the length is 32, and offset ends 3 bytes past the string's
  // marker.
  offset += 1 + width;
  return count;
}

bool BinaryPlistReader::hasReferences(std::uint64_t offset, std::uint64_t count) const {
  // count ≤ size keeps count * referenceSize_ (at most 8) from overflowing.
  return count <= bytes_.size() && inObjectArea(offset, count * referenceSize_);
}

std::uint64_t BinaryPlistReader::reference(std::uint64_t offset, std::uint64_t i) const {
  // No check is made here; callers must first call hasReferences(). The index returned is checked
  // later in readObject() and objectOffset().
  return *readUnsigned(offset + i * referenceSize_, referenceSize_);
}

std::optional<std::uint64_t> BinaryPlistReader::readUnsigned(std::uint64_t offset,
                                                             unsigned width) const {
  // Written as a subtraction so that offset + width cannot overflow.
  if (offset > bytes_.size() || bytes_.size() - offset < width) return std::nullopt;
  std::uint64_t value = 0;
  // Big-endian: bytes 0x01 0x02 give 0x0102.
  for (unsigned i = 0; i < width; ++i) value = (value << 8) | bytes_[offset + i];
  return value;
}

bool BinaryPlistReader::inObjectArea(std::uint64_t offset, std::uint64_t length) const {
  // The object area ends where the offset table starts. The subtraction runs only once offset ≤
  // offsetTableStart_, so it cannot wrap.
  return offset <= offsetTableStart_ && length <= offsetTableStart_ - offset;
}

}  // namespace hv

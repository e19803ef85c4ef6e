// BinaryPlistReader: reads the binary property-list format ("bplist00").
//
// Every offset and reference is checked against the document before it is
// used, so truncated or hostile documents answer none. A reference back to
// an object on the current path (a cycle), nesting deeper than
// plist::kMaxDepth, and shared references that would expand to values
// beyond the OutputBudget also answer none. A text or data object is read
// once: every reference to it shares its block (as the original platform
// shares the object); arrays and dictionaries are read again for each
// reference and charged each time.
//
// Type mapping: integers of up to 8 bytes are signed; 16-byte integers are
// read as 128-bit signed values and answer an unsigned integer above the
// signed range, none outside the 64-bit ranges. Dates are seconds since 2001
// in the document and seconds since 1970 in the Value. A UID (keyed-archive
// reference) answers the dictionary {"CF$UID": number}, the form the XML
// format gives it. Sets, the null marker and fill bytes are not property-list
// values and answer none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Expected.h"
#include "base/Value.h"
#include "plist/OutputBudget.h"

namespace hv {

class BinaryPlistReader {
 public:
  // Whether `bytes` start with the binary format's signature. Pure; any
  // thread.
  static bool isBinary(const Data& bytes);

  // The value the document holds; fails for any of the above. Does not
  // block beyond the computation; any thread.
  static Expected<Value> read(const Data& bytes);

 private:
  explicit BinaryPlistReader(const Data& bytes) : bytes_(bytes) {}

  bool readTrailer();
  // Where object `index` starts, or none when the table points outside the
  // objects.
  std::optional<std::uint64_t> objectOffset(std::uint64_t index) const;
  std::optional<Value> readObject(std::uint64_t index, int depth);
  std::optional<Value> readObjectAt(std::uint64_t offset, int depth);
  std::optional<Value> readInteger(std::uint64_t offset, unsigned nibble);
  std::optional<Value> readReal(std::uint64_t offset, unsigned nibble);
  std::optional<Value> readDate(std::uint64_t offset, unsigned nibble);
  std::optional<Value> readData(std::uint64_t offset, unsigned nibble);
  // The text of the string object at `offset` (either encoding), or none.
  std::optional<std::string> readText(std::uint64_t offset);
  std::optional<std::string> readASCIIString(std::uint64_t offset, unsigned nibble);
  std::optional<std::string> readUTF16String(std::uint64_t offset, unsigned nibble);
  std::optional<Value> readUID(std::uint64_t offset, unsigned nibble);
  std::optional<Value> readArray(std::uint64_t offset, unsigned nibble, int depth);
  std::optional<Value> readDictionary(std::uint64_t offset, unsigned nibble, int depth);

  // The object count of the marker at `offset` (its low nibble, or the
  // integer after it when the nibble is 0xF); moves `offset` past both.
  std::optional<std::uint64_t> readCount(std::uint64_t& offset, unsigned nibble) const;
  // Whether `count` object references start at `offset` within the objects.
  bool hasReferences(std::uint64_t offset, std::uint64_t count) const;
  // Reference `i` of those that start at `offset`, checked by hasReferences().
  std::uint64_t reference(std::uint64_t offset, std::uint64_t i) const;
  // A big-endian unsigned number of `width` bytes (1 to 8) at `offset`.
  std::optional<std::uint64_t> readUnsigned(std::uint64_t offset, unsigned width) const;
  // Whether `length` bytes from `offset` lie within the object area.
  bool inObjectArea(std::uint64_t offset, std::uint64_t length) const;

  const Data& bytes_;
  unsigned offsetSize_ = 0;
  unsigned referenceSize_ = 0;
  std::uint64_t objectCount_ = 0;
  std::uint64_t topObject_ = 0;
  std::uint64_t offsetTableStart_ = 0;
  std::vector<bool> onPath_;
  // Each text or data object read so far, by index; null for the others.
  std::vector<Value> shared_;
  OutputBudget budget_;
};

}  // namespace hv

#include "plist/PropertyList.h"

#include <string>
#include <string_view>

#include "plist/BinaryPlistReader.h"
#include "plist/OpenStepPlistReader.h"
#include "plist/XMLPlistReader.h"
#include "plist/XMLPlistWriter.h"

namespace hv::plist {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kLittleEndianMark = "\xFF\xFE";
constexpr std::string_view kBigEndianMark = "\xFE\xFF";
// How much of a UTF-16 document is looked at to tell its format.
constexpr std::size_t kUTF16Lookahead = 4096;

// Whether a text document is XML: its first character, after a byte-order
// mark and blanks, opens markup, and not OpenStep data such as <0fbd 77>.
bool looksLikeXML(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || text[first] != '<') return false;
  const std::size_t end = text.find('>', first);
  const std::string_view firstTag = text.substr(first + 1, end - first - 1);
  return firstTag.find_first_not_of("0123456789abcdefABCDEF \t\r\n") != std::string_view::npos;
}

// The start of a UTF-16 document with a byte-order mark as one byte per
// code unit (anything beyond ASCII as DEL), for looksLikeXML; `bytes`
// unchanged when they have no UTF-16 byte-order mark.
std::string_view asciiForDetection(std::string_view bytes, std::string& storage) {
  const bool little = bytes.starts_with(kLittleEndianMark);
  if (!little && !bytes.starts_with(kBigEndianMark)) return bytes;
  for (std::size_t i = 2; i + 1 < bytes.size() && storage.size() < kUTF16Lookahead; i += 2) {
    const auto low = static_cast<unsigned char>(bytes[little ? i : i + 1]);
    const auto high = static_cast<unsigned char>(bytes[little ? i + 1 : i]);
    storage += high == 0 && low < 0x80 ? static_cast<char>(low) : '\x7F';
  }
  return storage;
}

}  // namespace

Expected<Value> parse(const Data& bytes) {
  if (BinaryPlistReader::isBinary(bytes)) return BinaryPlistReader::read(bytes);
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::string storage;
  if (looksLikeXML(asciiForDetection(text, storage))) return XMLPlistReader::read(text);
  return OpenStepPlistReader::read(text);
}

Expected<std::string> toXML(const Value& value) { return XMLPlistWriter::write(value); }

}  // namespace hv::plist

#include "plist/PropertyList.h"

#include <string_view>

#include "plist/BinaryPlistReader.h"
#include "plist/OpenStepPlistReader.h"
#include "plist/XMLPlistReader.h"
#include "plist/XMLPlistWriter.h"

namespace hv::plist {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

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

}  // namespace

std::optional<Value> parse(const Data& bytes) {
  if (BinaryPlistReader::isBinary(bytes)) return BinaryPlistReader::read(bytes);
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (looksLikeXML(text)) return XMLPlistReader::read(text);
  return OpenStepPlistReader::read(text);
}

std::optional<std::string> toXML(const Value& value) { return XMLPlistWriter::write(value); }

}  // namespace hv::plist

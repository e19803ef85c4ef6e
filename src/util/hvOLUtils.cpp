#include "util/hvOLUtils.h"

#include "base/UnicodeText.h"
#include "platform/FileSystem.h"
#include "platform/PropertyListFile.h"

namespace hv {

namespace {

constexpr char kEllipsis[] = "...";
constexpr std::size_t kEllipsisLength = 3;

bool isWhitespace(const UnicodeText::Character& c) {
  if (!c.valid) return false;
  const char32_t cp = c.codePoint;
  return cp == 0x09 || cp == 0x20 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) ||
         cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

bool isNewline(const UnicodeText::Character& c) {
  if (!c.valid) return false;
  const char32_t cp = c.codePoint;
  return (cp >= 0x0A && cp <= 0x0D) || cp == 0x85 || cp == 0x2028 || cp == 0x2029;
}

bool isWhitespaceOrNewline(const UnicodeText::Character& c) {
  return isWhitespace(c) || isNewline(c);
}

// A character of a text and the byte where it starts.
struct Located {
  std::size_t offset;
  UnicodeText::Character character;
};

std::vector<Located> characters(const std::string& text) {
  std::vector<Located> out;
  for (std::size_t offset = 0; offset < text.size();) {
    const UnicodeText::Character c = UnicodeText::decode(text, offset);
    out.push_back({offset, c});
    offset += c.length;
  }
  return out;
}

// The text without the characters of a class at both ends.
template <typename InClass>
std::string trimmed(const std::string& text, InClass inClass) {
  const std::vector<Located> all = characters(text);
  std::size_t first = 0;
  std::size_t last = all.size();
  while (first < last && inClass(all[first].character)) ++first;
  while (last > first && inClass(all[last - 1].character)) --last;
  if (first == last) return {};
  const std::size_t begin = all[first].offset;
  const std::size_t end = all[last - 1].offset + all[last - 1].character.length;
  return text.substr(begin, end - begin);
}

}  // namespace

bool hvOLUtils::isValidInstance(const Value* object) { return !isNullString(object); }

std::optional<std::string> hvOLUtils::trimAllSpace(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string trimmedText = trimmed(*text, isWhitespace);
  const std::vector<Located> all = characters(trimmedText);
  std::string result;
  std::size_t i = 0;
  while (i < all.size()) {
    // Skip a run of whitespace and newlines, then take everything up to the
    // next space.
    while (i < all.size() && isWhitespaceOrNewline(all[i].character)) ++i;
    while (i < all.size() && !(all[i].character.valid && all[i].character.codePoint == U' ')) {
      result.append(trimmedText, all[i].offset, all[i].character.length);
      ++i;
    }
  }
  return result;
}

std::optional<std::string> hvOLUtils::trimRLSpace(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return trimmed(*text, isWhitespace);
}

std::optional<std::string> hvOLUtils::trimAllSpaceAndNewLine(
    const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return trimmed(*text, isWhitespaceOrNewline);
}

void hvOLUtils::saveStrToFile(const std::optional<std::string>& text,
                              const std::optional<std::string>& filePath) {
  if (!text || !filePath || filePath->empty()) return;
  plist::writeXMLFile(*filePath, Value(Array{Value(*text)}));
}

std::optional<Value> hvOLUtils::readStrFromFile(const std::optional<std::string>& filePath) {
  if (!filePath) return std::nullopt;
  const Value empty("");
  if (filePath->empty() || !fs::fileExists(*filePath)) return empty;
  const std::optional<Value> contents = plist::readFile(*filePath, kMaxSavedFileBytes);
  if (!contents || !contents->isArray() || contents->asArray()->empty()) return empty;
  return contents->asArray()->back();
}

std::optional<std::vector<std::string>> hvOLUtils::getLines(
    const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::vector<std::string> lines;
  std::size_t lineStart = 0;
  for (const Located& located : characters(*text)) {
    if (!isNewline(located.character)) continue;
    lines.push_back(text->substr(lineStart, located.offset - lineStart));
    lineStart = located.offset + located.character.length;
  }
  lines.push_back(text->substr(lineStart));
  return lines;
}

std::optional<std::string> hvOLUtils::formatByEllipsis(const std::optional<std::string>& text,
                                                       std::int32_t length) {
  if (!text) return std::nullopt;
  const std::vector<Located> all = characters(*text);
  std::uint64_t units = 0;
  for (const Located& located : all) units += UnicodeText::utf16Length(located.character);
  // A negative limit widens to a huge unsigned one: the text stays.
  const auto limit = static_cast<std::uint64_t>(static_cast<std::int64_t>(length));
  if (units <= limit) return text;
  if (limit < kEllipsisLength) return std::string(limit, '.');

  const std::uint64_t keep = limit - kEllipsisLength;
  std::uint64_t kept = 0;
  std::size_t end = 0;
  for (const Located& located : all) {
    const std::size_t characterUnits = UnicodeText::utf16Length(located.character);
    if (kept + characterUnits > keep) break;
    kept += characterUnits;
    end = located.offset + located.character.length;
  }
  return text->substr(0, end) + kEllipsis;
}

}  // namespace hv

/*
 * Builds an XML property list in one string. write() puts the prolog in out_, and writeValue()
 * walks the value depth first, each element appending its own indented line or lines. The epilog
 * is added only when every element could be written. Any element that cannot be carried makes
 * writeValue() return false at once, which aborts the whole walk, so write() never returns a
 * partial document. Texts and keys go through escaped() and data through base64(). Indentation is
 * one tab per depth level, the same depth that is checked against plist::kMaxDepth.
 */
#include "plist/XMLPlistWriter.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string_view>

#include "base/UnicodeText.h"
#include "plist/PropertyList.h"

namespace hv {

namespace {

// The prolog opens the <plist> element that kEpilog closes, and write() puts the value between
// them at depth zero, so its lines start without tabs.
constexpr char kProlog[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";
constexpr char kEpilog[] = "</plist>\n";
// Index i holds the character for the six-bit value i; base64() indexes it with each six-bit group
// of a three-byte chunk.
constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::size_t kBase64LineLength = 64;
// Seconds from 0001-01-01 and to 10000-01-01, as seconds since 1970.
constexpr double kEarliestDate = -62135596800.0;
// Together with kEarliestDate this makes a half-open range: the last second of year 9999 can be
// written, but 10000-01-01T00:00:00Z cannot.
constexpr double kLatestDate = 253402300800.0;

// U+FFFE and U+FFFF in UTF-8: the characters besides NUL and surrogates
// that XML 1.0 has no way to hold, not even as character references.
constexpr std::string_view kNotXMLCharacters[] = {"\xEF\xBF\xBE", "\xEF\xBF\xBF"};

// The escaped form of `text` for XML character data, or none when XML
// cannot carry it.
std::optional<std::string> escaped(const std::string& text) {
  // Checked before escaping because the loop below copies bytes one at a time and would pass a
  // broken sequence through unchanged.
  if (!UnicodeText::isValidUTF8(text)) return std::nullopt;
  // A byte search is enough: in valid UTF-8 the byte 0xEF can only lead a character, so a match
  // always starts on a character boundary.
  for (const std::string_view character : kNotXMLCharacters)
    if (text.find(character) != std::string::npos) return std::nullopt;
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      // NUL has no form in XML 1.0, not even as a reference, so a text holding one fails the whole
      // write.
      case '\0':
        return std::nullopt;
      default:
        // Tab and line feed stay literal. Every other byte below 0x20 becomes a decimal reference,
        // so 0x01 is written "&#1;" and carriage return "&#13;", because XML would read a literal
        // carriage return as a line feed. Bytes of 0x80 and above belong to multi-byte characters
        // and are copied as they are.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n') {
          out += "&#" + std::to_string(static_cast<int>(c)) + ";";
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string base64(const Data& data) {
  std::string out;
  for (std::size_t i = 0; i < data.size(); i += 3) {
    // Packs up to three bytes into the low 24 bits, with missing bytes as zero, and emits four
    // characters. A last chunk of one byte gives two characters and "==", and one of two bytes
    // gives three characters and "=". Example: "Ma" is chunk 0x4D6100, whose groups 19, 22, 4 give
    // "TWE=".
    const std::uint32_t chunk = (data[i] << 16) | (i + 1 < data.size() ? data[i + 1] << 8 : 0) |
                                (i + 2 < data.size() ? data[i + 2] : 0);
    out += kBase64Alphabet[(chunk >> 18) & 0x3F];
    out += kBase64Alphabet[(chunk >> 12) & 0x3F];
    out += i + 1 < data.size() ? kBase64Alphabet[(chunk >> 6) & 0x3F] : '=';
    out += i + 2 < data.size() ? kBase64Alphabet[chunk & 0x3F] : '=';
  }
  return out;
}

}  // namespace

// Each call builds its own writer, so out_ holds only this document.
Expected<std::string> XMLPlistWriter::write(const Value& value) {
  XMLPlistWriter writer;
  writer.out_ = kProlog;
  if (!writer.writeValue(value, 0))
    return Failure{"the value holds something an XML property list cannot carry"};
  writer.out_ += kEpilog;
  return std::move(writer.out_);
}

// Appends `value` indented by `depth` tabs and answers whether it and everything inside it could
// be written. On false, out_ is left partial, and write() discards it.
bool XMLPlistWriter::writeValue(const Value& value, int depth) {
  switch (value.type()) {
    case Value::Type::Null:
      return false;
    case Value::Type::Boolean:
      writeLine(*value.asBoolean() ? "<true/>" : "<false/>", depth);
      return true;
    case Value::Type::Integer:
      writeLine("<integer>" + std::to_string(*value.asInteger()) + "</integer>", depth);
      return true;
    case Value::Type::UnsignedInteger:
      writeLine("<integer>" + std::to_string(*value.asUnsignedInteger()) + "</integer>", depth);
      return true;
    // Reals, strings and dates write only their indentation here, because their helpers append the
    // tags and the line end themselves.
    case Value::Type::Real:
      out_.append(static_cast<std::size_t>(depth), '\t');
      writeReal(*value.asReal());
      return true;
    case Value::Type::String: {
      out_.append(static_cast<std::size_t>(depth), '\t');
      return writeText("string", *value.asString());
    }
    case Value::Type::Date:
      out_.append(static_cast<std::size_t>(depth), '\t');
      return writeDate(*value.asDate());
    case Value::Type::Data:
      writeLine("<data>", depth);
      writeData(*value.asData());
      writeLine("</data>", depth);
      return true;
    case Value::Type::Array: {
      // The check uses the container's own depth, starting from zero at the top, so at most
      // plist::kMaxDepth arrays and dictionaries nest; scalars are never refused for depth.
      if (depth >= plist::kMaxDepth) return false;
      writeLine("<array>", depth);
      for (const Value& element : *value.asArray())
        if (!writeValue(element, depth + 1)) return false;
      writeLine("</array>", depth);
      return true;
    }
    case Value::Type::Dictionary: {
      if (depth >= plist::kMaxDepth) return false;
      writeLine("<dict>", depth);
      // Each key is written at the value's depth just before its value, in the dictionary's
      // iteration order.
      for (const auto& [key, element] : *value.asDictionary()) {
        out_.append(static_cast<std::size_t>(depth) + 1, '\t');
        if (!writeText("key", key) || !writeValue(element, depth + 1)) return false;
      }
      writeLine("</dict>", depth);
      return true;
    }
  }
  return false;
}

bool XMLPlistWriter::writeText(const char* tag, const std::string& text) {
  const std::optional<std::string> body = escaped(text);
  if (!body) return false;
  out_ += std::string("<") + tag + ">" + *body + "</" + tag + ">\n";
  return true;
}

bool XMLPlistWriter::writeDate(const Date& date) {
  // Flooring rounds toward the past, so 1.7 becomes 1 and -0.5 becomes -1. The range test is also
  // false for NaN, which rejects it.
  const double seconds = std::floor(date.secondsSince1970);
  if (!(seconds >= kEarliestDate && seconds < kLatestDate)) return false;
  const auto time = static_cast<std::time_t>(seconds);
  std::tm fields{};
  if (gmtime_r(&time, &fields) == nullptr) return false;
  char text[80];
  // Years below 1000 are zero-padded to four digits, so year 1 is written "0001", the form the
  // reader's date pattern requires.
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", fields.tm_year + 1900,
                fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
  out_ += std::string("<date>") + text + "</date>\n";
  return true;
}

void XMLPlistWriter::writeData(const Data& data) {
  const std::string encoded = base64(data);
  // Lines of 64 characters with a shorter last one; empty data writes no line between <data> and
  // </data>.
  for (std::size_t i = 0; i < encoded.size(); i += kBase64LineLength)
    out_ += encoded.substr(i, kBase64LineLength) + "\n";
}

void XMLPlistWriter::writeReal(double real) {
  std::string text;
  if (std::isnan(real)) {
    text = "nan";
  } else if (std::isinf(real)) {
    text = real > 0 ? "+infinity" : "-infinity";
  } else {
    // The shortest form that reads back as the same number.
    char digits[40];
    // to_chars with no format gives the shortest text that reads back as the same double, so 0.1
    // is written "0.1".
    const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, real);
    text.assign(digits, end.ptr);
  }
  out_ += "<real>" + text + "</real>\n";
}

void XMLPlistWriter::writeLine(const std::string& line, int indent) {
  out_.append(static_cast<std::size_t>(indent), '\t');
  out_ += line;
  out_ += '\n';
}

}  // namespace hv

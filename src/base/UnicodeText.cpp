/*
 * Decodes, checks and encodes UTF-8 and counts a text's UTF-16 length. decode() reads one
 * character at an offset. isValidUTF8() and the whole-text utf16Length() walk a text by calling it
 * at each offset and advancing by the length it returns. That length is 1 for a bad byte, so both
 * walks always move forward and end.
 */
#include "base/UnicodeText.h"

namespace hv {

namespace {

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// What a byte that starts no valid sequence counts in a whole text's UTF-16
// length: the units of the character its high bits announce.
std::size_t utf16LengthOfInvalidByte(unsigned char byte) {
  // Counting a stray continuation as nothing keeps a cut-off sequence at its announced size: F0 9F
  // 98 alone counts 2 for F0 and 0 for each following byte.
  if (isContinuation(byte)) return 0;
  return byte >= 0xF0 ? 2 : 1;
}

}  // namespace

UnicodeText::Character UnicodeText::decode(std::string_view text, std::size_t offset) {
  const auto lead = static_cast<unsigned char>(text[offset]);
  const Character invalid{lead, 1, false};
  if (lead < 0x80) return {lead, 1, true};

  std::size_t length = 0;
  char32_t codePoint = 0;
  // The least code point each length may carry; anything below is an overlong form. C0 80 decodes
  // to 0, below 0x80, and is rejected.
  char32_t smallest = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    codePoint = lead & 0x1F;
    smallest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    codePoint = lead & 0x0F;
    smallest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    codePoint = lead & 0x07;
    smallest = 0x10000;
  } else {
    // Continuation bytes 80 to BF and the bytes F8 to FF start no sequence.
    return invalid;
  }
  // Written as a difference because offset is inside the text, so the subtraction cannot wrap.
  if (text.size() - offset < length) return invalid;
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[offset + i]);
    if (!isContinuation(byte)) return invalid;
    // Each continuation byte adds six low bits. E2 82 AC gives 0x2, then 0x82, then 0x20AC.
    codePoint = (codePoint << 6) | (byte & 0x3F);
  }
  // F4 90 80 80 decodes to 0x110000 and ED A0 80 to the surrogate 0xD800; both are rejected.
  if (codePoint < smallest || codePoint > 0x10FFFF || isSurrogate(codePoint)) return invalid;
  return {codePoint, length, true};
}

bool UnicodeText::isValidUTF8(std::string_view text) {
  for (std::size_t offset = 0; offset < text.size();) {
    const Character character = decode(text, offset);
    if (!character.valid) return false;
    offset += character.length;
  }
  return true;
}

bool UnicodeText::appendUTF8(std::string& text, char32_t codePoint) {
  // Rejected before any byte is appended, so a false result leaves `text` as it was.
  if (codePoint > 0x10FFFF || isSurrogate(codePoint)) return false;
  if (codePoint < 0x80) {
    text += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    text += static_cast<char>(0xC0 | (codePoint >> 6));
    text += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    // U+20AC gives 0xE0|2, 0x80|0x02 and 0x80|0x2C, which are E2 82 AC.
    text += static_cast<char>(0xE0 | (codePoint >> 12));
    text += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    // codePoint is at most 0x10FFFF here, so the lead byte is at most F4.
    text += static_cast<char>(0xF0 | (codePoint >> 18));
    text += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    text += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
  return true;
}

std::size_t UnicodeText::utf16Length(const Character& character) {
  return character.valid && character.codePoint > 0xFFFF ? 2 : 1;
}

std::size_t UnicodeText::utf16Length(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t offset = 0; offset < text.size();) {
    const Character character = decode(text, offset);
    // An invalid Character keeps its lead byte in codePoint, which is the byte
    // utf16LengthOfInvalidByte needs.
    units += character.valid
                 ? utf16Length(character)
                 : utf16LengthOfInvalidByte(static_cast<unsigned char>(character.codePoint));
    offset += character.length;
  }
  return units;
}

}  // namespace hv

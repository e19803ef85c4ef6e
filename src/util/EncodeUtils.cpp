/*
 * Encodes and decodes standard Base64 through OpenSSL's block functions, in chunks of whole groups
 * so that each call's length fits in an int. Decoding first checks with canonicalPadding that the
 * text is canonical, then lets OpenSSL decode it, and then trims the zero bytes that OpenSSL
 * yields for the padding. The public operations convert between std::string and Data and go
 * through base64helper, which picks encode or decode by the Transform.
 */
#include "util/EncodeUtils.h"

#include <openssl/evp.h>

#include <algorithm>
#include <string_view>

#include "base/UnicodeText.h"

namespace hv {

namespace {

// Whole groups per call into OpenSSL, whose lengths are int.
constexpr std::size_t kGroupsPerBlock = 4096;

bool inAlphabet(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

// The six bits a character of the alphabet stands for.
unsigned sextet(unsigned char c) {
  // Example: 'Q' gives 16, 'q' gives 42 and '7' gives 59; only characters that inAlphabet accepts
  // come here, so anything that is not '+' is '/'.
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  return c == '+' ? 62 : 63;
}

// The number of trailing "=" of canonical Base64 text, or nullopt when
// `text` is not canonical.
std::optional<std::size_t> canonicalPadding(std::string_view text) {
  // Canonical text comes in whole four-character groups; the empty text passes with no padding.
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  // Any '=' left in `symbols` (a third one, or one in mid-text) fails the alphabet check below.
  const std::string_view symbols = text.substr(0, text.size() - padding);
  if (!std::all_of(symbols.begin(), symbols.end(),
                   [](char c) { return inAlphabet(static_cast<unsigned char>(c)); }))
    return std::nullopt;
  if (padding == 0) return padding;
  // The last symbol's bits that fall beyond the data must be zero.
  const unsigned unused = padding == 1 ? 0x3 : 0xF;
  // One '=' means the last group holds two bytes, which leaves two unused bits; two '=' mean one
  // byte and four unused bits. Example: "QQ==" decodes to 'A', but "QR==" is refused because 'R'
  // (17) has its low bit set.
  if ((sextet(static_cast<unsigned char>(symbols.back())) & unused) != 0) return std::nullopt;
  return padding;
}

Data encode(const Data& bytes) {
  Data text;
  const std::size_t blockBytes = 3 * kGroupsPerBlock;
  // A block of 3 times 4096 bytes becomes exactly 4 times 4096 characters; the extra byte holds
  // the NUL that EVP_EncodeBlock writes after its output.
  unsigned char out[4 * kGroupsPerBlock + 1];
  for (std::size_t at = 0; at < bytes.size(); at += blockBytes) {
    const std::size_t length = std::min(blockBytes, bytes.size() - at);
    // Every block but the last is a whole number of three-byte groups, so '=' can appear only in
    // the final block, at the very end of the text.
    const int written = EVP_EncodeBlock(out, bytes.data() + at, static_cast<int>(length));
    // The count `written` leaves out the NUL, so the NUL never enters the text.
    text.insert(text.end(), out, out + written);
  }
  return text;
}

std::optional<Data> decode(const Data& text) {
  const std::string_view view(reinterpret_cast<const char*>(text.data()), text.size());
  const std::optional<std::size_t> padding = canonicalPadding(view);
  if (!padding) return std::nullopt;
  Data bytes;
  const std::size_t blockSymbols = 4 * kGroupsPerBlock;
  // 4 times 4096 symbols decode to at most 3 times 4096 bytes, so `out` is large enough.
  unsigned char out[3 * kGroupsPerBlock];
  // Blocks are multiples of four symbols, so the padding falls entirely in the final block.
  for (std::size_t at = 0; at < text.size(); at += blockSymbols) {
    const std::size_t length = std::min(blockSymbols, text.size() - at);
    const int written = EVP_DecodeBlock(out, text.data() + at, static_cast<int>(length));
    // A negative count is OpenSSL's error result, and it is answered as a refusal.
    if (written < 0) return std::nullopt;
    bytes.insert(bytes.end(), out, out + written);
  }
  // OpenSSL decodes the padding as zero bytes; a padded text is never empty.
  bytes.erase(bytes.end() - static_cast<std::ptrdiff_t>(*padding), bytes.end());
  return bytes;
}

}  // namespace

std::optional<std::string> EncodeUtils::base64Encode(const std::optional<Data>& data) {
  // Encoding present data always gives a text, so none here means only that `data` was absent.
  const std::optional<Data> text = base64helper(data, Transform::kBase64Encode);
  if (!text) return std::nullopt;
  return std::string(text->begin(), text->end());
}

std::optional<Data> EncodeUtils::base64DecodeToData(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const bool ascii = std::all_of(text->begin(), text->end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii) return std::nullopt;
  return base64helper(Data(text->begin(), text->end()), Transform::kBase64Decode);
}

std::optional<std::string> EncodeUtils::base64Decode(const std::optional<std::string>& text) {
  const std::optional<Data> bytes = base64DecodeToData(text);
  if (!bytes) return std::nullopt;
  std::string decoded(bytes->begin(), bytes->end());
  // Decoded bytes can be anything, so the text form also requires valid UTF-8; binary content
  // needs base64DecodeToData.
  if (!UnicodeText::isValidUTF8(decoded)) return std::nullopt;
  return decoded;
}

std::optional<Data> EncodeUtils::base64helper(const std::optional<Data>& input,
                                              std::optional<Transform> transform) {
  if (!transform || !input) return std::nullopt;
  if (*transform == Transform::kBase64Encode) return encode(*input);
  return decode(*input);
}

}  // namespace hv

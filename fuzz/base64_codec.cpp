// Decodes arbitrary bytes as Base64 text and encodes them as bytes. A text
// that decodes must be exactly the encoding of what it decodes to, every
// encoding must decode back, and text decoding must agree with the UTF-8
// check.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/UnicodeText.h"
#include "util/EncodeUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using hv::EncodeUtils;
  const hv::Data bytes(data, data + size);
  const std::string text(bytes.begin(), bytes.end());

  const std::optional<hv::Data> decoded = EncodeUtils::base64DecodeToData(text);
  if (decoded && EncodeUtils::base64Encode(decoded) != text) std::abort();
  const std::optional<std::string> decodedText = EncodeUtils::base64Decode(text);
  const bool textExpected =
      decoded && hv::UnicodeText::isValidUTF8(std::string(decoded->begin(), decoded->end()));
  if (decodedText.has_value() != textExpected) std::abort();

  const std::optional<std::string> encoded = EncodeUtils::base64Encode(bytes);
  if (!encoded || EncodeUtils::base64DecodeToData(encoded) != bytes) std::abort();
  return 0;
}

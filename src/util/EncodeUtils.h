// EncodeUtils: Base64 (RFC 4648, standard alphabet, "=" padding) of bytes and
// text. Class operations only; no state; any thread; none blocks.
//
// Encoding writes one line: no line breaks, padded to a multiple of four.
// Decoding accepts only that canonical form: a length that is a multiple of
// four, characters of the alphabet, at most two "=" and only at the end,
// and zero bits where the padding leaves bits unused. Anything else
// (blanks and line breaks included) is refused, so a text that decodes is
// exactly the encoding of what it decodes to.
//
// Nothing in the agent or its tools calls this class today; it is kept for
// its callers' interface.
#pragma once

#include <optional>
#include <string>

#include "base/Value.h"

namespace hv {

class EncodeUtils {
 public:
  // What base64helper does with its input.
  enum class Transform { kBase64Encode, kBase64Decode };

  // The Base64 text of `data`; the empty text for no bytes; none for absent
  // data.
  static std::optional<std::string> base64Encode(const std::optional<Data>& data);

  // The bytes that `text` encodes; none for an absent text, a text with a
  // character outside ASCII, or one that is not canonical Base64.
  static std::optional<Data> base64DecodeToData(const std::optional<std::string>& text);

  // The decoded bytes as text; none where base64DecodeToData answers none or
  // the bytes are not valid UTF-8.
  static std::optional<std::string> base64Decode(const std::optional<std::string>& text);

  // The output of `transform` for `input`: the encoded text's bytes, or the
  // decoded bytes. None when there is no transform or no input, or when the
  // input cannot be decoded.
  static std::optional<Data> base64helper(const std::optional<Data>& input,
                                          std::optional<Transform> transform);
};

}  // namespace hv

// UTF-8 validity, as the platform's text decoding applies it.
#pragma once

#include <string_view>

namespace hv {

// Whether `bytes` is well-formed UTF-8: no overlong forms, no surrogates
// (U+D800..U+DFFF), nothing above U+10FFFF, no truncated sequence. The empty
// text and NUL bytes are valid. Pure; any thread.
bool isValidUTF8(std::string_view bytes);

}  // namespace hv

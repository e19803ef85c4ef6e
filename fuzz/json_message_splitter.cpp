// Feeds arbitrary bytes to JsonMessageSplitter, cut at places the input
// chooses. Every text found must be well-formed JSON within the size limit,
// and the texts must not depend on how the stream was cut.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/JsonMessageSplitter.h"

namespace {

constexpr std::size_t kLimit = 4096;

std::vector<std::string> feedWhole(std::string_view bytes) {
  hv::JsonMessageSplitter splitter(kLimit);
  return splitter.feed(bytes);
}

// The splitter checks the grammar only and leaves the rest to the reader:
// bytes above 0x7F and any "\uXXXX" (lone surrogates too) pass inside
// strings, and numbers of any size pass. The grammar is checked on a plain
// form: such bytes and escapes replaced by a letter, and every run of digits
// outside strings cut to its first two (which keeps a leading zero visible).
std::string plainForm(const std::string& text) {
  std::string plain;
  bool inString = false;
  std::size_t digits = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    digits = !inString && std::isdigit(static_cast<unsigned char>(c)) ? digits + 1 : 0;
    if (digits > 2) continue;
    if (static_cast<unsigned char>(c) > 0x7F) {
      plain += 'a';
    } else if (inString && c == '\\' && text[at + 1] == 'u') {
      plain += "\\u0041";
      at += 5;
    } else if (inString && c == '\\') {
      plain += text.substr(at++, 2);
    } else {
      if (c == '"') inString = !inString;
      plain += c;
    }
  }
  return plain;
}

// The first byte picks a chunk size for the rest.
std::vector<std::string> feedInChunks(std::string_view bytes, std::size_t chunk) {
  hv::JsonMessageSplitter splitter(kLimit);
  std::vector<std::string> found;
  for (std::size_t at = 0; at < bytes.size(); at += chunk)
    for (auto& text : splitter.feed(bytes.substr(at, chunk))) found.push_back(std::move(text));
  return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t chunk = data[0] % 16 + 1;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  const std::vector<std::string> whole = feedWhole(bytes);
  for (const std::string& text : whole) {
    if (text.size() > kLimit) std::abort();
    if (text.front() != '{' && text.front() != '[') std::abort();
    if (!nlohmann::json::accept(plainForm(text))) std::abort();
  }
  if (feedInChunks(bytes, chunk) != whole) std::abort();
  return 0;
}

#include "plist/XMLPlistReader.h"

#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "platform/UnicodeText.h"
#include "plist/PropertyList.h"
#include "plist/XMLPlistPrecheck.h"

namespace hv {

namespace {

// Seconds from 1970-01-01 to 2001-01-01, libplist's reference date.
constexpr double kSecondsFrom1970To2001 = 978307200.0;

struct PlistFree {
  void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

struct MallocFree {
  void operator()(void* memory) const { std::free(memory); }
};
using MallocString = std::unique_ptr<char, MallocFree>;

std::optional<Value> convert(plist_t node, int depth);

std::optional<Value> convertText(const char* text) {
  if (text == nullptr || !UnicodeText::isValidUTF8(text)) return std::nullopt;
  return Value(std::string(text));
}

// libplist 2.2 keeps every integer as 64 bits and says whether they are
// signed only when it writes them: a value above the signed range was either
// written as a negative number or as an unsigned one.
std::optional<Value> convertInteger(plist_t node) {
  std::uint64_t bits = 0;
  plist_get_uint_val(node, &bits);
  if (bits <= static_cast<std::uint64_t>(std::numeric_limits<long long>::max()))
    return Value(static_cast<long long>(bits));
  char* xml = nullptr;
  std::uint32_t length = 0;
  plist_to_xml(node, &xml, &length);
  if (xml == nullptr) return std::nullopt;
  const bool negative = std::strstr(xml, "<integer>-") != nullptr;
  plist_to_xml_free(xml);
  if (negative) return Value(static_cast<long long>(bits));
  return Value(static_cast<unsigned long long>(bits));
}

std::optional<Value> convertData(plist_t node) {
  char* bytes = nullptr;
  std::uint64_t length = 0;
  plist_get_data_val(node, &bytes, &length);
  const MallocString owner(bytes);
  if (bytes == nullptr) return Value(Data{});
  const auto* begin = reinterpret_cast<const std::uint8_t*>(bytes);
  return Value(Data(begin, begin + length));
}

std::optional<Value> convertArray(plist_t node, int depth) {
  if (depth >= plist::kMaxDepth) return std::nullopt;
  Array array;
  const std::uint32_t size = plist_array_get_size(node);
  array.reserve(size);
  for (std::uint32_t i = 0; i < size; ++i) {
    std::optional<Value> element = convert(plist_array_get_item(node, i), depth + 1);
    if (!element) return std::nullopt;
    array.push_back(std::move(*element));
  }
  return Value(std::move(array));
}

std::optional<Value> convertDictionary(plist_t node, int depth) {
  if (depth >= plist::kMaxDepth) return std::nullopt;
  plist_dict_iter iterator = nullptr;
  plist_dict_new_iter(node, &iterator);
  const MallocString iteratorOwner(static_cast<char*>(iterator));
  Dictionary dictionary;
  for (;;) {
    char* rawKey = nullptr;
    plist_t item = nullptr;
    plist_dict_next_item(node, iterator, &rawKey, &item);
    const MallocString key(rawKey);
    if (item == nullptr) return Value(std::move(dictionary));
    std::optional<Value> keyText = convertText(key.get());
    std::optional<Value> value = convert(item, depth + 1);
    if (!keyText || !value) return std::nullopt;
    dictionary.set(*keyText->asString(), std::move(*value));
  }
}

std::optional<Value> convert(plist_t node, int depth) {
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      std::uint8_t value = 0;
      plist_get_bool_val(node, &value);
      return Value(value != 0);
    }
    case PLIST_UINT:
      return convertInteger(node);
    case PLIST_REAL: {
      double value = 0;
      plist_get_real_val(node, &value);
      return Value(value);
    }
    case PLIST_STRING: {
      char* text = nullptr;
      plist_get_string_val(node, &text);
      const MallocString owner(text);
      return convertText(text);
    }
    case PLIST_DATE: {
      std::int32_t seconds = 0;
      std::int32_t microseconds = 0;
      plist_get_date_val(node, &seconds, &microseconds);
      return Value(Date{seconds + microseconds / 1e6 + kSecondsFrom1970To2001});
    }
    case PLIST_DATA:
      return convertData(node);
    case PLIST_UID: {
      std::uint64_t uid = 0;
      plist_get_uid_val(node, &uid);
      if (uid > static_cast<std::uint64_t>(std::numeric_limits<long long>::max()))
        return Value(Dictionary{{"CF$UID", Value(static_cast<unsigned long long>(uid))}});
      return Value(Dictionary{{"CF$UID", Value(static_cast<long long>(uid))}});
    }
    case PLIST_ARRAY:
      return convertArray(node, depth);
    case PLIST_DICT:
      return convertDictionary(node, depth);
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<Value> XMLPlistReader::read(std::string_view xml) {
  if (xml.size() > std::numeric_limits<std::uint32_t>::max() || !XMLPlistPrecheck::accepts(xml))
    return std::nullopt;
  // A terminated copy, so that nothing past the end can be read as text.
  const std::string terminated(xml);
  plist_t root = nullptr;
  plist_from_xml(terminated.c_str(), static_cast<std::uint32_t>(terminated.size()), &root);
  if (root == nullptr) return std::nullopt;
  const PlistPtr owner(root);
  return convert(root, 0);
}

}  // namespace hv

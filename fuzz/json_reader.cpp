// Reads arbitrary bytes as JSON; whatever reads as a dictionary or an array
// must write again and read back equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "util/hStringUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::optional<hv::Value> value =
      hv::hStringUtils::toArrayOrNSDictionaryWithData(hv::Data(data, data + size));
  if (!value || !(value->isDictionary() || value->isArray())) return 0;
  const std::optional<hv::Data> written = hv::hStringUtils::toJSONData(value);
  if (!written) std::abort();
  if (!(hv::hStringUtils::toArrayOrNSDictionaryWithData(written) == value)) std::abort();
  return 0;
}

// Reads arbitrary bytes as a property list in any format, and writes what
// was read as XML and reads that again.
#include <cstddef>
#include <cstdint>

#include "plist/PropertyList.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const hv::Expected<hv::Value> value = hv::plist::parse(hv::Data(data, data + size));
  if (!value) return 0;
  if (const hv::Expected<std::string> xml = hv::plist::toXML(*value))
    (void)hv::plist::parse(hv::Data(xml->begin(), xml->end()));
  return 0;
}

// Reads arbitrary bytes as an XML property list, writes what was read as
// XML, reads that again and checks it is the same value.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "PlistRoundTrip.h"
#include "plist/XMLPlistReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  hv::fuzz::checkRoundTrip(
      hv::XMLPlistReader::read(std::string_view(reinterpret_cast<const char*>(data), size)));
  return 0;
}

// Reads arbitrary bytes as a binary property list (the signature is put in
// front when they lack it), writes what was read as XML, reads that again
// and checks it is the same value.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "PlistRoundTrip.h"
#include "plist/BinaryPlistReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr char kSignature[] = "bplist00";
  hv::Data bytes;
  if (size < 8 || std::memcmp(data, kSignature, 8) != 0) bytes.assign(kSignature, kSignature + 8);
  bytes.insert(bytes.end(), data, data + size);
  hv::fuzz::checkRoundTrip(hv::BinaryPlistReader::read(bytes));
  return 0;
}

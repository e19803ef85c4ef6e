// XarTableOfContents: what a package check needs from a xar archive's table
// of contents (the XML document inside the zlib stream after the header):
// where the heap holds the table-of-contents checksum, and the archive's
// first signature.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hv {

class XarTableOfContents {
 public:
  // A stretch of the heap; the offset counts from the heap's start.
  struct HeapRange {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
  };

  // The first <signature> element of <toc>.
  struct Signature {
    std::string style;
    HeapRange value;
    // The text of each KeyInfo/X509Data/X509Certificate, in stored order:
    // base64 of DER, possibly with whitespace inside.
    std::vector<std::string> certificates;
  };

  // The table of contents in the XML text `xml`. Does not block, any thread.
  // The document is read without network access and without a document
  // type: a document that declares one (and with it, entities) is refused.
  // Answers nullopt for text that is not well-formed XML, a root other than
  // <xar><toc>, a missing <checksum> with a style, an offset and a size, or a
  // <signature> whose offset or size is missing or not a decimal number.
  static std::optional<XarTableOfContents> parse(const std::string& xml);

  std::string checksumStyle;
  HeapRange checksum;
  // Absent when the archive is not signed.
  std::optional<Signature> signature;
};

}  // namespace hv

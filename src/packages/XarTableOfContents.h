// XarTableOfContents: what a package check needs from a xar archive's table
// of contents (the XML document inside the zlib stream after the header):
// where the heap holds the table-of-contents checksum, the archive's first
// signature, and where each stored file's data lies with the checksum it
// must match.
//
// The document is read as a stream (libxml2's text reader): no tree is
// built, and only the pieces above are kept, so what reading costs depends
// on the size of those pieces, not on the number of elements.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Expected.h"

namespace hv {

class XarTableOfContents {
 public:
  // At most this many elements in one table of contents; a document with
  // more is refused. Real installer packages hold about a hundred.
  static constexpr std::size_t kMaxElements = 100000;
  // At most this many attributes in one table of contents, counted as the
  // '=' characters of the text (every attribute needs one, so no count can
  // be hidden): libxml2's work on one element grows with the square of its
  // attributes, and 10,000 cost about a second at most. Real installer
  // packages hold a few dozen (and a few '=' of base64 padding).
  static constexpr std::size_t kMaxAttributes = 10000;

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

  // What a <data> or <ea> element of a <file> says about the bytes it
  // stores in the heap.
  struct StoredData {
    // <offset> and <length>; absent when either is missing, is not a decimal
    // number, or appears twice.
    std::optional<HeapRange> range;
    // The style attribute and the text of <archived-checksum>; absent when
    // it is missing or appears twice.
    std::optional<std::string> checksumStyle;
    std::optional<std::string> checksum;
  };

  // The table of contents in the XML text `xml`. Does not block, any thread.
  // The document is read without network access and without a document
  // type: a document that declares one (and with it, entities) is refused.
  // Fails for text that is not well-formed XML, more than
  // kMaxElements elements or kMaxAttributes '=' characters, a root other than <xar><toc>, a missing
  // <checksum> with a style, an offset and a size, or a <signature> whose
  // offset or size is missing or not a decimal number.
  static Expected<XarTableOfContents> parse(const std::string& xml);

  std::string checksumStyle;
  HeapRange checksum;
  // Absent when the archive is not signed.
  std::optional<Signature> signature;
  // Every <data> and <ea> of every <file> (files may nest in files), in
  // document order.
  std::vector<StoredData> storedData;
};

}  // namespace hv

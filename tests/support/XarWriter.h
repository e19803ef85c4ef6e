// XarWriter: writes small xar archives for tests: the 28-byte header, a
// zlib-compressed table of contents, and a heap that starts with the
// table-of-contents checksum, followed by an RSA signature over it when the
// archive is signed, followed by the bytes of the stored files.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "TestCertificates.h"
#include "base/Value.h"

namespace hv::test {

class XarWriter {
 public:
  // The checksum algorithm: its style in the table of contents, its number
  // in the header, and the digest.
  struct Checksum {
    std::string style;
    std::uint32_t headerNumber;
    const EVP_MD* (*digest)();
  };
  static Checksum sha1() { return {"sha1", 1, EVP_sha1}; }
  static Checksum sha256() { return {"sha256", 3, EVP_sha256}; }
  static Checksum sha512() { return {"sha512", 4, EVP_sha512}; }
  static Checksum md5() { return {"md5", 2, EVP_md5}; }

  XarWriter& checksum(Checksum checksum);
  // Certificates stored in the signature, as DER (written as base64 with
  // line breaks inside, like real packages) ...
  XarWriter& certificates(const std::vector<Data>& ders);
  // ... or as raw texts.
  XarWriter& certificateTexts(std::vector<std::string> texts);
  // Signs with `key`; without it the archive has no <signature>.
  XarWriter& signWith(Key key);
  // Signs DigestInfo(digest, digest(checksum)), as some old tools did.
  XarWriter& hashChecksumBeforeSigning();
  // After signing, changes a file name in the table of contents and stores
  // the new checksum, keeping the old signature.
  XarWriter& changeTocAfterSigning();
  // Stores a file of `bytes` in the heap, described by a <file> with a
  // <data> element whose archived checksum is made with `style`.
  XarWriter& storeFile(const Data& bytes, const Checksum& style = sha1());
  // Adds a <file> element holding `innerXml`, as it is: for descriptions a
  // test makes up. Heap offsets in it count from the heap's start; the
  // stored files' bytes begin at payloadOffset().
  XarWriter& fileElement(const std::string& innerXml);
  // Where the bytes of the first stored file lie in the heap.
  std::uint64_t payloadOffset() const;

  Data build() const;

  // An archive of `tocXml` (compressed at once) whose heap holds the
  // table-of-contents checksum at offset 0 and then what `heapAfterChecksum`
  // answers for that checksum.
  static Data archive(const std::string& tocXml, const Checksum& checksum,
                      const std::function<Data(const Data&)>& heapAfterChecksum);
  // A PKCS #1 v1.5 signature by `key` over DigestInfo(checksum's digest,
  // `value`).
  static Data rsaSignature(const Key& key, const Checksum& checksum, const Data& value);
  // A 28-byte header.
  static Data header(std::uint64_t tocCompressed, std::uint64_t tocUncompressed,
                     std::uint32_t checksumNumber = 1, std::uint16_t headerSize = 28,
                     std::uint16_t version = 1);
  // `text` as one zlib stream.
  static Data zlib(const std::string& text);
  // `der` as base64 in lines of 64 characters ending in "\r\n".
  static std::string base64Lines(const Data& der);

 private:
  std::string tocXml(std::size_t signatureSize, const std::string& fileName) const;
  std::size_t signatureSize() const;

  Checksum checksum_ = sha1();
  std::vector<std::string> certificateTexts_;
  Key key_;
  bool hashChecksum_ = false;
  bool changeAfterSigning_ = false;
  // The files stored with storeFile and the elements given to fileElement.
  std::vector<std::pair<Data, Checksum>> storedFiles_;
  std::vector<std::string> fileElements_;
};

}  // namespace hv::test

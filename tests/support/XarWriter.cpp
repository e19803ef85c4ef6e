/*
 * Builds xar archives byte by byte for tests. build() joins the stored files into a payload,
 * renders the table of contents with tocXml, and passes archive() a callback that makes the heap
 * once the compressed table's checksum is known. The heap is that checksum, then an RSA signature
 * when a key is set, then the payload, which is why table offsets start at payloadOffset(). The
 * setters only record state and nothing is computed until build(), so they may be called in any
 * order. A failing OpenSSL or zlib call aborts the process through fail().
 */
#include "XarWriter.h"

#include <openssl/rsa.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>

namespace hv::test {

namespace {

// The helpers have no error path of their own, so a failing library call ends the program with a
// message naming the step.
[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "XarWriter: %s failed\n", what);
  std::abort();
}

// Writes the low `count` bytes of `value`, most significant first, and drops any higher bytes;
// e.g. 0x0102 with count 4 gives 00 00 01 02.
void appendBigEndian(Data& bytes, std::uint64_t value, int count) {
  for (int shift = (count - 1) * 8; shift >= 0; shift -= 8)
    bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}

Data digestOf(const EVP_MD* digest, const Data& bytes) {
  // Sized from the digest's own length (20 bytes for SHA-1, 32 for SHA-256), which EVP_Digest
  // fills completely.
  Data hash(static_cast<std::size_t>(EVP_MD_get_size(digest)));
  if (EVP_Digest(bytes.data(), bytes.size(), hash.data(), nullptr, digest, nullptr) != 1)
    fail("EVP_Digest");
  return hash;
}

// Lower-case, two characters per byte, high nibble first; e.g. byte 0xA5 becomes "a5".
std::string hex(const Data& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t byte : bytes) {
    text += digits[byte >> 4];
    text += digits[byte & 0x0F];
  }
  return text;
}

}  // namespace

XarWriter& XarWriter::checksum(Checksum checksum) {
  checksum_ = std::move(checksum);
  return *this;
}

XarWriter& XarWriter::certificates(const std::vector<Data>& ders) {
  // Replaces the list rather than adding to it, so a second call drops the certificates given
  // earlier.
  certificateTexts_.clear();
  for (const Data& der : ders) certificateTexts_.push_back(base64Lines(der));
  return *this;
}

XarWriter& XarWriter::certificateTexts(std::vector<std::string> texts) {
  certificateTexts_ = std::move(texts);
  return *this;
}

XarWriter& XarWriter::signWith(Key key) {
  key_ = std::move(key);
  return *this;
}

XarWriter& XarWriter::hashChecksumBeforeSigning() {
  hashChecksum_ = true;
  return *this;
}

XarWriter& XarWriter::changeTocAfterSigning() {
  changeAfterSigning_ = true;
  return *this;
}

XarWriter& XarWriter::storeFile(const Data& bytes, const Checksum& style) {
  storedFiles_.emplace_back(bytes, style);
  return *this;
}

XarWriter& XarWriter::fileElement(const std::string& innerXml) {
  fileElements_.push_back(innerXml);
  return *this;
}

// For RSA the signature length is the modulus size in bytes, 256 for a 2048-bit key. Without a key
// the heap has no signature, so this is 0.
std::size_t XarWriter::signatureSize() const {
  return key_ ? static_cast<std::size_t>(EVP_PKEY_get_size(key_.get())) : 0;
}

// The heap holds the checksum and then the signature, so stored files begin after both; e.g. SHA-1
// and a 2048-bit key give 20 + 256 = 276.
std::uint64_t XarWriter::payloadOffset() const {
  return static_cast<std::uint64_t>(EVP_MD_get_size(checksum_.digest())) + signatureSize();
}

std::string XarWriter::tocXml(std::size_t signatureSize, const std::string& fileName) const {
  // The checksum entry is always at heap offset 0 with the digest's size, and the signature
  // follows right after it. These must match what archive() and build() write.
  const std::size_t checksumSize = static_cast<std::size_t>(EVP_MD_get_size(checksum_.digest()));
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xar>\n <toc>\n";
  xml += "  <checksum style=\"" + checksum_.style + "\">\n   <offset>0</offset>\n   <size>" +
         std::to_string(checksumSize) + "</size>\n  </checksum>\n";
  if (key_) {
    xml += "  <signature style=\"RSA\">\n   <offset>" + std::to_string(checksumSize) +
           "</offset>\n   <size>" + std::to_string(signatureSize) + "</size>\n";
    xml += "   <KeyInfo xmlns=\"http://www.w3.org/2000/09/xmldsig#\">\n    <X509Data>\n";
    for (const std::string& text : certificateTexts_)
      xml += "     <X509Certificate>" + text + "</X509Certificate>\n";
    xml += "    </X509Data>\n   </KeyInfo>\n  </signature>\n";
  }
  xml += "  <file id=\"1\">\n   <name>" + fileName + "</name>\n   <type>file</type>\n  </file>\n";
  std::uint64_t offset = payloadOffset();
  // Each offset is the running sum of the earlier files' sizes, starting at payloadOffset(). This
  // follows the order in which build() appends their bytes to the payload. Length and size are
  // both the raw byte count.
  for (const auto& [bytes, style] : storedFiles_) {
    xml += "  <file>\n   <data>\n    <offset>" + std::to_string(offset) +
           "</offset>\n    <length>" + std::to_string(bytes.size()) + "</length>\n    <size>" +
           std::to_string(bytes.size()) + "</size>\n    <archived-checksum style=\"" + style.style +
           "\">" + hex(digestOf(style.digest(), bytes)) +
           "</archived-checksum>\n   </data>\n  </file>\n";
    offset += bytes.size();
  }
  // Made-up elements come last and add no bytes to the heap.
  for (const std::string& inner : fileElements_) xml += "  <file>" + inner + "</file>\n";
  return xml + " </toc>\n</xar>\n";
}

// Asks for the output size first with a null buffer, then signs into a buffer of that size and
// trims it to the length actually written. Setting the signature digest makes OpenSSL wrap `value`
// in a DigestInfo for that digest, so `value` is expected to be a digest of that size.
Data XarWriter::rsaSignature(const Key& key, const Checksum& checksum, const Data& value) {
  const EVP_MD* digest = checksum.digest();
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key.get(), nullptr);
  std::size_t length = 0;
  if (context == nullptr || EVP_PKEY_sign_init(context) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_CTX_set_signature_md(context, digest) != 1 ||
      EVP_PKEY_sign(context, nullptr, &length, value.data(), value.size()) != 1)
    fail("EVP_PKEY_sign_init");
  Data signature(length);
  if (EVP_PKEY_sign(context, signature.data(), &length, value.data(), value.size()) != 1)
    fail("EVP_PKEY_sign");
  EVP_PKEY_CTX_free(context);
  signature.resize(length);
  return signature;
}

// Builds an honest archive first. With changeTocAfterSigning it builds a second archive with a
// different table and a recomputed checksum, but whose heap reuses the first signature. That
// signature covers the old checksum, not the new one.
Data XarWriter::build() const {
  const std::size_t signatureSize = this->signatureSize();
  Data payload;
  for (const auto& stored : storedFiles_)
    payload.insert(payload.end(), stored.first.begin(), stored.first.end());
  // Runs inside archive() after the table checksum exists. It signs either that checksum or, with
  // hashChecksumBeforeSigning, a digest of it, and then appends the payload.
  auto signer = [&](const Data& checksum) {
    Data heap =
        key_ ? rsaSignature(key_, checksum_,
                            hashChecksum_ ? digestOf(checksum_.digest(), checksum) : checksum)
             : Data();
    heap.insert(heap.end(), payload.begin(), payload.end());
    return heap;
  };
  const Data original = archive(tocXml(signatureSize, "payload"), checksum_, signer);
  if (!changeAfterSigning_) return original;
  // The same heap (with the original signature), a changed table of contents
  // and its matching checksum.
  const auto signatureEnd = original.end() - static_cast<std::ptrdiff_t>(payload.size());
  const Data oldSignature(signatureEnd - static_cast<std::ptrdiff_t>(signatureSize), signatureEnd);
  // The new checksum is still written at heap offset 0 by archive(), but the callback ignores it
  // and places the old signature after it.
  return archive(tocXml(signatureSize, "payload-changed"), checksum_, [&](const Data&) {
    Data heap = oldSignature;
    heap.insert(heap.end(), payload.begin(), payload.end());
    return heap;
  });
}

Data XarWriter::archive(const std::string& tocXml, const Checksum& checksum,
                        const std::function<Data(const Data&)>& heapAfterChecksum) {
  // The checksum is taken over the compressed bytes, not the XML text, and written straight after
  // them so that it starts the heap.
  const Data compressed = zlib(tocXml);
  const Data tocChecksum = digestOf(checksum.digest(), compressed);
  Data bytes = header(compressed.size(), tocXml.size(), checksum.headerNumber);
  bytes.insert(bytes.end(), compressed.begin(), compressed.end());
  bytes.insert(bytes.end(), tocChecksum.begin(), tocChecksum.end());
  const Data rest = heapAfterChecksum(tocChecksum);
  bytes.insert(bytes.end(), rest.begin(), rest.end());
  return bytes;
}

Data XarWriter::header(std::uint64_t tocCompressed, std::uint64_t tocUncompressed,
                       std::uint32_t checksumNumber, std::uint16_t headerSize,
                       std::uint16_t version) {
  Data bytes = {'x', 'a', 'r', '!'};
  // Field order: magic, header size, version, compressed and uncompressed table sizes, checksum
  // algorithm number.
  appendBigEndian(bytes, headerSize, 2);
  appendBigEndian(bytes, version, 2);
  appendBigEndian(bytes, tocCompressed, 8);
  appendBigEndian(bytes, tocUncompressed, 8);
  appendBigEndian(bytes, checksumNumber, 4);
  // The fields already fill 4+2+2+8+8+4 = 28 bytes. A larger headerSize pads with zeros, while a
  // smaller one changes only the size field, never the bytes written.
  bytes.resize(headerSize < 28 ? 28 : headerSize, 0);
  return bytes;
}

Data XarWriter::zlib(const std::string& text) {
  // compressBound gives the worst-case output size, so compress2 has room for any input; the
  // buffer is then cut to the length it reports.
  uLongf length = compressBound(static_cast<uLong>(text.size()));
  Data compressed(length);
  if (compress2(compressed.data(), &length, reinterpret_cast<const Bytef*>(text.data()),
                static_cast<uLong>(text.size()), Z_BEST_COMPRESSION) != Z_OK)
    fail("compress2");
  compressed.resize(length);
  return compressed;
}

std::string XarWriter::base64Lines(const Data& der) {
  // Room for four characters per started group of three bytes, plus the NUL that EVP_EncodeBlock
  // writes; e.g. 100 bytes need 4*34+1 = 137. The returned length excludes the NUL.
  std::string encoded(4 * ((der.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), der.data(),
                                     static_cast<int>(der.size()));
  encoded.resize(static_cast<std::size_t>(length));
  std::string lines;
  // Each line ends in CRLF, including a short last line. Empty input gives an empty string.
  for (std::size_t i = 0; i < encoded.size(); i += 64) lines += encoded.substr(i, 64) + "\r\n";
  return lines;
}

}  // namespace hv::test

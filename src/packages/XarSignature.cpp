/*
 * Holds a xar archive's first signature and verifies it with a signer's RSA key. The certificates
 * stay base64 text until certificateData decodes one of them. verifiesWithKeyOf checks the value
 * over the checksum itself first, then over the checksum hashed once more with the same algorithm.
 */
#include "packages/XarSignature.h"

#include <openssl/rsa.h>

#include <climits>
#include <memory>

#include "base/CObject.h"
#include "packages/OpenSslErrorScope.h"
#include "packages/X509Certificate.h"

namespace hv {

namespace {

int base64Digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::optional<Data> decodeBase64(const std::string& text) {
  std::string digits;
  for (char c : text)
    if (!isBlank(c)) digits += c;
  std::size_t padding = 0;
  // At most two trailing '=' are stripped. A third one stays among the digits and then fails as a
  // character outside the base64 alphabet.
  while (!digits.empty() && digits.back() == '=' && padding < 2) {
    digits.pop_back();
    ++padding;
  }
  // The digits plus the padding must fill whole groups of four: "QQ==" is 2 digits plus 2 padding
  // characters.
  if (digits.empty() || (digits.size() + padding) % 4 != 0) return std::nullopt;
  Data bytes;
  bytes.reserve(digits.size() * 3 / 4);
  unsigned accumulator = 0;
  int bits = 0;
  for (char c : digits) {
    const int digit = base64Digit(c);
    if (digit < 0) return std::nullopt;
    accumulator = (accumulator << 6) | static_cast<unsigned>(digit);
    bits += 6;
    // Each digit adds 6 bits, and a byte is emitted once 8 bits have gathered, keeping only the
    // leftover low bits. Example: "QQ" is 16 then 16, which makes 12 bits; that emits 0x41 and
    // leaves 4 zero bits.
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<std::uint8_t>(accumulator >> bits));
      accumulator &= (1u << bits) - 1;
    }
  }
  // The leftover bits must be zero. "QR==" leaves the bit pattern 0001 after emitting 0x41, so it
  // is refused.
  if (accumulator != 0) return std::nullopt;
  return bytes;
}

// Whether `value` is a PKCS #1 v1.5 signature by `key` over
// DigestInfo(digest, `hash`).
bool verifiesDigestInfo(EVP_PKEY* key, const EVP_MD* digest, const Data& hash, const Data& value) {
  const CObject<EVP_PKEY_CTX, EVP_PKEY_CTX_free> context(EVP_PKEY_CTX_new(key, nullptr));
  // With the signature digest set, EVP_PKEY_verify treats `hash` as an already computed digest. It
  // checks the value against the DigestInfo built from that digest and `hash`.
  return context && EVP_PKEY_verify_init(context.get()) == 1 &&
         EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) == 1 &&
         EVP_PKEY_CTX_set_signature_md(context.get(), digest) == 1 &&
         EVP_PKEY_verify(context.get(), value.data(), value.size(), hash.data(), hash.size()) == 1;
}

std::optional<Data> digestOf(const EVP_MD* digest, const Data& bytes) {
  Data hash(static_cast<std::size_t>(EVP_MD_get_size(digest)));
  unsigned length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), hash.data(), &length, digest, nullptr) != 1 ||
      length != hash.size())
    return std::nullopt;
  return hash;
}

}  // namespace

XarSignature::XarSignature(std::string style, Data value, std::vector<std::string> certificates,
                           XarChecksumAlgorithm algorithm, Data checksum)
    : style_(std::move(style)),
      value_(std::move(value)),
      certificates_(std::move(certificates)),
      algorithm_(algorithm),
      checksum_(std::move(checksum)) {}

int XarSignature::certificateCount() const {
  // A list longer than INT_MAX reports INT_MAX, so every index that certificateData accepts stays
  // within an int.
  return certificates_.size() > static_cast<std::size_t>(INT_MAX)
             ? INT_MAX
             : static_cast<int>(certificates_.size());
}

std::optional<Data> XarSignature::certificateData(int index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= certificates_.size()) return std::nullopt;
  return decodeBase64(certificates_[static_cast<std::size_t>(index)]);
}

bool XarSignature::verifiesWithKeyOf(const PackageCertificate& signer) const {
  const OpenSslErrorScope errors;
  // Any style other than exactly "RSA", and an empty value, fail before any key is looked at.
  if (style_ != "RSA" || value_.empty()) return false;
  // A certificate made by this package reader is already parsed; any other
  // is parsed from its bytes.
  const auto* parsed = dynamic_cast<const X509Certificate*>(&signer);
  std::unique_ptr<X509Certificate> reparsed;
  if (parsed == nullptr) {
    Expected<std::unique_ptr<X509Certificate>> certificate =
        X509Certificate::fromDer(signer.derBytes());
    if (!certificate) return false;
    reparsed = std::move(*certificate);
    parsed = reparsed.get();
  }
  if (parsed == nullptr) return false;
  EVP_PKEY* key = X509_get0_pubkey(parsed->x509());
  // Only RSA keys go further; a key of any other type fails here.
  if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) return false;
  const EVP_MD* digest = evpDigest(algorithm_);
  if (verifiesDigestInfo(key, digest, checksum_, value_)) return true;
  // This is the second accepted form. The stored checksum is digested once more with the same
  // algorithm, and that result is verified the same way.
  const auto hashedChecksum = digestOf(digest, checksum_);
  return hashedChecksum && verifiesDigestInfo(key, digest, *hashedChecksum, value_);
}

}  // namespace hv

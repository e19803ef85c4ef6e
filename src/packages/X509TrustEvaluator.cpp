#include "packages/X509TrustEvaluator.h"

#include <openssl/pem.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <climits>
#include <memory>

#include "packages/OpenSslErrorScope.h"
#include "packages/OpenSslObjects.h"

namespace hv {

namespace {

using Store = CObject<X509_STORE, X509_STORE_free>;
using StoreContext = CObject<X509_STORE_CTX, X509_STORE_CTX_free>;

// Accepts the errors the original platform tolerates and nothing else.
int tolerantVerifyCallback(int ok, X509_STORE_CTX* context) {
  if (ok == 1) return 1;
  switch (X509_STORE_CTX_get_error(context)) {
    case X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION:
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return 1;
    default:
      return 0;
  }
}

// One block of a PEM file: its label, its header lines and its decoded bytes.
struct PemBlock {
  std::string name;
  std::string header;
  Data bytes;
};

// Every block of the PEM file at `path`, or nullopt when it cannot be read
// or a block is malformed.
std::optional<std::vector<PemBlock>> pemBlocks(const std::string& path) {
  const Bio file(BIO_new_file(path.c_str(), "r"));
  if (!file) return std::nullopt;
  std::vector<PemBlock> blocks;
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* bytes = nullptr;
    long length = 0;
    if (PEM_read_bio(file.get(), &name, &header, &bytes, &length) != 1) {
      const bool ended = ERR_GET_REASON(ERR_peek_last_error()) == PEM_R_NO_START_LINE;
      ERR_clear_error();
      if (!ended) return std::nullopt;
      return blocks;
    }
    const OpenSslMemory<char> ownedName(name);
    const OpenSslMemory<char> ownedHeader(header);
    const OpenSslMemory<unsigned char> ownedBytes(bytes);
    blocks.push_back({name, header, Data(bytes, bytes + length)});
  }
}

// The certificate of `der` for the anchors: the parsed one of `known` with
// the same bytes (another parse of them costs more than the whole
// evaluation), or a new one. Either has its extensions examined, as
// OpenSSL's file loader does, and is refused when they are malformed.
X509Object anchorCertificate(const Data& der, const std::vector<const X509Certificate*>& known) {
  for (const X509Certificate* certificate : known) {
    if (certificate == nullptr || certificate->derBytes() != der) continue;
    if (X509_check_purpose(certificate->x509(), -1, 0) != 1 ||
        X509_up_ref(certificate->x509()) != 1)
      return nullptr;
    return X509Object(certificate->x509());
  }
  const unsigned char* cursor = der.data();
  X509* parsed = nullptr;
  if (der.size() > static_cast<std::size_t>(LONG_MAX) ||
      d2i_X509(&parsed, &cursor, static_cast<long>(der.size())) == nullptr)
    return nullptr;
  return X509Object(parsed);
}

// The anchors of a PEM file holding plain certificates only, those whose
// bytes are a certificate of `known` shared with it; a null store when one
// of them is not a sound certificate (OpenSSL's file loader refuses such a
// file too); nullopt for any other file, which that loader then reads.
std::optional<Store> loadPlainAnchors(const std::string& path,
                                      const std::vector<const X509Certificate*>& known) {
  const auto blocks = pemBlocks(path);
  if (!blocks || blocks->empty()) return std::nullopt;
  for (const PemBlock& block : *blocks)
    if ((block.name != PEM_STRING_X509 && block.name != PEM_STRING_X509_OLD) ||
        !block.header.empty())
      return std::nullopt;
  Store store(X509_STORE_new());
  if (!store) return store;
  for (const PemBlock& block : *blocks) {
    const auto certificate = anchorCertificate(block.bytes, known);
    if (!certificate || X509_STORE_add_cert(store.get(), certificate.get()) != 1) return nullptr;
  }
  return store;
}

// The anchors of the PEM file at `path`; nullptr when it cannot be read or
// holds no certificate. A certificate of the file that is byte for byte one
// of `known` is shared with it rather than parsed again.
Store loadAnchors(const std::string& path, const std::vector<const X509Certificate*>& known) {
  if (path.empty()) return nullptr;
  auto plain = loadPlainAnchors(path, known);
  Store store = plain ? std::move(*plain) : Store(X509_STORE_new());
  if (!store || (!plain && X509_STORE_load_file(store.get(), path.c_str()) != 1)) return nullptr;
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store.get());
  if (objects == nullptr || sk_X509_OBJECT_num(objects) == 0) return nullptr;
  X509_STORE_set_verify_cb(store.get(), tolerantVerifyCallback);
  return store;
}

std::optional<Data> derOf(X509* certificate) {
  unsigned char* bytes = nullptr;
  const int length = i2d_X509(certificate, &bytes);
  if (length <= 0) return std::nullopt;
  const OpenSslMemory<unsigned char> owned(bytes);
  return Data(bytes, bytes + length);
}

}  // namespace

bool X509TrustEvaluator::evaluate(const std::vector<const X509Certificate*>& chain) const {
  return reachedAnchor(chain).hasValue();
}

Expected<Data> X509TrustEvaluator::reachedAnchor(
    const std::vector<const X509Certificate*>& chain) const {
  Expected<std::vector<Data>> verified = verifiedChain(chain);
  if (!verified) return Failure{verified.reason()};
  return std::move(verified->back());
}

Expected<std::vector<Data>> X509TrustEvaluator::verifiedChain(
    const std::vector<const X509Certificate*>& chain) const {
  const OpenSslErrorScope errors;
  if (chain.empty() || chain.front() == nullptr) return Failure{"no certificate to evaluate"};
  const auto store = loadAnchors(anchorsPath_, chain);
  if (!store) return Failure{"no trust anchor can be read from " + anchorsPath_};
  const LentX509Stack intermediates(sk_X509_new_null());
  const StoreContext context(X509_STORE_CTX_new());
  if (!intermediates || !context) return Failure{"out of memory"};
  for (std::size_t i = 1; i < chain.size(); ++i) {
    if (chain[i] == nullptr || sk_X509_push(intermediates.get(), chain[i]->x509()) <= 0)
      return Failure{"an intermediate certificate is missing or cannot be added"};
  }
  if (X509_STORE_CTX_init(context.get(), store.get(), chain.front()->x509(), intermediates.get()) !=
          1 ||
      X509_verify_cert(context.get()) != 1)
    return Failure{"the certificates do not reach a trust anchor"};
  // The verified chain runs from the leaf to the anchor, which comes from
  // the store.
  STACK_OF(X509)* verified = X509_STORE_CTX_get0_chain(context.get());
  std::vector<Data> ders;
  for (int i = 0; verified != nullptr && i < sk_X509_num(verified); ++i) {
    std::optional<Data> der = derOf(sk_X509_value(verified, i));
    if (!der) return Failure{"a certificate of the chain cannot be written as DER"};
    ders.push_back(std::move(*der));
  }
  if (ders.empty()) return Failure{"the certificates do not reach a trust anchor"};
  return ders;
}

}  // namespace hv

#include "packages/X509TrustEvaluator.h"

#include <openssl/x509_vfy.h>

#include <memory>

#include "packages/OpenSslErrorScope.h"

namespace hv {

namespace {

struct StoreDeleter {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
struct ContextDeleter {
  void operator()(X509_STORE_CTX* context) const { X509_STORE_CTX_free(context); }
};
struct StackDeleter {
  void operator()(STACK_OF(X509) * stack) const { sk_X509_free(stack); }
};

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

std::unique_ptr<X509_STORE, StoreDeleter> loadAnchors(const std::string& path) {
  std::unique_ptr<X509_STORE, StoreDeleter> store(X509_STORE_new());
  if (!store || path.empty() || X509_STORE_load_file(store.get(), path.c_str()) != 1)
    return nullptr;
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store.get());
  if (objects == nullptr || sk_X509_OBJECT_num(objects) == 0) return nullptr;
  X509_STORE_set_verify_cb(store.get(), tolerantVerifyCallback);
  return store;
}

std::optional<Data> derOf(X509* certificate) {
  unsigned char* bytes = nullptr;
  const int length = i2d_X509(certificate, &bytes);
  if (length <= 0) return std::nullopt;
  Data der(bytes, bytes + length);
  OPENSSL_free(bytes);
  return der;
}

}  // namespace

bool X509TrustEvaluator::evaluate(const std::vector<const X509Certificate*>& chain) const {
  return reachedAnchor(chain).has_value();
}

std::optional<Data> X509TrustEvaluator::reachedAnchor(
    const std::vector<const X509Certificate*>& chain) const {
  const std::vector<Data> verified = verifiedChain(chain);
  if (verified.empty()) return std::nullopt;
  return verified.back();
}

std::vector<Data> X509TrustEvaluator::verifiedChain(
    const std::vector<const X509Certificate*>& chain) const {
  const OpenSslErrorScope errors;
  if (chain.empty() || chain.front() == nullptr) return {};
  const auto store = loadAnchors(anchorsPath_);
  std::unique_ptr<STACK_OF(X509), StackDeleter> intermediates(sk_X509_new_null());
  std::unique_ptr<X509_STORE_CTX, ContextDeleter> context(X509_STORE_CTX_new());
  if (!store || !intermediates || !context) return {};
  for (std::size_t i = 1; i < chain.size(); ++i)
    if (chain[i] == nullptr || sk_X509_push(intermediates.get(), chain[i]->x509()) <= 0) return {};
  if (X509_STORE_CTX_init(context.get(), store.get(), chain.front()->x509(), intermediates.get()) !=
          1 ||
      X509_verify_cert(context.get()) != 1)
    return {};
  // The verified chain runs from the leaf to the anchor, which comes from
  // the store.
  STACK_OF(X509)* verified = X509_STORE_CTX_get0_chain(context.get());
  std::vector<Data> ders;
  for (int i = 0; verified != nullptr && i < sk_X509_num(verified); ++i) {
    std::optional<Data> der = derOf(sk_X509_value(verified, i));
    if (!der) return {};
    ders.push_back(std::move(*der));
  }
  return ders;
}

}  // namespace hv

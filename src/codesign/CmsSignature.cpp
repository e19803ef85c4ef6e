/*
 * Verifies and makes detached CMS SignedData signatures with OpenSSL. verify reads the DER through
 * a memory BIO and checks its shape: signed data, detached, one signer digesting with SHA-256.
 * Only then does it run CMS_verify over the content, and it copies the signer's certificate and
 * the carried ones out as DER, so the returned objects outlive the CMS structure. sign builds a
 * partial CMS with the identity's chain as carried certificates, adds the leaf and key as the one
 * signer, finalises over the content and writes DER. Both hold an OpenSslErrorScope for the whole
 * call.
 */
#include "codesign/CmsSignature.h"

#include <openssl/cms.h>
#include <openssl/objects.h>

#include <climits>

#include "base/CObject.h"
#include "packages/OpenSslErrorScope.h"
#include "packages/OpenSslObjects.h"

namespace hv::codesign {

namespace {

using Cms = CObject<CMS_ContentInfo, CMS_ContentInfo_free>;

// BIO_new_mem_buf takes an int length, so contents longer than INT_MAX give a null Bio, which both
// callers turn into a failure. The BIO reads `bytes` in place, so they must outlive it.
Bio memoryOf(const Data& bytes) {
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return nullptr;
  return Bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

Expected<std::unique_ptr<X509Certificate>> copyOf(X509* certificate) {
  unsigned char* bytes = nullptr;
  // With *bytes null, i2d_X509 allocates the buffer itself; owned releases it after the Data has
  // been built from it.
  const int length = i2d_X509(certificate, &bytes);
  if (length <= 0) return Failure{"the certificate cannot be written as DER"};
  const OpenSslMemory<unsigned char> owned(bytes);
  return X509Certificate::fromDer(Data(bytes, bytes + length));
}

// Whether the one signer of `cms` digests with SHA-256.
bool digestsWithSha256(CMS_ContentInfo* cms) {
  STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
  // Zero signers or several signers are refused here, so verify reports them with its shape
  // failure.
  if (signers == nullptr || sk_CMS_SignerInfo_num(signers) != 1) return false;
  X509_ALGOR* digest = nullptr;
  CMS_SignerInfo_get0_algs(sk_CMS_SignerInfo_value(signers, 0), nullptr, nullptr, &digest, nullptr);
  const ASN1_OBJECT* algorithm = nullptr;
  // Without a digest algorithm, algorithm stays null and the signer is refused.
  if (digest != nullptr) X509_ALGOR_get0(&algorithm, nullptr, nullptr, digest);
  return algorithm != nullptr && OBJ_obj2nid(algorithm) == NID_sha256;
}

// The signer's certificate first, then the others `cms` carries.
Expected<CmsSignature::Certificates> certificatesOf(CMS_ContentInfo* cms) {
  const Failure unreadable{"the signer's certificate cannot be read"};
  // CMS_get0_signers lends the certificates; only the stack is ours.
  const LentX509Stack signers(CMS_get0_signers(cms));
  const X509Stack carried(CMS_get1_certs(cms));
  // The count is checked again on the certificates CMS_get0_signers found for the signer.
  if (!signers || sk_X509_num(signers.get()) != 1) return unreadable;
  X509* signer = sk_X509_value(signers.get(), 0);
  std::vector<X509*> order{signer};
  for (int i = 0; carried && i < sk_X509_num(carried.get()); ++i) {
    X509* other = sk_X509_value(carried.get(), i);
    // X509_cmp drops the carried copy of the signer, so it appears once, at the front; for
    // example, carried [intermediate, signer] gives [signer, intermediate].
    if (X509_cmp(other, signer) != 0) order.push_back(other);
  }
  CmsSignature::Certificates certificates;
  for (X509* certificate : order) {
    Expected<std::unique_ptr<X509Certificate>> copy = copyOf(certificate);
    // Any certificate that cannot be copied fails the whole list, with the same message as an
    // unreadable signer.
    if (!copy) return unreadable;
    certificates.push_back(std::move(*copy));
  }
  return certificates;
}

}  // namespace

Expected<CmsSignature::Certificates> CmsSignature::verify(const Data& signature,
                                                          const Data& content) {
  const OpenSslErrorScope errors;
  const Bio input = memoryOf(signature);
  // A null input Bio (an oversized signature) leaves cms null, so the first check fails.
  const Cms cms(input ? d2i_CMS_bio(input.get(), nullptr) : nullptr);
  if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed)
    return Failure{"CodeSignature is not a CMS SignedData"};
  // The shape is checked before CMS_verify so that each kind of refusal gets its own message.
  if (CMS_is_detached(cms.get()) != 1 || !digestsWithSha256(cms.get()))
    return Failure{"CodeSignature is not a detached SHA-256 signature with one signer"};
  const Bio data = memoryOf(content);
  // CMS_NO_SIGNER_CERT_VERIFY skips chain validation, so only the signature value is checked
  // against the signer's key. CMS_BINARY hashes the content bytes as they are, with no line-ending
  // translation.
  if (!data || CMS_verify(cms.get(), nullptr, nullptr, data.get(), nullptr,
                          CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY) != 1)
    return Failure{"the signature does not verify over CodeResources"};
  return certificatesOf(cms.get());
}

Expected<Data> CmsSignature::sign(const Data& content, const SigningIdentity& identity) {
  const OpenSslErrorScope errors;
  // CMS_PARTIAL keeps CMS_sign from finishing, so the signer can be added with SHA-256 by
  // CMS_add1_signer. CMS_DETACHED leaves the content out of the output, as verify requires.
  constexpr unsigned int flags = CMS_BINARY | CMS_DETACHED | CMS_PARTIAL;
  const Failure failed{"cannot make the CMS signature with this key"};
  const Bio data = memoryOf(content);
  // With no signer certificate or key, CMS_sign only creates the SignedData carrying the chain; it
  // is skipped when the content is too large for a Bio.
  const Cms cms(data ? CMS_sign(nullptr, nullptr, identity.chain(), nullptr, flags) : nullptr);
  if (!cms ||
      CMS_add1_signer(cms.get(), identity.leaf(), identity.key(), EVP_sha256(), flags) == nullptr ||
      CMS_final(cms.get(), data.get(), nullptr, flags) != 1)
    return failed;
  unsigned char* bytes = nullptr;
  // As in copyOf, i2d allocates the buffer and owned releases it after the copy into Data.
  const int length = i2d_CMS_ContentInfo(cms.get(), &bytes);
  if (length <= 0) return failed;
  const OpenSslMemory<unsigned char> owned(bytes);
  return Data(bytes, bytes + length);
}

}  // namespace hv::codesign

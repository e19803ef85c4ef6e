// OpenSslObjects: owners of the OpenSSL objects that more than one file of
// the package and signature code holds. Each frees its object with
// OpenSSL's own function when it goes.
#pragma once

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "base/CObject.h"

namespace hv {

// OpenSSL's stacks and its allocator free through macros.
inline void freeX509Stack(STACK_OF(X509) * stack) { sk_X509_free(stack); }
inline void freeX509StackAndCertificates(STACK_OF(X509) * stack) {
  sk_X509_pop_free(stack, X509_free);
}
inline void freeOpenSslMemory(void* memory) { OPENSSL_free(memory); }

using Bio = CObject<BIO, BIO_free>;
using X509Object = CObject<X509, X509_free>;
// A stack whose certificates are lent to it; only the stack is freed.
using LentX509Stack = CObject<STACK_OF(X509), freeX509Stack>;
// A stack that owns its certificates and frees them with it.
using X509Stack = CObject<STACK_OF(X509), freeX509StackAndCertificates>;
using DigestContext = CObject<EVP_MD_CTX, EVP_MD_CTX_free>;
// Memory OpenSSL allocated for the caller (encodings, decoded text).
template <typename T>
using OpenSslMemory = CObject<T, freeOpenSslMemory>;

}  // namespace hv

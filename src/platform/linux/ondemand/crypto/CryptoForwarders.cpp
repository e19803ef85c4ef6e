// The libcrypto functions that the installer-package, certificate and
// digest code calls, each forwarding to the library loaded on first use
// (OnDemandLibrary). The agent links these instead of the library: it checks
// packages and certificates seldom, if ever, and libcrypto's relocated data
// alone would otherwise take some 400 KiB of its private memory for weeks.
// When the library cannot be loaded, each answers as libcrypto does on
// failure (nullptr, 0, -1, an error code, or nothing), so every check
// answers NO.
//
// A program built this way that calls a libcrypto function missing here
// fails to link: add its forwarder below.
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/stack.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "platform/linux/ondemand/OnDemandLibrary.h"

// Stringizes its argument exactly as written. HV_SONAME goes through this macro so that a macro
// argument is expanded first; applying # directly in HV_SONAME would give the text
// "OPENSSL_VERSION_MAJOR" itself.
#define HV_TEXT(value) #value
#define HV_SONAME(major) "libcrypto.so." HV_TEXT(major)

namespace {

// The soname follows the major version of the headers this file is compiled against: when
// OPENSSL_VERSION_MAJOR expands to N, this is "libcrypto.so.N".
constexpr const char* kLibrary = HV_SONAME(OPENSSL_VERSION_MAJOR);

}  // namespace

extern "C" {

// ---- Memory, errors, stacks ----

void CRYPTO_free(void* ptr, const char* file, int line) {
  // Does nothing without the library. Every forwarder here that allocates answers nullptr in that
  // case, so no libcrypto memory can exist to free.
  HV_FORWARD_VOID(CRYPTO_free, ptr, file, line);
}

// Unequal when the library is missing.
int CRYPTO_memcmp(const void* in_a, const void* in_b, size_t len) {
  // HV_FORWARD takes the function's name, then the answer used when it cannot be reached, then the
  // arguments, passed on unchanged and in order.
  HV_FORWARD(CRYPTO_memcmp, 1, in_a, in_b, len);
}

void ERR_clear_error(void) { HV_FORWARD_VOID(ERR_clear_error); }

// 0 means that no error is queued.
unsigned long ERR_peek_last_error(void) { HV_FORWARD(ERR_peek_last_error, 0); }

OPENSSL_STACK* OPENSSL_sk_new_null(void) { HV_FORWARD(OPENSSL_sk_new_null, nullptr); }

void OPENSSL_sk_free(OPENSSL_STACK* st) { HV_FORWARD_VOID(OPENSSL_sk_free, st); }

// -1 is libcrypto's answer for a null stack, so a loop that counts up to it runs no iterations.
int OPENSSL_sk_num(const OPENSSL_STACK* st) { HV_FORWARD(OPENSSL_sk_num, -1, st); }

int OPENSSL_sk_push(OPENSSL_STACK* st, const void* data) {
  // 0 is the push failure answer; the stack stays as it was.
  HV_FORWARD(OPENSSL_sk_push, 0, st, data);
}

void* OPENSSL_sk_value(const OPENSSL_STACK* st, int i) {
  HV_FORWARD(OPENSSL_sk_value, nullptr, st, i);
}

// ---- Files and PEM ----

BIO* BIO_new_file(const char* filename, const char* mode) {
  // nullptr ends the file and PEM reading path at its first step.
  HV_FORWARD(BIO_new_file, nullptr, filename, mode);
}

int BIO_free(BIO* a) { HV_FORWARD(BIO_free, 0, a); }

int PEM_read_bio(BIO* bp, char** name, char** header, unsigned char** data, long* len) {
  // 0 is PEM_read_bio's failure answer, so a loop reading block after block stops at once, and
  // name, header and data are not set.
  HV_FORWARD(PEM_read_bio, 0, bp, name, header, data, len);
}

// ---- Digests ----

const EVP_MD* EVP_sha1(void) { HV_FORWARD(EVP_sha1, nullptr); }

const EVP_MD* EVP_sha256(void) { HV_FORWARD(EVP_sha256, nullptr); }

const EVP_MD* EVP_sha512(void) { HV_FORWARD(EVP_sha512, nullptr); }

// A negative size, as libcrypto gives for a digest it cannot size.
int EVP_MD_get_size(const EVP_MD* md) { HV_FORWARD(EVP_MD_get_size, -1, md); }

int EVP_Digest(const void* data, size_t count, unsigned char* md, unsigned int* size,
               const EVP_MD* type, ENGINE* impl) {
  // 0 means failure; md and size are left unwritten.
  HV_FORWARD(EVP_Digest, 0, data, count, md, size, type, impl);
}

EVP_MD_CTX* EVP_MD_CTX_new(void) { HV_FORWARD(EVP_MD_CTX_new, nullptr); }

void EVP_MD_CTX_free(EVP_MD_CTX* ctx) { HV_FORWARD_VOID(EVP_MD_CTX_free, ctx); }

int EVP_DigestInit_ex(EVP_MD_CTX* ctx, const EVP_MD* type, ENGINE* impl) {
  HV_FORWARD(EVP_DigestInit_ex, 0, ctx, type, impl);
}

int EVP_DigestUpdate(EVP_MD_CTX* ctx, const void* d, size_t cnt) {
  HV_FORWARD(EVP_DigestUpdate, 0, ctx, d, cnt);
}

int EVP_DigestFinal_ex(EVP_MD_CTX* ctx, unsigned char* md, unsigned int* s) {
  HV_FORWARD(EVP_DigestFinal_ex, 0, ctx, md, s);
}

// ---- Keys and signatures ----

int EVP_PKEY_get_base_id(const EVP_PKEY* pkey) {
  // EVP_PKEY_NONE matches no key algorithm, so any check on the key type fails.
  HV_FORWARD(EVP_PKEY_get_base_id, EVP_PKEY_NONE, pkey);
}

EVP_PKEY_CTX* EVP_PKEY_CTX_new(EVP_PKEY* pkey, ENGINE* e) {
  HV_FORWARD(EVP_PKEY_CTX_new, nullptr, pkey, e);
}

void EVP_PKEY_CTX_free(EVP_PKEY_CTX* ctx) { HV_FORWARD_VOID(EVP_PKEY_CTX_free, ctx); }

// For every verify step, 0 is libcrypto's failure answer. A caller that takes only 1 as success
// therefore rejects the signature.
int EVP_PKEY_verify_init(EVP_PKEY_CTX* ctx) { HV_FORWARD(EVP_PKEY_verify_init, 0, ctx); }

int EVP_PKEY_CTX_set_rsa_padding(EVP_PKEY_CTX* ctx, int pad_mode) {
  HV_FORWARD(EVP_PKEY_CTX_set_rsa_padding, 0, ctx, pad_mode);
}

int EVP_PKEY_CTX_set_signature_md(EVP_PKEY_CTX* ctx, const EVP_MD* md) {
  HV_FORWARD(EVP_PKEY_CTX_set_signature_md, 0, ctx, md);
}

int EVP_PKEY_verify(EVP_PKEY_CTX* ctx, const unsigned char* sig, size_t siglen,
                    const unsigned char* tbs, size_t tbslen) {
  HV_FORWARD(EVP_PKEY_verify, 0, ctx, sig, siglen, tbs, tbslen);
}

// ---- Certificates ----

X509* d2i_X509(X509** a, const unsigned char** in, long len) {
  HV_FORWARD(d2i_X509, nullptr, a, in, len);
}

// A negative length means no encoding was written.
int i2d_X509(const X509* a, unsigned char** out) { HV_FORWARD(i2d_X509, -1, a, out); }

// 0 means no reference was taken.
int X509_up_ref(X509* x) { HV_FORWARD(X509_up_ref, 0, x); }

void X509_free(X509* a) { HV_FORWARD_VOID(X509_free, a); }

EVP_PKEY* X509_get0_pubkey(const X509* x) { HV_FORWARD(X509_get0_pubkey, nullptr, x); }

X509_NAME* X509_get_subject_name(const X509* a) { HV_FORWARD(X509_get_subject_name, nullptr, a); }

int X509_NAME_get_index_by_NID(const X509_NAME* name, int nid, int lastpos) {
  // -1 is also libcrypto's "no such entry", so a lookup finds nothing.
  HV_FORWARD(X509_NAME_get_index_by_NID, -1, name, nid, lastpos);
}

X509_NAME_ENTRY* X509_NAME_get_entry(const X509_NAME* name, int loc) {
  HV_FORWARD(X509_NAME_get_entry, nullptr, name, loc);
}

ASN1_STRING* X509_NAME_ENTRY_get_data(const X509_NAME_ENTRY* ne) {
  HV_FORWARD(X509_NAME_ENTRY_get_data, nullptr, ne);
}

int ASN1_STRING_to_UTF8(unsigned char** out, const ASN1_STRING* in) {
  // A negative answer means no UTF-8 copy was made and *out is not set.
  HV_FORWARD(ASN1_STRING_to_UTF8, -1, out, in);
}

// -1 is the error answer, as opposed to the 0 or 1 of a purpose that was actually checked.
int X509_check_purpose(X509* x, int id, int ca) { HV_FORWARD(X509_check_purpose, -1, x, id, ca); }

// ---- Trust stores and chains ----

X509_STORE* X509_STORE_new(void) { HV_FORWARD(X509_STORE_new, nullptr); }

void X509_STORE_free(X509_STORE* v) { HV_FORWARD_VOID(X509_STORE_free, v); }

int X509_STORE_add_cert(X509_STORE* ctx, X509* x) { HV_FORWARD(X509_STORE_add_cert, 0, ctx, x); }

int X509_STORE_load_file(X509_STORE* ctx, const char* file) {
  // 0 means nothing was loaded, so the store stays empty.
  HV_FORWARD(X509_STORE_load_file, 0, ctx, file);
}

STACK_OF(X509_OBJECT) * X509_STORE_get0_objects(const X509_STORE* v) {
  HV_FORWARD(X509_STORE_get0_objects, nullptr, v);
}

void X509_STORE_set_verify_cb(X509_STORE* ctx, X509_STORE_CTX_verify_cb verify_cb) {
  HV_FORWARD_VOID(X509_STORE_set_verify_cb, ctx, verify_cb);
}

X509_STORE_CTX* X509_STORE_CTX_new(void) { HV_FORWARD(X509_STORE_CTX_new, nullptr); }

void X509_STORE_CTX_free(X509_STORE_CTX* ctx) { HV_FORWARD_VOID(X509_STORE_CTX_free, ctx); }

int X509_STORE_CTX_init(X509_STORE_CTX* ctx, X509_STORE* trust_store, X509* target,
                        STACK_OF(X509) * untrusted) {
  HV_FORWARD(X509_STORE_CTX_init, 0, ctx, trust_store, target, untrusted);
}

// Anything other than 1 means not verified.
int X509_verify_cert(X509_STORE_CTX* ctx) { HV_FORWARD(X509_verify_cert, -1, ctx); }

int X509_STORE_CTX_get_error(const X509_STORE_CTX* ctx) {
  // X509_V_ERR_UNSPECIFIED rather than X509_V_OK, so a caller that reads the reason after a failed
  // verify never sees success.
  HV_FORWARD(X509_STORE_CTX_get_error, X509_V_ERR_UNSPECIFIED, ctx);
}

STACK_OF(X509) * X509_STORE_CTX_get0_chain(const X509_STORE_CTX* ctx) {
  // No chain was built.
  HV_FORWARD(X509_STORE_CTX_get0_chain, nullptr, ctx);
}

}  // extern "C"

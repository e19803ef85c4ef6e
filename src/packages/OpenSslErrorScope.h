// OpenSslErrorScope: empties OpenSSL's error queue of the calling thread
// when the scope ends. The package-signature code answers failures as
// results; errors left in the queue would mislead the thread's next OpenSSL
// user.
#pragma once

#include <openssl/err.h>

namespace hv {

class OpenSslErrorScope {
 public:
  OpenSslErrorScope() = default;
  ~OpenSslErrorScope() { ERR_clear_error(); }
  OpenSslErrorScope(const OpenSslErrorScope&) = delete;
  OpenSslErrorScope& operator=(const OpenSslErrorScope&) = delete;
};

}  // namespace hv

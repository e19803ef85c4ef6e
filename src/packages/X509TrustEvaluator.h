// X509TrustEvaluator: whether certificates form a chain to a trust anchor.
//
// The anchors are the certificates of a PEM file, read afresh at each
// evaluation. The chain is built from the first certificate, the others
// serving as intermediates; it must end in an anchor. Like the original
// platform's installer check, the evaluation tolerates two things that
// OpenSSL would refuse: critical extensions it does not know (Apple's
// certificates carry several) and certificates outside their validity
// period. Every other failure (an unknown issuer, a bad signature in the
// chain, a self-signed certificate that is not an anchor, a CA flag missing)
// refuses the chain. No purpose is enforced: OpenSSL does not know the
// installer-signing usage.
#pragma once

#include <string>
#include <vector>

#include "base/Expected.h"
#include "packages/X509Certificate.h"

namespace hv {

class X509TrustEvaluator {
 public:
  explicit X509TrustEvaluator(std::string anchorsPath) : anchorsPath_(std::move(anchorsPath)) {}

  // Whether `chain` (the leaf first) reaches an anchor. Blocks while it
  // reads the anchors file. NO for an empty chain, an anchors file that
  // cannot be read or holds no certificate, and any refused chain.
  bool evaluate(const std::vector<const X509Certificate*>& chain) const;

  // The DER bytes of the anchor that `chain` (the leaf first) reaches, so
  // that a caller can tell which root vouches for it. Blocks like
  // evaluate() and fails, saying why, whenever evaluate() answers NO.
  Expected<Data> reachedAnchor(const std::vector<const X509Certificate*>& chain) const;

  // The DER bytes of every certificate of the chain that verification built
  // for `chain` (the leaf first), from the leaf to the anchor it reached;
  // each is issued, and its signature verified, by the next. Lets a caller
  // see which of its certificates the chain runs through and in what order.
  // Blocks and fails like reachedAnchor().
  Expected<std::vector<Data>> verifiedChain(const std::vector<const X509Certificate*>& chain) const;

 private:
  std::string anchorsPath_;
};

}  // namespace hv

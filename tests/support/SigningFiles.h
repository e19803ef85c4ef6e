// SigningFiles: a throwaway code-signing identity written as PEM files, as
// an administrator would hand them to `hvcodesign -s`: the leaf's key, the
// leaf, the intermediate (the chain) and the root (the trust anchors).
#pragma once

#include <string>

#include "support/TestCertificates.h"

namespace hv::test {

struct SigningFiles {
  std::string key;          // the leaf's private key
  std::string certificate;  // the leaf
  std::string chain;        // the intermediate
  std::string anchors;      // the root

  struct Options {
    // The root's common name.
    std::string rootName = "Apple Root CA";
    // Issue the leaf straight from a self-signed certificate that is not in
    // `anchors` (which holds the usual root).
    bool untrustedIssuer = false;
    // A leaf valid until yesterday that carries a critical extension of
    // Apple's OpenSSL does not know, as real signing certificates may.
    bool expiredAppleLeaf = false;
  };

  // Writes the four files as key.pem, leaf.pem, chain.pem and anchors.pem
  // into `folder`, the
  // leaf bearing `leafSubject`. Keys are made once per process and shared.
  static SigningFiles write(const std::string& folder, const Subject& leafSubject,
                            const Options& options);
  static SigningFiles write(const std::string& folder, const Subject& leafSubject) {
    return write(folder, leafSubject, Options());
  }
};

// A developer's leaf subject: CN "Developer ID Application: <name> (<team>)",
// OU <team>, O <name>.
Subject developerSubject(const std::string& name, const std::string& team);

}  // namespace hv::test

// XarSignature: the first signature of a xar archive, with the
// table-of-contents checksum it covers.
//
// The signature verifies when its style is "RSA", the signer's key is an RSA
// key and the stored value is a PKCS #1 v1.5 signature over
// DigestInfo(checksum algorithm, stored checksum). Packages made by older
// signing tools carry a value over DigestInfo(algorithm, algorithm(stored
// checksum)) instead (the checksum hashed once more); that form binds the
// value to the same checksum and is accepted as well.
#pragma once

#include <string>
#include <vector>

#include "packages/XarChecksumAlgorithm.h"
#include "platform/InstallerPackages.h"

namespace hv {

class XarSignature : public PackageSignature {
 public:
  // `certificates` are the stored base64 texts; `checksum` is the verified
  // table-of-contents checksum made with `algorithm`.
  XarSignature(std::string style, Data value, std::vector<std::string> certificates,
               XarChecksumAlgorithm algorithm, Data checksum);

  int certificateCount() const override;
  // Decodes the stored base64 text, skipping the blanks, tabs and line
  // breaks inside it; nullopt for any other character out of the base64
  // alphabet, misplaced padding, or text that decodes to nothing.
  std::optional<Data> certificateData(int index) const override;
  bool verifiesWithKeyOf(const PackageCertificate& signer) const override;

 private:
  std::string style_;
  Data value_;
  std::vector<std::string> certificates_;
  XarChecksumAlgorithm algorithm_;
  Data checksum_;
};

}  // namespace hv

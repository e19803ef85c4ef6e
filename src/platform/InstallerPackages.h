// InstallerPackages: reading the signature of an installer package (a xar
// archive) and judging the certificates it carries.
//
// The steps mirror how a package check goes: open the package, take its
// first signature, read its certificates one by one as DER bytes, make
// certificate objects of them, ask whether the signature verifies with the
// first certificate's key and which chain of certificates leads from it to a
// trust anchor, and finally whether the files stored in the package are those
// its table of contents describes. Every object belongs to its caller;
// destroying a package closes it.
// All operations are pure computation on files and may run on any thread;
// none throws.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Value.h"

namespace hv {

// A certificate made from DER bytes.
class PackageCertificate {
 public:
  virtual ~PackageCertificate() = default;

  // The certificate's long description: the subject's common name, followed
  // by " (<description>)" when the subject carries a description attribute.
  // Does not block. Answers nullopt when the subject has no usable name.
  virtual std::optional<std::string> longDescription() const = 0;

  // The DER bytes the certificate was made from.
  virtual const Data& derBytes() const = 0;
};

// One signature of a package: the signature value, the table-of-contents
// checksum it covers, and the certificates stored with it.
class PackageSignature {
 public:
  virtual ~PackageSignature() = default;

  // How many certificates the signature stores. Does not block.
  virtual int certificateCount() const = 0;

  // The DER bytes of certificate `index` (0 first, in stored order).
  // Answers nullopt for an index out of range or a certificate whose stored
  // text does not decode.
  virtual std::optional<Data> certificateData(int index) const = 0;

  // Whether the stored signature value verifies with the public key of
  // `signer` over the package's table-of-contents checksum. Does not block.
  // NO on any failure (a key that is not RSA, a malformed signature).
  virtual bool verifiesWithKeyOf(const PackageCertificate& signer) const = 0;
};

// An opened package. Destroying it closes the package.
class InstallerPackage {
 public:
  virtual ~InstallerPackage() = default;

  // The package's first signature, owned by the package; nullptr when the
  // package is not signed.
  virtual const PackageSignature* firstSignature() const = 0;

  // Whether every file the table of contents lists (its data and its
  // extended attributes) is stored in the heap as listed: each stretch must
  // lie inside the heap, carry an archived checksum of an accepted style and
  // match it. The signature covers the table of contents only, so this is
  // what ties the stored files to it. Blocks while it reads the stretches;
  // the time is bounded by the package's size. NO on any mismatch, missing
  // or unaccepted checksum, stretch outside the heap, overlap, or read
  // failure.
  virtual bool payloadMatches() const = 0;
};

class InstallerPackages {
 public:
  virtual ~InstallerPackages() = default;

  // Opens the package at `path` read-only. Blocks while it reads the
  // package's header and table of contents, whose size and cost are bounded
  // whatever the file holds; never waits on a FIFO or a device. Answers
  // nullptr when the file cannot be read, is not a regular file or is not a
  // sound xar archive (its table-of-contents checksum included).
  virtual std::unique_ptr<InstallerPackage> openPackage(const std::string& path) = 0;

  // A certificate object of the DER bytes `der`; nullptr when they are not
  // one X.509 certificate.
  virtual std::unique_ptr<PackageCertificate> createCertificate(const Data& der) = 0;

  // The chain that trust evaluation builds from `chain` (the signer's
  // certificate first, then the certificates that may help to reach a trust
  // anchor): the DER bytes of each certificate from the signer to the trust
  // anchor reached, each issued by the next. Blocks while it reads the trust
  // anchors. Empty when no chain reaches an anchor, for an empty `chain` and
  // on any failure.
  virtual std::vector<Data> evaluateTrust(const std::vector<const PackageCertificate*>& chain) = 0;
};

}  // namespace hv

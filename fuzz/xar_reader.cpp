// Fuzz target: the xar reader and everything a package check does with what
// it reads. Each input is tried three ways: as a whole package file, whose
// payload is then checked; as the XML of a table of contents, whose
// signature's certificates are then decoded and parsed and whose stored
// files are checked against the input itself taken as the heap (mutations
// rarely get past a package's checksum, so this reaches the XML, payload and
// certificate code directly); and as one DER certificate.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "packages/XarArchive.h"
#include "packages/XarInstallerPackages.h"
#include "packages/XarPayload.h"
#include "packages/XarTableOfContents.h"

namespace {

// The input as an anonymous in-memory file, or -1.
int memoryFile(const std::uint8_t* data, std::size_t size) {
  const int fd = memfd_create("xar", MFD_CLOEXEC);
  if (fd < 0) return -1;
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) {
      close(fd);
      return -1;
    }
    done += static_cast<std::size_t>(n);
  }
  return fd;
}

void exercise(const hv::PackageSignature& signature, hv::InstallerPackages& packages) {
  std::vector<std::unique_ptr<hv::PackageCertificate>> certificates;
  std::vector<const hv::PackageCertificate*> chain;
  for (int i = 0; i < signature.certificateCount() && i < 8; ++i) {
    const auto der = signature.certificateData(i);
    auto certificate = der ? packages.createCertificate(*der) : nullptr;
    if (!certificate) continue;
    (void)certificate->longDescription();
    chain.push_back(certificate.get());
    certificates.push_back(std::move(certificate));
  }
  if (chain.empty()) return;
  (void)signature.verifiesWithKeyOf(*chain.front());
  (void)packages.evaluateTrust(chain);
}

void exerciseTableOfContents(const std::uint8_t* data, std::size_t size, int fd,
                             hv::InstallerPackages& packages) {
  const auto toc =
      hv::XarTableOfContents::parse(std::string(reinterpret_cast<const char*>(data), size));
  if (!toc) return;
  (void)hv::xarPayloadMatches(fd, 0, size, toc->storedData);
  if (!toc->signature) return;
  const hv::XarSignature signature(toc->signature->style, hv::Data(256, 1),
                                   toc->signature->certificates, hv::XarChecksumAlgorithm::Sha1,
                                   hv::Data(20, 0));
  exercise(signature, packages);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static hv::XarInstallerPackages packages(HV_FUZZ_TRUST_ANCHORS);
  const int fd = memoryFile(data, size);
  if (fd < 0) return 0;
  const auto archive = hv::XarArchive::openDescriptor(fd);
  if (archive && (*archive)->firstSignature()) exercise(*(*archive)->firstSignature(), packages);
  if (archive) (void)(*archive)->payloadMatches();
  exerciseTableOfContents(data, size, fd, packages);
  close(fd);
  if (const auto certificate = packages.createCertificate(hv::Data(data, data + size)))
    (void)certificate->longDescription();
  return 0;
}

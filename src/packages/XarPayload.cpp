/*
 * Checks every stored file of the table of contents against the heap's bytes. Each entry becomes a
 * Stretch holding its offset, length, algorithm and the expected digest bytes. The stretches are
 * then sorted and deduplicated, and any overlap is refused. Each remaining stretch is read with
 * pread through one shared buffer and digested, and the first failing entry ends the check with
 * its reason.
 */
#include "packages/XarPayload.h"

#include <openssl/crypto.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <tuple>

#include "base/Value.h"
#include "packages/OpenSslErrorScope.h"
#include "packages/OpenSslObjects.h"
#include "packages/XarChecksumAlgorithm.h"

namespace hv {

namespace {

// One stretch of the heap with the digest its bytes must have.
struct Stretch {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  XarChecksumAlgorithm algorithm = XarChecksumAlgorithm::Sha1;
  Data digest;

  std::uint64_t end() const { return offset + length; }
  // Comparing these four fields as a tuple orders stretches by offset first, so sorting gives heap
  // order. Equality of all four fields is what marks a duplicate.
  auto key() const { return std::tie(offset, length, algorithm, digest); }
};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes of a hexadecimal text between optional blanks.
std::optional<Data> hexBytes(const std::string& text) {
  // Blanks are trimmed from the two ends only. A blank between the digits is not a hex digit, so
  // it fails.
  std::size_t begin = 0, end = text.size();
  while (begin < end && isBlank(text[begin])) ++begin;
  while (end > begin && isBlank(text[end - 1])) --end;
  // An odd count of digits cannot form whole bytes: "abc" fails, while "0abc" gives 0a bc.
  if ((end - begin) % 2 != 0) return std::nullopt;
  Data bytes;
  for (std::size_t i = begin; i < end; i += 2) {
    const int high = hexDigit(text[i]);
    const int low = hexDigit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return bytes;
}

Expected<Stretch> stretchOf(const XarTableOfContents::StoredData& stored, std::uint64_t heapSize) {
  if (!stored.range || !stored.checksumStyle || !stored.checksum)
    return Failure{"a stored file lacks its offset, length or archived checksum"};
  const auto algorithm = xarChecksumAlgorithmFromStyle(*stored.checksumStyle);
  if (!algorithm) return Failure{"a stored file's checksum is not SHA-1, SHA-256 or SHA-512"};
  auto digest = hexBytes(*stored.checksum);
  // The decoded length must equal the algorithm's digest size, so 40 hex digits pass only for
  // SHA-1 (20 bytes).
  if (!digest || digest->size() != static_cast<std::size_t>(EVP_MD_get_size(evpDigest(*algorithm))))
    return Failure{"a stored file's checksum is not a digest in hexadecimal"};
  const XarTableOfContents::HeapRange& range = *stored.range;
  // The test is written as size > heapSize - offset so that no sum can wrap. Example: offset 10
  // and size 5 in a 12-byte heap fails, since 5 > 2.
  if (range.offset > heapSize || range.size > heapSize - range.offset)
    return Failure{"a stored file lies outside the heap"};
  return Stretch{range.offset, range.size, *algorithm, std::move(*digest)};
}

// `stretches` in heap order, each identical one once; fails when two
// different stretches share a byte.
Expected<std::vector<Stretch>> disjoint(std::vector<Stretch> stretches) {
  std::sort(stretches.begin(), stretches.end(),
            [](const Stretch& a, const Stretch& b) { return a.key() < b.key(); });
  // After sorting, identical stretches sit side by side, so unique keeps one of each. The same
  // range with a different checksum stays twice, and the overlap test below then fails it unless
  // its length is 0.
  stretches.erase(
      std::unique(stretches.begin(), stretches.end(),
                  [](const Stretch& a, const Stretch& b) { return a.key() == b.key(); }),
      stretches.end());
  std::uint64_t coveredUntil = 0;
  for (const Stretch& stretch : stretches) {
    // An empty stretch shares no byte, so it neither fails here nor moves coveredUntil. It is
    // still digested later.
    if (stretch.length == 0) continue;
    // Because the list is sorted by offset and each accepted stretch starts at or after the
    // previous end, coveredUntil is the furthest end seen. Any stretch that starts before it
    // shares a byte with an earlier one.
    if (stretch.offset < coveredUntil) return Failure{"two stored files overlap in the heap"};
    coveredUntil = stretch.end();
  }
  return stretches;
}

// Whether the digest of the stretch's bytes, read through `buffer`, is the
// stretch's.
bool digestMatches(int fd, std::uint64_t heapStart, const Stretch& stretch, Data& buffer) {
  const DigestContext context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), evpDigest(stretch.algorithm), nullptr) != 1)
    return false;
  std::uint64_t done = 0;
  while (done < stretch.length) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), stretch.length - done));
    const ssize_t n =
        ::pread(fd, buffer.data(), want, static_cast<off_t>(heapStart + stretch.offset + done));
    // A read interrupted by a signal is retried for the same bytes.
    if (n < 0 && errno == EINTR) continue;
    // A read of zero bytes means the file ended before the stretch did, for example because it
    // shrank after opening. That fails rather than looping forever.
    if (n <= 0 || EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(n)) != 1)
      return false;
    done += static_cast<std::uint64_t>(n);
  }
  unsigned char actual[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  // CRYPTO_memcmp takes the same time whatever the bytes are. The length check comes first so that
  // it never reads past the stored digest.
  return EVP_DigestFinal_ex(context.get(), actual, &length) == 1 &&
         length == stretch.digest.size() &&
         CRYPTO_memcmp(actual, stretch.digest.data(), length) == 0;
}

}  // namespace

Expected<void> xarPayloadMatches(int fd, std::uint64_t heapStart, std::uint64_t heapSize,
                                 const std::vector<XarTableOfContents::StoredData>& stored) {
  const OpenSslErrorScope errors;
  std::vector<Stretch> stretches;
  for (const XarTableOfContents::StoredData& entry : stored) {
    auto stretch = stretchOf(entry, heapSize);
    if (!stretch) return Failure{stretch.reason()};
    stretches.push_back(std::move(*stretch));
  }
  const auto ordered = disjoint(std::move(stretches));
  if (!ordered) return Failure{ordered.reason()};
  // One buffer serves every stretch, so memory stays at kXarPayloadBufferSize however many files
  // there are.
  Data buffer(kXarPayloadBufferSize);
  for (const Stretch& stretch : *ordered) {
    if (!digestMatches(fd, heapStart, stretch, buffer))
      return Failure{"the stored file at heap offset " + std::to_string(stretch.offset) +
                     " cannot be read or does not match its checksum"};
  }
  return {};
}

}  // namespace hv

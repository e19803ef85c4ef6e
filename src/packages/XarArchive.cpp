/*
 * Opens a xar archive and checks it before handing back an object. The header must place the table
 * of contents inside the file. The compressed table must inflate to exactly its declared length
 * and parse. Its stored checksum, read from the heap that follows the table, must match a digest
 * of the compressed bytes, using the algorithm that the header and the table both name. The
 * archive keeps its descriptor, heap bounds, optional signature and stored-data records. The
 * payload is checked only later, through payloadMatches. Both ways of opening end in read, which
 * takes ownership of the descriptor.
 */
#include "packages/XarArchive.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <utility>

#include "packages/OpenSslErrorScope.h"
#include "packages/XarHeader.h"
#include "packages/XarPayload.h"
#include "packages/XarTableOfContents.h"

namespace hv {

namespace {

// `length` bytes at `offset` of the file, or nullopt when they cannot all be
// read.
std::optional<Data> readAt(int fd, std::uint64_t offset, std::uint64_t length) {
  // The full length is allocated up front, so callers bound it first: by the table limit, the
  // checksum size or the signature cap.
  Data bytes(static_cast<std::size_t>(length));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    // An interrupted read is retried; a zero return means the file ended before the range was
    // filled, so the read fails.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    done += static_cast<std::size_t>(n);
  }
  return bytes;
}

// The zlib stream `compressed` inflated, when it ends after exactly
// `expectedLength` bytes of output and uses all of its input. The output
// grows as the stream delivers it, so a header that merely claims a large
// table of contents costs nothing, and a stream that would run on past the
// expected length is stopped one chunk after it.
std::optional<std::string> inflateExactly(const Data& compressed, std::uint64_t expectedLength) {
  constexpr std::size_t kChunk = 64 * 1024;
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return std::nullopt;
  stream.next_in = const_cast<Bytef*>(compressed.data());
  stream.avail_in = static_cast<uInt>(compressed.size());
  std::string text;
  int status = Z_OK;
  // Stops once the output passes the expected length: when 10 bytes are expected and the stream
  // yields more, it stops after the first 64 KiB chunk.
  while (status == Z_OK && text.size() <= expectedLength) {
    const std::size_t used = text.size();
    text.resize(used + kChunk);
    stream.next_out = reinterpret_cast<Bytef*>(text.data() + used);
    stream.avail_out = static_cast<uInt>(kChunk);
    status = inflate(&stream, Z_NO_FLUSH);
    // Shrinks the text back to what inflate actually wrote, dropping the unused tail of the chunk.
    text.resize(used + kChunk - stream.avail_out);
  }
  inflateEnd(&stream);
  // Refuses a stream that did not finish, left input unread or produced a different length.
  if (status != Z_STREAM_END || stream.avail_in != 0 || text.size() != expectedLength)
    return std::nullopt;
  return text;
}

// The heap bytes of `range`, when they lie inside the heap.
std::optional<Data> readHeap(int fd, std::uint64_t heapStart, std::uint64_t heapSize,
                             const XarTableOfContents::HeapRange& range) {
  // Compares the size with the room left after the offset rather than summing the two, which keeps
  // the test from overflowing.
  if (range.offset > heapSize || range.size > heapSize - range.offset) return std::nullopt;
  return readAt(fd, heapStart + range.offset, range.size);
}

bool checksumMatches(const Data& compressedToc, XarChecksumAlgorithm algorithm,
                     const Data& stored) {
  const EVP_MD* digest = evpDigest(algorithm);
  unsigned char actual[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  // The digest length must equal the stored length, and CRYPTO_memcmp compares the bytes in
  // constant time.
  return EVP_Digest(compressedToc.data(), compressedToc.size(), actual, &length, digest, nullptr) ==
             1 &&
         length == stored.size() && CRYPTO_memcmp(actual, stored.data(), length) == 0;
}

// The header of the archive `fd` of `fileSize` bytes, when its table of
// contents lies inside the file and within the limit.
Expected<XarHeader> readHeader(int fd, std::uint64_t fileSize) {
  // A file shorter than the header reads zero bytes, which leaves XarHeader::parse to refuse an
  // empty buffer.
  const auto bytes = readAt(fd, 0, fileSize < XarHeader::kSize ? 0 : XarHeader::kSize);
  if (!bytes) return Failure{"cannot read the xar header"};
  auto header = XarHeader::parse(bytes->data(), bytes->size());
  if (!header) return header;
  // The short-circuit order matters: headerSize is checked against fileSize before fileSize -
  // headerSize is computed, so the subtraction cannot wrap.
  if (header->tocLengthCompressed == 0 ||
      header->tocLengthCompressed > XarArchive::kMaxTableOfContents ||
      header->tocLengthUncompressed > XarArchive::kMaxTableOfContents ||
      header->headerSize > fileSize || header->tocLengthCompressed > fileSize - header->headerSize)
    return Failure{"the table of contents is empty, beyond the limit or beyond the file"};
  return header;
}

}  // namespace

XarArchive::XarArchive(ScopedFd fd, Heap heap, std::optional<XarSignature> signature,
                       std::vector<XarTableOfContents::StoredData> storedData)
    : fd_(std::move(fd)),
      heap_(heap),
      signature_(std::move(signature)),
      storedData_(std::move(storedData)) {}

XarArchive::~XarArchive() = default;

Expected<std::unique_ptr<XarArchive>> XarArchive::open(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting on a special file, which read then refuses because it
  // is not a regular file.
  ScopedFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return Failure{"cannot open the file"};
  return read(std::move(fd));
}

Expected<std::unique_ptr<XarArchive>> XarArchive::openDescriptor(int fd) {
  // The archive gets a descriptor of its own, with close-on-exec set, and the caller keeps and
  // closes theirs.
  ScopedFd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!copy) return Failure{"cannot duplicate the descriptor"};
  return read(std::move(copy));
}

Expected<std::unique_ptr<XarArchive>> XarArchive::read(ScopedFd file) {
  const OpenSslErrorScope errors;
  const int fd = file.get();
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return Failure{"not a regular file"};
  const auto fileSize = static_cast<std::uint64_t>(info.st_size);

  const auto header = readHeader(fd, fileSize);
  if (!header) return Failure{header.reason()};
  const auto headerAlgorithm = xarChecksumAlgorithmFromHeader(header->checksumAlgorithm);
  if (!headerAlgorithm) return Failure{"the header names no SHA-1, SHA-256 or SHA-512 checksum"};

  const auto compressedToc = readAt(fd, header->headerSize, header->tocLengthCompressed);
  const auto tocText =
      compressedToc ? inflateExactly(*compressedToc, header->tocLengthUncompressed) : std::nullopt;
  if (!tocText) {
    return Failure{
        "the table of contents cannot be read or does not inflate to exactly its "
        "declared length"};
  }
  auto toc = XarTableOfContents::parse(*tocText);
  if (!toc) return Failure{toc.reason()};
  if (xarChecksumAlgorithmFromStyle(toc->checksumStyle) != headerAlgorithm)
    return Failure{"the header and the table of contents name different checksums"};

  // The heap runs from the end of the compressed table to the end of the file: a 28-byte header, a
  // 1000-byte table and a 5000-byte file give a start of 1028 and a size of 3972.
  const Heap heap{header->headerSize + header->tocLengthCompressed,
                  fileSize - header->headerSize - header->tocLengthCompressed};
  // Checking the size against the digest length first means readHeap reads only a digest-sized
  // range.
  if (toc->checksum.size !=
      static_cast<std::uint64_t>(EVP_MD_get_size(evpDigest(*headerAlgorithm))))
    return Failure{"the stored checksum has the wrong size"};
  const auto checksum = readHeap(fd, heap.start, heap.size, toc->checksum);
  if (!checksum) return Failure{"the stored checksum lies outside the heap"};
  if (!checksumMatches(*compressedToc, *headerAlgorithm, *checksum))
    return Failure{"the table of contents does not match its checksum"};

  std::optional<XarSignature> signature;
  if (toc->signature) {
    const XarTableOfContents::Signature& stored = *toc->signature;
    // The value is capped before it is read, because readAt allocates the whole length at once.
    if (stored.value.size > kMaxSignatureValue) return Failure{"the signature value is too long"};
    auto value = readHeap(fd, heap.start, heap.size, stored.value);
    if (!value) return Failure{"the signature value lies outside the heap"};
    // The signature carries the verified table checksum and the header's algorithm along with its
    // value and certificate list.
    signature.emplace(stored.style, std::move(*value), stored.certificates, *headerAlgorithm,
                      *checksum);
  }
  return std::unique_ptr<XarArchive>(
      new XarArchive(std::move(file), heap, std::move(signature), std::move(toc->storedData)));
}

const PackageSignature* XarArchive::firstSignature() const {
  // Null when the table names no signature; the pointer stays valid only as long as the archive.
  return signature_ ? &*signature_ : nullptr;
}

bool XarArchive::payloadMatches() const {
  // Each call checks the payload again, using the descriptor and heap bounds kept from read.
  return xarPayloadMatches(fd_.get(), heap_.start, heap_.size, storedData_).hasValue();
}

}  // namespace hv

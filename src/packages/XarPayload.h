// XarPayload: whether the files stored in a xar archive's heap are those its
// table of contents describes.
//
// Every <data> and <ea> of every <file> names a stretch of the heap
// (<offset>, <length>) and the archived checksum of those bytes. A stretch
// passes when it lies inside the heap and its bytes' digest equals the
// checksum, whose style must be SHA-1, SHA-256 or SHA-512 (the algorithms a
// header may name; MD5 and none are refused). Stretches that are exactly the
// same, with the same checksum, are read once (archivers store identical
// files once); any other two stretches that share a byte are refused, so the
// bytes read never exceed the heap's size. Bytes are read with pread through
// one buffer of kBufferSize.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/Expected.h"
#include "packages/XarTableOfContents.h"

namespace hv {

constexpr std::size_t kXarPayloadBufferSize = 256 * 1024;

// Whether every entry of `stored` passes, the heap being the `heapSize`
// bytes of the file `fd` from `heapStart`. Blocks while it reads; any
// thread; the time is bounded by heapSize. Fails, saying which, for an entry
// without a range, without a checksum or with an unaccepted style or a
// checksum text that is not the algorithm's digest in hexadecimal, a
// stretch outside the heap, an overlap, a read failure (a file that shrank)
// and a mismatch.
Expected<void> xarPayloadMatches(int fd, std::uint64_t heapStart, std::uint64_t heapSize,
                                 const std::vector<XarTableOfContents::StoredData>& stored);

}  // namespace hv

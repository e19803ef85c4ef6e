/*
 * Tests safe::memcpy_s, safe::strnlen_s and the hvSafeHelper operations that wrap them. Each
 * memcpy case uses a Where to place each pointer: null, into a 32-byte destination buffer, or into
 * a separate source buffer. The destination is then compared with a predicted copy, which holds
 * the copied bytes on code 0 and is otherwise unchanged. The table fixes the codes: 400 for a null
 * pointer, 402 for a zero size or count, 403 for a size above kMemoryLimit, 404 for overlap and
 * 406 for a count above the size. It also fixes the order of checks: null first, size limit before
 * count, count before overlap.
 */
#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <memory>
#include <string>

#include "util/hvSafeHelper.h"

namespace hv {
namespace {

using safe::kMemoryLimit;
using safe::kStringLimit;

// Where a pointer of a case points: nowhere, or at an offset into the
// destination buffer or into a separate source buffer.
struct Where {
  // area selects the buffer, and offset is a byte offset into it that kNull ignores.
  enum { kNull, kBuffer, kOther } area;
  std::size_t offset = 0;
};
constexpr Where null{Where::kNull};
constexpr Where buffer(std::size_t offset) { return {Where::kBuffer, offset}; }
constexpr Where other(std::size_t offset) { return {Where::kOther, offset}; }

TEST(hvSafeHelperTest, MemcpyChecksInOrderAndLeavesDestinationUntouchedOnFailure) {
  struct Case {
    const char* name;
    Where dest;
    std::uint64_t destsz;
    Where src;
    std::uint64_t count;
    std::int32_t code;
  };
  // The largest uint64, used as a size or count that every check must reject.
  constexpr std::uint64_t huge = std::numeric_limits<std::uint64_t>::max();
  const Case cases[] = {
      {"count equal to size", buffer(0), 8, other(0), 8, 0},
      {"count one above size", buffer(0), 8, other(0), 9, 406},
      {"size at the memory limit", buffer(0), kMemoryLimit, other(0), 4, 0},
      {"size one above the limit", buffer(0), kMemoryLimit + 1, other(0), 4, 403},
      {"largest size", buffer(0), huge, other(0), 4, 403},
      {"null destination", null, 8, other(0), 4, 400},
      {"null destination, size 0", null, 0, other(0), 4, 400},
      {"null destination, size above limit", null, kMemoryLimit + 1, other(0), 4, 400},
      {"null source", buffer(0), 8, null, 4, 400},
      {"both null", null, 0, null, 0, 400},
      {"size 0 with count 5", buffer(0), 0, other(0), 5, 402},
      {"count 0", buffer(0), 8, other(0), 0, 402},
      {"size above limit before count", buffer(0), kMemoryLimit + 1, other(0), huge, 403},
      {"count above size before overlap", buffer(0), 4, buffer(0), 5, 406},
      {"destination ends where source starts", buffer(0), 8, buffer(8), 8, 0},
      {"source ends where destination starts", buffer(8), 8, buffer(0), 8, 0},
      {"destination below, one byte shared", buffer(0), 8, buffer(7), 8, 404},
      {"source below, one byte shared", buffer(7), 8, buffer(0), 8, 404},
      {"same pointer, count 1", buffer(4), 8, buffer(4), 1, 404},
      {"size larger than count", buffer(2), 20, other(5), 3, 0},
  };
  for (const Case& c : cases) {
    std::array<unsigned char, 32> bytes;
    std::array<unsigned char, 32> source;
    // Each buffer gets distinct values, 0 to 31 and 0xA0 to 0xBF, so a byte written at the wrong
    // place or taken from the wrong buffer shows up in the comparison.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      bytes[i] = static_cast<unsigned char>(i);
      source[i] = static_cast<unsigned char>(0xA0 + i);
    }
    const auto at = [&](Where w) -> unsigned char* {
      if (w.area == Where::kNull) return nullptr;
      return (w.area == Where::kBuffer ? bytes.data() : source.data()) + w.offset;
    };
    std::array<unsigned char, 32> expected = bytes;
    // The copy is predicted only for code 0. In a failing case expected stays equal to bytes, so
    // the destination must be untouched. For overlap, a destination at 0 of size 8 and a source at
    // 7 of count 8 share byte 7 and fail with 404, while a source at 8 only touches the
    // destination and succeeds.
    if (c.code == 0) std::copy_n(at(c.src), c.count, expected.begin() + c.dest.offset);

    EXPECT_EQ(safe::memcpy_s(at(c.dest), c.destsz, at(c.src), c.count), c.code) << c.name;
    EXPECT_EQ(bytes, expected) << c.name;
  }
}

TEST(hvSafeHelperTest, StrnlenStopsAtNulOrBound) {
  const std::string longText(kStringLimit + 10, 'x');
  struct Case {
    const char* text;
    std::uint64_t bound;
    std::uint64_t length;
  };
  // The length runs up to the first NUL or the bound, whichever comes first. A null pointer, a
  // bound of 0, or a bound above kStringLimit gives 0. For example, a bound of kStringLimit on the
  // longer text gives kStringLimit, and one more gives 0.
  const Case cases[] = {
      {"abc", 2, 2},
      {"abc", 3, 3},
      {"abc", 10, 3},
      {"", 5, 0},
      {"abc", 0, 0},
      {nullptr, 5, 0},
      {"ab\0cd", 10, 2},
      {longText.c_str(), kStringLimit, kStringLimit},
      {longText.c_str(), kStringLimit + 1, 0},
      {"abc", std::numeric_limits<std::uint64_t>::max(), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(safe::strnlen_s(c.text, c.bound), c.length)
        << (c.text ? std::string(c.text).substr(0, 8) : "null") << " bound " << c.bound;
  }
}

TEST(hvSafeHelperTest, StrnlenReadsNoFurtherThanTheBound) {
  // No terminating NUL: reading past the two bytes would be caught by ASan.
  const auto unterminated = std::make_unique<char[]>(2);
  unterminated[0] = 'a';
  unterminated[1] = 'b';
  EXPECT_EQ(safe::strnlen_s(unterminated.get(), 2), 2u);
}

// The class operations must give the free functions' results: 400 for a null source, and 0 after
// copying the four bytes of "abc" including its NUL, which leaves the destination holding "abc".
TEST(hvSafeHelperTest, ClassOperationsAnswerTheFreeFunctionsResults) {
  char destination[4] = {};
  EXPECT_EQ(hvSafeHelper::hv_memcpy_s(destination, 4, nullptr, 4), 400);
  EXPECT_EQ(hvSafeHelper::hv_memcpy_s(destination, 4, "abc", 4), 0);
  EXPECT_STREQ(destination, "abc");
  EXPECT_EQ(hvSafeHelper::hv_strnlen_s(nullptr, 10), 0u);
  EXPECT_EQ(hvSafeHelper::hv_strnlen_s("abc", 10), 3u);
}

}  // namespace
}  // namespace hv

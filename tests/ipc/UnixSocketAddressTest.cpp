/*
 * Checks UnixSocketAddress::forPath against a table of paths. Each case gives the input and either
 * the path the finished address should name or no address at all. A path is taken when it counts
 * at most 103 units and does not start with a NUL. The copy into sun_path keeps at most 104 bytes
 * and stops at the first NUL. The address length counts only the copied bytes, and the rest of the
 * field stays zero.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>

#include "ipc/UnixSocketAddress.h"

namespace hv {
namespace {

std::string repeated(const std::string& piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// One table row: the test name, the path given to forPath, and the expected path.
struct AddressCase {
  const char* name;
  std::string path;
  // The path the address names; none when no address is made.
  std::optional<std::string> named;
};

class UnixSocketAddressCases : public ::testing::TestWithParam<AddressCase> {};

TEST_P(UnixSocketAddressCases, TakesPathsOfUpTo103UnitsAndCopiesAtMost104Bytes) {
  const AddressCase& c = GetParam();
  const std::optional<UnixSocketAddress> address = UnixSocketAddress::forPath(c.path);
  ASSERT_EQ(address.has_value(), c.named.has_value());
  // A refused path has nothing more to check.
  if (!address) return;
  EXPECT_EQ(address->get()->sa_family, AF_UNIX);
  EXPECT_EQ(std::string(address->path()), *c.named);
  // The length covers the family field and the path bytes but no terminator: for "/tmp/s.hop" it
  // is offsetof(sun_path) + 10.
  EXPECT_EQ(address->length(), offsetof(sockaddr_un, sun_path) + c.named->size());
  // The bytes past the path are zero, so the file name ends there.
  const char* field = reinterpret_cast<const sockaddr_un*>(address->get())->sun_path;
  for (std::size_t i = c.named->size(); i < sizeof(sockaddr_un::sun_path); ++i)
    EXPECT_EQ(field[i], '\0') << i;
}

const std::string kAscii103 = "/" + std::string(102, 'a');
const std::string kAccented60 = repeated("\xc3\xa9", 60);  // 60 units, 120 bytes

// The case names give each count: a four-byte sequence counts two units. So TwoPairsAnd99 is 103
// units in 107 bytes, taken and cut to 104 bytes. ThreePairsAnd98 is 104 units in 110 bytes and
// refused.
INSTANTIATE_TEST_SUITE_P(
    Paths, UnixSocketAddressCases,
    ::testing::Values(
        AddressCase{"Short", "/tmp/s.hop", "/tmp/s.hop"},
        AddressCase{"Ascii103", kAscii103, kAscii103},
        AddressCase{"Ascii104", kAscii103 + "a", std::nullopt},
        AddressCase{"Accented60UnitsCutTo104Bytes", kAccented60, kAccented60.substr(0, 104)},
        AddressCase{"TwoPairsAnd99Is103", repeated("\xf0\x9f\x98\x80", 2) + std::string(99, 'a'),
                    (repeated("\xf0\x9f\x98\x80", 2) + std::string(99, 'a')).substr(0, 104)},
        AddressCase{"ThreePairsAnd98Is104", repeated("\xf0\x9f\x98\x80", 3) + std::string(98, 'a'),
                    std::nullopt},
        // A stray continuation byte counts no unit; the path is still cut.
        AddressCase{"Ascii103AndAContinuationByte", kAscii103 + "\x80", kAscii103 + "\x80"},
        AddressCase{"Empty", "", std::nullopt},
        AddressCase{"LeadingNul", std::string("\0/tmp/s", 7), std::nullopt},
        AddressCase{"CutAtANul", std::string("/tmp\0/s", 7), "/tmp"}),
    [](const ::testing::TestParamInfo<AddressCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hv

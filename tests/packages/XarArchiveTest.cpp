// The xar reader: opening sound and hostile archives, reading the first
// signature's certificates, and verifying the signature value.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <filesystem>

#include "packages/XarArchive.h"
#include "packages/XarInstallerPackages.h"
#include "packages/XarTableOfContents.h"
#include "support/ScratchFolder.h"
#include "support/TestCertificates.h"
#include "support/XarWriter.h"

namespace hv::test {
namespace {

// Real signed packages live here; the tests that need them skip when the folder is absent.
const std::string kFixtures = std::string(HV_FIXTURES_DIR) + "/packages";

// The archive at `path`; null when XarArchive::open() fails.
std::unique_ptr<XarArchive> openArchive(const std::string& path) {
  // Moves the archive out of the Expected so callers compare a plain pointer with nullptr; the
  // error itself is dropped.
  Expected<std::unique_ptr<XarArchive>> archive = XarArchive::open(path);
  if (!archive) return nullptr;
  return std::move(*archive);
}
// Subject name given to the leaf certificate of each generated test chain.
const std::string kLeafName = "Developer ID Installer: Test Publisher (TEAM123456)";

// Names a 20-byte SHA-1 checksum at heap offset 0 and nothing else, so an archive built from it
// has no signature and no files.
const std::string kUnsignedToc =
    "<xar><toc><checksum style=\"sha1\"><offset>0</offset><size>20</size></checksum>"
    "</toc></xar>";

// Heap filler for XarWriter::archive that adds nothing after the checksum, so the heap ends right
// after its 20 bytes.
Data noHeap(const Data&) { return {}; }

// `bytes` with the big-endian `value` written over `width` bytes at `offset`.
Data withField(Data bytes, std::size_t offset, std::size_t width, std::uint64_t value) {
  // Byte offset+width-1-i takes bits 8*i upward, so the last byte is the lowest: withField(b, 4,
  // 2, 20) sets b[4] = 0 and b[5] = 20.
  for (std::size_t i = 0; i < width; ++i)
    bytes[offset + width - 1 - i] = static_cast<std::uint8_t>(value >> (8 * i));
  return bytes;
}

// The sound baseline that every header-field case below edits.
Data unsignedArchive() { return XarWriter::archive(kUnsignedToc, XarWriter::sha1(), noHeap); }

// A table of contents with a checksum element and then `rest` inside <toc>.
std::string tocWith(const std::string& checksum, const std::string& rest = "") {
  return "<xar><toc>" + checksum + rest + "</toc></xar>";
}

const std::string kSha1Checksum =
    "<checksum style=\"sha1\"><offset>0</offset><size>20</size></checksum>";

// Filler for signature stretches; opening an archive does not check these bytes against any key.
Data zeros(std::size_t count) { return Data(count, 0); }

// 64 MiB, that is 67,108,864 bytes once inflated.
constexpr std::uint64_t kBombLength = 64ull * 1024 * 1024;

// A zlib stream of kBombLength blanks: far more than any table of contents
// may hold, in about 64 KiB.
const Data& bombStream() {
  // A function-local static, so the three bomb cases share one stream that is built on first use.
  static const Data stream = [] {
    const std::string chunk(64 * 1024, ' ');
    z_stream z{};
    // Window 15, memory level 8 and the Z_RLE strategy turn the run of blanks into repeats of the
    // previous byte, which keeps the output small.
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15, 8, Z_RLE);
    Data out(1024 * 1024);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    // 1024 rounds of 64 KiB. Only the last round passes Z_FINISH, which ends the zlib stream and
    // writes its trailer. For example, done = 67,043,328 gives done + 65,536 == kBombLength.
    for (std::uint64_t done = 0; done < kBombLength; done += chunk.size()) {
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
      z.avail_in = static_cast<uInt>(chunk.size());
      deflate(&z, done + chunk.size() < kBombLength ? Z_NO_FLUSH : Z_FINISH);
    }
    // Trims the 1 MiB buffer to the bytes deflate actually produced.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
  }();
  return stream;
}

// A hand-built archive whose header declares `declaredLength` inflated bytes for a stream that
// really inflates to kBombLength.
Data bombArchive(std::uint64_t declaredLength) {
  const Data& compressed = bombStream();
  // The header's compressed length is the stream's real size, so only the inflated size is out of
  // bounds.
  Data bytes = XarWriter::header(compressed.size(), declaredLength);
  bytes.insert(bytes.end(), compressed.begin(), compressed.end());
  // Twenty zero bytes take the place of the SHA-1 checksum so the heap is not short.
  bytes.resize(bytes.size() + 20, 0);
  return bytes;
}

// One hostile archive: a test name and a function that builds its bytes when the test runs.
struct HostileCase {
  const char* name;
  std::function<Data()> bytes;
};

class XarHostileTest : public testing::TestWithParam<HostileCase> {};

TEST_P(XarHostileTest, RefusesToOpen) {
  ScratchFolder folder;
  // Each case's bytes go to a fresh scratch file, which XarArchive::open must refuse.
  const std::string path = folder.write("archive.xar", GetParam().bytes());
  EXPECT_EQ(openArchive(path), nullptr);
}

const Data kGood = unsignedArchive();
// kGood is a 28-byte header, then the compressed table, then the 20-byte checksum; subtracting the
// other two leaves the table's compressed length.
const std::uint64_t kCompressed = kGood.size() - 28 - 20;

// The edited header fields are big-endian at these offsets: header size at 4 (2 bytes), version at
// 6 (2), compressed length at 8 (8), uncompressed length at 16 (8) and checksum algorithm at 24
// (4).
INSTANTIATE_TEST_SUITE_P(
    Xar, XarHostileTest,
    testing::Values(
        HostileCase{"EmptyFile", [] { return Data(); }},
        HostileCase{"NotXar",
                    [] {
                      // Opens with zip's four-byte magic, so the xar magic check fails at once.
                      const std::string text = "PK\x03\x04 this is a zip file, not a xar archive";
                      return Data(text.begin(), text.end());
                    }},
        HostileCase{"TruncatedHeader", [] { return Data(kGood.begin(), kGood.begin() + 20); }},
        HostileCase{"HeaderOnly", [] { return Data(kGood.begin(), kGood.begin() + 28); }},
        HostileCase{"HeaderSizeBelow28", [] { return withField(kGood, 4, 2, 20); }},
        HostileCase{"HeaderSizeBeyondFile", [] { return withField(kGood, 4, 2, 0xFFFF); }},
        HostileCase{"Version2", [] { return withField(kGood, 6, 2, 2); }},
        HostileCase{"CompressedLengthZero", [] { return withField(kGood, 8, 8, 0); }},
        HostileCase{"CompressedLengthBeyondFile",
                    [] { return withField(kGood, 8, 8, kCompressed + 1000); }},
        HostileCase{"CompressedLengthHuge", [] { return withField(kGood, 8, 8, ~0ull); }},
        HostileCase{"CompressedLengthTakesTheChecksum",
                    [] { return withField(kGood, 8, 8, kCompressed + 20); }},
        HostileCase{"UncompressedLengthUnderstated",
                    [] { return withField(kGood, 16, 8, kUnsignedToc.size() - 1); }},
        HostileCase{"UncompressedLengthOverstated",
                    [] { return withField(kGood, 16, 8, kUnsignedToc.size() + 1); }},
        HostileCase{"UncompressedLengthHuge", [] { return withField(kGood, 16, 8, ~0ull); }},
        HostileCase{"CompressionBombDeclaredSmall", [] { return bombArchive(4096); }},
        HostileCase{"CompressionBombDeclaredAtTheLimit",
                    [] { return bombArchive(XarArchive::kMaxTableOfContents); }},
        HostileCase{"CompressionBombDeclaredHonestly", [] { return bombArchive(kBombLength); }},
        HostileCase{"TocNotZlib",
                    [] {
                      Data bytes = kGood;
                      // Byte 28 is the first byte of the compressed table, its zlib header, so
                      // inflating fails before any XML is read.
                      bytes[28] ^= 0xFF;
                      return bytes;
                    }},
        HostileCase{"HeaderNamesNoChecksum", [] { return withField(kGood, 24, 4, 0); }},
        HostileCase{"HeaderNamesMd5",
                    [] {
                      // The table's checksum element names md5 with a 16-byte size, and the header
                      // field is set to 2 to go with it.
                      const std::string toc = tocWith(
                          "<checksum style=\"md5\"><offset>0</offset><size>16</size></checksum>");
                      return withField(XarWriter::archive(toc, XarWriter::sha1(), noHeap), 24, 4,
                                       2);
                    }},
        HostileCase{"HeaderAndTocDisagree", [] { return withField(kGood, 24, 4, 3); }},
        HostileCase{"ChecksumMismatch",
                    [] {
                      Data bytes = kGood;
                      // The last byte belongs to the stored checksum, which then no longer equals
                      // the digest it is compared with.
                      bytes.back() ^= 0x01;
                      return bytes;
                    }},
        HostileCase{"MalformedXml",
                    [] {
                      // The table lacks its closing tags, so the XML parse fails.
                      return XarWriter::archive("<xar><toc>" + kSha1Checksum, XarWriter::sha1(),
                                                noHeap);
                    }},
        HostileCase{"EntityExpansion",
                    [] {
                      // Entity a holds 16 characters, and each of b through k holds 16 references
                      // to the one before. So &k; would expand to 16^11 = 17,592,186,044,416
                      // characters, and the table must be refused rather than expanded.
                      std::string doctype = "<!DOCTYPE xar [<!ENTITY a \"aaaaaaaaaaaaaaaa\">";
                      std::string previous = "a";
                      for (char name = 'b'; name <= 'k'; ++name) {
                        std::string body;
                        for (int i = 0; i < 16; ++i) body += "&" + previous + ";";
                        doctype += "<!ENTITY " + std::string(1, name) + " \"" + body + "\">";
                        previous = std::string(1, name);
                      }
                      doctype += "]>";
                      return XarWriter::archive(
                          doctype + tocWith(kSha1Checksum, "<name>&k;</name>"), XarWriter::sha1(),
                          noHeap);
                    }},
        HostileCase{"RootIsNotXar",
                    [] {
                      // Well-formed XML with a valid checksum element, but the root is rax.
                      return XarWriter::archive("<rax><toc>" + kSha1Checksum + "</toc></rax>",
                                                XarWriter::sha1(), noHeap);
                    }},
        HostileCase{
            "NoChecksumElement",
            [] { return XarWriter::archive("<xar><toc></toc></xar>", XarWriter::sha1(), noHeap); }},
        HostileCase{"ChecksumOutsideHeap",
                    [] {
                      // The heap holds only the 20-byte checksum, so offset 4096 points past its
                      // end.
                      return XarWriter::archive(
                          tocWith("<checksum style=\"sha1\"><offset>4096</offset><size>20</size>"
                                  "</checksum>"),
                          XarWriter::sha1(), noHeap);
                    }},
        HostileCase{"ChecksumSizeWrong",
                    [] {
                      // A SHA-1 digest is 20 bytes; a size of 19 must be refused.
                      return XarWriter::archive(
                          tocWith("<checksum style=\"sha1\"><offset>0</offset><size>19</size>"
                                  "</checksum>"),
                          XarWriter::sha1(), noHeap);
                    }},
        HostileCase{"ChecksumOffsetNotANumber",
                    [] {
                      // Offsets are decimal text, so a hex prefix makes the number unreadable.
                      return XarWriter::archive(
                          tocWith("<checksum style=\"sha1\"><offset>0x0</offset><size>20</size>"
                                  "</checksum>"),
                          XarWriter::sha1(), noHeap);
                    }},
        HostileCase{"ChecksumOffsetOverflows",
                    [] {
                      // This is 2^64, one more than std::uint64_t holds. Reading it must fail
                      // rather than wrap to 0, which would be a valid offset.
                      return XarWriter::archive(
                          tocWith("<checksum style=\"sha1\"><offset>18446744073709551616</offset>"
                                  "<size>20</size></checksum>"),
                          XarWriter::sha1(), noHeap);
                    }},
        HostileCase{"SignatureOutsideHeap",
                    [] {
                      // The heap holds 255 bytes after the checksum, one short of the 256 the
                      // signature names.
                      return XarWriter::archive(
                          tocWith(kSha1Checksum,
                                  "<signature style=\"RSA\"><offset>20</offset><size>256</size>"
                                  "</signature>"),
                          XarWriter::sha1(), [](const Data&) { return zeros(255); });
                    }},
        HostileCase{"SignatureSizeWraps",
                    [] {
                      // 2^64 - 1 bytes at offset 20 makes offset + size overflow std::uint64_t, so
                      // the end check must not rely on that sum alone.
                      return XarWriter::archive(
                          tocWith(kSha1Checksum,
                                  "<signature style=\"RSA\"><offset>20</offset>"
                                  "<size>18446744073709551615</size></signature>"),
                          XarWriter::sha1(), [](const Data&) { return zeros(256); });
                    }},
        HostileCase{"SignatureOverTheLimit",
                    [] {
                      // All 9000 bytes are present in the heap, so only a cap on the signature's
                      // size can refuse it.
                      return XarWriter::archive(
                          tocWith(kSha1Checksum,
                                  "<signature style=\"RSA\"><offset>20</offset><size>9000</size>"
                                  "</signature>"),
                          XarWriter::sha1(), [](const Data&) { return zeros(9000); });
                    }},
        HostileCase{"SignatureWithoutOffset",
                    [] {
                      // The heap holds 256 bytes, but with no offset the reader cannot place the
                      // signature.
                      return XarWriter::archive(
                          tocWith(kSha1Checksum,
                                  "<signature style=\"RSA\"><size>256</size></signature>"),
                          XarWriter::sha1(), [](const Data&) { return zeros(256); });
                    }}),
    [](const testing::TestParamInfo<HostileCase>& info) { return info.param.name; });

// kGood's table has no signature element, so open succeeds and firstSignature is null.
TEST(XarArchive, OpensAnUnsignedArchiveWithoutASignature) {
  ScratchFolder folder;
  const auto archive = openArchive(folder.write("unsigned.xar", kGood));
  ASSERT_NE(archive, nullptr);
  EXPECT_EQ(archive->firstSignature(), nullptr);
}

// The path is missing in the first case; in the second it exists but is a directory.
TEST(XarArchive, RefusesAMissingPathAndAFolder) {
  ScratchFolder folder;
  EXPECT_EQ(openArchive(folder.file("missing.xar")), nullptr);
  EXPECT_EQ(openArchive(folder.path()), nullptr);
}

// The second signature element carries no certificates, so a count of 1 shows the reader took the
// first element's list.
TEST(XarArchive, TakesTheFirstSignatureOnly) {
  const Data der = TestChain::forLeaf(kLeafName).leaf.der;
  const std::string toc =
      tocWith(kSha1Checksum,
              "<signature style=\"RSA\"><offset>20</offset><size>4</size><KeyInfo><X509Data>"
              "<X509Certificate>" +
                  XarWriter::base64Lines(der) +
                  "</X509Certificate></X509Data></KeyInfo></signature>"
                  "<signature style=\"RSA\"><offset>20</offset><size>4</size></signature>");
  ScratchFolder folder;
  // Four zero bytes fill the stretch both signatures name at heap offset 20; opening does not
  // verify them.
  const auto archive = openArchive(folder.write(
      "two.xar", XarWriter::archive(toc, XarWriter::sha1(), [](const Data&) { return zeros(4); })));
  ASSERT_NE(archive, nullptr);
  ASSERT_NE(archive->firstSignature(), nullptr);
  EXPECT_EQ(archive->firstSignature()->certificateCount(), 1);
  EXPECT_EQ(archive->firstSignature()->certificateData(0), der);
}

TEST(XarArchive, CertificateTextsDecodeOnlyWhenTheyAreBase64) {
  const Data der = TestChain::forLeaf(kLeafName).leaf.der;
  const std::string good = XarWriter::base64Lines(der);
  // Each text goes into its own X509Certificate element, in order, so index i answers case i.
  // Surrounding whitespace is dropped. Empty or blank text, missing padding, too much padding,
  // data after padding, bits set where padding leaves them unused (QR==) and characters outside
  // the alphabet each decode to nothing.
  const std::vector<std::pair<std::string, std::optional<Data>>> cases = {
      {good, der},
      {"  \t" + good + "\n\n", der},
      {"QQ==", Data{'A'}},
      {"QUI=", Data{'A', 'B'}},
      {"", std::nullopt},
      {" \r\n ", std::nullopt},
      {"QQ", std::nullopt},
      {"Q===", std::nullopt},
      {"QQ=A", std::nullopt},
      {"QR==", std::nullopt},
      {"QU%=", std::nullopt},
      {good + "*", std::nullopt},
  };
  std::vector<std::string> texts;
  for (const auto& [text, expected] : cases) texts.push_back(text);
  ScratchFolder folder;
  const auto archive =
      openArchive(folder.write("texts.xar", XarWriter()
                                                .certificateTexts(texts)
                                                .signWith(TestChain::forLeaf(kLeafName).leaf.key)
                                                .build()));
  ASSERT_NE(archive, nullptr);
  const PackageSignature* signature = archive->firstSignature();
  ASSERT_NE(signature, nullptr);
  ASSERT_EQ(signature->certificateCount(), static_cast<int>(cases.size()));
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(signature->certificateData(static_cast<int>(i)), cases[i].second)
        << "text: " << cases[i].first;
  // Indexes outside [0, count) answer none rather than failing.
  EXPECT_EQ(signature->certificateData(-1), std::nullopt);
  EXPECT_EQ(signature->certificateData(static_cast<int>(cases.size())), std::nullopt);
}

// ---- Signature values ----

struct SigningCase {
  const char* name;
  XarWriter::Checksum checksum;
  bool hashChecksum;
};

// Fixture for the parameterized signing cases. Each parameter picks the checksum style and whether
// the writer's hashChecksumBeforeSigning option is on.
class XarSigningTest : public testing::TestWithParam<SigningCase> {
 protected:
  // Certificates come from the same XarInstallerPackages that opens the package.
  std::unique_ptr<PackageCertificate> certificate(const Data& der) {
    return packages_.createCertificate(der);
  }
  std::unique_ptr<InstallerPackage> open(const Data& bytes) {
    return packages_.openPackage(folder_.write("signed.xar", bytes));
  }
  // Each call returns a new writer set to the case's checksum, the whole chain's certificates and
  // the leaf key. A test may call signWith again to sign with another key.
  XarWriter writer() const {
    XarWriter writer;
    writer.checksum(GetParam().checksum).certificates(chain_.ders()).signWith(chain_.leaf.key);
    if (GetParam().hashChecksum) writer.hashChecksumBeforeSigning();
    return writer;
  }

  const TestChain& chain_ = TestChain::forLeaf(kLeafName);
  XarInstallerPackages packages_{""};
  ScratchFolder folder_;
};

// The leaf's key must verify the signature, and the intermediate's key, from the same chain, must
// not.
TEST_P(XarSigningTest, VerifiesWithTheSignersKeyOnly) {
  const auto package = open(writer().build());
  ASSERT_NE(package, nullptr);
  const PackageSignature* signature = package->firstSignature();
  ASSERT_NE(signature, nullptr);
  EXPECT_TRUE(signature->verifiesWithKeyOf(*certificate(chain_.leaf.der)));
  EXPECT_FALSE(signature->verifiesWithKeyOf(*certificate(chain_.intermediate.der)));
}

TEST_P(XarSigningTest, ATocChangedAfterSigningNoLongerVerifies) {
  // The table is edited after the signature is made, so the signed bytes no longer match.
  const auto package = open(writer().changeTocAfterSigning().build());
  ASSERT_NE(package, nullptr);
  ASSERT_NE(package->firstSignature(), nullptr);
  EXPECT_FALSE(package->firstSignature()->verifiesWithKeyOf(*certificate(chain_.leaf.der)));
}

TEST_P(XarSigningTest, ASignatureMadeWithAnotherKeyDoesNotVerify) {
  // Signed with the root's key while the first certificate is still the leaf, so the leaf's key
  // must refuse the signature.
  const auto package = open(writer().signWith(chain_.root.key).build());
  ASSERT_NE(package, nullptr);
  EXPECT_FALSE(package->firstSignature()->verifiesWithKeyOf(*certificate(chain_.leaf.der)));
}

// SHA-1, SHA-256 and SHA-512 checksums; the first two also run with the hash-of-checksum option
// on.
INSTANTIATE_TEST_SUITE_P(
    Xar, XarSigningTest,
    testing::Values(SigningCase{"Sha1", XarWriter::sha1(), false},
                    SigningCase{"Sha256", XarWriter::sha256(), false},
                    SigningCase{"Sha512", XarWriter::sha512(), false},
                    SigningCase{"Sha1OfTheChecksum", XarWriter::sha1(), true},
                    SigningCase{"Sha256OfTheChecksum", XarWriter::sha256(), true}),
    [](const testing::TestParamInfo<SigningCase>& info) { return info.param.name; });

TEST(XarSignature, AKeyThatIsNotRsaDoesNotVerify) {
  const TestChain& chain = TestChain::forLeaf(kLeafName);
  XarInstallerPackages packages("");
  ScratchFolder folder;
  // A P-256 elliptic-curve key held by Key with KeyDeleter.
  const Key ecKey(EVP_EC_gen("P-256"), KeyDeleter());
  ASSERT_NE(ecKey, nullptr);
  // Same subject as the leaf and issued by the chain's intermediate, so only its key type sets it
  // apart from the real signer.
  const TestCertificate ecLeaf =
      issueCertificate({{"CN", kLeafName}}, ecKey, &chain.intermediate, {});
  // The package is signed with the RSA leaf key; the EC certificate's key must not verify it.
  const auto package = packages.openPackage(folder.write(
      "signed.xar", XarWriter().certificates(chain.ders()).signWith(chain.leaf.key).build()));
  ASSERT_NE(package, nullptr);
  EXPECT_FALSE(
      package->firstSignature()->verifiesWithKeyOf(*packages.createCertificate(ecLeaf.der)));
}

TEST(XarSignature, OnlyTheRsaStyleVerifies) {
  const TestChain& chain = TestChain::forLeaf(kLeafName);
  XarInstallerPackages packages("");
  ScratchFolder folder;
  const auto leaf = packages.createCertificate(chain.leaf.der);
  // The same valid RSA signature is stored under three style attributes; only the RSA style may
  // verify.
  for (const auto& [style, verifies] : {std::pair{"RSA", true}, {"DSA", false}, {"CMS", false}}) {
    const std::string toc = tocWith(kSha1Checksum, std::string("<signature style=\"") + style +
                                                       "\"><offset>20</offset><size>256</size>"
                                                       "</signature>");
    // Each round rewrites the same scratch file and opens it afresh.
    const auto package = packages.openPackage(
        folder.write("styled.xar", XarWriter::archive(toc, XarWriter::sha1(), [&](const Data& c) {
                       // The heap lambda receives the checksum `c` and returns the leaf key's RSA
                       // signature over it.
                       return XarWriter::rsaSignature(chain.leaf.key, XarWriter::sha1(), c);
                     })));
    ASSERT_NE(package, nullptr) << style;
    EXPECT_EQ(package->firstSignature()->verifiesWithKeyOf(*leaf), verifies) << style;
  }
}

// ---- Payload ----

// A <data> (or `element`) description of `length` bytes at `offset` with
// the archived checksum `checksum` of `style`.
std::string dataXml(std::uint64_t offset, std::uint64_t length, const std::string& style,
                    const std::string& checksum, const std::string& element = "data") {
  // For example, dataXml(20, 1000, "sha1", h) gives
  // <data><offset>20</offset><length>1000</length><archived-checksum
  // style="sha1">h</archived-checksum></data>.
  return "<" + element + "><offset>" + std::to_string(offset) + "</offset><length>" +
         std::to_string(length) + "</length><archived-checksum style=\"" + style + "\">" +
         checksum + "</archived-checksum></" + element + ">";
}

const Data kFileA(1000, 'a');
const Data kFileB = [] {
  Data bytes(300 * 1024);  // more than one read buffer
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  return bytes;
}();
const std::string kSha1OfA = "291e9a6c66994949b57ba5e650361e98fc36b1ba";  // SHA-1 of kFileA
constexpr std::uint64_t kPayloadStart = 20;  // after an unsigned archive's SHA-1 checksum

// One payload case: the archive's builder and whether every stored stretch's checksum should hold.
struct PayloadCase {
  const char* name;
  std::function<Data()> bytes;
  bool matches;
};

class XarPayloadTest : public testing::TestWithParam<PayloadCase> {};

TEST_P(XarPayloadTest, ChecksEveryStoredFile) {
  ScratchFolder folder;
  const auto archive = openArchive(folder.write("payload.xar", GetParam().bytes()));
  ASSERT_NE(archive, nullptr);
  // payloadMatches compares each described stretch of the file with its archived checksum.
  EXPECT_EQ(archive->payloadMatches(), GetParam().matches);
}

// kFileA stored at the payload's start, described by `fileXml`.
Data withFileA(const std::string& fileXml) {
  // Stores kFileA at heap offset 20 with its own description, then adds a file element holding
  // `fileXml`.
  return XarWriter().storeFile(kFileA).fileElement(fileXml).build();
}

// A stretch described twice with the same checksum passes, also with the style spelled SHA-1. ea
// data and nested files are checked like top-level data. Missing or repeated fields fail, and so
// do md5 or none styles, short or non-hex checksums, stretches past the file, outside the heap or
// with a wrapping length, overlaps, and the same stretch under another checksum.
INSTANTIATE_TEST_SUITE_P(
    Xar, XarPayloadTest,
    testing::Values(
        PayloadCase{"NoFiles", [] { return XarWriter().build(); }, true},
        PayloadCase{"EveryStyle",
                    [] {
                      // The empty file's sha512 is the digest of zero bytes and must hold too.
                      return XarWriter()
                          .storeFile(kFileA, XarWriter::sha1())
                          .storeFile(kFileB, XarWriter::sha256())
                          .storeFile(Data(), XarWriter::sha512())
                          .build();
                    },
                    true},
        PayloadCase{"SignedPackage",
                    [] {
                      const TestChain& chain = TestChain::forLeaf(kLeafName);
                      return XarWriter()
                          .certificates(chain.ders())
                          .signWith(chain.leaf.key)
                          .storeFile(kFileB, XarWriter::sha256())
                          .build();
                    },
                    true},
        PayloadCase{"ByteChanged",
                    [] {
                      Data bytes = XarWriter().storeFile(kFileA).storeFile(kFileB).build();
                      // Counting back from the end by half of kFileB's length, the flipped byte
                      // lands inside kFileB, the last file stored.
                      bytes[bytes.size() - kFileB.size() / 2] ^= 0x01;
                      return bytes;
                    },
                    false},
        PayloadCase{"SameStretchTwiceWithItsChecksum",
                    [] { return withFileA(dataXml(kPayloadStart, 1000, "SHA-1", kSha1OfA)); },
                    true},
        PayloadCase{"ExtendedAttributeChecked",
                    [] {
                      return withFileA(
                          dataXml(kPayloadStart, 1000, "sha1", std::string(40, '0'), "ea"));
                    },
                    false},
        PayloadCase{"NestedFileChecked",
                    [] {
                      return withFileA("<file>" + dataXml(kPayloadStart, 999, "sha1", kSha1OfA) +
                                       "</file>");
                    },
                    false},
        PayloadCase{"FolderWithoutData",
                    [] { return withFileA("<type>directory</type><file><name>x</name></file>"); },
                    true},
        PayloadCase{
            "ChecksumMissing",
            [] { return withFileA("<data><offset>20</offset><length>1000</length></data>"); },
            false},
        PayloadCase{"StyleMissing",
                    [] {
                      return withFileA(
                          "<data><offset>20</offset><length>1000</length>"
                          "<archived-checksum>" +
                          kSha1OfA + "</archived-checksum></data>");
                    },
                    false},
        PayloadCase{"Md5Style",
                    [] { return XarWriter().storeFile(kFileA, XarWriter::md5()).build(); }, false},
        PayloadCase{"NoneStyle", [] { return withFileA(dataXml(kPayloadStart, 1000, "none", "")); },
                    false},
        PayloadCase{
            "ChecksumTextShort",
            [] { return withFileA(dataXml(kPayloadStart, 1000, "sha1", kSha1OfA.substr(0, 38))); },
            false},
        PayloadCase{"ChecksumTextNotHex",
                    [] {
                      return withFileA(
                          dataXml(kPayloadStart, 1000, "sha1", kSha1OfA.substr(0, 39) + "g"));
                    },
                    false},
        PayloadCase{"LengthMissing",
                    [] {
                      return withFileA(
                          "<data><offset>20</offset><archived-checksum style=\"sha1\">" + kSha1OfA +
                          "</archived-checksum></data>");
                    },
                    false},
        PayloadCase{"OffsetRepeated",
                    [] {
                      return withFileA(
                          "<data><offset>20</offset><offset>99999</offset>"
                          "<length>1000</length><archived-checksum style=\"sha1\">" +
                          kSha1OfA + "</archived-checksum></data>");
                    },
                    false},
        PayloadCase{"PastTheEndOfTheFile",
                    [] { return withFileA(dataXml(kPayloadStart + 1, 1000, "sha1", kSha1OfA)); },
                    false},
        PayloadCase{"OutsideTheHeap",
                    [] { return withFileA(dataXml(1u << 20, 1000, "sha1", kSha1OfA)); }, false},
        PayloadCase{"LengthWraps",
                    [] { return withFileA(dataXml(kPayloadStart, ~0ull, "sha1", kSha1OfA)); },
                    false},
        PayloadCase{"Overlap",
                    [] {
                      // Both stretches match their checksums, but share bytes.
                      return withFileA(dataXml(kPayloadStart + 500, 500, "sha1",
                                               "e62ca5609e96073ffdc80ad480510d6de0a13f3e"));
                    },
                    false},
        PayloadCase{
            "SameStretchAnotherChecksum",
            [] { return withFileA(dataXml(kPayloadStart, 1000, "sha256", std::string(64, '0'))); },
            false}),
    [](const testing::TestParamInfo<PayloadCase>& info) { return info.param.name; });

TEST(XarPayload, AFileThatShrankAfterOpeningDoesNotMatch) {
  ScratchFolder folder;
  const std::string path = folder.write("shrinks.xar", XarWriter().storeFile(kFileB).build());
  const auto archive = openArchive(path);
  ASSERT_NE(archive, nullptr);
  // The archive was opened while the file was whole; shrinking it afterwards must still make
  // payloadMatches fail, so the stretches are read when it is called.
  std::filesystem::resize_file(path, std::filesystem::file_size(path) - 1);
  EXPECT_FALSE(archive->payloadMatches());
}

// ---- Costs bounded for any input ----

TEST(XarBounds, ComparesTheChecksumSizeBeforeReadingIt) {
  // A 64 GiB checksum in a sparse file: refused without reading (or
  // allocating) anything of it.
  const std::uint64_t huge = 64ull << 30;
  ScratchFolder folder;
  const std::string path = folder.write(
      "sparse.xar", XarWriter::archive(tocWith("<checksum style=\"sha1\"><offset>0</offset><size>" +
                                               std::to_string(huge) + "</size></checksum>"),
                                       XarWriter::sha1(), noHeap));
  // Extending the sparse file puts the whole 64 GiB stretch inside it, so the refusal cannot come
  // from a short file.
  std::filesystem::resize_file(path, huge + 4096);
  EXPECT_EQ(openArchive(path), nullptr);
}

TEST(XarBounds, RefusesATableOfContentsWithTooManyElements) {
  std::string many;
  // kMaxElements empty elements of four characters each; substr(0, 4 * extra) keeps the first
  // `extra` of them.
  for (std::size_t i = 0; i < XarTableOfContents::kMaxElements; ++i) many += "<a/>";
  ScratchFolder folder;
  // The budget counts <xar>, <toc> and the checksum's three elements too.
  const auto archiveWith = [&](std::size_t extra) {
    return openArchive(folder.write(
        "many.xar", XarWriter::archive(tocWith(kSha1Checksum, many.substr(0, 4 * extra)),
                                       XarWriter::sha1(), noHeap)));
  };
  // kMaxElements - 5 extras plus the five counted elements reach the limit exactly and open; one
  // more is refused.
  EXPECT_NE(archiveWith(XarTableOfContents::kMaxElements - 5), nullptr);
  EXPECT_EQ(archiveWith(XarTableOfContents::kMaxElements - 4), nullptr);
}

TEST(XarBounds, RefusesATableOfContentsWithTooManyAttributes) {
  // All on one element, where libxml2's work grows with their square; the
  // checksum's style is one more.
  const auto withAttributes = [](std::size_t count) {
    std::string element = "<a";
    // Names a0, a1, and so on keep the attributes distinct.
    for (std::size_t i = 0; i < count; ++i) element += " a" + std::to_string(i) + "=''";
    return XarTableOfContents::parse(tocWith(kSha1Checksum, element + "/>"));
  };
  // kMaxAttributes - 1 plus the checksum's style attribute is exactly the limit; kMaxAttributes is
  // one over it.
  EXPECT_TRUE(withAttributes(XarTableOfContents::kMaxAttributes - 1));
  EXPECT_FALSE(withAttributes(XarTableOfContents::kMaxAttributes));
}

TEST(XarTableOfContents, ReadsEncodingFailuresWithoutAWord) {
  // The declared UTF-7 encoding and 2000 repeats of the bytes below make the parse fail.
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-7\"?>\n<xar><toc>" + kSha1Checksum;
  for (int i = 0; i < 2000; ++i) xml += "+\x80\xff-";
  // Only what the parse writes is captured; it must write nothing to stderr.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(XarTableOfContents::parse(xml + "</toc></xar>"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(XarBounds, AnswersAtOnceForWhatIsNotARegularFile) {
  ScratchFolder folder;
  const std::string fifo = folder.file("package.pkg");
  // A named pipe readable by its owner only, with no writer.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for reading would wait for a writer; nobody writes here.
  EXPECT_EQ(openArchive(fifo), nullptr);
  // /dev/null is a character device and the folder is a directory; each must be refused at once.
  EXPECT_EQ(openArchive("/dev/null"), nullptr);
  EXPECT_EQ(openArchive(folder.path()), nullptr);
}

// ---- Real packages ----

class XarRealPackageTest : public testing::TestWithParam<const char*> {
 protected:
  // The real packages are optional, so each case skips without them.
  void SetUp() override {
    if (!std::filesystem::is_directory(kFixtures))
      GTEST_SKIP() << "no real-world fixtures at " << kFixtures;
  }
  XarInstallerPackages packages_{""};
};

TEST_P(XarRealPackageTest, ReadsTheChainAndVerifiesTheSignature) {
  const auto package = packages_.openPackage(kFixtures + "/" + GetParam());
  ASSERT_NE(package, nullptr);
  const PackageSignature* signature = package->firstSignature();
  ASSERT_NE(signature, nullptr);
  // Each real package's signature carries the leaf, the intermediate and the root, in that order.
  ASSERT_EQ(signature->certificateCount(), 3);
  std::vector<std::unique_ptr<PackageCertificate>> certificates;
  for (int i = 0; i < 3; ++i) {
    const auto der = signature->certificateData(i);
    ASSERT_TRUE(der.has_value());
    certificates.push_back(packages_.createCertificate(*der));
    ASSERT_NE(certificates.back(), nullptr);
  }
  EXPECT_EQ(certificates[0]->longDescription(),
            "Developer ID Installer: Boat Launch, Inc. (3M8T4B982V)");
  EXPECT_EQ(certificates[1]->longDescription(), "Developer ID Certification Authority");
  EXPECT_EQ(certificates[2]->longDescription(), "Apple Root CA");
  // Only the leaf's key verifies; the intermediate belongs to the same chain yet must not.
  EXPECT_TRUE(signature->verifiesWithKeyOf(*certificates[0]));
  EXPECT_FALSE(signature->verifiesWithKeyOf(*certificates[1]));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, XarRealPackageTest,
                         testing::Values("scanline-2.3.pkg", "scanline-1.0.1.pkg",
                                         "scanline-1.0.pkg"));

TEST(XarRealPackages, ASignatureWithoutCertificatesHasNone) {
  if (!std::filesystem::is_directory(kFixtures))
    GTEST_SKIP() << "no real-world fixtures at " << kFixtures;
  // This package has a signature element with no embedded certificates; opening it still succeeds.
  const auto package = openArchive(kFixtures + "/dp-signed.pkg");
  ASSERT_NE(package, nullptr);
  ASSERT_NE(package->firstSignature(), nullptr);
  EXPECT_EQ(package->firstSignature()->certificateCount(), 0);
}

}  // namespace
}  // namespace hv::test

// What checking an installer package's payload costs: a package holding one
// file of 100 MiB with a SHA-256 archived checksum, opened and checked,
// against `sha256sum` over the same 100 MiB in the same run. Both read the
// file through the page cache, warm after the first round.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "base/Value.h"
#include "packages/XarArchive.h"

namespace {

// 100 MiB, that is 100 × 1024 × 1024 = 104857600 bytes, the figure both benchmarks report per
// iteration.
constexpr std::size_t kPayloadSize = 100u * 1024 * 1024;

// One-shot SHA-256 into a 32-byte buffer, used for the archived checksum of the payload and for
// the table-of-contents checksum.
hv::Data sha256(const hv::Data& bytes) {
  hv::Data digest(32);
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), nullptr, EVP_sha256(), nullptr);
  return digest;
}

// Two lowercase digits per byte, high nibble first; the byte 0xA7 becomes "a7".
std::string hex(const hv::Data& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t byte : bytes) text += {digits[byte >> 4], digits[byte & 0x0F]};
  return text;
}

// Writes the low `width` bytes of `value` big-endian: value 28 with width 2 appends 0x00 then
// 0x1C.
void append(hv::Data& bytes, std::uint64_t value, int width) {
  for (int shift = (width - 1) * 8; shift >= 0; shift -= 8)
    bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}

// An unsigned xar archive (SHA-256 table-of-contents checksum) storing
// `payload` as one file.
hv::Data packageOf(const hv::Data& payload) {
  // The offsets count from the end of the compressed table: the 32-byte table checksum sits at 0,
  // so the payload starts at 32, matching the order in which both are appended below.
  const std::string toc =
      "<xar><toc><checksum style=\"sha256\"><offset>0</offset><size>32</size></checksum>"
      "<file><name>Payload</name><data><offset>32</offset><length>" +
      std::to_string(payload.size()) + "</length><archived-checksum style=\"sha256\">" +
      hex(sha256(payload)) + "</archived-checksum></data></file></toc></xar>";
  // The buffer is sized for the worst case and then cut to the length that compress reports.
  uLongf length = compressBound(static_cast<uLong>(toc.size()));
  hv::Data compressed(length);
  compress(compressed.data(), &length, reinterpret_cast<const Bytef*>(toc.data()), toc.size());
  compressed.resize(length);
  // The header is 4 + 2 + 2 + 8 + 8 + 4 = 28 bytes, which is the size written into it.
  hv::Data bytes = {'x', 'a', 'r', '!'};
  append(bytes, 28, 2);
  append(bytes, 1, 2);
  append(bytes, compressed.size(), 8);
  append(bytes, toc.size(), 8);
  append(bytes, 3, 4);
  bytes.insert(bytes.end(), compressed.begin(), compressed.end());
  const hv::Data checksum = sha256(compressed);
  bytes.insert(bytes.end(), checksum.begin(), checksum.end());
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}

void writeFile(const std::string& path, const hv::Data& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// The package and the bare payload, written once per process and removed at
// its exit.
struct Files {
  std::string package;
  std::string payload;

  ~Files() {
    std::remove(package.c_str());
    std::remove(payload.c_str());
  }

  // A function-local static, so the 100 MiB is written on the first call only, and the destructor
  // removes both files at process exit.
  static const Files& get() {
    static const Files files = write();
    return files;
  }

 private:
  static Files write() {
    const char* folder = std::getenv("TMPDIR");
    // The process id keeps runs that share a folder from overwriting each other's files.
    const std::string base =
        std::string(folder ? folder : "/tmp") + "/hv-bench-payload-" + std::to_string(::getpid());
    hv::Data payload(kPayloadSize);
    std::uint32_t state = 1;
    // Deterministic bytes from a running product, keeping its top byte; the first byte is 1664525
    // >> 24 = 0.
    for (std::uint8_t& byte : payload) byte = static_cast<std::uint8_t>((state *= 1664525u) >> 24);
    writeFile(base + ".pkg", packageOf(payload));
    writeFile(base + ".bin", payload);
    return Files{base + ".pkg", base + ".bin"};
  }
};

void BM_PayloadCheck(benchmark::State& state) {
  const Files& files = Files::get();
  for (auto _ : state) {
    // Opening inside the loop puts the parse of the header and table into each measured round.
    const auto archive = hv::XarArchive::open(files.package);
    if (!archive || !(*archive)->payloadMatches())
      state.SkipWithError("the payload does not match");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPayloadSize));
}
// Real time, because the work of sha256sum runs in a child process that this process's CPU time
// would not include.
BENCHMARK(BM_PayloadCheck)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sha256sum(benchmark::State& state) {
  const std::string command = "sha256sum " + Files::get().payload + " >/dev/null";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("sha256sum failed");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPayloadSize));
}
BENCHMARK(BM_Sha256sum)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// The cost of checking a bundle's signature, apart from the one RSA
// verification of the CMS signature:
// - the walk of Contents/ that hashes every file (BundleScanner), for a
//   bundle of many small files and for one large file;
// - reading and comparing a signed list (CodeResources) of the same bundle;
// - parsing the agent's code requirement.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/ScopedFd.h"
#include "codesign/BundleScanner.h"
#include "codesign/CodeResources.h"
#include "codesign/RequirementParser.h"

namespace {

namespace fs = std::filesystem;
using namespace hv::codesign;

// A bundle folder in /tmp with `files` files of `bytes` bytes each, spread
// over folders of 100; removed at the end of the process.
class TemporaryBundle {
 public:
  TemporaryBundle(int files, std::size_t bytes) {
    std::string pattern = "/tmp/hvbench-bundle.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return;
    path_ = pattern;
    const std::string block(bytes, 'x');
    for (int i = 0; i < files; ++i) {
      const fs::path file =
          fs::path(path_) / "Contents" / "Resources" / std::to_string(i / 100) / std::to_string(i);
      fs::create_directories(file.parent_path());
      std::ofstream(file, std::ios::binary) << block;
    }
    contents_ = hv::ScopedFd(::open((path_ + "/Contents").c_str(), O_RDONLY | O_DIRECTORY));
  }
  ~TemporaryBundle() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }

  int contents() const { return contents_.get(); }

 private:
  std::string path_;
  hv::ScopedFd contents_;
};

void scan(benchmark::State& state, int files, std::size_t bytes) {
  const TemporaryBundle bundle(files, bytes);
  for (auto _ : state) {
    hv::Expected<BundleScanner::Contents> result = BundleScanner::scan(bundle.contents());
    if (!result)
      state.SkipWithError(("the walk failed: " + result.reason()).c_str());
    else if (result->resources.entries().size() != static_cast<std::size_t>(files))
      state.SkipWithError("the walk failed: it found another number of files");
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(files) *
                          static_cast<int64_t>(bytes));
  state.SetItemsProcessed(state.iterations() * files);
}

void BM_ScanThousandSmallFiles(benchmark::State& state) { scan(state, 1000, 4096); }
BENCHMARK(BM_ScanThousandSmallFiles)->Unit(benchmark::kMillisecond);

void BM_ScanOneLargeFile(benchmark::State& state) { scan(state, 1, 64u << 20); }
BENCHMARK(BM_ScanOneLargeFile)->Unit(benchmark::kMillisecond);

void BM_ReadSignedListOfThousandFiles(benchmark::State& state) {
  const TemporaryBundle bundle(1000, 16);
  const hv::Expected<std::string> xml = BundleScanner::scan(bundle.contents())->resources.toXML();
  const hv::Data bytes(xml->begin(), xml->end());
  for (auto _ : state) {
    hv::Expected<CodeResources> list = CodeResources::parse(bytes);
    benchmark::DoNotOptimize(list);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_ReadSignedListOfThousandFiles)->Unit(benchmark::kMillisecond);

void BM_ParseTheAgentsRequirement(benchmark::State& state) {
  for (auto _ : state) {
    auto requirement = RequirementParser::parse(
        "anchor apple generic and certificate leaf[subject.OU] = H4LV0M33T1");
    benchmark::DoNotOptimize(requirement);
  }
}
BENCHMARK(BM_ParseTheAgentsRequirement);

}  // namespace

BENCHMARK_MAIN();

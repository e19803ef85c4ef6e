#include "platform/linux/ProcFs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/linux/ProcessHandle.h"

namespace hv {

namespace {

// "<pid>/<name>", relative to /proc.
struct EntryPath {
  EntryPath(pid_t pid, const char* name) {
    std::snprintf(text, sizeof text, "%d/%s", static_cast<int>(pid), name);
  }
  char text[64];
};

// How much of /proc one getdents64 call may fill: room for some two
// thousand processes.
constexpr std::size_t kListingBatch = 64 * 1024;

// The listing's buffer, mapped for one listing and unmapped after it: only
// the pages that getdents64 fills are ever touched, and none of it stays in
// the heap of a long-running caller between listings.
class ListingBuffer {
 public:
  ListingBuffer()
      : data_(::mmap(nullptr, kListingBatch, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                     -1, 0)) {}
  ~ListingBuffer() {
    if (data_ != MAP_FAILED) ::munmap(data_, kListingBatch);
  }
  ListingBuffer(const ListingBuffer&) = delete;
  ListingBuffer& operator=(const ListingBuffer&) = delete;
  // None when the mapping failed.
  char* data() const { return data_ == MAP_FAILED ? nullptr : static_cast<char*>(data_); }

 private:
  void* data_;
};

// A positive decimal process id without a leading zero; none otherwise.
std::optional<pid_t> pidFromText(std::string_view text) {
  if (text.empty() || text.front() < '1' || text.front() > '9') return std::nullopt;
  long long value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > INT_MAX) return std::nullopt;
  }
  return static_cast<pid_t>(value);
}

// Skips `count` blank-separated fields of `text` from `at`; npos when the
// text ends first.
std::size_t skipFields(std::string_view text, std::size_t at, int count) {
  for (int i = 0; i < count; ++i) {
    at = text.find(' ', at);
    if (at == std::string_view::npos) return at;
    ++at;
  }
  return at;
}

}  // namespace

ProcFs::ProcFs()
    : procFd_(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
      loadAverageFd_(openLoadAverage()) {}

ProcFs::~ProcFs() = default;

std::vector<ProcFs::Listed> ProcFs::listing() const {
  std::vector<Listed> listed;
  if (!procFd_) return listed;
  // A descriptor of its own, so that listings on several threads do not
  // share a directory position.
  const ScopedFd fd(::openat(procFd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return listed;
  const ListingBuffer mapped;
  char* const buffer = mapped.data();
  for (;;) {
    const ssize_t length = buffer ? ::getdents64(fd.get(), buffer, kListingBatch) : -1;
    if (length < 0) listed.clear();
    if (length <= 0) break;
    for (ssize_t at = 0; at < length;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      if (entry->d_reclen == 0) break;
      if (auto pid = pidFromText(entry->d_name)) listed.push_back({*pid, entry->d_ino});
      at += entry->d_reclen;
    }
  }
  // /proc lists processes by id already; the sort only guards that.
  const auto byId = [](const Listed& a, const Listed& b) { return a.pid < b.pid; };
  if (!std::is_sorted(listed.begin(), listed.end(), byId))
    std::sort(listed.begin(), listed.end(), byId);
  return listed;
}

std::optional<pid_t> ProcFs::lastProcessId() const {
  if (!loadAverageFd_) return std::nullopt;
  // /proc/loadavg is made afresh by every read from its start.
  char buffer[128];
  const ssize_t length = ::pread(loadAverageFd_.get(), buffer, sizeof buffer, 0);
  if (length <= 0) return std::nullopt;
  return parseLastProcessId(std::string_view(buffer, static_cast<std::size_t>(length)));
}

std::optional<pid_t> ProcFs::parseLastProcessId(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.remove_suffix(1);
  const std::size_t blank = line.rfind(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  return pidFromText(line.substr(blank + 1));
}

std::optional<ProcFs::Stat> ProcFs::stat(pid_t pid) const {
  char buffer[1024];
  const ssize_t length = readFile(pid, "stat", buffer, sizeof buffer);
  if (length <= 0) return std::nullopt;
  return parseStat(std::string_view(buffer, static_cast<std::size_t>(length)));
}

pid_t ProcFs::ownProcessId() const { return ::getpid(); }

std::optional<ProcFs::Stat> ProcFs::parseStat(std::string_view line) {
  // "pid (comm) state ppid ..." where comm may hold blanks and parentheses,
  // so it ends at the last ')'. The start time is field 22.
  const std::size_t open = line.find('(');
  const std::size_t close = line.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open ||
      close + 3 > line.size() || line[close + 1] != ' ')
    return std::nullopt;
  Stat stat;
  stat.comm = std::string(line.substr(open + 1, close - open - 1));
  stat.state = line[close + 2];
  const std::size_t field22 = skipFields(line, close + 2, 19);
  if (field22 == std::string_view::npos || field22 >= line.size()) return std::nullopt;
  unsigned long long startTime = 0;
  std::size_t at = field22;
  for (; at < line.size() && line[at] >= '0' && line[at] <= '9'; ++at)
    startTime = startTime * 10 + static_cast<unsigned>(line[at] - '0');
  if (at == field22) return std::nullopt;
  stat.startTime = startTime;
  return stat;
}

bool ProcFs::isProcess(pid_t pid) const {
  // pidfd_open refuses a thread that does not lead its thread group.
  return ProcessHandle::open(pid).has_value();
}

std::optional<ProcFs::Directory> ProcFs::directory(pid_t pid) const {
  char name[32];
  std::snprintf(name, sizeof name, "%d", static_cast<int>(pid));
  struct stat info {};
  if (!procFd_ || ::fstatat(procFd_.get(), name, &info, 0) != 0) return std::nullopt;
  return Directory{info.st_uid, info.st_ino};
}

std::optional<std::string> ProcFs::executable(pid_t pid) const { return readLink(pid, "exe"); }

std::optional<std::string> ProcFs::workingDirectory(pid_t pid) const {
  return readLink(pid, "cwd");
}

std::vector<std::string> ProcFs::leadingArguments(pid_t pid, std::size_t count) const {
  std::vector<std::string> arguments;
  // Not cleared first: only what the read filled is looked at.
  char buffer[16 * 1024];
  const ssize_t length = readFile(pid, "cmdline", buffer, sizeof buffer);
  if (length <= 0) return arguments;
  const std::string_view text(buffer, static_cast<std::size_t>(length));
  std::size_t at = 0;
  while (at < text.size() && arguments.size() < count) {
    const std::size_t stop = text.find('\0', at);
    // An argument cut off by the read limit is not taken.
    if (stop == std::string_view::npos) break;
    arguments.emplace_back(text.substr(at, stop - at));
    at = stop + 1;
  }
  return arguments;
}

int ProcFs::openLoadAverage() const {
  if (!procFd_) return -1;
  // /proc/self names the caller by its id as /proc sees it: the same id
  // means /proc counts the caller's own ids.
  char self[32];
  const ssize_t length = ::readlinkat(procFd_.get(), "self", self, sizeof self);
  if (length <= 0 || std::string_view(self, static_cast<std::size_t>(length)) !=
                         std::to_string(static_cast<int>(::getpid())))
    return -1;
  return ::openat(procFd_.get(), "loadavg", O_RDONLY | O_CLOEXEC);
}

std::optional<std::string> ProcFs::readLink(pid_t pid, const char* name) const {
  if (!procFd_) return std::nullopt;
  const EntryPath path(pid, name);
  char target[PATH_MAX];
  const ssize_t length = ::readlinkat(procFd_.get(), path.text, target, sizeof target);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) return std::nullopt;
  return std::string(target, static_cast<std::size_t>(length));
}

ssize_t ProcFs::readFile(pid_t pid, const char* name, char* buffer, std::size_t capacity) const {
  if (!procFd_) return -1;
  const EntryPath path(pid, name);
  const ScopedFd fd(::openat(procFd_.get(), path.text, O_RDONLY | O_CLOEXEC));
  if (!fd) return -1;
  // A /proc file hands over all it has in one read, so a short read is its
  // end and costs no second read.
  std::size_t total = 0;
  for (;;) {
    const std::size_t wanted = capacity - total;
    const ssize_t n = ::read(fd.get(), buffer + total, wanted);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    total += static_cast<std::size_t>(n);
    if (static_cast<std::size_t>(n) < wanted || total == capacity) break;
  }
  return static_cast<ssize_t>(total);
}

}  // namespace hv

// ProcFs: reads what the workspace needs about processes from /proc.
//
// Every read goes through a descriptor of /proc opened once, so a read costs
// the open, read and close of one small file (or one readlinkat). A process
// may end between any two reads: each read then simply answers none.
//
// The queries are virtual so that a test can count or alter what the process
// table reads.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ScopedFd.h"

namespace hv {

class ProcFs {
 public:
  // The fields of /proc/<pid>/stat that tell one process from another.
  struct Stat {
    // The executable's short name, as the kernel keeps it (changes on exec).
    std::string comm;
    // 'R', 'S', 'Z' and so on.
    char state = '?';
    // Clock ticks after boot at which the process started.
    unsigned long long startTime = 0;
  };

  // One process directory of /proc. The kernel makes the directory of a new
  // process afresh, with a new inode number, while a living process keeps
  // its number from one listing to the next (unless the kernel dropped the
  // directory from its cache meanwhile).
  struct Listed {
    pid_t pid = 0;
    std::uint64_t inode = 0;
    bool operator==(const Listed&) const = default;
  };

  // Opens /proc. When that fails every query answers none or empty. Any
  // thread. Every query below blocks on /proc only.
  ProcFs();
  virtual ~ProcFs();
  ProcFs(const ProcFs&) = delete;
  ProcFs& operator=(const ProcFs&) = delete;

  // The processes (thread-group leaders) listed in /proc, in increasing
  // order of id; empty on failure. Reads the directory in 64 KiB batches, so
  // a few system calls list a thousand processes. Any thread.
  virtual std::vector<Listed> listing() const;

  // The last process or thread id that the kernel handed out in /proc's id
  // space (the last field of /proc/loadavg): while it stays the same, no
  // process has started. None when it cannot be read, or when /proc shows
  // another id space than the caller's. One system call. Any thread.
  virtual std::optional<pid_t> lastProcessId() const;

  // The process's stat fields; none when it has ended or the line does not
  // parse. Any thread.
  virtual std::optional<Stat> stat(pid_t pid) const;

  // Whether `pid` is the id of a process (a zombie's too), not of a thread
  // or of nothing. Opens and closes a pidfd. Any thread.
  virtual bool isProcess(pid_t pid) const;

  // The user id owning /proc/<pid> (the process's effective user) and its
  // inode number; none when there is no such process. One fstatat. Any
  // thread.
  struct Directory {
    uid_t owner = 0;
    std::uint64_t inode = 0;
  };
  virtual std::optional<Directory> directory(pid_t pid) const;

  // The target of /proc/<pid>/exe; none when it cannot be read (another
  // user's process, a kernel thread, a zombie, or an ended process). Any
  // thread.
  virtual std::optional<std::string> executable(pid_t pid) const;

  // The target of /proc/<pid>/cwd; none when it cannot be read. Any thread.
  virtual std::optional<std::string> workingDirectory(pid_t pid) const;

  // At most `count` leading command-line arguments (argv[0] first); empty
  // when they cannot be read. Reads at most 16 KiB. Any thread.
  virtual std::vector<std::string> leadingArguments(pid_t pid, std::size_t count) const;

  // The caller's own process id. Does not block; any thread.
  virtual pid_t ownProcessId() const;

  // Parses one /proc/<pid>/stat line; none when it is malformed. Does not
  // block; any thread.
  static std::optional<Stat> parseStat(std::string_view line);

  // Parses the last field of a /proc/loadavg line; none when it is not a
  // positive process id. Does not block; any thread.
  static std::optional<pid_t> parseLastProcessId(std::string_view line);

 private:
  std::optional<std::string> readLink(pid_t pid, const char* name) const;
  // Reads at most `capacity` bytes of /proc/<pid>/<name> into `buffer`;
  // answers the count, or -1.
  ssize_t readFile(pid_t pid, const char* name, char* buffer, std::size_t capacity) const;
  // /proc/loadavg, kept open when /proc shows the caller's own id space.
  int openLoadAverage() const;

  ScopedFd procFd_;
  ScopedFd loadAverageFd_;
};

}  // namespace hv

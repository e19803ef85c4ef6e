// hvLogHelper: sends the process's standard error, and so everything the
// agent and its later children log there, to a size-limited log file,
// ~/Documents/HalvoOutlookPlugin/HalvoOutlookPlugin.Log.
#pragma once

#include <cstdint>
#include <string>

namespace hv {

class hvLogHelper {
 public:
  // An existing log of this many bytes or more is started afresh.
  static constexpr std::uint64_t kLogSizeLimit = 102400;

  // Makes the log folder when it is missing, removes an existing log that
  // may be deleted when `startFresh` is set or it has reached kLogSizeLimit,
  // then reopens standard error on the log in mode "a+" (created when
  // missing; every write goes to its end). Standard error keeps descriptor 2
  // and stays unbuffered: every write reaches the log at once.
  // Leaves standard error as it was when the log path has a character
  // outside ASCII or the log cannot be opened for appending. Reports nothing.
  // Blocks on the file system. Any thread; output that other threads write
  // meanwhile may go to either destination. Nothing in the agent or its
  // tools calls this today; kept for its callers' interface.
  static void redirectNSLogToDocumentFolder(bool startFresh);
};

// The size in bytes of the item at `path`; 0 when it cannot be read. Blocks
// on the file system; any thread.
std::uint64_t fileSizeAtPath(const std::string& path);

}  // namespace hv

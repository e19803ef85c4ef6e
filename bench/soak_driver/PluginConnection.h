// PluginConnection: one plug-in's connection to the agent's socket,
// non-blocking: texts queued for sending are written as the agent takes
// them, and what the agent writes is split into JSON texts. Used by one
// thread at a time; only wait() blocks.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Settings.h"
#include "ipc/JsonMessageSplitter.h"

namespace hv::soak {

class PluginConnection {
 public:
  // Connects, retrying while the agent's backlog is full, until `limit`
  // has passed; nullptr when it cannot. Blocks up to `limit`.
  static std::unique_ptr<PluginConnection> open(const std::string& path, Clock::duration limit);

  ~PluginConnection();
  PluginConnection(const PluginConnection&) = delete;
  PluginConnection& operator=(const PluginConnection&) = delete;

  int fd() const { return fd_; }

  // Queues `bytes`; `seq`, when given, is reported by flush() once the
  // last byte has been written.
  void queue(const std::string& bytes, std::optional<std::int64_t> seq = std::nullopt);

  bool hasOutgoing() const { return !outgoing_.empty(); }

  // Writes what the socket takes now; answers the seqs written whole, or
  // none when the connection failed.
  std::optional<std::vector<std::int64_t>> flush();

  // Writes at most `count` queued bytes; NO when the connection failed.
  bool flushSome(std::size_t count);

  enum class ReadResult { More, End };

  // Reads what has arrived and appends the complete texts to `texts`.
  ReadResult read(std::vector<std::string>& texts);

  // Waits until the socket can be read (when `reading`), written (when
  // there is something to write), or has been hung up, for at most
  // `limit`. Answers the poll events.
  short wait(bool reading, Clock::duration limit);

 private:
  explicit PluginConnection(int fd) : fd_(fd) {}

  int fd_;
  std::string outgoing_;
  // Bytes written so far, and where each tracked text ends in that count.
  std::size_t queuedTotal_ = 0;
  std::deque<std::pair<std::size_t, std::int64_t>> ends_;
  // Texts up to 16 MiB: the oversize replies are counted, not dropped.
  JsonMessageSplitter splitter_{16u << 20};
};

}  // namespace hv::soak

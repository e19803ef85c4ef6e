// AgentStatusRecord: the agent's status held in memory, under a lock, for
// any thread to report to and read. Unit tests install it as the platform's
// status and read what the agent reported; the status object on the bus
// keeps its values in one.
#pragma once

#include <functional>

#include "base/Mutex.h"
#include "platform/AgentStatus.h"
#include "platform/AgentStatusValues.h"

namespace hv {

class AgentStatusRecord : public AgentStatus {
 public:
  // The groups of values that change together.
  enum class Field {
    Transport,
    SocketState,
    OutlookRunning,
    PluginLoaded,
    PluginConnected,
    MessagesFromPlugin,
    MessagesToPlugin,
    Dropped,
    UpdateCheck,
  };
  using ChangeHandler = std::function<void(Field)>;

  // `changed` (when given) is called after each report that changed a
  // value, on the reporting thread, outside the lock.
  explicit AgentStatusRecord(ChangeHandler changed = {});

  // The values now. Any thread; blocks only for the lock.
  AgentStatusValues values() const HV_EXCLUDES(mutex_);

  void setTransport(Mode mode, const std::string& socketPath) override;
  void setSocketState(SocketState state, const std::string& reason = "") override;
  void setOutlookRunning(bool running) override;
  void setPluginLoaded(bool loaded) override;
  void setPluginConnected(bool connected) override;
  void countMessageFromPlugin() override;
  void countMessageToPlugin() override;
  void countDropped(DropReason reason, std::uint64_t count = 1) override;
  void setUpdateCheck(std::int64_t unixSeconds, const std::string& outcome) override;

 private:
  // Runs `change` on the values under the lock; when it answers YES (a value
  // changed), tells the handler about `field`.
  void update(Field field, const std::function<bool(AgentStatusValues&)>& change)
      HV_EXCLUDES(mutex_);
  static bool assign(bool& field, bool value);

  const ChangeHandler changed_;
  mutable Mutex mutex_;
  AgentStatusValues values_ HV_GUARDED_BY(mutex_);
};

}  // namespace hv

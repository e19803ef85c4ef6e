/*
 * Keeps every report in one AgentStatusValues guarded by a mutex. Each setter hands a change
 * function to update(), which applies it under the lock and then, only if it answered true, calls
 * the handler with the field outside the lock. State setters compare the old and new values, so a
 * repeated report raises no callback. Counters and update checks always count as changes.
 */
#include "platform/AgentStatusRecord.h"

namespace hv {

AgentStatusRecord::AgentStatusRecord(ChangeHandler changed) : changed_(std::move(changed)) {}

AgentStatusValues AgentStatusRecord::values() const {
  MutexLock lock(mutex_);
  // Answers a copy made under the lock, so the caller gets one consistent reading.
  return values_;
}

void AgentStatusRecord::update(Field field, const std::function<bool(AgentStatusValues&)>& change) {
  bool changed = false;
  {
    MutexLock lock(mutex_);
    changed = change(values_);
  }
  // The handler runs after the lock is released, so it can call values() on this thread.
  if (changed && changed_) changed_(field);
}

// Answers whether the stored value differed: false then true answers true, while false then false
// answers false.
bool AgentStatusRecord::assign(bool& field, bool value) {
  const bool changed = field != value;
  field = value;
  return changed;
}

void AgentStatusRecord::setTransport(Mode mode, const std::string& socketPath) {
  update(Field::Transport, [&](AgentStatusValues& values) {
    const bool changed = values.mode != mode || values.socketPath != socketPath;
    values.mode = mode;
    values.socketPath = socketPath;
    return changed;
  });
}

void AgentStatusRecord::setSocketState(SocketState state, const std::string& reason) {
  // The reason is kept only for Retrying, so an earlier retry's reason does not linger after the
  // state moves to Serving or Off.
  const std::string why = state == SocketState::Retrying ? reason : "";
  update(Field::SocketState, [&](AgentStatusValues& values) {
    const bool changed = values.socketState != state || values.socketStateReason != why;
    values.socketState = state;
    values.socketStateReason = why;
    return changed;
  });
}

void AgentStatusRecord::setOutlookRunning(bool running) {
  update(Field::OutlookRunning,
         [&](AgentStatusValues& values) { return assign(values.outlookRunning, running); });
}

void AgentStatusRecord::setPluginLoaded(bool loaded) {
  update(Field::PluginLoaded,
         [&](AgentStatusValues& values) { return assign(values.pluginLoaded, loaded); });
}

void AgentStatusRecord::setPluginConnected(bool connected) {
  update(Field::PluginConnected,
         [&](AgentStatusValues& values) { return assign(values.pluginConnected, connected); });
}

void AgentStatusRecord::countMessageFromPlugin() {
  update(Field::MessagesFromPlugin, [](AgentStatusValues& values) {
    // Every count is a change, so every message raises a callback.
    ++values.messagesFromPlugin;
    return true;
  });
}

void AgentStatusRecord::countMessageToPlugin() {
  update(Field::MessagesToPlugin, [](AgentStatusValues& values) {
    ++values.messagesToPlugin;
    return true;
  });
}

void AgentStatusRecord::countDropped(DropReason reason, std::uint64_t count) {
  const auto index = static_cast<std::size_t>(reason);
  // A zero count would change nothing and raises no callback. The index check keeps a value cast
  // from outside the enumerators from writing past the array.
  if (count == 0 || index >= kDropReasonCount) return;
  update(Field::Dropped, [&](AgentStatusValues& values) {
    values.dropped[index] += count;
    return true;
  });
}

void AgentStatusRecord::setUpdateCheck(std::int64_t unixSeconds, const std::string& outcome) {
  // A negative time is stored as 0, e.g. -5 becomes 0, which reads the same as "no check has run".
  const std::uint64_t when = unixSeconds < 0 ? 0 : static_cast<std::uint64_t>(unixSeconds);
  update(Field::UpdateCheck, [&](AgentStatusValues& values) {
    values.lastUpdateCheck = when;
    values.lastUpdateCheckResult = outcome;
    return true;
  });
}

}  // namespace hv

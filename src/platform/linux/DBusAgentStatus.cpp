/*
 * Publishes the agent's status as D-Bus properties. Reporting threads write to record_, whose
 * callback onChanged() collects the affected property names under changesMutex_. The first change
 * since the last announcement posts scheduleAnnouncement() to the loop. There pacer_ decides
 * whether to announce now or arm the one-shot timer, and announce() takes the collected names and
 * emits one PropertiesChanged for them. Property reads from peers go through getProperty(), which
 * reads the record on the loop thread.
 */
#include "platform/linux/DBusAgentStatus.h"

#include <errno.h>
#include <time.h>

#include <vector>

#include "base/ThreadChecker.h"

namespace hv {

namespace {

using Field = AgentStatusRecord::Field;

// Lets a timer fire up to a millisecond late, so sd-event may group wake-ups.
constexpr std::uint64_t kTimerAccuracyUsec = 1000;

// The properties that a change of `field` changes.
std::vector<const char*> propertiesOf(Field field) {
  // A Transport change touches two properties and UpdateCheck touches two; a Field outside the
  // listed cases yields no property names.
  switch (field) {
    case Field::Transport:
      return {"Mode", "SocketPath"};
    case Field::SocketState:
      return {"SocketState"};
    case Field::OutlookRunning:
      return {"OutlookRunning"};
    case Field::PluginLoaded:
      return {"PluginLoaded"};
    case Field::PluginConnected:
      return {"PluginConnected"};
    case Field::MessagesFromPlugin:
      return {"MessagesFromPlugin"};
    case Field::MessagesToPlugin:
      return {"MessagesToPlugin"};
    case Field::Dropped:
      return {"DroppedMessages"};
    case Field::UpdateCheck:
      return {"LastUpdateCheck", "LastUpdateCheckResult"};
  }
  return {};
}

// Writes one {name, count} entry for each reason index from 0 to kDropReasonCount - 1. It stops at
// the first failed append, closes the container only when every append succeeded, and returns the
// negative sd-bus error otherwise.
int appendDropped(sd_bus_message* reply, const AgentStatusValues& values) {
  int result = sd_bus_message_open_container(reply, 'a', "{st}");
  for (int index = 0; result >= 0 && index < AgentStatus::kDropReasonCount; ++index) {
    const auto reason = static_cast<AgentStatus::DropReason>(index);
    result = sd_bus_message_append(reply, "{st}", AgentStatus::nameOf(reason),
                                   values.droppedFor(reason));
  }
  return result < 0 ? result : sd_bus_message_close_container(reply);
}

}  // namespace

std::unique_ptr<DBusAgentStatus> DBusAgentStatus::create(LinuxRunLoop& loop,
                                                         std::unique_ptr<DBusConnection> connection,
                                                         std::string version,
                                                         std::string systemVersion,
                                                         std::chrono::microseconds gap) {
  // The object is built with the private constructor and destroyed again, through the destructor,
  // when exporting fails part way.
  HV_CHECK_CALLED_ON(loop.isLoopThread());
  std::unique_ptr<DBusAgentStatus> status(new DBusAgentStatus(
      loop, std::move(connection), std::move(version), std::move(systemVersion), gap));
  if (!status->exportObject()) return nullptr;
  return status;
}

// record_'s callback captures this, so every report made through record() lands in onChanged().
DBusAgentStatus::DBusAgentStatus(LinuxRunLoop& loop, std::unique_ptr<DBusConnection> connection,
                                 std::string version, std::string systemVersion,
                                 std::chrono::microseconds gap)
    : loop_(loop),
      connection_(std::move(connection)),
      version_(std::move(version)),
      systemVersion_(std::move(systemVersion)),
      record_([this](Field field) { onChanged(field); }),
      pacer_(gap) {}

bool DBusAgentStatus::exportObject() {
  // Static and shared by every instance; every property routes to getProperty(), which tells them
  // apart by name. Only the EMITS_CHANGE properties may appear in the PropertiesChanged that
  // announce() sends.
  static const sd_bus_vtable kVTable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_PROPERTY("Version", "s", &DBusAgentStatus::getProperty, 0,
                      SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("SystemVersion", "s", &DBusAgentStatus::getProperty, 0,
                      SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_PROPERTY("Mode", "s", &DBusAgentStatus::getProperty, 0,
                      SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
      SD_BUS_PROPERTY("SocketPath", "s", &DBusAgentStatus::getProperty, 0,
                      SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
      SD_BUS_PROPERTY("SocketState", "s", &DBusAgentStatus::getProperty, 0,
                      SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
      SD_BUS_PROPERTY("OutlookRunning", "b", &DBusAgentStatus::getProperty, 0,
                      SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
      SD_BUS_PROPERTY("PluginLoaded", "b", &DBusAgentStatus::getProperty, 0,
                      SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
      SD_BUS_PROPERTY("PluginConnected", "b", &DBusAgentStatus::getProperty, 0,
                      SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
      SD_BUS_PROPERTY("MessagesFromPlugin", "t", &DBusAgentStatus::getProperty, 0,
                      SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
      SD_BUS_PROPERTY("MessagesToPlugin", "t", &DBusAgentStatus::getProperty, 0,
                      SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
      SD_BUS_PROPERTY("DroppedMessages", "a{st}", &DBusAgentStatus::getProperty, 0,
                      SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
      SD_BUS_PROPERTY("LastUpdateCheck", "t", &DBusAgentStatus::getProperty, 0,
                      SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
      SD_BUS_PROPERTY("LastUpdateCheckResult", "s", &DBusAgentStatus::getProperty, 0,
                      SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
      SD_BUS_VTABLE_END};
  sd_bus* bus = connection_->bus();
  sd_bus_slot* slot = nullptr;
  // Passes this as userdata for getProperty(); slot_ owns the registration, and releasing it
  // withdraws the object.
  if (sd_bus_add_object_vtable(bus, &slot, kObjectPath, kInterface, kVTable, this) < 0)
    return false;
  slot_.reset(slot);
  sd_event_source* timer = nullptr;
  // Created with time 0, which would fire at once, so it is disabled at once; only
  // scheduleAnnouncement() arms it.
  if (sd_event_add_time(loop_.event(), &timer, CLOCK_MONOTONIC, 0, kTimerAccuracyUsec,
                        &DBusAgentStatus::onTimer, this) < 0)
    return false;
  timer_.reset(timer);
  if (sd_event_source_set_enabled(timer, SD_EVENT_OFF) < 0) return false;
  // Attaching the bus to the loop lets property requests from peers be dispatched on the loop
  // thread.
  return sd_bus_attach_event(bus, loop_.event(), SD_EVENT_PRIORITY_NORMAL) >= 0;
}

// The timer and the object slot both carry this as userdata; releasing them before detaching ends
// their callbacks first.
DBusAgentStatus::~DBusAgentStatus() {
  // Before the bus leaves the loop.
  timer_.reset();
  slot_.reset();
  sd_bus_detach_event(connection_->bus());
}

// Runs on the reporting thread. The set removes duplicate names, and only the first change since
// the last announcement posts to the loop; for example, three reports before the loop runs cause
// one post.
void DBusAgentStatus::onChanged(Field field) {
  bool tellLoop = false;
  {
    MutexLock lock(changesMutex_);
    for (const char* property : propertiesOf(field)) changed_.insert(property);
    tellLoop = !loopTold_;
    loopTold_ = true;
  }
  // Posted after the lock is released, so the mutex is never held while talking to the loop.
  if (tellLoop) loop_.performOnMainThread([this] { scheduleAnnouncement(); });
}

// When the pacer gives no time, nothing is announced or armed here. A time already reached
// announces at once; a later one re-arms the single timer as a one-shot for that time.
void DBusAgentStatus::scheduleAnnouncement() {
  HV_CHECK_CALLED_ON(loop_.isLoopThread());
  const std::uint64_t now = LinuxRunLoop::monotonicNowUsec();
  const std::optional<std::uint64_t> when = pacer_.changed(now);
  if (!when) return;
  if (*when <= now) return announce();
  sd_event_source_set_time(timer_.get(), *when);
  sd_event_source_set_enabled(timer_.get(), SD_EVENT_ONESHOT);
}

int DBusAgentStatus::onTimer(sd_event_source*, std::uint64_t, void* userdata) {
  static_cast<DBusAgentStatus*>(userdata)->announce();
  // Returning 0 keeps the timer source alive for the next arming.
  return 0;
}

void DBusAgentStatus::announce() {
  HV_CHECK_CALLED_ON(loop_.isLoopThread());
  std::set<std::string> changed;
  {
    MutexLock lock(changesMutex_);
    // Swapping out the set and clearing loopTold_ in one locked step means any later report posts
    // again and lands in the next announcement.
    changed.swap(changed_);
    loopTold_ = false;
  }
  // The pacer is told even when the set is empty, so its gap counts from this moment.
  pacer_.announced(LinuxRunLoop::monotonicNowUsec());
  if (changed.empty()) return;
  std::vector<char*> names;
  names.reserve(changed.size() + 1);
  // The strv call wants a NULL-terminated char* array; the strings belong to the local set and
  // outlive the emit.
  for (const std::string& name : changed) names.push_back(const_cast<char*>(name.c_str()));
  names.push_back(nullptr);
  sd_bus* bus = connection_->bus();
  sd_bus_emit_properties_changed_strv(bus, kObjectPath, kInterface, names.data());
  // Flushed so the signal leaves now instead of waiting for the loop's next write.
  sd_bus_flush(bus);
}

int DBusAgentStatus::getProperty(sd_bus*, const char*, const char*, const char* property,
                                 sd_bus_message* reply, void* userdata, sd_bus_error*) {
  // userdata is the this registered with the vtable in exportObject().
  return static_cast<DBusAgentStatus*>(userdata)->appendProperty(property, reply);
}

int DBusAgentStatus::appendProperty(const std::string& property, sd_bus_message* reply) const {
  if (property == "Version") return sd_bus_message_append(reply, "s", version_.c_str());
  if (property == "SystemVersion") return sd_bus_message_append(reply, "s", systemVersion_.c_str());
  // The constants are answered before this point so they never touch the record; every other
  // property reads one snapshot of the values. Booleans go to sd-bus as int for the 'b' type, and
  // an unknown name answers -ENOENT.
  const AgentStatusValues values = record_.values();
  if (property == "Mode")
    return sd_bus_message_append(reply, "s", AgentStatus::nameOf(values.mode));
  if (property == "SocketPath") return sd_bus_message_append(reply, "s", values.socketPath.c_str());
  if (property == "SocketState")
    return sd_bus_message_append(reply, "s", values.socketStateText().c_str());
  if (property == "OutlookRunning")
    return sd_bus_message_append(reply, "b", static_cast<int>(values.outlookRunning));
  if (property == "PluginLoaded")
    return sd_bus_message_append(reply, "b", static_cast<int>(values.pluginLoaded));
  if (property == "PluginConnected")
    return sd_bus_message_append(reply, "b", static_cast<int>(values.pluginConnected));
  if (property == "MessagesFromPlugin")
    return sd_bus_message_append(reply, "t", values.messagesFromPlugin);
  if (property == "MessagesToPlugin")
    return sd_bus_message_append(reply, "t", values.messagesToPlugin);
  if (property == "DroppedMessages") return appendDropped(reply, values);
  if (property == "LastUpdateCheck")
    return sd_bus_message_append(reply, "t", values.lastUpdateCheck);
  if (property == "LastUpdateCheckResult")
    return sd_bus_message_append(reply, "s", values.lastUpdateCheckResult.c_str());
  return -ENOENT;
}

}  // namespace hv

#include "platform/linux/DBusNotificationCenter.h"

#include <algorithm>

#include "base/ThreadChecker.h"
#include "platform/linux/DBusBodyLimits.h"
#include "platform/linux/DBusValue.h"

namespace hv {

std::unique_ptr<DBusNotificationCenter> DBusNotificationCenter::create(LinuxRunLoop& loop,
                                                                       std::string* error) {
  HV_CHECK_CALLED_ON(loop.isLoopThread());
  auto loopConnection = DBusConnection::openSession(error);
  if (!loopConnection) return nullptr;
  std::unique_ptr<DBusNotificationCenter> center(
      new DBusNotificationCenter(loop, std::move(loopConnection)));
  if (!center->attach()) {
    if (error) *error = "cannot attach the session bus to the run loop";
    return nullptr;
  }
  return center;
}

DBusNotificationCenter::DBusNotificationCenter(LinuxRunLoop& loop,
                                               std::unique_ptr<DBusConnection> loopConnection)
    : loop_(loop), loopConnection_(std::move(loopConnection)) {}

bool DBusNotificationCenter::attach() {
  sd_bus* bus = loopConnection_->bus();
  sd_bus_slot* filter = nullptr;
  const bool attached =
      sd_bus_attach_event(bus, loop_.event(), SD_EVENT_PRIORITY_NORMAL) >= 0 &&
      sd_bus_add_filter(bus, &filter, &DBusNotificationCenter::onMessage, this) >= 0;
  filter_.reset(filter);
  return attached;
}

DBusNotificationCenter::~DBusNotificationCenter() {
  // Before the bus leaves the loop.
  filter_.reset();
  sd_bus_detach_event(loopConnection_->bus());
}

std::string DBusNotificationCenter::matchRule(const std::string& name) {
  // Inside single quotes a backslash is literal; a quote is written by
  // closing the quotes, adding an escaped quote and opening them again.
  std::string quoted = "'";
  for (char c : name) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  quoted += "'";
  return std::string("type='signal',interface='") + kInterface + "',member='" + kMember +
         "',arg0=" + quoted;
}

void DBusNotificationCenter::addObserver(const void* observer, const std::string& name,
                                         NotificationHandler handler) {
  if (loop_.isLoopThread()) return registerOnLoop(observer, name, std::move(handler));
  loop_.performOnMainThread([this, observer, name, handler = std::move(handler)]() mutable {
    registerOnLoop(observer, name, std::move(handler));
  });
}

void DBusNotificationCenter::removeObserver(const void* observer) {
  if (loop_.isLoopThread()) return unregisterOnLoop(observer);
  loop_.performOnMainThread([this, observer] { unregisterOnLoop(observer); });
}

void DBusNotificationCenter::registerOnLoop(const void* observer, const std::string& name,
                                            NotificationHandler handler) {
  HV_CHECK_CALLED_ON(loop_.isLoopThread());
  registrations_.push_back({observer, name, std::move(handler)});
  callBus("AddMatch", matchRule(name));
}

void DBusNotificationCenter::unregisterOnLoop(const void* observer) {
  HV_CHECK_CALLED_ON(loop_.isLoopThread());
  // The bus counts a rule added twice as two; each registration removes its
  // own.
  for (const auto& registration : registrations_)
    if (registration.observer == observer) callBus("RemoveMatch", matchRule(registration.name));
  std::erase_if(registrations_, [&](const Registration& registration) {
    return registration.observer == observer;
  });
}

// Sends a rule to the bus without waiting for its answer: a later post from
// anywhere reaches the bus after the rule, since the rule is flushed first.
void DBusNotificationCenter::callBus(const char* method, const std::string& rule) {
  sd_bus* bus = loopConnection_->bus();
  sd_bus_call_method_async(bus, nullptr, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", method, nullptr, nullptr, "s", rule.c_str());
  sd_bus_flush(bus);
}

void DBusNotificationCenter::postNotification(const std::string& name,
                                              const std::optional<Value>& userInfo) {
  post(name, userInfo);
}

bool DBusNotificationCenter::post(const std::string& name, const std::optional<Value>& userInfo) {
  if (loop_.isLoopThread()) return send(loopConnection_->bus(), name, userInfo);
  MutexLock lock(postMutex_);
  // Connected at the first post from another thread: start-up does not wait
  // for it. A bus that cannot be reached drops the post, as a lost one does.
  if (!postConnection_) postConnection_ = DBusConnection::openSession(nullptr);
  if (!postConnection_) return false;
  sd_bus* bus = postConnection_->bus();
  const bool sent = send(bus, name, userInfo);
  // Nothing is expected on this connection; drop whatever the bus sent it so
  // that nothing piles up.
  while (sd_bus_process(bus, nullptr) > 0) {
  }
  return sent;
}

bool DBusNotificationCenter::send(sd_bus* bus, const std::string& name,
                                  const std::optional<Value>& userInfo) {
  const BusMessage message = buildSignal(bus, name, userInfo);
  return message && sd_bus_send(bus, message.get(), nullptr) >= 0 && sd_bus_flush(bus) >= 0;
}

BusMessage DBusNotificationCenter::buildSignal(sd_bus* bus, const std::string& name,
                                               const std::optional<Value>& userInfo) {
  if (!DBusValue::isCarriableText(name)) return nullptr;
  const Dictionary* dictionary = userInfo ? userInfo->asDictionary() : nullptr;
  sd_bus_message* created = nullptr;
  if (sd_bus_message_new_signal(bus, &created, kObjectPath, kInterface, kMember) < 0)
    return nullptr;
  BusMessage message(created);
  if (sd_bus_message_append(message.get(), "sb", name.c_str(), dictionary ? 1 : 0) < 0 ||
      !DBusValue::appendDictionary(message.get(), dictionary ? *dictionary : Dictionary()))
    return nullptr;
  return message;
}

std::optional<Notification> DBusNotificationCenter::readNotification(sd_bus_message* message) {
  if (sd_bus_message_is_signal(message, kInterface, kMember) <= 0 ||
      sd_bus_message_has_signature(message, "sba{sv}") <= 0 || !DBusBodyLimits::admits(message))
    return std::nullopt;
  const char* name = nullptr;
  int hasUserInfo = 0;
  if (sd_bus_message_read(message, "sb", &name, &hasUserInfo) < 0) return std::nullopt;
  auto userInfo = DBusValue::readDictionary(message);
  if (!userInfo) return std::nullopt;
  Notification notification{name, std::nullopt};
  if (hasUserInfo) notification.userInfo = Value(std::move(*userInfo));
  return notification;
}

int DBusNotificationCenter::onMessage(sd_bus_message* message, void* userdata, sd_bus_error*) {
  if (auto notification = readNotification(message))
    static_cast<DBusNotificationCenter*>(userdata)->deliver(*notification);
  return 0;
}

void DBusNotificationCenter::deliver(const Notification& notification) {
  // Copies, so that a handler may add or remove observations.
  std::vector<NotificationHandler> handlers;
  for (const auto& registration : registrations_)
    if (registration.name == notification.name) handlers.push_back(registration.handler);
  for (const auto& handler : handlers) handler(notification);
}

}  // namespace hv

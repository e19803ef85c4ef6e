/*
 * Asks the running agent for its status over the session bus, with one Properties.GetAll call to
 * the agent's well-known name. The a{sv} reply is unpacked into name/value pairs. Only strings,
 * booleans, 64-bit unsigned numbers and a{st} count dictionaries are kept; other types are
 * skipped. The answer also names the connection behind the name and tells an agent that is not
 * running apart from one that failed to answer.
 */
#include "platform/linux/AgentStatusQuery.h"

#include <systemd/sd-bus.h>

#include <cstring>
#include <optional>

#include "platform/linux/AgentBusName.h"
#include "platform/linux/BusError.h"
#include "platform/linux/DBusAgentStatus.h"
#include "platform/linux/DBusConnection.h"
#include "platform/linux/SystemdObjects.h"

namespace hv {

namespace {

// Five seconds, in the microseconds that sd_bus_call takes.
constexpr std::uint64_t kCallTimeoutUsec = 5'000'000;

// Reads an a{st} into a dictionary of counts.
std::optional<Value> readCounts(sd_bus_message* reply) {
  if (sd_bus_message_enter_container(reply, 'a', "{st}") < 0) return std::nullopt;
  Dictionary counts;
  const char* key = nullptr;
  std::uint64_t count = 0;
  int result = 0;
  // sd_bus_message_read answers 0 at the end of the array, which ends the loop; a negative answer
  // is a read error.
  while ((result = sd_bus_message_read(reply, "{st}", &key, &count)) > 0)
    counts.set(key, Value(static_cast<unsigned long long>(count)));
  if (result < 0 || sd_bus_message_exit_container(reply) < 0) return std::nullopt;
  return Value(std::move(counts));
}

// Reads the variant's value when it is of a type the status uses; skips it
// otherwise (nullopt with the message past it). `*failed` on a read error.
std::optional<Value> readValue(sd_bus_message* reply, bool* failed) {
  const char* contents = nullptr;
  if (sd_bus_message_peek_type(reply, nullptr, &contents) < 0 ||
      sd_bus_message_enter_container(reply, 'v', contents) < 0) {
    *failed = true;
    return std::nullopt;
  }
  std::optional<Value> value;
  int result = 0;
  if (std::strcmp(contents, "s") == 0) {
    const char* text = nullptr;
    if ((result = sd_bus_message_read(reply, "s", &text)) >= 0) value = Value(std::string(text));
  } else if (std::strcmp(contents, "b") == 0) {
    int flag = 0;
    if ((result = sd_bus_message_read(reply, "b", &flag)) >= 0) value = Value(flag != 0);
  } else if (std::strcmp(contents, "t") == 0) {
    std::uint64_t number = 0;
    if ((result = sd_bus_message_read(reply, "t", &number)) >= 0)
      value = Value(static_cast<unsigned long long>(number));
  } else if (std::strcmp(contents, "a{st}") == 0) {
    value = readCounts(reply);
    if (!value) result = -EBADMSG;
  } else {
    // Unknown types are skipped rather than failed, so a reply that carries other property kinds
    // still reads.
    result = sd_bus_message_skip(reply, contents);
  }
  // The variant must be exited in every branch so that the caller's next read starts at the
  // following entry.
  if (result < 0 || sd_bus_message_exit_container(reply) < 0) *failed = true;
  return value;
}

bool readProperties(sd_bus_message* reply, AgentStatusQuery::Answer& answer) {
  if (sd_bus_message_enter_container(reply, 'a', "{sv}") < 0) return false;
  while (sd_bus_message_enter_container(reply, 'e', "sv") > 0) {
    const char* name = nullptr;
    bool failed = false;
    if (sd_bus_message_read(reply, "s", &name) < 0) return false;
    std::optional<Value> value = readValue(reply, &failed);
    if (failed || sd_bus_message_exit_container(reply) < 0) return false;
    // A skipped value leaves no entry, so properties holds only the kinds readValue knows.
    if (value) answer.properties.emplace_back(name, std::move(*value));
  }
  return sd_bus_message_exit_container(reply) >= 0;
}

}  // namespace

AgentStatusQuery::Answer AgentStatusQuery::ask() {
  Answer answer;
  const std::unique_ptr<DBusConnection> connection = DBusConnection::openSession(&answer.error);
  if (!connection) return answer;
  sd_bus* bus = connection->bus();
  sd_bus_message* created = nullptr;
  BusError error;
  int result = sd_bus_message_new_method_call(bus, &created, AgentBusName::kName,
                                              DBusAgentStatus::kObjectPath,
                                              "org.freedesktop.DBus.Properties", "GetAll");
  const BusMessage call(created);
  // Each step runs only if the ones before it succeeded, so result ends up holding the first
  // failure. With auto-start off, the bus does not try to activate a service for the name.
  if (result >= 0) result = sd_bus_message_set_auto_start(call.get(), 0);
  if (result >= 0) result = sd_bus_message_append(call.get(), "s", DBusAgentStatus::kInterface);
  sd_bus_message* answered = nullptr;
  if (result >= 0) result = sd_bus_call(bus, call.get(), kCallTimeoutUsec, error.get(), &answered);
  const BusMessage reply(answered);
  if (result >= 0) {
    // The connection that answered, not whoever holds the name by now.
    const char* sender = sd_bus_message_get_sender(reply.get());
    answer.holder = BusNameHolder::of(bus, sender != nullptr ? sender : AgentBusName::kName);
    if (readProperties(reply.get(), answer))
      answer.outcome = Outcome::Answered;
    else
      answer.error = "the answer of " + answer.holder.description() + " cannot be read";
  } else if (sd_bus_error_has_names(error.get(), SD_BUS_ERROR_SERVICE_UNKNOWN,
                                    SD_BUS_ERROR_NAME_HAS_NO_OWNER)) {
    // Either error means no connection owns the agent's name. This is reported as NotRunning
    // rather than as a failure.
    answer.outcome = Outcome::NotRunning;
  } else {
    // For any other failure, the current holder of the name is looked up so the error can say
    // which connection failed to answer. That part is appended only when a holder is found.
    answer.holder = BusNameHolder::of(bus, AgentBusName::kName);
    answer.error = std::string("the agent did not answer: ") +
                   (error->message != nullptr ? error->message : std::strerror(-result));
    if (!answer.holder.connection.empty())
      answer.error += " (" + std::string(AgentBusName::kName) + " is held by " +
                      answer.holder.description() + ")";
  }
  // Drops any pairs read from a reply that failed part way, so properties can be non-empty only
  // for Answered.
  if (answer.outcome != Outcome::Answered) answer.properties.clear();
  return answer;
}

}  // namespace hv

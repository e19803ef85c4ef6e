/*
 * Finds who holds a name on the bus. Two blocking calls to the bus daemon, GetNameOwner and then
 * GetConnectionUnixProcessID, fill in each field only when the call and its read succeed; the
 * command is then read from /proc. Each step stops when the one before it left nothing.
 * agentVersion sends a Properties.Get to the holder's unique name, and description formats what
 * was found.
 */
#include "platform/linux/BusNameHolder.h"

#include <fstream>
#include <iterator>

#include "platform/linux/DBusAgentStatus.h"
#include "platform/linux/SystemdObjects.h"

namespace hv {

namespace {

// At most `limit` bytes of the file; empty when it cannot be read.
std::string readStart(const std::string& path, std::size_t limit) {
  // A file that cannot be opened leaves the stream failed, so the read takes nothing and gcount is
  // 0.
  std::ifstream file(path, std::ios::binary);
  std::string bytes(limit, '\0');
  file.read(bytes.data(), static_cast<std::streamsize>(limit));
  // With a limit of 256 and a file of 40 bytes, the string shrinks to 40 bytes.
  bytes.resize(static_cast<std::size_t>(file.gcount()));
  return bytes;
}

std::string commandOf(pid_t pid) {
  const std::string folder = "/proc/" + std::to_string(pid);
  std::string command = readStart(folder + "/cmdline", BusNameHolder::kCommandLimit);
  while (!command.empty() && command.back() == '\0') command.pop_back();
  for (char& byte : command)
    if (byte == '\0') byte = ' ';
  // An empty cmdline, as a kernel thread has, falls back to comm, which ends in a newline.
  if (command.empty()) {
    command = readStart(folder + "/comm", BusNameHolder::kCommandLimit);
    while (!command.empty() && command.back() == '\n') command.pop_back();
  }
  // Any process may choose its command line: shown the way ps shows it,
  // with a '?' for each control character, it cannot add lines of its own
  // to the agent's log or to a status report.
  for (char& byte : command)
    if (static_cast<unsigned char>(byte) < 0x20 || byte == 0x7f) byte = '?';
  return command;
}

}  // namespace

BusNameHolder BusNameHolder::of(sd_bus* bus, const std::string& name) {
  BusNameHolder holder;
  const char* owner = nullptr;
  const BusMessage ownerAnswer = callBusDaemon(bus, "GetNameOwner", "s", name.c_str());
  // `owner` points into the answer message, so it is copied while that message is still alive.
  if (ownerAnswer && sd_bus_message_read(ownerAnswer.get(), "s", &owner) >= 0)
    holder.connection = owner;
  if (holder.connection.empty()) return holder;
  std::uint32_t pid = 0;
  const BusMessage processAnswer =
      callBusDaemon(bus, "GetConnectionUnixProcessID", "s", holder.connection.c_str());
  if (processAnswer && sd_bus_message_read(processAnswer.get(), "u", &pid) >= 0)
    holder.processId = static_cast<pid_t>(pid);
  // A process id of 0 is not looked up in /proc.
  if (holder.processId > 0) holder.command = commandOf(holder.processId);
  return holder;
}

std::optional<std::string> BusNameHolder::agentVersion(sd_bus* bus) const {
  if (connection.empty()) return std::nullopt;
  sd_bus_message* created = nullptr;
  std::optional<std::string> version;
  // The call goes to the unique name, so the same connection that was described is asked, even if
  // the well-known name has moved since.
  int result = sd_bus_message_new_method_call(bus, &created, connection.c_str(),
                                              DBusAgentStatus::kObjectPath,
                                              "org.freedesktop.DBus.Properties", "Get");
  const BusMessage call(created);
  if (result >= 0)
    result = sd_bus_message_append(call.get(), "ss", DBusAgentStatus::kInterface, "Version");
  // 500 ms becomes 500000 µs.
  const auto timeout = std::chrono::duration_cast<std::chrono::microseconds>(kVersionTimeout);
  sd_bus_message* answered = nullptr;
  if (result >= 0) result = sd_bus_call(bus, call.get(), timeout.count(), nullptr, &answered);
  const BusMessage reply(answered);
  const char* text = nullptr;
  // The property is read as a variant that holds a string; a Version of any other type fails the
  // read and leaves none.
  if (result >= 0 && sd_bus_message_read(reply.get(), "v", "s", &text) >= 0) version = text;
  return version;
}

std::string BusNameHolder::description() const {
  if (processId <= 0) return "a process the bus does not name";
  // A known process whose command could not be read shows "?".
  return "process " + std::to_string(processId) + " (" + (command.empty() ? "?" : command) + ")";
}

}  // namespace hv

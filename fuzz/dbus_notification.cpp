// Builds a Notification signal whose body the bytes choose and reads it as
// the distributed centre reads what arrives from the bus. The body is mostly
// sba{sv}, with user-info values of every D-Bus type, nested and sized as the
// bytes say: now and then past the size, element or nesting limits, and with
// types that the centre leaves out (paths, signatures, structures, variants
// of variants, arrays of other types). Whatever reads as a notification must
// append again and read back equal.
//
// The messages are made on a bus object that is started on one end of a
// socket pair and never sends: sd-bus makes messages only for a started bus.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/socket.h>
#include <systemd/sd-bus.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/linux/DBusNotificationCenter.h"
#include "platform/linux/DBusValue.h"

namespace {

using hv::DBusNotificationCenter;

// Past the nesting limit, so that bodies on both sides of it are made.
constexpr int kDeepest = 20;
constexpr std::size_t kLargestData = 6 * 1024 * 1024;
constexpr std::size_t kMostElements = 140'000;

sd_bus* startedBus() {
  static sd_bus* bus = [] {
    sd_bus* made = nullptr;
    int ends[2];
    if (sd_bus_new(&made) < 0 || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) < 0 ||
        sd_bus_set_fd(made, ends[0], ends[0]) < 0 || sd_bus_start(made) < 0)
      std::abort();
    return made;
  }();
  return bus;
}

sd_bus_message* newSignal() {
  sd_bus_message* message = nullptr;
  if (sd_bus_message_new_signal(startedBus(), &message, DBusNotificationCenter::kObjectPath,
                                DBusNotificationCenter::kInterface,
                                DBusNotificationCenter::kMember) < 0)
    std::abort();
  return message;
}

bool appendVariant(sd_bus_message* message, FuzzedDataProvider& input, int depth);

bool appendBasic(sd_bus_message* message, FuzzedDataProvider& input, int choice) {
  switch (choice) {
    case 0:
      return sd_bus_message_append(message, "v", "s",
                                   input.ConsumeRandomLengthString(64).c_str()) >= 0;
    case 1:
      return sd_bus_message_append(message, "v", "x", input.ConsumeIntegral<std::int64_t>()) >= 0;
    case 2:
      return sd_bus_message_append(message, "v", "t", input.ConsumeIntegral<std::uint64_t>()) >= 0;
    case 3:
      return sd_bus_message_append(message, "v", "d", input.ConsumeFloatingPoint<double>()) >= 0;
    case 4:
      return sd_bus_message_append(message, "v", "b", input.ConsumeBool()) >= 0;
    case 5:
      return sd_bus_message_append(message, "v", "y", input.ConsumeIntegral<std::uint8_t>()) >= 0;
    case 6:
      return sd_bus_message_append(message, "v", "n", input.ConsumeIntegral<std::int16_t>()) >= 0;
    case 7:
      return sd_bus_message_append(message, "v", "q", input.ConsumeIntegral<std::uint16_t>()) >= 0;
    case 8:
      return sd_bus_message_append(message, "v", "i", input.ConsumeIntegral<std::int32_t>()) >= 0;
    case 9:
      return sd_bus_message_append(message, "v", "u", input.ConsumeIntegral<std::uint32_t>()) >= 0;
    case 10:
      return sd_bus_message_append(message, "v", "o", "/left/out") >= 0;
    default:
      return sd_bus_message_append(message, "v", "g", "a{sv}") >= 0;
  }
}

// Data of a few bytes, or now and then of up to kLargestData.
bool appendData(sd_bus_message* message, FuzzedDataProvider& input) {
  const bool large = input.ConsumeIntegralInRange(0, 15) == 0;
  const std::size_t size = large ? input.ConsumeIntegralInRange<std::size_t>(0, kLargestData)
                                 : input.ConsumeIntegralInRange<std::size_t>(0, 64);
  const std::vector<std::uint8_t> block(size, input.ConsumeIntegral<std::uint8_t>());
  return sd_bus_message_open_container(message, 'v', "ay") >= 0 &&
         sd_bus_message_append_array(message, 'y', block.data(), block.size()) >= 0 &&
         sd_bus_message_close_container(message) >= 0;
}

// An array of a few chosen values, or of up to kMostElements booleans.
bool appendArray(sd_bus_message* message, FuzzedDataProvider& input, int depth) {
  const bool many = input.ConsumeIntegralInRange(0, 31) == 0;
  const std::size_t count = many ? input.ConsumeIntegralInRange<std::size_t>(0, kMostElements)
                                 : input.ConsumeIntegralInRange<std::size_t>(0, 6);
  if (sd_bus_message_open_container(message, 'v', "av") < 0 ||
      sd_bus_message_open_container(message, 'a', "v") < 0)
    return false;
  for (std::size_t i = 0; i < count; ++i) {
    const bool appended = many ? sd_bus_message_append(message, "v", "b", 1) >= 0
                               : appendVariant(message, input, depth + 1);
    if (!appended) return false;
  }
  return sd_bus_message_close_container(message) >= 0 &&
         sd_bus_message_close_container(message) >= 0;
}

bool appendEntries(sd_bus_message* message, FuzzedDataProvider& input, int depth) {
  if (sd_bus_message_open_container(message, 'a', "{sv}") < 0) return false;
  const int count = input.ConsumeIntegralInRange(0, 6);
  for (int i = 0; i < count; ++i) {
    if (sd_bus_message_open_container(message, 'e', "sv") < 0 ||
        sd_bus_message_append_basic(message, 's', input.ConsumeRandomLengthString(16).c_str()) <
            0 ||
        !appendVariant(message, input, depth + 1) || sd_bus_message_close_container(message) < 0)
      return false;
  }
  return sd_bus_message_close_container(message) >= 0;
}

bool appendDictionary(sd_bus_message* message, FuzzedDataProvider& input, int depth) {
  return sd_bus_message_open_container(message, 'v', "a{sv}") >= 0 &&
         appendEntries(message, input, depth) && sd_bus_message_close_container(message) >= 0;
}

// Values of types that the centre leaves out, some holding further values.
bool appendOther(sd_bus_message* message, FuzzedDataProvider& input, int depth) {
  switch (input.ConsumeIntegralInRange(0, 3)) {
    case 0:
      return sd_bus_message_open_container(message, 'v', "(sv)") >= 0 &&
             sd_bus_message_open_container(message, 'r', "sv") >= 0 &&
             sd_bus_message_append_basic(message, 's', "member") >= 0 &&
             appendVariant(message, input, depth + 1) &&
             sd_bus_message_close_container(message) >= 0 &&
             sd_bus_message_close_container(message) >= 0;
    case 1:
      return sd_bus_message_open_container(message, 'v', "v") >= 0 &&
             appendVariant(message, input, depth + 1) &&
             sd_bus_message_close_container(message) >= 0;
    case 2: {
      const std::vector<std::int32_t> numbers(input.ConsumeIntegralInRange(0, 16), 7);
      return sd_bus_message_open_container(message, 'v', "ai") >= 0 &&
             sd_bus_message_append_array(message, 'i', numbers.data(),
                                         numbers.size() * sizeof(std::int32_t)) >= 0 &&
             sd_bus_message_close_container(message) >= 0;
    }
    default:
      return sd_bus_message_open_container(message, 'v', "as") >= 0 &&
             sd_bus_message_open_container(message, 'a', "s") >= 0 &&
             sd_bus_message_append_basic(message, 's',
                                         input.ConsumeRandomLengthString(8).c_str()) >= 0 &&
             sd_bus_message_close_container(message) >= 0 &&
             sd_bus_message_close_container(message) >= 0;
  }
}

bool appendVariant(sd_bus_message* message, FuzzedDataProvider& input, int depth) {
  const int choice = input.ConsumeIntegralInRange(0, depth < kDeepest ? 15 : 12);
  if (choice <= 11) return appendBasic(message, input, choice);
  if (choice == 12) return appendData(message, input);
  if (choice == 13) return appendArray(message, input, depth);
  if (choice == 14) return appendDictionary(message, input, depth);
  return appendOther(message, input, depth);
}

// The body: usually sba{sv}, now and then another shape.
bool appendBody(sd_bus_message* message, FuzzedDataProvider& input) {
  switch (input.ConsumeIntegralInRange(0, 7)) {
    case 0:
      return sd_bus_message_append(message, "sb", "Name", 1) >= 0;
    case 1:
      return sd_bus_message_append(message, "sba{ss}", "Name", 1, 1, "k", "v") >= 0;
    default:
      return sd_bus_message_append(message, "sb", "Name", input.ConsumeBool()) >= 0 &&
             appendEntries(message, input, 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  sd_bus_message* message = newSignal();
  // Bodies that sd-bus refuses to make (texts that are not UTF-8, nesting
  // past its own limits) cannot arrive either.
  const bool made = appendBody(message, input) && sd_bus_message_seal(message, 1, 0) >= 0;
  const auto read = made ? DBusNotificationCenter::readNotification(message) : std::nullopt;
  sd_bus_message_unref(message);
  if (!read) return 0;

  sd_bus_message* again = newSignal();
  const hv::Dictionary empty;
  const hv::Dictionary* userInfo = read->userInfo ? read->userInfo->asDictionary() : &empty;
  if (sd_bus_message_append(again, "sb", read->name.c_str(), read->userInfo ? 1 : 0) < 0 ||
      !hv::DBusValue::appendDictionary(again, *userInfo) || sd_bus_message_seal(again, 1, 0) < 0)
    std::abort();
  const auto reread = DBusNotificationCenter::readNotification(again);
  sd_bus_message_unref(again);
  if (!reread || reread->name != read->name || reread->userInfo != read->userInfo) std::abort();
  return 0;
}

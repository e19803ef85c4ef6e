#include "platform/linux/DBusBodyLimits.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace hv {

namespace {

// What the walk has seen so far.
struct Tally {
  std::size_t bytes = 0;
  std::size_t elements = 0;
  int arrays = 0;
  // The types of the containers that the walk is inside, innermost last.
  std::vector<char> open;
};

constexpr std::size_t kBytesPerElement = 8;

// Counts one key, value or array with `payload` bytes of its own; NO once a
// limit is passed.
bool count(Tally& tally, std::size_t payload) {
  tally.elements += 1;
  tally.bytes += kBytesPerElement + payload;
  return tally.elements <= DBusBodyLimits::kMaximumElements &&
         tally.bytes <= DBusBodyLimits::kMaximumBodyBytes;
}

// Whether `contents` is an element type that sd-bus hands out as one block
// (sd_bus_message_read_array).
bool isTrivialElement(const char* contents) {
  return contents[0] != '\0' && contents[1] == '\0' && std::strchr("ybnqiuxtd", contents[0]);
}

bool readBasic(sd_bus_message* message, char type, Tally& tally) {
  // Large enough for every basic type; texts come back as a pointer.
  union {
    std::uint64_t number;
    double real;
    const char* text;
  } value{};
  if (sd_bus_message_read_basic(message, type, &value) < 0) return false;
  const bool isText = type == 's' || type == 'o' || type == 'g';
  return count(tally, isText ? std::strlen(value.text) : 0);
}

bool readTrivialArray(sd_bus_message* message, char element, Tally& tally) {
  const void* bytes = nullptr;
  std::size_t size = 0;
  return sd_bus_message_read_array(message, element, &bytes, &size) >= 0 && count(tally, size);
}

bool enter(sd_bus_message* message, char type, const char* contents, Tally& tally) {
  if (sd_bus_message_enter_container(message, type, contents) <= 0) return false;
  tally.open.push_back(type);
  if (type != 'a') {
    tally.bytes += std::strlen(contents);
    return tally.bytes <= DBusBodyLimits::kMaximumBodyBytes;
  }
  tally.arrays += 1;
  return tally.arrays <= DBusBodyLimits::kMaximumNesting && count(tally, 0);
}

bool leave(sd_bus_message* message, Tally& tally) {
  if (sd_bus_message_exit_container(message) < 0) return false;
  if (tally.open.back() == 'a') tally.arrays -= 1;
  tally.open.pop_back();
  return true;
}

// Takes the next item at the read position: enters a container, reads a
// basic value or an array of fixed-size values whole.
bool step(sd_bus_message* message, Tally& tally) {
  char type = 0;
  const char* contents = nullptr;
  if (sd_bus_message_peek_type(message, &type, &contents) <= 0) return false;
  if (type == 'a' && isTrivialElement(contents)) return readTrivialArray(message, *contents, tally);
  if (contents != nullptr) return enter(message, type, contents, tally);
  return readBasic(message, type, tally);
}

// One pass over the body, depth first, without recursion.
bool walk(sd_bus_message* message) {
  Tally tally;
  for (;;) {
    const int atEnd = sd_bus_message_at_end(message, 0);
    if (atEnd < 0) return false;
    if (atEnd == 0) {
      if (!step(message, tally)) return false;
    } else if (tally.open.empty()) {
      return true;
    } else if (!leave(message, tally)) {
      return false;
    }
  }
}

}  // namespace

bool DBusBodyLimits::admits(sd_bus_message* message) {
  if (sd_bus_message_rewind(message, 1) < 0) return false;
  const bool admitted = walk(message);
  return sd_bus_message_rewind(message, 1) >= 0 && admitted;
}

}  // namespace hv

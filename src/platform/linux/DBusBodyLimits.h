// DBusBodyLimits: whether a received signal's body is small enough to be
// turned into Values.
//
// Any peer on the session bus may post a signal of tens of MiB, and its user
// info would cost many times that as Values (and again as JSON text when the
// agent relays it). So before a body is converted it is walked once, in place
// (texts and data are looked at where sd-bus holds them, nothing is copied),
// and refused as soon as it passes one of these limits:
//
//   size      kMaximumBodyBytes, counted as 8 bytes for every key, value and
//             array plus the bytes of its text, data or variant signature
//             (near its size on the wire, which pads to 8-byte boundaries);
//   elements  kMaximumElements keys, values and arrays (an array of bytes,
//             which becomes one data value, counts as one);
//   nesting   kMaximumNesting arrays inside one another, the user info's own
//             array included (a dictionary is an array of entries).
//
// The size and the count leave room for every user info whose JSON text fits
// in the largest message that the plug-in's socket carries (655,349 bytes):
// that text spends at least 5 bytes on each key, value and array besides
// the bytes of its texts, so it holds fewer than 131,072 of them and counts
// here at about 1 MiB at most. The nesting is the one that posts allow.
#pragma once

#include <systemd/sd-bus.h>

#include <cstddef>

#include "platform/linux/DBusValue.h"

namespace hv {

class DBusBodyLimits {
 public:
  static constexpr std::size_t kMaximumBodyBytes = 4 * 1024 * 1024;
  static constexpr std::size_t kMaximumElements = 131'072;
  // The user info and the arrays and dictionaries that a post may nest
  // inside it.
  static constexpr int kMaximumNesting = DBusValue::kMaximumNesting + 1;

  // Walks the whole body of `message`, stopping at the first limit passed,
  // and leaves the read position at the start of the body. Never blocks and
  // allocates nothing that grows with the body; any thread that owns the
  // message. Answers NO when a limit is passed or the body cannot be read.
  static bool admits(sd_bus_message* message);
};

}  // namespace hv

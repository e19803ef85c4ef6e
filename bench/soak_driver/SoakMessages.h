// The soak's messages: every one carries a sequence number and a text
// derived from it, so that losses, duplicates, reordering and corruption all
// show. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/Value.h"

namespace hv::soak {

// The text a message with sequence number `seq` carries: characters that JSON
// must escape, multi-byte UTF-8 and plain letters, in a mix that depends on
// `seq`; every kLargeEvery-th text is kLargeBytes long, so that it crosses
// many reads.
std::string textFor(std::int64_t seq);

// The content of a soak message: {"soak": kind, "conn": conn, "seq": seq,
// "text": textFor(seq)}.
Value contentFor(const std::string& kind, std::int64_t conn, std::int64_t seq);

// A soak message's identity, read back from its content.
struct Tag {
  std::string kind;
  std::int64_t conn = 0;
  std::int64_t seq = 0;
  bool intact = false;  // whether its text is the one its seq gives
};

// The tag of an envelope (a dictionary with "content"); none for messages
// that are not the soak's.
std::optional<Tag> tagOf(const Value& envelope);

// An envelope as the plug-in's channel writes it: pretty-printed JSON.
std::string envelopeText(std::int64_t conn, std::int64_t seq);

}  // namespace hv::soak

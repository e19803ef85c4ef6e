// Message::State: the envelope a Message shows, as the channel received it.
#pragma once

#include "base/Value.h"
#include "hvplugin/Message.h"

namespace hvplugin {

struct Message::State {
  hv::Value actionId;
  // Absent when the envelope had no content.
  std::optional<hv::Value> content;
};

}  // namespace hvplugin

// Message::State: the envelope a Message shows, as the channel received it.
#pragma once

#include "hvplugin/Message.h"
#include "base/Value.h"

namespace hvplugin {

struct Message::State {
  hv::Value actionId;
  // Absent when the envelope had no content.
  std::optional<hv::Value> content;
};

}  // namespace hvplugin

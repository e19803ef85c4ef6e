/*
 * Gives a received envelope's action identifier and content as strings. It reads them from a
 * privately held State, which may be null, as after a move; a null State reads as empty text and
 * no content. Copying duplicates the State, so each Message owns its own.
 */
#include "hvplugin/Message.h"

#include "pluginlib/MessageState.h"
#include "util/hStringUtils.h"

namespace hvplugin {

Message::Message(std::unique_ptr<State> state) : state_(std::move(state)) {}
Message::~Message() = default;
Message::Message(const Message& other)
    : state_(other.state_ ? std::make_unique<State>(*other.state_) : nullptr) {}
Message& Message::operator=(const Message& other) {
  if (this != &other) state_ = other.state_ ? std::make_unique<State>(*other.state_) : nullptr;
  return *this;
}
Message::Message(Message&& other) noexcept = default;
Message& Message::operator=(Message&& other) noexcept = default;

// A text identifier is returned as it is and an integer in decimal; any other value becomes its
// compact JSON text, or "" when that conversion fails.
std::string Message::actionId() const {
  if (!state_) return "";
  if (const std::string* text = state_->actionId.asString()) return *text;
  if (const std::int64_t* integer = state_->actionId.asInteger()) return std::to_string(*integer);
  if (const std::uint64_t* integer = state_->actionId.asUnsignedInteger())
    return std::to_string(*integer);
  return hv::hStringUtils::toCompactJSONString(state_->actionId).value_or("");
}

std::string Message::contentJson() const {
  if (!state_ || !state_->content) return "";
  return hv::hStringUtils::toCompactJSONString(*state_->content).value_or("");
}

std::optional<std::string> Message::contentText() const {
  if (!state_ || !state_->content) return std::nullopt;
  if (const std::string* text = state_->content->asString()) return *text;
  return std::nullopt;
}

}  // namespace hvplugin

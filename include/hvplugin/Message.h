// hvplugin::Message: one envelope that the agent or the meeting client sent
// the plug-in: {"actionId": <code>, "content": <any value>}.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace hvplugin {

class Message {
 public:
  // Made by the library for the handlers of Host::subscribe.
  struct State;
  explicit Message(std::unique_ptr<State> state);
  ~Message();
  Message(const Message& other);
  Message& operator=(const Message& other);
  Message(Message&& other) noexcept;
  Message& operator=(Message&& other) noexcept;

  // The action code as sent: a text ("200") as it is, a number as its
  // decimal digits.
  std::string actionId() const;

  // The content as compact JSON text; empty when it is something JSON cannot
  // carry (a date or data, from the bus).
  std::string contentJson() const;

  // The content when it is a text (the agent's version answer is one),
  // otherwise none.
  std::optional<std::string> contentText() const;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace hvplugin

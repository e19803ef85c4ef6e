// hvplugin::Subscription: the handle of one Host::subscribe. The handler is
// called until the handle is cancelled, destroyed or the host ends,
// whichever comes first.
#pragma once

#include <memory>

namespace hvplugin {

class Subscription {
 public:
  // An empty handle, subscribed to nothing.
  Subscription() noexcept;
  // Made by the library for Host::subscribe.
  struct State;
  explicit Subscription(std::unique_ptr<State> state) noexcept;
  // Cancels.
  ~Subscription();
  Subscription(Subscription&& other) noexcept;
  // Cancels what this handle held, then takes `other`'s.
  Subscription& operator=(Subscription&& other) noexcept;
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;

  // Ends the subscription: once it returns on the host's thread, the handler
  // is not called again (from another thread, handlers may still be running
  // on the host's thread). Does nothing when already ended. Any thread;
  // does not block.
  void cancel() noexcept;

  // Whether the handle holds a subscription that was made and not cancelled
  // (it may have ended with the host).
  bool active() const noexcept;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace hvplugin

/*
 * Ends a registration on a host's centre at most once, whether by cancel(), by destruction or by
 * being assigned over; after that the Subscription is inactive.
 */
#include "hvplugin/Subscription.h"

#include "pluginlib/SubscriptionState.h"

namespace hvplugin {

Subscription::Subscription() noexcept = default;
Subscription::Subscription(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
Subscription::~Subscription() { cancel(); }
Subscription::Subscription(Subscription&& other) noexcept = default;

Subscription& Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    cancel();
    state_ = std::move(other.state_);
  }
  return *this;
}

void Subscription::cancel() noexcept {
  if (!state_) return;
  // The lock keeps the host from clearing the centre while the removal runs; after the host has
  // ended the pointer is null and only the state is dropped.
  if (state_->centres) {
    hv::MutexLock lock(state_->centres->mutex);
    hv::NotificationCenter* center =
        state_->distributed ? state_->centres->distributed : state_->centres->local;
    if (center != nullptr) center->removeObserver(state_->observer);
  }
  state_.reset();
}

bool Subscription::active() const noexcept { return state_ != nullptr; }

}  // namespace hvplugin

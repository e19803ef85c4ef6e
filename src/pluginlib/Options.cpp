/*
 * Holds the options for starting a host in a heap State behind a pointer, filled by chained
 * setters and read by getters. Copying always gives the copy a State of its own, so copies never
 * share settings. Without a State the getters answer the defaults: no mode, an empty socket path
 * and no stop on termination signals.
 */
#include "hvplugin/Options.h"

namespace hvplugin {

struct Options::State {
  std::optional<Mode> mode;
  std::string socketPath;
  bool stopOnTerminationSignals = false;
};

Options::Options() : state_(std::make_unique<State>()) {}
Options::~Options() = default;
// Copying from a moved-from Options gives the copy a default State rather than none.
Options::Options(const Options& other)
    : state_(std::make_unique<State>(other.state_ ? *other.state_ : State())) {}
Options& Options::operator=(const Options& other) {
  if (this != &other) state_ = std::make_unique<State>(other.state_ ? *other.state_ : State());
  return *this;
}
// A moved-from Options holds no state: it reads as the defaults, and a setter
// makes it a new one.
Options::Options(Options&& other) noexcept = default;
Options& Options::operator=(Options&& other) noexcept = default;

Options& Options::setMode(Mode mode) {
  if (!state_) state_ = std::make_unique<State>();
  state_->mode = mode;
  return *this;
}

Options& Options::setSocketPath(std::string path) {
  if (!state_) state_ = std::make_unique<State>();
  state_->socketPath = std::move(path);
  return *this;
}

Options& Options::setStopOnTerminationSignals(bool stop) {
  if (!state_) state_ = std::make_unique<State>();
  state_->stopOnTerminationSignals = stop;
  return *this;
}

std::optional<Mode> Options::mode() const { return state_ ? state_->mode : std::nullopt; }

std::string Options::socketPath() const { return state_ ? state_->socketPath : std::string(); }

bool Options::stopsOnTerminationSignals() const {
  return state_ && state_->stopOnTerminationSignals;
}

}  // namespace hvplugin
